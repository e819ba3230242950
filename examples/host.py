#!/usr/bin/env python3
"""A point-of-sale host on the padrix Python package: one sale.

Open, identification, a card of any kind (get_card), PIN entry for a swiped
card that asks for it and for a chip card that wants an online PIN, balance
and debit of a purse, removal of a chip card, close; every result printed by
name and number. An EMV chip card makes a whole payment: the amount announced
(emv_set_transaction), the authorisation data read (emv_get_data), the
issuer's answer given to the card (emv_complete; approved without issuer
data here) and the final cryptogram read. (examples/host_ctypes.py makes the
same sale with the exports declared by hand.)

    python3 host.py [--library PATH] [--timeout SECONDS] [--amount CENTS]

The library is PATH, else $PADRIX_LIB (or $PADRIX_LIBRARY), else
libpadrix.so.1 (PADRIX.DLL on Windows) as the system finds it. It reads
PADRIX.INI (the current directory first) to find the PIN-pad. Exit status 0
when the sale went through, 1 otherwise.
"""

import argparse
import os
import signal
import sys

from padrix import CardRecord, PadrixError, Pinpad

KEY_DATA = bytes.fromhex("1032547698BADCFE0123456789ABCDEF")
KINDS = {1: "magnetic stripe", 2: "purse card application", 3: "EMV chip", 4: "purse"}
cancel_requested = False


def report(what, error=None):
    """One line per call: the result's name and number."""
    name, number = ("PP_OK", 0) if error is None else (error.name, error.number)
    print(f"{what:<22} {name} ({number})", flush=True)


def call(what, fn, *args, **kwargs):
    """The call's value, its result printed; PadrixError printed and raised again."""
    try:
        value = fn(*args, **kwargs)
    except PadrixError as e:
        report(what, e)
        raise
    report(what)
    return value


def stripe_wants_pin(track2):
    """Third digit of the service code 0, 3, 5, 6 or 7: a PIN is wanted."""
    sep = track2.find("=")
    return sep >= 0 and len(track2) > sep + 7 and track2[sep + 7] in "03567"


def masked(pan):
    """The card number as a receipt shows it: the first six and last four digits."""
    return pan if len(pan) <= 10 else pan[:6] + "*" * (len(pan) - 10) + pan[-4:]


def money(cents):
    return f"{cents // 100}.{cents % 100:02d}"


def enter_pin(pad, card, timeout):
    call("PP_iGetPIN", pad.get_pin, card.pan, KEY_DATA, key_index=1, prompt="SENHA:",
         timeout=timeout, cancel=lambda: cancel_requested)
    print("  PIN block           16 enciphered bytes for the acquirer")


def purse_sale(pad, amount, timeout):
    balance = call("PP_iVCGetBalance", pad.vc_get_balance)
    print(f"  balance             {money(balance)}")
    print(f"  amount              {money(amount)}")
    debit = call("PP_iVCDebit", pad.vc_debit, amount, terminal=1, timeout=timeout,
                 cancel=lambda: cancel_requested)
    if not debit.done:
        print(f"  the cardholder pressed key {debit.key} instead of ENTER")
        raise RuntimeError("debit not confirmed")
    print(f"  debit record        {'with' if debit.signature else 'without'} signature, "
          f"completion {debit.completion}")


def print_data(data):
    for tag, value in data.items():
        print(f"    {tag:X} {value.hex().upper()}")


def chip_payment(pad):
    """The online part of a chip payment. A real host sends the
    authorisation data to its acquirer here and passes on the response code
    and the issuer's chip data (tags 91, 71, 72) it gets back."""
    print("  authorisation data")
    print_data(call("PP_iEmvGetData", pad.emv_get_data))
    try:
        call("PP_iEmvComplete", pad.emv_complete, 1, "00")
    finally:
        # Anything but success: the card did not approve, reverse the authorisation.
        print("  final cryptogram")
        print_data(call("PP_iEmvGetData", pad.emv_get_data, [0x9F27, 0x9F26, 0x8A, 0x95, 0x9B, 0x9F5B]))


def show(card: CardRecord):
    print(f"  card type           {card.card_type} ({KINDS.get(card.card_type, 'other')})")
    print(f"  PAN                 {masked(card.pan)}")
    print(f"  cardholder          {card.name}")
    print(f"  track 2             {len(card.track2)} characters")
    print(f"  application code    {card.app_code:04X}, verification flags {card.verify_flags:04X}")


def sale(pad, timeout, amount):
    # Goods and services in reais (986, two decimals), the clock's time.
    call("PP_iEmvSetTransaction", pad.emv_set_transaction, amount, type=0x00, currency=986, exponent=2)
    card = call("PP_iGetCard", pad.get_card, timeout=timeout, cancel=lambda: cancel_requested)
    show(card)
    done = False
    try:
        if card.card_type == 1 and stripe_wants_pin(card.track2):
            enter_pin(pad, card, timeout)
        elif card.card_type == 4:
            purse_sale(pad, amount, timeout)
        elif card.card_type != 1:
            if card.online_pin:
                enter_pin(pad, card, timeout)
            if card.card_type == 3:
                chip_payment(pad)
        done = True
    except (PadrixError, RuntimeError):
        pass
    try:
        call("PP_iRemoveCard", pad.remove_card, "\r\r   OBRIGADO", 2)
    except PadrixError:
        pass
    return done


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--library", default=os.environ.get("PADRIX_LIBRARY"))
    parser.add_argument("--timeout", type=int, default=60)
    parser.add_argument("--amount", type=int, default=1000)
    args = parser.parse_args()

    def on_signal(signo, frame):
        global cancel_requested
        cancel_requested = True

    signal.signal(signal.SIGINT, on_signal)
    pad = Pinpad(args.library)
    try:
        call("PP_iOpen", pad.open)
    except PadrixError:
        return 1
    print(f"  identification      {pad.identification()}")
    try:
        done = sale(pad, args.timeout, args.amount)
    except PadrixError:
        done = False
    try:
        call("PP_iClose", pad.close)
    except PadrixError:
        pass
    print(f"sale                   {'done' if done else 'not done'}")
    return 0 if done else 1


if __name__ == "__main__":
    sys.exit(main())
