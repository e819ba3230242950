"""pinpad-sim from Python: the simulated PIN-pad for tests and development.

``Simulator`` starts the ``pinpad-sim`` program on a pseudo-terminal with
cards, a cardholder script and faults, and gives its recording back when it
stops. ``SimulatedPinpad`` is a :class:`~padrix.Pinpad` wired to one: set it
up (cards, script steps, faults, settings), then use it as a Pinpad; the
simulator starts when the library opens. The pytest plugin
(``padrix.pytest_plugin``) gives one per test as the ``pinpad`` fixture::

    def test_sale(pinpad):
        pinpad.insert("emv_credit_pse.json").pin("1234", delay_ms=300)
        with pinpad:
            card = pinpad.get_card(timeout=20)
        assert card.card_type == 3

The simulator is ``$PINPAD_SIM``, else ``pinpad-sim`` on the PATH, else the
one of a build tree next to the package. Card files named without a folder
are looked for in ``$PINPAD_SIM_CARDS``, the source tree's sim/cards and
/usr/share/padrix/cards.
"""

from __future__ import annotations

import json
import os
import selectors
import shutil
import signal
import subprocess
import sysconfig
import tempfile
from dataclasses import dataclass, field
from typing import Any, Dict, Iterable, List, Optional, Union

from .pinpad import Pinpad

CardSpec = Union[str, "os.PathLike[str]", Dict[str, Any]]

CUSTOMER_SLOT, SAM1_SLOT, SAM2_SLOT = 2, 3, 4
_HERE = os.path.dirname(os.path.abspath(__file__))
_TREE = os.path.normpath(os.path.join(_HERE, "..", ".."))
START_SECONDS = 10.0
STOP_SECONDS = 10.0


class SimulatorError(RuntimeError):
    """The simulator could not be found, started or stopped."""


def _first(paths: Iterable[Optional[str]]) -> Optional[str]:
    for p in paths:
        if p and os.path.exists(p):
            return p
    return None


def executable() -> str:
    """The pinpad-sim program to run."""
    build = os.environ.get("PADRIX_BUILD_DIR", os.path.join(_TREE, "build"))
    found = _first([os.environ.get("PINPAD_SIM"), shutil.which("pinpad-sim"),
                    os.path.join(build, "sim", "pinpad-sim")])
    if found is None:
        raise SimulatorError("pinpad-sim not found: set PINPAD_SIM or put it on the PATH")
    return found


def _share_dirs() -> List[str]:
    """share/padrix of the installation of $PADRIX_LIB (lib/<arch>/ two
    levels below the prefix), then of /usr and /usr/local."""
    dirs = []
    lib = os.environ.get("PADRIX_LIB")
    if lib and os.sep in lib:
        prefix = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(lib))))
        dirs.append(os.path.join(prefix, "share", "padrix"))
    return dirs + [os.path.join(p, "share", "padrix") for p in ("/usr", "/usr/local")]


def card_file(name: Union[str, "os.PathLike[str]"]) -> str:
    """A card profile by path, or by file name in the known card folders."""
    path = os.fspath(name)
    if os.path.exists(path) or os.sep in path:
        return os.path.abspath(path)
    dirs = [os.environ.get("PINPAD_SIM_CARDS"), os.path.join(_TREE, "sim", "cards")]
    dirs += [os.path.join(d, "cards") for d in _share_dirs()]
    found = _first(os.path.join(d, path) for d in dirs if d)
    if found is None:
        raise SimulatorError(f"card profile {path} not found (set PINPAD_SIM_CARDS)")
    return found


def data_file(name: str) -> str:
    """A file of the installation's data folder (PADRIX-VCB.TXT, ...)."""
    found = _first([os.path.join(_TREE, "examples", "config", name)] +
                   [os.path.join(d, name) for d in _share_dirs()])
    if found is None:
        raise SimulatorError(f"{name} not found")
    return found


