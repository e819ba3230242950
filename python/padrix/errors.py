"""The binding's exceptions.

``PadrixError`` carries a negative result of the library: its number, its
name in padrix.h and its meaning. ``PadrixArgumentError`` is the binding's
own refusal of an argument (wrong type, too long, None where a text is
needed), raised before the library is called.
"""

from __future__ import annotations

from typing import Callable

from ._results import describe


class PadrixError(Exception):
    """A negative result of the library.

    Attributes: ``number`` (e.g. -3), ``name`` (``"PP_E_TIMEOUT"``),
    ``meaning`` (the header's comment), ``function`` (the export), ``detail``
    (the library's own line on the failure, PP_pszLastError, when it has
    that export; else "").
    """

    def __init__(self, number: int, function: str = "", detail: str = "") -> None:
        result = describe(number)
        self.number = number
        self.name = result.name
        self.meaning = result.meaning
        self.function = function
        self.detail = detail
        where = f"{function}: " if function else ""
        more = f" [{detail}]" if detail else ""
        super().__init__(f"{where}{self.name} ({number}): {self.meaning}{more}")


class PadrixArgumentError(TypeError, ValueError):
    """An argument the binding refuses before calling the library."""


#: Gives the library's line on its last failure ("" without PP_pszLastError).
last_error: Callable[[], str] = lambda: ""


def check(result: int, function: str) -> int:
    """``result`` when it is 0 or positive; PadrixError otherwise."""
    if result < 0:
        raise PadrixError(result, function, last_error())
    return result
