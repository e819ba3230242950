"""``Pinpad``: the library's exports as methods taking and giving Python values."""

from __future__ import annotations

import ctypes
import time
from dataclasses import dataclass
from types import TracebackType
from typing import Any, Callable, Dict, Iterable, Iterator, List, Optional, Tuple, Type

from . import _library as L
from . import errors
from .errors import PadrixArgumentError, PadrixError, check

#: A cancel callable: called between the polls of a wait; True ends the wait
#: with PP_E_CANCELLED. An exception it raises also ends the wait, and is
#: raised again by the method once the library has returned.
Cancel = Callable[[], bool]

# Limits of the library's texts and buffers (padrix.h and the API reference).
DISPLAY_MAX = 150
PIN_PROMPT_MAX = 32
PAN_MAX = 19
KEY_DATA_SIZE = 16
PIN_BLOCK_SIZE = 16
APDU_MIN, APDU_MAX = 4, 259
RESPONSE_MAX = 258
CAPABILITY_MAX = 32
TRACK_BUFFER = 128
LOG_LINE_BUFFER = 58
DEBIT_RECORD_SIZE = 100
SAM_INFO_SIZE = 16
STRING_MAX = 32
EMV_DATA_START, EMV_DATA_MAX = 1024, 0x7FFF
EMV_ISSUER_DATA_MAX = 1024

_CARD_OUTPUTS = (("track1", 81), ("track2", 41), ("pan", 20), ("name", 31), ("track1_disc", 61))


@dataclass
class CardRecord:
    """What PP_iGetCard gives back: the texts and the record's output fields."""

    card_type: int  #: 1 stripe, 2 purse card application, 3 EMV chip, 4 purse
    track1: str
    track2: str
    pan: str
    name: str
    track1_disc: str
    verify_flags: int  #: 0x1 PIN verified, 0x2 purse application, 0x4 online PIN, 0x8 signature
    app_code: int
    app_type: int  #: 1 credit, 2 debit, 3 purse (the chip path sets the one it chose)
    purse_byte: int

    @property
    def online_pin(self) -> bool:
        return bool(self.verify_flags & 0x0004)


@dataclass
class DebitResult:
    """What PP_iVCDebit gives back. ``key`` is set (and ``record`` empty)
    when the cardholder answered the confirmation with another key."""

    record: bytes
    signature: bool
    completion: int
    key: Optional[int] = None

    @property
    def done(self) -> bool:
        return self.key is None


# ------------------------------------------------------------ argument checks


def _text(value: Any, what: str, limit: int, none_ok: bool = False) -> Optional[bytes]:
    if value is None:
        if none_ok:
            return None
        raise PadrixArgumentError(f"{what}: a text is needed, not None")
    if not isinstance(value, str):
        raise PadrixArgumentError(f"{what}: str expected, not {type(value).__name__}")
    if len(value) > limit:
        raise PadrixArgumentError(f"{what}: at most {limit} characters, not {len(value)}")
    if "\0" in value:
        raise PadrixArgumentError(f"{what}: a text cannot hold a NUL character")
    try:
        return value.encode("latin-1")
    except UnicodeEncodeError as e:
        raise PadrixArgumentError(f"{what}: only 8-bit (Latin-1) characters: {e}") from None


def _int(value: Any, what: str, lo: int = -32768, hi: int = 32767) -> int:
    if isinstance(value, bool) or not isinstance(value, int):
        raise PadrixArgumentError(f"{what}: int expected, not {type(value).__name__}")
    if not lo <= value <= hi:
        raise PadrixArgumentError(f"{what}: {value} is outside {lo}..{hi}")
    return value


def _bytes(value: Any, what: str, lo: int, hi: int) -> bytes:
    if not isinstance(value, (bytes, bytearray, memoryview)):
        raise PadrixArgumentError(f"{what}: bytes expected, not {type(value).__name__}")
    data = bytes(value)
    if not lo <= len(data) <= hi:
        size = f"{lo}" if lo == hi else f"{lo} to {hi}"
        raise PadrixArgumentError(f"{what}: {size} bytes, not {len(data)}")
    return data