def plugin_file(name: str) -> str:
    """A plugin library (``"vcb"`` the file back-office driver, ``"tcp"`` the
    TCP transport): ``$PADRIX_VCB_DRIVER`` / ``$PADRIX_TCP_LIB``, beside the
    library of ``$PADRIX_LIB`` in a build tree, or installed."""
    file = {"vcb": "libpadrix_vcb_file.so", "tcp": "libpadrix_tcp.so"}[name]
    env = os.environ.get({"vcb": "PADRIX_VCB_DRIVER", "tcp": "PADRIX_TCP_LIB"}[name])
    lib_dir = os.path.dirname(os.path.abspath(os.environ.get("PADRIX_LIB", "")))
    multiarch = sysconfig.get_config_var("MULTIARCH") or "x86_64-linux-gnu"
    candidates = [env, os.path.join(lib_dir, "plugins", name, file),
                  os.path.join(lib_dir, "padrix", file),
                  os.path.join(os.environ.get("PADRIX_BUILD_DIR", os.path.join(_TREE, "build")),
                               "plugins", name, file),
                  f"/usr/lib/{multiarch}/padrix/{file}"]
    found = _first(candidates)
    if found is None:
        raise SimulatorError(f"{file} not found")
    return os.path.abspath(found)


@dataclass
class Recording:
    """The simulator's recording: one dict per event (``kind`` request,
    answer, screen, apdu, card, violation, ...), in order."""

    events: List[Dict[str, Any]] = field(default_factory=list)

    def commands(self) -> List[int]:
        """The codes of the host's requests (re-sends left out)."""
        return [int(e["code"], 16) for e in self.events
                if e.get("kind") == "request" and not e.get("resend")]

    def screens(self) -> List[str]:
        return ["\n".join(e.get("lines", [])) for e in self.events if e.get("kind") == "screen"]

    def last_screen(self) -> str:
        s = self.screens()
        return s[-1] if s else ""

    def apdus(self, slot: Optional[int] = None) -> List[Dict[str, Any]]:
        return [e for e in self.events
                if e.get("kind") == "apdu" and (slot is None or e.get("slot") == slot)]

    def violations(self) -> List[Dict[str, Any]]:
        return [e for e in self.events if e.get("kind") == "violation"]


