"""Ways in which Python code can change a NumPy array that a call was given,
shared by the tests of arrays changed during a call.

`ndarray.__setstate__` and `resize(..., refcheck=False)` give an array new
memory and free the old one, whatever still points at it (a view, or a
module reading it in place); the other changes keep the memory and change
how it is read."""

import warnings

import numpy as np


def changed(name):
    """The ValueError text of an array argument changed during a call."""
    return (
        f"{name} changed during the call: an array argument must keep its memory, shape, strides and "
        "element type until the call returns"
    )


def new_memory(array, rows):
    """Gives `array` new memory of `rows` rows (zeros) and frees the old."""
    array.__setstate__(np.zeros((rows,) + array.shape[1:], dtype=array.dtype).__reduce__()[2])


def new_values(array, values):
    """Gives `array` new memory holding `values` (its shape may stay) and frees the old."""
    array.__setstate__(np.asarray(values, dtype=array.dtype).__reduce__()[2])


def resized(array, rows):
    """Resizes `array` to `rows` rows in place, freeing the old memory."""
    array.resize((rows,) + array.shape[1:], refcheck=False)


def retyped(array, dtype):
    """The same memory read as another element type of the same size."""
    with warnings.catch_warnings():
        # Retyping in place is deprecated, not gone: a caller's code may
        # still do it to an array it passed.
        warnings.simplefilter("ignore", DeprecationWarning)
        array.dtype = dtype


def reshaped(array, shape):
    """The same memory read in another shape."""
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", DeprecationWarning)
        array.shape = shape


def restrided(array, strides):
    """The same memory read through other strides."""
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", DeprecationWarning)
        array.strides = strides
