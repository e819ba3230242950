#!/usr/bin/env python3
"""A point-of-sale host on the padrix library through raw ctypes: one sale.

The exports and records declared by hand from padrix.h, as a program in
another language would declare them; examples/host.py does the same sale
with the padrix Python package.

Open, identification, a card of any kind (PP_iGetCard), PIN entry for a
swiped card that asks for it and for a chip card that wants an online PIN, balance and debit of a purse, removal of a chip
card, close; every result printed by name and number. An EMV chip card
makes a whole payment: the amount announced (PP_iEmvSetTransaction), the
authorisation data read (PP_iEmvGetData), the issuer's answer given to the
card (PP_iEmvComplete; approved without issuer data here) and the final
cryptogram read.

    python3 host_ctypes.py [--library PATH] [--timeout SECONDS] [--amount CENTS]

The library is PATH, else $PADRIX_LIBRARY, else libpadrix.so.1 (PADRIX.DLL
on Windows) as the system finds it. It reads PADRIX.INI (the current
directory first) to find the PIN-pad. Exit status 0 when the sale went
through, 1 otherwise.
"""

import argparse
import ctypes
import os
import re
import signal
import sys
import time

# 32-bit Windows: every export and the callback are __stdcall.
if sys.platform == "win32":
    FUNCTYPE, LOADER, DEFAULT_LIBRARY = ctypes.WINFUNCTYPE, ctypes.WinDLL, "PADRIX.DLL"
else:
    FUNCTYPE, LOADER, DEFAULT_LIBRARY = ctypes.CFUNCTYPE, ctypes.CDLL, "libpadrix.so.1"

c_int16, c_uint8, c_uint32 = ctypes.c_int16, ctypes.c_uint8, ctypes.c_uint32
c_char_p, c_void_p = ctypes.c_char_p, ctypes.c_void_p

# Host abort callback: non-zero asks the library to abandon the current wait.
PPAbortCallback = FUNCTYPE(c_int16)

# ------------------------------------------------------------------ records
# Natural alignment, as the header declares them (the aligned forms).


class PPCardRequest(ctypes.Structure):
    _fields_ = [
        ("wVersion", c_int16),  # 44
        ("iTimeout", c_int16),  # seconds; 0 or less: no limit
        ("pfnAbort", PPAbortCallback),
        ("iAppType", c_int16),  # 0 any, 1 credit, 2 debit, 3 purse
        ("pszDate", c_char_p),  # "YYYYMMDD"
        ("pszTrack1", c_void_p),  # out, 81 bytes
        ("pszTrack2", c_void_p),  # out, 41 bytes
        ("pszPan", c_void_p),  # out, 20 bytes
        ("pszName", c_void_p),  # out, 31 bytes
        ("pszTrack1Disc", c_void_p),  # out, 61 bytes
        ("iCardType", c_int16),  # out: 1 stripe, 3 EMV chip, 4 purse, ...
        ("wVerifyFlags", c_int16),
        ("wAppCode", c_int16),
        ("bPurseByte", c_uint8),
    ]


class PPPinRequest(ctypes.Structure):
    _fields_ = [
        ("wVersion", c_int16),  # 32
        ("iTimeout", c_int16),
        ("pszPrompt", c_char_p),
        ("pfnAbort", PPAbortCallback),
        ("pszPan", c_char_p),
        ("pReserved", c_void_p),
        ("wKeyIndex", c_int16),
        ("pbKeyData", c_void_p),  # 16 bytes
        ("pbPinBlock", c_void_p),  # out, 16 bytes
    ]


class PPDebitRequest(ctypes.Structure):
    _fields_ = [
        ("wSize", c_int16),  # 32
        ("iTimeout", c_int16),
        ("pfnAbort", PPAbortCallback),
        ("ulAmount", c_uint32),  # smallest currency unit
        ("wTerminal", c_int16),
        ("pszDate", c_char_p),  # "YYYYMMDDhhmmss"
        ("pbRecord", c_void_p),  # out, 100 bytes
        ("wSignature", c_int16),
        ("wCompletion", c_int16),
        ("ulReserved", c_uint32),
    ]


PP_CARD_REQUEST_VERSION = 44
PP_PIN_REQUEST_VERSION = 32
PP_DEBIT_REQUEST_SIZE = 32

# ------------------------------------------------------------- result names


def result_names():
    """The result names of padrix.h, which is next to this script or in the
    include directory of the installation; a small built-in set otherwise."""
    here = os.path.dirname(os.path.abspath(__file__))
    for header in (
        os.path.join(here, "padrix.h"),
        os.path.join(here, "..", "include", "padrix.h"),
        os.path.join(here, "..", "..", "..", "..", "include", "padrix.h"),
    ):
        if os.path.exists(header):
            with open(header, encoding="ascii", errors="replace") as f:
                found = re.findall(r"#define\s+(PP_(?:OK|E_\w+))\s+\(?(-?\d+)\)?", f.read())
            return {int(value): name for name, value in found}
    return {0: "PP_OK", -3: "PP_E_TIMEOUT", -4: "PP_E_CANCELLED", -6: "PP_E_NOT_OPEN",
            -11: "PP_E_LINK", -12: "PP_E_NO_FRAME"}