class Simulator:
    """One pinpad-sim process on a pseudo-terminal of its own.

    ``card``, ``sam1``, ``sam2``: card profiles (path, file name or the JSON
    as a dict) in their slots at start. ``script``: the cardholder's steps
    (a list of step dicts, or a script file). ``faults``: fault rules (dicts).
    ``workdir`` holds the files it writes (a temporary folder by default).
    """

    def __init__(
        self,
        *,
        card: Optional[CardSpec] = None,
        sam1: Optional[CardSpec] = None,
        sam2: Optional[CardSpec] = None,
        script: Union[None, str, List[Dict[str, Any]]] = None,
        faults: Iterable[Dict[str, Any]] = (),
        identification: Optional[str] = None,
        baud: int = 0,
        answer_delay_ms: int = 0,
        workdir: Optional[str] = None,
        program: Optional[str] = None,
    ) -> None:
        self.card, self.sam1, self.sam2 = card, sam1, sam2
        self.script = script
        self.faults = list(faults)
        self.identification = identification
        self.baud, self.answer_delay_ms = baud, answer_delay_ms
        self._own_dir = workdir is None
        self.workdir = workdir or tempfile.mkdtemp(prefix="padrix-sim.")
        self.program = program
        self.device: Optional[str] = None
        self.recording: Optional[Recording] = None
        self._proc: Optional[subprocess.Popen[bytes]] = None
        self._n = 0

    @property
    def running(self) -> bool:
        return self._proc is not None and self._proc.poll() is None

    def _file(self, stem: str, content: Any) -> str:
        self._n += 1
        path = os.path.join(self.workdir, f"sim-{stem}-{self._n}.json")
        with open(path, "w", encoding="utf-8") as f:
            json.dump(content, f)
        return path

    def _card_arg(self, spec: CardSpec, stem: str) -> str:
        return self._file(stem, spec) if isinstance(spec, dict) else card_file(spec)

    def arguments(self) -> List[str]:
        args = ["--record", os.path.join(self.workdir, "sim-recording.json")]
        for opt, spec in (("--card", self.card), ("--sam1", self.sam1), ("--sam2", self.sam2)):
            if spec is not None:
                args += [opt, self._card_arg(spec, opt[2:])]
        if isinstance(self.script, list):
            args += ["--script", self._file("script", {"steps": self.script})]
        elif self.script is not None:
            args += ["--script", os.fspath(self.script)]
        for rule in self.faults:
            args += ["--fault", json.dumps(rule)]
        if self.identification is not None:
            args += ["--id", self.identification]
        if self.baud:
            args += ["--baud", str(self.baud)]
        if self.answer_delay_ms:
            args += ["--answer-delay", str(self.answer_delay_ms)]
        return args

    def start(self) -> str:
        """Starts the simulator; gives the pseudo-terminal's path."""
        if self.running:
            raise SimulatorError("the simulator is running")
        errors = open(os.path.join(self.workdir, "sim-stderr.txt"), "wb")
        self._proc = subprocess.Popen([self.program or executable()] + self.arguments(),
                                      stdout=subprocess.PIPE, stderr=errors, stdin=subprocess.DEVNULL)
        errors.close()
        assert self._proc.stdout is not None
        sel = selectors.DefaultSelector()
        sel.register(self._proc.stdout, selectors.EVENT_READ)
        line = b""
        if sel.select(START_SECONDS):
            line = self._proc.stdout.readline()
        sel.close()
        if not line.strip():
            self._proc.kill()
            self._proc.wait()
            self._proc = None
            raise SimulatorError("pinpad-sim did not start: " + self.errors())
        self.device = line.decode().strip()
        return self.device

    def errors(self) -> str:
        try:
            with open(os.path.join(self.workdir, "sim-stderr.txt"), encoding="utf-8",
                      errors="replace") as f:
                return f.read().strip()
        except OSError:
            return ""

    def stop(self) -> Recording:
        """Stops the simulator (the line goes away) and reads its recording."""
        if self._proc is None:
            return self.recording or Recording()
        proc, self._proc = self._proc, None
        if proc.poll() is None:
            proc.send_signal(signal.SIGTERM)
            try:
                proc.wait(STOP_SECONDS)
            except subprocess.TimeoutExpired:
                proc.kill()
                proc.wait()
        if proc.stdout is not None:
            proc.stdout.close()
        path = os.path.join(self.workdir, "sim-recording.json")
        events: List[Dict[str, Any]] = []
        if os.path.exists(path):
            with open(path, encoding="utf-8") as f:
                events = json.load(f)
        self.recording = Recording(events)
        return self.recording

    def close(self) -> None:
        self.stop()
        if self._own_dir:
            shutil.rmtree(self.workdir, ignore_errors=True)

    def __enter__(self) -> "Simulator":
        self.start()
        return self

    def __exit__(self, *exc: Any) -> None:
        self.stop()