def _date(value: Optional[str], what: str, fmt: str) -> bytes:
    if value is None:
        return time.strftime(fmt).encode("ascii")
    text = _text(value, what, len(time.strftime(fmt)))
    assert text is not None
    if len(text) != len(time.strftime(fmt)) or not text.isdigit():
        raise PadrixArgumentError(f"{what}: {len(time.strftime(fmt))} digits expected")
    return text


def _decode(raw: bytes) -> str:
    return raw.split(b"\0", 1)[0].decode("latin-1")


class _Callback:
    """The cancel callable as the library's callback, kept alive for the call."""

    def __init__(self, cancel: Optional[Cancel]) -> None:
        if cancel is not None and not callable(cancel):
            raise PadrixArgumentError(f"cancel: a callable expected, not {type(cancel).__name__}")
        self.cancel = cancel
        self.error: Optional[BaseException] = None
        self.pointer = L.AbortCallback(self._call) if cancel is not None else L.AbortCallback()

    def _call(self) -> int:
        if self.error is not None:
            return 1
        try:
            return 1 if self.cancel() else 0  # type: ignore[misc]
        except BaseException as e:  # noqa: BLE001 - raised again after the call
            self.error = e
            return 1

    def done(self, result: int, function: str) -> int:
        if self.error is not None:
            raise self.error
        return check(result, function)


# ------------------------------------------------------------------- Pinpad


