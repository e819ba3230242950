"""The exports of the library and its host records, declared for ctypes.

ctypes lays the records out as the C compiler of the platform does, so the
aligned forms (natural alignment) and the packed forms (``_pack_ = 1``)
have the sizes and offsets of padrix.h on every target: 44/41, 32/30 and
32 bytes on 32-bit Windows, 80/69, 64/54 and 48 bytes on 64-bit hosts.
"""

from __future__ import annotations

import ctypes
import os
import sys
from typing import Any, Dict, List, Optional, Tuple

IS_WINDOWS = sys.platform == "win32"
# 32-bit Windows: every export and the callback are __stdcall.
STDCALL = IS_WINDOWS and ctypes.sizeof(ctypes.c_void_p) == 4
FUNCTYPE = ctypes.WINFUNCTYPE if STDCALL else ctypes.CFUNCTYPE  # type: ignore[attr-defined]
DEFAULT_LIBRARY = "PADRIX.DLL" if IS_WINDOWS else "libpadrix.so.1"

c_int16, c_int32, c_uint8, c_uint32 = ctypes.c_int16, ctypes.c_int32, ctypes.c_uint8, ctypes.c_uint32
c_char_p, c_void_p = ctypes.c_char_p, ctypes.c_void_p

# Host abort callback: non-zero asks the library to abandon the current wait.
AbortCallback = FUNCTYPE(c_int16)

PP_CARD_REQUEST_VERSION = 44
PP_CARD_REQUEST_PACKED_VERSION = 41
PP_PIN_REQUEST_VERSION = 32
PP_PIN_REQUEST_PACKED_VERSION = 30
PP_DEBIT_REQUEST_SIZE = 32

_CARD_FIELDS: List[Tuple[str, Any]] = [
    ("wVersion", c_int16),
    ("iTimeout", c_int16),
    ("pfnAbort", AbortCallback),
    ("iAppType", c_int16),
    ("pszDate", c_char_p),
    ("pszTrack1", c_void_p),
    ("pszTrack2", c_void_p),
    ("pszPan", c_void_p),
    ("pszName", c_void_p),
    ("pszTrack1Disc", c_void_p),
    ("iCardType", c_int16),
    ("wVerifyFlags", c_int16),
    ("wAppCode", c_int16),
    ("bPurseByte", c_uint8),
]
_PIN_TAIL: List[Tuple[str, Any]] = [
    ("pfnAbort", AbortCallback),
    ("pszPan", c_char_p),
    ("pReserved", c_void_p),
    ("wKeyIndex", c_int16),
    ("pbKeyData", c_void_p),
    ("pbPinBlock", c_void_p),
]


class PPCardRequest(ctypes.Structure):
    _fields_ = _CARD_FIELDS


class PPCardRequestPacked(ctypes.Structure):
    _pack_ = 1
    _fields_ = _CARD_FIELDS


class PPPinRequest(ctypes.Structure):
    _fields_ = [("wVersion", c_int16), ("iTimeout", c_int16), ("pszPrompt", c_char_p)] + _PIN_TAIL


class PPPinRequestPacked(ctypes.Structure):
    # The prompt comes before the time-out in the packed form.
    _pack_ = 1
    _fields_ = [("wVersion", c_int16), ("pszPrompt", c_char_p), ("iTimeout", c_int16)] + _PIN_TAIL


class PPDebitRequest(ctypes.Structure):
    _fields_ = [
        ("wSize", c_int16),
        ("iTimeout", c_int16),
        ("pfnAbort", AbortCallback),
        ("ulAmount", c_uint32),
        ("wTerminal", c_int16),
        ("pszDate", c_char_p),
        ("pbRecord", c_void_p),
        ("wSignature", c_int16),
        ("wCompletion", c_int16),
        ("ulReserved", c_uint32),
    ]


RECORDS = (PPCardRequest, PPCardRequestPacked, PPPinRequest, PPPinRequestPacked, PPDebitRequest)

_P = ctypes.POINTER
# name: (result type, argument types). Exports that a library may lack (an
# older build) are declared when present.
PROTOTYPES: Dict[str, Tuple[Any, List[Any]]] = {
    "PP_iOpen": (c_int16, []),
    "PP_iClose": (c_int16, []),
    "PP_pszIdentification": (c_char_p, []),
    "PP_iDisplay": (c_int16, [c_char_p]),
    "PP_iGetPIN": (c_int16, [c_void_p]),
    "PP_iGetCard": (c_int16, [c_void_p]),
    "PP_iGetString": (c_int16, [c_char_p, c_int16, c_int16, c_int32, AbortCallback, c_char_p]),
    "PP_iWaitKey": (c_int16, [c_int16, AbortCallback]),
    "PP_iMagCardWait": (c_int16, [c_int16, AbortCallback]),
    "PP_iMagCardRead": (c_int16, [c_int16, c_int16, c_char_p]),
    "PP_iSCPower": (c_int16, [c_int16, c_int16]),
    "PP_iSCGetCapabilities": (c_int16, [c_int16, c_int16, _P(c_int16), _P(c_uint8)]),
    "PP_iSCTransmit": (c_int16, [c_int16, c_int16, _P(c_uint8), _P(c_int16), _P(c_uint8)]),
    "PP_iRemoveCard": (c_int16, [c_char_p, c_int16]),
    "PP_iVCCheckPurse": (c_int16, [c_char_p, _P(c_uint32)]),
    "PP_iVCBlackList": (c_int16, [_P(c_int16)]),
    "PP_iVCDebit": (c_int16, [c_void_p]),
    "PP_iVCShowBalance": (c_int16, []),
    "PP_iVCReadLog": (c_int16, [c_char_p]),
    "PP_iVCGetCardInfo": (c_int16, [c_char_p, c_char_p]),
    "PP_iVCGetSamInfo": (c_int16, [c_char_p]),
    "PP_iVCGetBalance": (c_int16, [_P(c_uint32)]),
    # EMV online payment (ordinals 21-23) and the failure texts (24, 25).
    "PP_iEmvSetTransaction": (c_int16, [c_int16, c_uint32, c_uint32, c_int16, c_int16, c_char_p]),
    "PP_iEmvGetData": (c_int16, [_P(c_uint8), c_int16, _P(c_uint8), _P(c_int16)]),
    "PP_iEmvComplete": (c_int16, [c_int16, c_char_p, _P(c_uint8), c_int16]),
    "PP_pszResultText": (c_char_p, [c_int16]),
    "PP_pszLastError": (c_char_p, []),
}


# A relative $PADRIX_LIB is taken from the directory the program started in
# (tests change directory before they load the library).
_ENV_LIBRARY = os.environ.get("PADRIX_LIB")
if _ENV_LIBRARY and os.sep in _ENV_LIBRARY:
    _ENV_LIBRARY = os.path.abspath(_ENV_LIBRARY)


def library_path(path: Optional[str] = None) -> str:
    """The library to load: ``path``, else ``$PADRIX_LIB``, else the
    platform's name for the loader to find (libpadrix.so.1, PADRIX.DLL)."""
    return path or _ENV_LIBRARY or DEFAULT_LIBRARY


def load(path: Optional[str] = None) -> Any:
    """Loads the library and declares every export it has."""
    loader = ctypes.WinDLL if STDCALL else ctypes.CDLL  # type: ignore[attr-defined]
    lib = loader(library_path(path))
    for name, (restype, argtypes) in PROTOTYPES.items():
        fn = getattr(lib, name, None)
        if fn is None:
            continue
        fn.restype, fn.argtypes = restype, argtypes
    return lib
