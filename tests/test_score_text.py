"""The four-decimal text of scores in reprs, through its C entry."""

import ctypes
import locale
import random
import struct
from decimal import Decimal

import pytest


@pytest.fixture(scope="module")
def four_decimals(native_core):
    function = native_core.kelvane_test_four_decimals
    function.argtypes = [ctypes.c_double, ctypes.c_char_p, ctypes.c_size_t]
    function.restype = ctypes.c_size_t

    def render(value):
        buffer = ctypes.create_string_buffer(512)
        length = function(value, buffer, len(buffer))
        assert length < len(buffer)
        return buffer.value.decode()

    return render


@pytest.mark.parametrize(
    ("value", "text"),
    [
        (0.5, "0.5000"),
        (1 / 3, "0.3333"),
        (2 / 3, "0.6667"),
        (0.03125, "0.0312"),  # exactly halfway: to the even digit
        (0.09375, "0.0938"),
        (0.0, "0.0000"),
        (-0.0, "-0.0000"),
        (-0.00004, "-0.0000"),
        (-0.5, "-0.5000"),
        (1.0, "1.0000"),
        (12345.67891, "12345.6789"),
        (1e20, "100000000000000000000.0000"),
        (1.7976931348623157e308, f"{Decimal(1.7976931348623157e308):.4f}"),
        (5e-324, "0.0000"),
        (float("nan"), "NaN"),
        (-float("nan"), "NaN"),
        (float("inf"), "inf"),
        (-float("inf"), "-inf"),
    ],
)
def test_four_decimals(four_decimals, value, text):
    assert four_decimals(value) == text


def test_four_decimals_ignores_the_process_locale(four_decimals):
    # printf would write "0,5000" under a locale with a decimal comma.
    for name in ("de_DE.UTF-8", "fr_FR.UTF-8", "C.UTF-8"):
        try:
            previous = locale.setlocale(locale.LC_NUMERIC, name)
        except locale.Error:
            continue
        try:
            assert four_decimals(0.5) == "0.5000"
        finally:
            locale.setlocale(locale.LC_NUMERIC, "C")
        del previous


def test_four_decimals_is_the_exact_value_rounded_half_to_even(four_decimals):
    # Decimal(x) is the exact binary value; its formatting rounds half-to-even.
    rng = random.Random(7)
    for _ in range(5000):
        value = struct.unpack("<d", struct.pack("<Q", rng.getrandbits(64)))[0]
        if value != value or abs(value) == float("inf"):
            continue
        if rng.random() < 0.5:
            value = rng.randint(-10**6, 10**6) / 2**rng.randint(0, 20)
        assert four_decimals(value) == f"{Decimal(value):.4f}"