class Pinpad:
    """The PIN-pad behind the library: one per process (the library keeps one
    connection). ``with Pinpad() as pad:`` opens it (PP_iOpen, which reads
    PADRIX.INI) and closes it on leaving the block.

    Every method raises :class:`PadrixError` for a negative result and
    :class:`PadrixArgumentError` for an argument it refuses before calling
    the library.
    """

    def __init__(self, library: Optional[str] = None) -> None:
        #: The loaded library (ctypes), with every export declared.
        self.lib = L.load(library)
        if hasattr(self.lib, "PP_pszLastError"):
            errors.last_error = self.last_error

    def _export(self, name: str) -> Any:
        fn = getattr(self.lib, name, None)
        if fn is None:
            raise NotImplementedError(f"{name}: not exported by this library (an older build)")
        return fn

    # -------------------------------------------------------- connection
    def __enter__(self) -> "Pinpad":
        self.open()
        return self

    def __exit__(
        self,
        kind: Optional[Type[BaseException]],
        value: Optional[BaseException],
        trace: Optional[TracebackType],
    ) -> None:
        result = self.lib.PP_iClose()
        if result < 0 and result != -6 and kind is None:
            check(result, "PP_iClose")

    def open(self) -> None:
        """PP_iOpen: reads PADRIX.INI, opens the line and greets the PIN-pad."""
        check(self.lib.PP_iOpen(), "PP_iOpen")

    def close(self) -> None:
        """PP_iClose."""
        check(self.lib.PP_iClose(), "PP_iClose")

    def identification(self) -> str:
        """PP_pszIdentification: the PIN-pad's identification ('' on failure)."""
        return (self.lib.PP_pszIdentification() or b"").decode("latin-1")

    # ------------------------------------------------ display and keypad
    def display(self, text: str) -> None:
        """PP_iDisplay: shows the text ('\\r' starts a line, at most 150 characters)."""
        check(self.lib.PP_iDisplay(_text(text, "text", DISPLAY_MAX)), "PP_iDisplay")

    def wait_key(self, timeout: int = 0, cancel: Optional[Cancel] = None) -> int:
        """PP_iWaitKey: the next key (0 ENTER, 1-5, 8, ord('#'), ord('*'), ord('0')..ord('9'))."""
        t = _int(timeout, "timeout")
        cb = _Callback(cancel)
        return cb.done(self.lib.PP_iWaitKey(t, cb.pointer), "PP_iWaitKey")

    def get_string(
        self,
        prompt: Optional[str],
        max_len: int = STRING_MAX,
        timeout: int = 0,
        masked: bool = False,
        cancel: Optional[Cancel] = None,
    ) -> str:
        """PP_iGetString: a string typed on the PIN-pad (at most ``max_len`` characters)."""
        p = _text(prompt, "prompt", DISPLAY_MAX, none_ok=True)
        n = _int(max_len, "max_len", 1, 32766)
        t = _int(timeout, "timeout")
        if not isinstance(masked, bool):
            raise PadrixArgumentError("masked: bool expected")
        out = ctypes.create_string_buffer(n + 1)
        cb = _Callback(cancel)
        cb.done(self.lib.PP_iGetString(p, n, t, 1 if masked else 0, cb.pointer, out), "PP_iGetString")
        return _decode(out.raw)

    def get_pin(
        self,
        pan: str,
        key_data: bytes,
        key_index: int = 1,
        prompt: str = "SENHA:",
        timeout: int = 60,
        cancel: Optional[Cancel] = None,
        packed: bool = False,
    ) -> bytes:
        """PP_iGetPIN: the 16-byte enciphered PIN block, bound to the card number.
        ``packed`` passes the packed record form (version 30)."""
        fields = dict(
            pszPrompt=_text(prompt, "prompt", PIN_PROMPT_MAX),
            iTimeout=_int(timeout, "timeout"),
            pszPan=_text(pan, "pan", PAN_MAX),
            wKeyIndex=_int(key_index, "key_index"),
        )
        key = (ctypes.c_uint8 * KEY_DATA_SIZE)(*_bytes(key_data, "key_data", 16, 16))
        block = (ctypes.c_uint8 * PIN_BLOCK_SIZE)()
        cb = _Callback(cancel)
        kind = L.PPPinRequestPacked if packed else L.PPPinRequest
        version = L.PP_PIN_REQUEST_PACKED_VERSION if packed else L.PP_PIN_REQUEST_VERSION
        req = kind(wVersion=version, pfnAbort=cb.pointer, pbKeyData=ctypes.addressof(key),
                   pbPinBlock=ctypes.addressof(block), **fields)
        cb.done(self.lib.PP_iGetPIN(ctypes.byref(req)), "PP_iGetPIN")
        return bytes(block)

    # ---------------------------------------------------- card acquisition
    def get_card(
        self,
        timeout: int = 60,
        app_type: int = 0,
        date: Optional[str] = None,
        cancel: Optional[Cancel] = None,
        packed: bool = False,
    ) -> CardRecord:
        """PP_iGetCard: waits for a swipe or a chip card and reads it.
        ``date`` is "YYYYMMDD" (today when None); ``packed`` passes the packed
        record form (version 41)."""
        t = _int(timeout, "timeout")
        a = _int(app_type, "app_type", 0, 3)
        d = _date(date, "date", "%Y%m%d")
        out = {name: ctypes.create_string_buffer(size) for name, size in _CARD_OUTPUTS}
        cb = _Callback(cancel)
        kind = L.PPCardRequestPacked if packed else L.PPCardRequest
        version = L.PP_CARD_REQUEST_PACKED_VERSION if packed else L.PP_CARD_REQUEST_VERSION
        req = kind(wVersion=version, iTimeout=t, pfnAbort=cb.pointer, iAppType=a, pszDate=d,
                   pszTrack1=ctypes.addressof(out["track1"]),
                   pszTrack2=ctypes.addressof(out["track2"]),
                   pszPan=ctypes.addressof(out["pan"]), pszName=ctypes.addressof(out["name"]),
                   pszTrack1Disc=ctypes.addressof(out["track1_disc"]))
        cb.done(self.lib.PP_iGetCard(ctypes.byref(req)), "PP_iGetCard")
        texts = {name: _decode(buf.raw) for name, buf in out.items()}
        return CardRecord(card_type=req.iCardType, verify_flags=req.wVerifyFlags & 0xFFFF,
                          app_code=req.wAppCode & 0xFFFF, app_type=req.iAppType,
                          purse_byte=req.bPurseByte, **texts)

    # ------------------------------------------------------ magnetic stripe
    def mag_card_wait(self, timeout: int = 0, cancel: Optional[Cancel] = None) -> None:
        """PP_iMagCardWait: waits for a swipe and keeps its tracks."""
        t = _int(timeout, "timeout")
        cb = _Callback(cancel)
        cb.done(self.lib.PP_iMagCardWait(t, cb.pointer), "PP_iMagCardWait")

    def mag_card_read(self, track: int) -> str:
        """PP_iMagCardRead: track 1, 2 or 3 of the last swipe."""
        n = _int(track, "track")
        out = ctypes.create_string_buffer(TRACK_BUFFER)
        check(self.lib.PP_iMagCardRead(n, TRACK_BUFFER, out), "PP_iMagCardRead")
        return _decode(out.raw)

    # ----------------------------------------------------- smart-card slots
    def sc_power(self, slot: int, on: bool = True) -> None:
        """PP_iSCPower: slot 0 (card) or 1 (SAM) on (mode 0) or off (mode 2)."""
        s = _int(slot, "slot")
        check(self.lib.PP_iSCPower(s, 0 if on else 2), "PP_iSCPower")

    def sc_capabilities(self, slot: int, tag: int) -> bytes:
        """PP_iSCGetCapabilities: 0x0300 presence, 0x0302 historical bytes, 0x0304 protocol."""
        s, t = _int(slot, "slot"), _int(tag, "tag", 0, 0xFFFF)
        n = ctypes.c_int16(0)
        out = (ctypes.c_uint8 * CAPABILITY_MAX)()
        t16 = t - 0x10000 if t > 0x7FFF else t
        check(self.lib.PP_iSCGetCapabilities(s, t16, ctypes.byref(n), out), "PP_iSCGetCapabilities")
        return bytes(out[: max(0, min(n.value, CAPABILITY_MAX))])

    def sc_transmit(self, slot: int, apdu: bytes) -> bytes:
        """PP_iSCTransmit: the card's response to a command APDU, SW1 SW2 included."""
        s = _int(slot, "slot")
        cmd = _bytes(apdu, "apdu", APDU_MIN, APDU_MAX)
        c = (ctypes.c_uint8 * len(cmd))(*cmd)
        n = ctypes.c_int16(RESPONSE_MAX)
        out = (ctypes.c_uint8 * RESPONSE_MAX)()
        check(self.lib.PP_iSCTransmit(s, len(cmd), c, ctypes.byref(n), out), "PP_iSCTransmit")
        return bytes(out[: max(0, min(n.value, RESPONSE_MAX))])

    def remove_card(self, message: Optional[str] = None, seconds: int = 2) -> None:
        """PP_iRemoveCard: asks for the card to be taken out (message 1-30 s)."""
        m = _text(message, "message", DISPLAY_MAX, none_ok=True)
        check(self.lib.PP_iRemoveCard(m, _int(seconds, "seconds")), "PP_iRemoveCard")

    # ---------------------------------------------------------------- purse
    def vc_check_purse(self, text: Optional[str] = None) -> int:
        """PP_iVCCheckPurse: shows the text (or the balance); gives the balance."""
        t = _text(text, "text", DISPLAY_MAX, none_ok=True)
        balance = ctypes.c_uint32(0)
        check(self.lib.PP_iVCCheckPurse(t, ctypes.byref(balance)), "PP_iVCCheckPurse")
        return balance.value

    def vc_black_list(self) -> int:
        """PP_iVCBlackList: the indication (1)."""
        flag = ctypes.c_int16(0)
        check(self.lib.PP_iVCBlackList(ctypes.byref(flag)), "PP_iVCBlackList")
        return flag.value

    def vc_debit(
        self,
        amount: int,
        terminal: int = 1,
        date: Optional[str] = None,
        timeout: int = 30,
        cancel: Optional[Cancel] = None,
    ) -> DebitResult:
        """PP_iVCDebit: debits the open purse (amount in the smallest unit, not 0);
        ``date`` is "YYYYMMDDhhmmss" (now when None)."""
        a = _int(amount, "amount", 1, 0xFFFFFFFF)
        w = _int(terminal, "terminal")
        t = _int(timeout, "timeout")
        d = _date(date, "date", "%Y%m%d%H%M%S")
        record = (ctypes.c_uint8 * DEBIT_RECORD_SIZE)()
        cb = _Callback(cancel)
        req = L.PPDebitRequest(wSize=L.PP_DEBIT_REQUEST_SIZE, iTimeout=t, pfnAbort=cb.pointer,
                               ulAmount=a, wTerminal=w, pszDate=d,
                               pbRecord=ctypes.addressof(record))
        r = cb.done(self.lib.PP_iVCDebit(ctypes.byref(req)), "PP_iVCDebit")
        if r > 0:
            return DebitResult(b"", False, req.wCompletion, key=r)
        return DebitResult(bytes(record), bool(req.wSignature), req.wCompletion)

    def vc_show_balance(self) -> None:
        """PP_iVCShowBalance."""
        check(self.lib.PP_iVCShowBalance(), "PP_iVCShowBalance")

    def vc_read_log(self) -> Optional[str]:
        """PP_iVCReadLog: the next log line (trailing blanks removed), None after the last."""
        out = ctypes.create_string_buffer(LOG_LINE_BUFFER)
        r = self.lib.PP_iVCReadLog(out)
        if r == -100:
            return None
        check(r, "PP_iVCReadLog")
        return _decode(out.raw).rstrip(" ")

    def vc_log(self) -> List[str]:
        """Every log line, newest first (PP_iVCReadLog until its end)."""
        return list(iter(self.vc_read_log, None))

    def vc_get_card_info(self) -> Tuple[str, str]:
        """PP_iVCGetCardInfo: (card number, cardholder name) of the open purse."""
        pan, name = ctypes.create_string_buffer(20), ctypes.create_string_buffer(31)
        check(self.lib.PP_iVCGetCardInfo(pan, name), "PP_iVCGetCardInfo")
        return _decode(pan.raw), _decode(name.raw)

    def vc_get_sam_info(self) -> str:
        """PP_iVCGetSamInfo: the SAM's identification, 16 hexadecimal characters."""
        out = ctypes.create_string_buffer(SAM_INFO_SIZE + 1)
        check(self.lib.PP_iVCGetSamInfo(out), "PP_iVCGetSamInfo")
        return out.raw[:SAM_INFO_SIZE].decode("latin-1")

    def vc_get_balance(self) -> int:
        """PP_iVCGetBalance: the balance of the open purse."""
        balance = ctypes.c_uint32(0)
        check(self.lib.PP_iVCGetBalance(ctypes.byref(balance)), "PP_iVCGetBalance")
        return balance.value

    # ------------------------------------------------ EMV online payment
    def emv_set_transaction(
        self,
        amount: int,
        type: int = 0x00,
        amount_other: int = 0,
        currency: int = 986,
        exponent: int = 2,
        time_of_day: Optional[str] = None,
    ) -> None:
        """PP_iEmvSetTransaction: the next chip acquisition's amount (minor unit),
        transaction type (0x00 goods, 0x01 cash, 0x09 cashback, 0x20 refund),
        cashback part, ISO 4217 currency number and exponent, and time
        ("hhmmss", the library's clock when None)."""
        args = (_int(type, "type", 0, 0xFF), _int(amount, "amount", 0, 0xFFFFFFFF),
                _int(amount_other, "amount_other", 0, 0xFFFFFFFF), _int(currency, "currency"),
                _int(exponent, "exponent"), _text(time_of_day, "time_of_day", 6, none_ok=True))
        check(self._export("PP_iEmvSetTransaction")(*args), "PP_iEmvSetTransaction")

    def emv_get_data(self, tags: Optional[Iterable[int]] = None) -> Dict[int, bytes]:
        """PP_iEmvGetData: the transaction's data objects by tag (the library's
        default list for authorisation and clearing when ``tags`` is None)."""
        wanted = b"".join(_tag_bytes(t) for t in tags) if tags is not None else b""
        if len(wanted) > 0x7FFF:
            raise PadrixArgumentError("tags: too many")
        fn = self._export("PP_iEmvGetData")
        asked = (ctypes.c_uint8 * max(1, len(wanted)))(*wanted)
        size = EMV_DATA_START
        while True:
            out = (ctypes.c_uint8 * size)()
            n = ctypes.c_int16(size)
            r = fn(asked if wanted else None, len(wanted), out, ctypes.byref(n))
            if r == -7 and size < EMV_DATA_MAX and n.value > size:
                size = min(EMV_DATA_MAX, n.value)
                continue
            check(r, "PP_iEmvGetData")
            return parse_tlv(bytes(out[: max(0, min(n.value, size))]))

    def emv_complete(self, outcome: int, arc: Optional[str] = None, issuer_data: bytes = b"") -> None:
        """PP_iEmvComplete: the issuer's answer to the card (1 approved, 2
        declined, 3 not reached), the authorisation response code (two
        characters) and the issuer's chip data (tags 91, 71, 72) as received."""
        o = _int(outcome, "outcome", 1, 3)
        a = _text(arc, "arc", 2, none_ok=True)
        if a is not None and len(a) != 2:
            raise PadrixArgumentError("arc: two characters")
        data = _bytes(issuer_data, "issuer_data", 0, EMV_ISSUER_DATA_MAX)
        buf = (ctypes.c_uint8 * max(1, len(data)))(*data)
        fn = self._export("PP_iEmvComplete")
        check(fn(o, a, buf if data else None, len(data)), "PP_iEmvComplete")

    # ---------------------------------------------------- failure texts
    def result_text(self, number: int) -> str:
        """PP_pszResultText: the library's name and meaning of a result code."""
        n = _int(number, "number")
        return (self._export("PP_pszResultText")(n) or b"").decode("latin-1")

    def last_error(self) -> str:
        """PP_pszLastError: the library's line on the last failed call ("" when
        the library has no such export)."""
        fn = getattr(self.lib, "PP_pszLastError", None)
        return (fn() or b"").decode("latin-1") if fn is not None else ""


