"""The library's result codes, read from padrix.h.

The table is never typed here: it comes from the header's ``#define PP_...``
lines and their comments, so a code added to the header is known to the
binding with its name and meaning. The header is looked for in this order:
``$PADRIX_HEADER``; the copy the package carries (put there when it is
built or packaged); the source tree's ``include/padrix.h`` (running from a
checkout); the system's include directories.
"""

from __future__ import annotations

import os
import re
from dataclasses import dataclass
from typing import Dict, Iterator, List, Optional

_DEFINE = re.compile(
    r"^\s*#define\s+(PP_(?:OK|E_\w+))\s+\(?\s*(-?\d+)\s*\)?[ \t]*(?:/\*\s*(.*?)\s*\*/)?",
    re.MULTILINE,
)


@dataclass(frozen=True)
class Result:
    """One result code: its number, its name in padrix.h and its meaning."""

    number: int
    name: str
    meaning: str


def header_candidates() -> Iterator[str]:
    """The places padrix.h is looked for, first match wins."""
    env = os.environ.get("PADRIX_HEADER")
    if env:
        yield env
    here = os.path.dirname(os.path.abspath(__file__))
    yield os.path.join(here, "padrix.h")
    yield os.path.join(here, "..", "..", "include", "padrix.h")
    for root in ("/usr/include", "/usr/local/include"):
        yield os.path.join(root, "padrix.h")


def parse_header(text: str) -> Dict[int, Result]:
    """Every ``PP_OK`` / ``PP_E_*`` define of the header text, by number."""
    table: Dict[int, Result] = {}
    for name, number, meaning in _DEFINE.findall(text):
        value = int(number)
        if name == "PP_OK" and not meaning:
            meaning = "success"
        table.setdefault(value, Result(value, name, meaning or ""))
    return table


def load_table() -> Dict[int, Result]:
    for path in header_candidates():
        if os.path.isfile(path):
            with open(path, encoding="ascii", errors="replace") as f:
                table = parse_header(f.read())
            if table:
                return table
    raise ImportError(
        "padrix: padrix.h not found (set PADRIX_HEADER to its path); "
        "the result codes are read from it"
    )


RESULTS: Dict[int, Result] = load_table()
BY_NAME: Dict[str, int] = {r.name: n for n, r in RESULTS.items()}


def describe(number: int) -> Result:
    """The result of that number; an unknown number gets a name of its own."""
    found = RESULTS.get(number)
    if found is not None:
        return found
    return Result(number, "PP_E_UNKNOWN", "a result code padrix.h does not list")


def names() -> List[str]:
    return sorted(BY_NAME, key=lambda n: -BY_NAME[n])


def code(name: str) -> Optional[int]:
    """The number of a result name (``"PP_E_TIMEOUT"`` or ``"TIMEOUT"``)."""
    if not name.startswith("PP_"):
        name = "PP_E_" + name
    return BY_NAME.get(name)
