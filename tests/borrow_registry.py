"""The shared registry of NumPy array borrows as another extension sees it:
the capsule on NumPy's multiarray module and its functions, through ctypes."""

import ctypes

import numpy as np

import kelvane


def registry_module():
    core = "numpy._core" if int(np.__version__.split(".")[0]) >= 2 else "numpy.core"
    return __import__(core + ".multiarray", fromlist=["multiarray"])


class Registry(ctypes.Structure):
    acquire = ctypes.PYFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.py_object)
    release = ctypes.PYFUNCTYPE(None, ctypes.c_void_p, ctypes.py_object)
    _fields_ = [
        ("version", ctypes.c_uint64),
        ("state", ctypes.c_void_p),
        ("acquire_read", acquire),
        ("release_read", release),
        ("acquire_write", acquire),
        ("release_write", release),
    ]

    def is_read_borrowed(self, array):
        """True while a call holds a read borrow of memory `array` touches:
        a writer is refused then (and given back at once otherwise)."""
        status = self.acquire_write(self.state, array)
        if status == 0:
            self.release_write(self.state, array)
        return status == -1


def shared_registry():
    kelvane.iou_matrix(np.zeros((1, 4)), [])  # attaches the registry if nobody has
    capsule = registry_module()._kelvane_array_borrows
    get_pointer = ctypes.pythonapi.PyCapsule_GetPointer
    get_pointer.restype = ctypes.c_void_p
    get_pointer.argtypes = [ctypes.py_object, ctypes.c_char_p]
    return Registry.from_address(get_pointer(capsule, b"_kelvane_array_borrows"))
