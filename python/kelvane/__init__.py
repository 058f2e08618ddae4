"""Fast, exact evaluation of multi-object trackers.

Everything lives in the compiled core; this package only re-exports it.
"""

from ._kelvane import *  # noqa: F401,F403
from ._kelvane import __all__, __version__  # noqa: F401