NAMES = result_names()


def report(what, result):
    print(f"{what:<22} {NAMES.get(result, 'unknown result')} ({result})", flush=True)
    return result


# ---------------------------------------------------------------- the host

cancel_requested = False


def on_signal(signo, frame):
    global cancel_requested
    cancel_requested = True


@PPAbortCallback
def abort_wait():
    return 1 if cancel_requested else 0


def load(path):
    lib = LOADER(path)
    proto = {
        "PP_iOpen": [],
        "PP_iClose": [],
        "PP_iGetCard": [ctypes.POINTER(PPCardRequest)],
        "PP_iGetPIN": [ctypes.POINTER(PPPinRequest)],
        "PP_iRemoveCard": [c_char_p, c_int16],
        "PP_iVCGetBalance": [ctypes.POINTER(c_uint32)],
        "PP_iVCDebit": [ctypes.POINTER(PPDebitRequest)],
        "PP_iEmvSetTransaction": [c_int16, c_uint32, c_uint32, c_int16, c_int16, c_char_p],
        "PP_iEmvGetData": [c_void_p, c_int16, c_void_p, ctypes.POINTER(c_int16)],
        "PP_iEmvComplete": [c_int16, c_char_p, c_void_p, c_int16],
    }
    for name, args in proto.items():
        fn = getattr(lib, name)
        fn.argtypes, fn.restype = args, c_int16
    lib.PP_pszIdentification.argtypes, lib.PP_pszIdentification.restype = [], c_char_p
    return lib


def stripe_wants_pin(track2):
    """Third digit of the service code 0, 3, 5, 6 or 7: a PIN is wanted."""
    sep = track2.find("=")
    return sep >= 0 and len(track2) > sep + 7 and track2[sep + 7] in "03567"


def enter_pin(lib, pan, timeout):
    key = (c_uint8 * 16)(*bytes.fromhex("1032547698BADCFE0123456789ABCDEF"))
    block = (c_uint8 * 16)()
    pan_text = pan.encode()
    req = PPPinRequest(wVersion=PP_PIN_REQUEST_VERSION, iTimeout=timeout, pszPrompt=b"SENHA:",
                       pfnAbort=abort_wait, pszPan=pan_text, wKeyIndex=1,
                       pbKeyData=ctypes.addressof(key), pbPinBlock=ctypes.addressof(block))
    r = report("PP_iGetPIN", lib.PP_iGetPIN(ctypes.byref(req)))
    if r == 0:
        print("  PIN block           16 enciphered bytes for the acquirer")
    return r


def purse_sale(lib, amount, timeout):
    balance = c_uint32(0)
    r = report("PP_iVCGetBalance", lib.PP_iVCGetBalance(ctypes.byref(balance)))
    if r != 0:
        return r
    print(f"  balance             {balance.value // 100}.{balance.value % 100:02d}")
    record = (c_uint8 * 100)()
    date = time.strftime("%Y%m%d%H%M%S").encode()
    req = PPDebitRequest(wSize=PP_DEBIT_REQUEST_SIZE, iTimeout=timeout, pfnAbort=abort_wait,
                         ulAmount=amount, wTerminal=1, pszDate=date,
                         pbRecord=ctypes.addressof(record))
    print(f"  amount              {amount // 100}.{amount % 100:02d}")
    r = report("PP_iVCDebit", lib.PP_iVCDebit(ctypes.byref(req)))
    if r > 0:
        print(f"  the cardholder pressed key {r} instead of ENTER")
    elif r == 0:
        print(f"  debit record        {'with' if req.wSignature else 'without'} signature, "
              f"completion {req.wCompletion}")
    return r


def emv_data(lib, tags=b""):
    """Data objects of the transaction as (tag, value) pairs in hexadecimal."""
    out = (c_uint8 * 1024)()
    length = c_int16(len(out))
    tag_buf = (c_uint8 * max(1, len(tags)))(*tags)
    r = report("PP_iEmvGetData", lib.PP_iEmvGetData(ctypes.addressof(tag_buf) if tags else None,
                                                    len(tags), ctypes.addressof(out),
                                                    ctypes.byref(length)))
    data, pairs, i = bytes(out[:length.value]) if r == 0 else b"", [], 0
    while i < len(data):
        start = i
        i += 1
        if data[start] & 0x1F == 0x1F:
            while i < len(data) and data[i] & 0x80:
                i += 1
            i += 1
        tag_end = i
        n = data[i] if i < len(data) else 0
        i += 1
        if n == 0x81 and i < len(data):
            n, i = data[i], i + 1
        pairs.append((data[start:tag_end].hex().upper(), data[i:i + n].hex().upper()))
        i += n
    return pairs