class SimulatedPinpad(Pinpad):
    """A Pinpad on a simulator of its own, in its own working directory.

    Set-up methods return the object, so they chain::

        pinpad.insert("purse_card.json").sam({"type": "purse-sam"}).purse()
        pinpad.choose("PURSE A").keys("\\r", on_screen="Confirma")

    The script steps take the step conditions as keywords (``on_screen``,
    ``after_ms``, ``after_polls``, ``after_presence``, ``delay_ms``). The
    simulator starts on the first :meth:`open` (PADRIX.INI is written into the
    working directory, which must be the current one when the library opens:
    the fixture sees to that).
    """

    def __init__(self, workdir: str, library: Optional[str] = None) -> None:
        super().__init__(library)
        self.workdir = os.fspath(workdir)
        self.sim = Simulator(workdir=self.workdir)
        self.sim.script = []
        self.ini: List[str] = []
        self._purse = False

    # ------------------------------------------------------------ set-up
    def _before_start(self) -> None:
        if self.sim.running:
            raise RuntimeError("set the simulated PIN-pad up before the library opens it")

    def insert(self, card: CardSpec, slot: int = CUSTOMER_SLOT) -> "SimulatedPinpad":
        """A card in the slot (2 customer card, 3 and 4 SAM) from the start."""
        self._before_start()
        attr = {CUSTOMER_SLOT: "card", SAM1_SLOT: "sam1", SAM2_SLOT: "sam2"}[slot]
        setattr(self.sim, attr, card)
        return self

    def sam(self, card: CardSpec, slot: int = SAM1_SLOT) -> "SimulatedPinpad":
        return self.insert(card, slot)

    def step(self, **step: Any) -> "SimulatedPinpad":
        """One step of the cardholder's script, as pinpad-sim takes it."""
        self._before_start()
        assert isinstance(self.sim.script, list)
        self.sim.script.append(step)
        return self

    def swipe(self, track1: str = "", track2: str = "", track3: str = "", **when: Any) -> "SimulatedPinpad":
        return self.step(swipe={"track1": track1, "track2": track2, "track3": track3}, **when)

    def pin(self, digits: str, **when: Any) -> "SimulatedPinpad":
        return self.step(pin=digits, **when)

    def type_text(self, text: str, **when: Any) -> "SimulatedPinpad":
        return self.step(type=text, **when)

    def keys(self, keys: Union[str, List[Any]], **when: Any) -> "SimulatedPinpad":
        return self.step(keys=keys, **when)

    def choose(self, item: Union[int, str], **when: Any) -> "SimulatedPinpad":
        return self.step(choose=item, **when)

    def cancel_key(self, **when: Any) -> "SimulatedPinpad":
        return self.step(cancel=True, **when)

    def remove(self, slot: int = CUSTOMER_SLOT, **when: Any) -> "SimulatedPinpad":
        return self.step(remove=True, slot=slot, **when)

    def insert_later(self, card: CardSpec, slot: int = CUSTOMER_SLOT, **when: Any) -> "SimulatedPinpad":
        """A card put in the slot by the script (when its conditions are met)."""
        spec = card if isinstance(card, dict) else card_file(card)
        return self.step(insert=spec, slot=slot, **when)

    def fault(self, **rule: Any) -> "SimulatedPinpad":
        """A fault rule, e.g. ``fault(kind="drop", command="0005", count=-1)``."""
        self._before_start()
        self.sim.faults.append(rule)
        return self

    def setting(self, section: str, key: str, value: Any) -> "SimulatedPinpad":
        """A line of PADRIX.INI beside the PIN-pad's own."""
        self._before_start()
        self.ini += [f"[{section}]", f"{key}={value}"]
        return self

    def purse(self, parameters: Optional[str] = None) -> "SimulatedPinpad":
        """The file back-office driver in PURSE.INI, serving ``parameters``
        (the example PADRIX-VCB.TXT by default)."""
        self._before_start()
        with open(os.path.join(self.workdir, "PURSE.INI"), "w", encoding="ascii") as f:
            f.write(f"[VCB]\nDriver32={plugin_file('vcb')}\n")
        shutil.copyfile(parameters or data_file("PADRIX-VCB.TXT"),
                        os.path.join(self.workdir, "PADRIX-VCB.TXT"))
        return self

    # ----------------------------------------------------------- running
    def start(self) -> str:
        """Starts the simulator and writes PADRIX.INI naming its line."""
        device = self.sim.start()
        lines = ["[PinPad]", f"Device={device}", "SAM=1", "[Debug]", "FileName=trace.log"]
        with open(os.path.join(self.workdir, "PADRIX.INI"), "w", encoding="latin-1") as f:
            f.write("\n".join(lines + self.ini) + "\n")
        return device

    def open(self) -> None:
        if not self.sim.running:
            self.start()
        super().open()

    def recording(self) -> Recording:
        """Closes the library, stops the simulator and gives its recording."""
        self.lib.PP_iClose()
        return self.sim.stop()

    def trace(self) -> str:
        """The library's trace log of this PIN-pad's working directory."""
        try:
            with open(os.path.join(self.workdir, "trace.log"), encoding="latin-1") as f:
                return f.read()
        except OSError:
            return ""

    def finish(self) -> None:
        self.lib.PP_iClose()
        self.sim.stop()
