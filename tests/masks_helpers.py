"""Helpers shared by the mask tests."""

import contextlib
import os
import signal
import subprocess
import sys
import time

import pytest


@contextlib.contextmanager
def interrupted_after(seconds):
    """Delivers a signal after `seconds` whose handler raises
    KeyboardInterrupt, as Ctrl-C does; the block must end with it. The
    signal comes from the operating system's timer: a Python thread could
    not run while the call holds the interpreter. Yields a function giving
    the seconds the block took."""
    start = time.monotonic()
    end = None

    def elapsed():
        return (end if end is not None else time.monotonic()) - start

    def interrupt(signum, frame):
        raise KeyboardInterrupt

    previous = signal.signal(signal.SIGALRM, interrupt)
    signal.setitimer(signal.ITIMER_REAL, seconds)
    try:
        with pytest.raises(KeyboardInterrupt):
            yield elapsed
    finally:
        end = time.monotonic()
        signal.setitimer(signal.ITIMER_REAL, 0)
        signal.signal(signal.SIGALRM, previous)


def run_isolated(code):
    """Runs `code` in a fresh interpreter and returns what it printed.
    Under the address sanitizer an allocation too large to serve then
    fails as it does elsewhere instead of ending the process."""
    env = dict(os.environ)
    options = env.get("ASAN_OPTIONS", "")
    env["ASAN_OPTIONS"] = (options + ":" if options else "") + "allocator_may_return_null=1"
    result = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, env=env, timeout=120)
    assert result.returncode == 0, result.stderr
    return result.stdout.strip()
