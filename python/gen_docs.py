#!/usr/bin/env python3
"""Writes docs/python.md from the package's docstrings and signatures.

    python3 python/gen_docs.py > docs/python.md

A test (tests/test_docs.py) fails when the page differs from this output.
"""

from __future__ import annotations

import inspect
import os
import sys
from typing import Any, List

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import padrix  # noqa: E402
from padrix import errors, pinpad, sim  # noqa: E402
from padrix import pytest_plugin  # noqa: E402

INTRO = """# padrix for Python

The `padrix` package drives the PIN-pad library from Python: pure Python on
ctypes, no build step. Install it with `pip install --no-build-isolation ./python`
(setuptools from Debian's `python3-setuptools`; `--no-build-isolation` keeps pip
off the network) or with the Debian package `python3-padrix`; it needs
`libpadrix.so.1` (package `libpadrix1`) or, on Windows, `PADRIX.DLL` of the
process's width. Its tests run with `python3 -m pytest python/tests` (after
the Linux build; `scripts/test.sh` runs them).

This page is made from the package's docstrings by `python/gen_docs.py`.
"""


def doc(obj: Any) -> str:
    return inspect.cleandoc(obj.__doc__ or "").strip()


def _annotation(a: Any) -> str:
    return (a if isinstance(a, str) else inspect.formatannotation(a)).strip("\"'")


def signature(obj: Any) -> str:
    """The signature as written in the source (annotations unquoted)."""
    try:
        sig = inspect.signature(obj)
    except (TypeError, ValueError):
        return "(...)"
    parts = []
    for p in sig.parameters.values():
        text = {p.VAR_POSITIONAL: "*", p.VAR_KEYWORD: "**"}.get(p.kind, "") + p.name
        if p.annotation is not p.empty:
            text += ": " + _annotation(p.annotation)
        if p.default is not p.empty:
            text += " = " + repr(p.default)
        parts.append(text)
    result = "(" + ", ".join(parts) + ")"
    if sig.return_annotation is not sig.empty:
        result += " -> " + _annotation(sig.return_annotation)
    return result


def own_members(cls: type) -> List[str]:
    return [n for n, v in vars(cls).items()
            if (inspect.isfunction(v) or isinstance(v, property))
            and (not n.startswith("_") or n in ("__enter__", "__init__"))]


def section_class(cls: type, out: List[str]) -> None:
    out += [f"### class `{cls.__name__}{signature(cls)}`", "", doc(cls), ""]
    for name in own_members(cls):
        member = vars(cls)[name]
        if isinstance(member, property):
            text = doc(member)
            out += [f"- `{name}` (property)" + (f": {text}" if text else "")]
            continue
        text = doc(member)
        out += [f"- `{name}{signature(member)}`" + ("  \n  " + text.replace("\n", "\n  ") if text else "")]
    out.append("")


def main() -> None:
    out = [INTRO, "## `padrix`", "", doc(padrix), ""]
    for cls in (pinpad.Pinpad, pinpad.CardRecord, pinpad.DebitResult, errors.PadrixError,
                errors.PadrixArgumentError):
        section_class(cls, out)
    out += ["### functions", ""]
    for fn in (padrix.describe, padrix.code, padrix.parse_tlv, padrix.library_path):
        out += [f"- `{fn.__name__}{signature(fn)}`  \n  " + doc(fn).replace("\n", "\n  ")]
    # The codes themselves are those of padrix.h (docs/api.md lists them).
    out += ["", "### result codes", "", doc(sys.modules["padrix._results"]), ""]
    out += ["", "## `padrix.sim`", "", doc(sim), ""]
    for cls in (sim.Simulator, sim.SimulatedPinpad, sim.Recording):
        section_class(cls, out)
    out += ["### functions", ""]
    for fn in (sim.executable, sim.card_file, sim.data_file, sim.plugin_file):
        out += [f"- `{fn.__name__}{signature(fn)}`  \n  " + doc(fn).replace("\n", "\n  ")]
    out += ["", "## `padrix.pytest_plugin`", "", doc(pytest_plugin), ""]
    out += [f"- fixture `pinpad`: {doc(pytest_plugin.pinpad)}", ""]
    sys.stdout.write("\n".join(out).rstrip() + "\n")


if __name__ == "__main__":
    main()