def _tag_bytes(tag: int) -> bytes:
    if isinstance(tag, bool) or not isinstance(tag, int) or not 0 < tag <= 0xFFFFFF:
        raise PadrixArgumentError(f"tags: a BER tag number expected, not {tag!r}")
    return tag.to_bytes((tag.bit_length() + 7) // 8, "big")


def parse_tlv(data: bytes) -> Dict[int, bytes]:
    """BER-TLV data (EMV coding) as a dict by tag; constructed objects are
    kept whole under their tag and their contents added too. A broken coding
    raises ValueError."""
    found: Dict[int, bytes] = {}
    for tag, value, constructed in _tlv_items(bytes(data)):
        found.setdefault(tag, value)
        if constructed:
            for t, v in parse_tlv(value).items():
                found.setdefault(t, v)
    return found


def _tlv_items(data: bytes) -> Iterator[Tuple[int, bytes, bool]]:
    i = 0
    while i < len(data):
        if data[i] in (0x00, 0xFF):  # padding between objects
            i += 1
            continue
        first = data[i]
        tag = first
        i += 1
        if first & 0x1F == 0x1F:
            while True:
                if i >= len(data):
                    raise ValueError("TLV: tag cut short")
                tag = (tag << 8) | data[i]
                i += 1
                if not data[i - 1] & 0x80:
                    break
        if i >= len(data):
            raise ValueError("TLV: length missing")
        n = data[i]
        i += 1
        if n & 0x80:
            count = n & 0x7F
            if count == 0 or count > 3 or i + count > len(data):
                raise ValueError("TLV: bad length")
            n = int.from_bytes(data[i : i + count], "big")
            i += count
        if i + n > len(data):
            raise ValueError("TLV: value cut short")
        yield tag, data[i : i + n], bool(first & 0x20)
        i += n