def chip_payment(lib):
    """The online part of a chip payment. A real host sends the
    authorisation data to its acquirer here and passes on the response code
    and the issuer's chip data (tags 91, 71, 72) it gets back."""
    print("  authorisation data")
    for tag, value in emv_data(lib):
        print(f"    {tag} {value}")
    r = report("PP_iEmvComplete", lib.PP_iEmvComplete(1, b"00", None, 0))
    print("  final cryptogram")
    for tag, value in emv_data(lib, bytes.fromhex("9F279F268A959B9F5B")):
        print(f"    {tag} {value}")
    return r  # anything but 0: the card did not approve, reverse the authorisation


def masked(pan):
    """The card number as a receipt shows it: the first six and last four digits."""
    return pan if len(pan) <= 10 else pan[:6] + "*" * (len(pan) - 10) + pan[-4:]


def take_card(lib, timeout, amount):
    out = {name: ctypes.create_string_buffer(size)
           for name, size in (("track1", 81), ("track2", 41), ("pan", 20), ("name", 31),
                              ("disc", 61))}
    date = time.strftime("%Y%m%d").encode()
    req = PPCardRequest(wVersion=PP_CARD_REQUEST_VERSION, iTimeout=timeout, pfnAbort=abort_wait,
                        iAppType=0, pszDate=date,
                        pszTrack1=ctypes.addressof(out["track1"]),
                        pszTrack2=ctypes.addressof(out["track2"]),
                        pszPan=ctypes.addressof(out["pan"]),
                        pszName=ctypes.addressof(out["name"]),
                        pszTrack1Disc=ctypes.addressof(out["disc"]))
    # Goods and services in reais (986, two decimals), the clock's time.
    report("PP_iEmvSetTransaction", lib.PP_iEmvSetTransaction(0, amount, 0, 986, 2, None))
    r = report("PP_iGetCard", lib.PP_iGetCard(ctypes.byref(req)))
    if r != 0:
        return r
    text = {k: v.value.decode("latin-1") for k, v in out.items()}
    kinds = {1: "magnetic stripe", 2: "purse card application", 3: "EMV chip", 4: "purse"}
    print(f"  card type           {req.iCardType} ({kinds.get(req.iCardType, 'other')})")
    print(f"  PAN                 {masked(text['pan'])}")
    print(f"  cardholder          {text['name']}")
    print(f"  track 2             {len(text['track2'])} characters")
    print(f"  application code    {req.wAppCode & 0xFFFF:04X}, "
          f"verification flags {req.wVerifyFlags & 0xFFFF:04X}")
    if req.iCardType == 1 and stripe_wants_pin(text["track2"]):
        r = enter_pin(lib, text["pan"], timeout)
    elif req.iCardType == 4:
        r = purse_sale(lib, amount, timeout)
    elif req.iCardType != 1:
        if req.wVerifyFlags & 0x0004:  # PIN verified online
            r = enter_pin(lib, text["pan"], timeout)
        if r == 0 and req.iCardType == 3:
            r = chip_payment(lib)
    report("PP_iRemoveCard", lib.PP_iRemoveCard(b"\r\r   OBRIGADO", 2))
    return r


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--library", default=os.environ.get("PADRIX_LIBRARY", DEFAULT_LIBRARY))
    parser.add_argument("--timeout", type=int, default=60)
    parser.add_argument("--amount", type=int, default=1000)
    args = parser.parse_args()
    # The layouts the library expects on this platform.
    if ctypes.sizeof(c_void_p) == 4:
        assert ctypes.sizeof(PPCardRequest) == 44 and ctypes.sizeof(PPPinRequest) == 32
    else:
        assert ctypes.sizeof(PPCardRequest) == 80 and ctypes.sizeof(PPPinRequest) == 64
    assert ctypes.sizeof(PPDebitRequest) == (32 if ctypes.sizeof(c_void_p) == 4 else 48)

    lib = load(args.library)
    signal.signal(signal.SIGINT, on_signal)
    if report("PP_iOpen", lib.PP_iOpen()) != 0:
        return 1
    print(f"  identification      {(lib.PP_pszIdentification() or b'').decode('latin-1')}")
    r = take_card(lib, args.timeout, args.amount)
    report("PP_iClose", lib.PP_iClose())
    print(f"sale                   {'done' if r == 0 else 'not done'}")
    return 0 if r == 0 else 1


if __name__ == "__main__":
    sys.exit(main())
