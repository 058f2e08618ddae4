"""The oracle of the tests of list reading: exact lists and tuples are read
without the sequence protocol, and every outcome must be the one the
protocol gives, which the same input built from trivial list and tuple
subclasses takes. Also the number whose conversion runs Python code, with
which those tests change the lists while they are read."""


class L(list):
    pass


class T(tuple):
    pass


EXACT = (list, tuple)
PROTOCOL = {list: L, tuple: T}


def outcome(call):
    """What a call gives: its result's repr (floats repr to their exact
    bits), or its exception's type, text and notes."""
    try:
        result = call()
    except Exception as error:  # noqa: BLE001 - every failure is compared
        return ("raised", type(error), str(error), getattr(error, "__notes__", None))
    return ("returned", repr(result))


def assert_as_the_protocol_gives(build, frame_type, row_type):
    """`build(frame_type, row_type)` makes an input and returns the call on
    it; the exact types must give what their trivial subclasses give."""
    fast = outcome(build(frame_type, row_type))
    protocol = outcome(build(PROTOCOL[frame_type], PROTOCOL[row_type]))
    if protocol[0] == "raised":
        # Texts that name the type name the subclass.
        text = protocol[2].replace("'L' object", "'list' object").replace("'T' object", "'tuple' object")
        protocol = (*protocol[:2], text, *protocol[3:])
    assert fast == protocol


class Runs:
    """A number whose conversion (float(), or an index for an id) first runs
    `action`: Python code in the middle of a conversion."""

    def __init__(self, value, action):
        self.value, self.action = value, action

    def __float__(self):
        self.action()
        return float(self.value)

    def __index__(self):
        self.action()
        return int(self.value)
