"""pytest plugin of the padrix package: the ``pinpad`` fixture.

Each test that takes ``pinpad`` gets a :class:`padrix.sim.SimulatedPinpad`
with its own simulator and its own working directory (pytest's
``tmp_path``, made the current directory for the test, with
``PADRIX_PROFILE_DIR`` pointing there), so tests do not share a line or a
file and may run in parallel processes. The library is closed and the
simulator stopped when the test ends.

Installed with the package, pytest loads the plugin by itself (entry point
``pytest11``); from a source tree add ``pytest_plugins = ["padrix.pytest_plugin"]``
to a conftest.py.
"""

from __future__ import annotations

from typing import Iterator

import pytest

from .sim import SimulatedPinpad


@pytest.fixture
def pinpad(tmp_path, monkeypatch) -> Iterator[SimulatedPinpad]:  # type: ignore[no-untyped-def]
    """A simulated PIN-pad with the library on the other side of its line."""
    monkeypatch.chdir(tmp_path)
    monkeypatch.setenv("PADRIX_PROFILE_DIR", str(tmp_path))
    pad = SimulatedPinpad(str(tmp_path))
    try:
        yield pad
    finally:
        pad.finish()
