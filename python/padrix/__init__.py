"""padrix: the PIN-pad library from Python.

    from padrix import Pinpad, PadrixError

    with Pinpad() as pad:                 # PP_iOpen ... PP_iClose
        pad.display("BEM VINDO")
        card = pad.get_card(timeout=60)   # a CardRecord
        print(card.card_type, card.pan)

The library is ``$PADRIX_LIB`` when set, else libpadrix.so.1 (PADRIX.DLL on
Windows) as the system's loader finds it. Every negative result raises
:class:`PadrixError` (``number``, ``name``, ``meaning``); an argument the
binding refuses raises :class:`PadrixArgumentError` before the library is
called. :mod:`padrix.sim` runs pinpad-sim; :mod:`padrix.pytest_plugin` gives
the ``pinpad`` fixture.
"""

from ._library import library_path
from ._results import RESULTS, Result, code, describe
from .errors import PadrixArgumentError, PadrixError
from .pinpad import Cancel, CardRecord, DebitResult, Pinpad, parse_tlv

__version__ = "1.0.0"
__all__ = [
    "Cancel",
    "CardRecord",
    "DebitResult",
    "PadrixArgumentError",
    "PadrixError",
    "Pinpad",
    "RESULTS",
    "Result",
    "code",
    "describe",
    "library_path",
    "parse_tlv",
]
