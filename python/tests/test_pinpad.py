"""Every method of Pinpad through the wire: the library on one side of a
pseudo-terminal, pinpad-sim on the other."""

import subprocess
import json
import time

import pytest

from padrix import PadrixError, Pinpad
from padrix.sim import Simulator, card_file

KEY = bytes.fromhex("1032547698BADCFE0123456789ABCDEF")
PAN = "4761739001010010"
TRACK1 = "B" + PAN + "^CARDHOLDER/TEST^30121010000000000000"
TRACK2 = PAN + "=30121010000000000000"
SELECT_PSE = bytes.fromhex("00A404000E315041592E5359532E444446303100")


def _tdes(decrypt, key, data):
    """Two-key triple DES in ECB, computed by the openssl command apart from the simulator."""
    args = ["openssl", "enc", "-des-ede", "-K", key.hex(), "-nopad"] + (["-d"] if decrypt else [])
    return subprocess.run(args, input=data, stdout=subprocess.PIPE, check=True).stdout


def pin_block(key_index, key, pin, pan=PAN):
    """The simulator's PIN block: ISO 9564 format 0 of the PIN and the card number, enciphered
    with the session key that the key data carry under master key `key_index` (sixteen bytes
    of that value), as 16 hex characters."""
    field = bytes.fromhex(("%X" % len(pin)).rjust(2, "0") + pin + "F" * (14 - len(pin)))
    digits = "".join(c for c in pan if c.isdigit())[:-1][-12:].rjust(16, "0")
    clear = bytes(a ^ b for a, b in zip(field, bytes.fromhex(digits)))
    session = _tdes(True, bytes([key_index]) * 16, key)
    return _tdes(False, session, clear).hex().upper().encode()


def raises(name, fn, *args, **kwargs):
    with pytest.raises(PadrixError) as e:
        fn(*args, **kwargs)
    assert e.value.name == name, str(e.value)
    return e.value


def test_connection(pinpad):
    with pinpad:
        assert pinpad.identification() == "PINPAD-SIM 1.0"
        pinpad.display("PADRIX\rPYTHON")
        err = raises("PP_E_ALREADY_OPEN", pinpad.open)
        assert (err.number, err.function) == (-5, "PP_iOpen")
    raises("PP_E_NOT_OPEN", pinpad.display, "x")
    assert pinpad.identification() == ""
    rec = pinpad.recording()
    assert rec.commands()[:2] == [0x0001, 0x0009]
    assert "PYTHON" in "\n".join(rec.screens())
    assert rec.violations() == []


def test_keys_and_typed_string(pinpad):
    pinpad.keys("15").type_text("4321", delay_ms=200)
    with pinpad:
        assert pinpad.wait_key(5) == ord("1")
        assert pinpad.wait_key(5) == ord("5")
        raises("PP_E_TIMEOUT", pinpad.wait_key, 0)
        assert pinpad.get_string("CODIGO:", 8, 10) == "4321"


def test_cancel_callable_stops_the_waits(pinpad):
    with pinpad:
        calls = []
        for wait in (lambda c: pinpad.wait_key(-1, cancel=c),
                     lambda c: pinpad.mag_card_wait(-1, cancel=c),
                     lambda c: pinpad.get_string("?", 4, 0, cancel=c)):
            start = time.monotonic()
            deadline = start + 0.6

            def cancel():
                calls.append(1)
                return time.monotonic() > deadline

            raises("PP_E_CANCELLED", wait, cancel)
            assert time.monotonic() - start < 5
        assert len(calls) >= 3

        def broken():
            raise KeyError("from the host")

        # An exception of the callable ends the wait and comes back to the caller.
        with pytest.raises(KeyError):
            pinpad.wait_key(-1, cancel=broken)


def test_cancel_key_and_input_timeout(pinpad):
    pinpad.cancel_key(delay_ms=100).step(timeout=True, delay_ms=100)
    with pinpad:
        raises("PP_E_CANCELLED", pinpad.get_string, "?", 4, 10)
        raises("PP_E_TIMEOUT", pinpad.get_string, "?", 4, 10)


@pytest.mark.parametrize("packed", [False, True], ids=["aligned", "packed"])
def test_pin_entry(pinpad, packed):
    pinpad.pin("1234", delay_ms=100)
    with pinpad:
        block = pinpad.get_pin(PAN, KEY, key_index=3, timeout=10, packed=packed)
    assert block == pin_block(3, KEY, "1234")
    rec = pinpad.recording()
    assert 0x0052 in rec.commands() and rec.violations() == []


def test_stripe(pinpad):
    pinpad.swipe(TRACK1, TRACK2)
    with pinpad:
        raises("PP_E_NO_STRIPE", pinpad.mag_card_read, 2)
        pinpad.mag_card_wait(5)
        assert pinpad.mag_card_read(1) == TRACK1
        assert pinpad.mag_card_read(2) == TRACK2
        raises("PP_E_INVALID_ARG", pinpad.mag_card_read, 4)


def test_smart_card_slots(pinpad):
    pinpad.insert("emv_credit_pse.json").sam("sam_class01.json")
    pinpad.remove(on_screen="retire", after_presence=1)
    with pinpad:
        assert pinpad.sc_capabilities(0, 0x0300) != b"\x00"
        pinpad.sc_power(0)
        assert pinpad.sc_capabilities(0, 0x0304) == b"\x00"  # T=0
        rsp = pinpad.sc_transmit(0, SELECT_PSE)
        assert rsp[-2] in (0x61, 0x90)
        pinpad.sc_power(1)
        assert len(pinpad.sc_transmit(1, bytes.fromhex("00A4040000"))) >= 2
        raises("PP_E_SLOT", pinpad.sc_power, 5)
        raises("PP_E_INVALID_ARG", pinpad.sc_capabilities, 0, 0x0399)
        raises("PP_E_INVALID_ARG", pinpad.remove_card, "retire", 0)
        pinpad.sc_power(0, on=False)
        pinpad.remove_card("\r retire o cartao", 2)
    apdus = pinpad.recording().apdus(2)
    assert bytes.fromhex(apdus[0]["command"]) == SELECT_PSE


def test_empty_and_unpowered_slots(pinpad):
    pinpad.sam("sam_class01.json")
    with pinpad:
        raises("PP_E_SLOT_328", pinpad.sc_power, 0)
        raises("PP_E_SLOT_329", pinpad.sc_transmit, 1, bytes.fromhex("00A4040000"))


@pytest.mark.parametrize("packed", [False, True], ids=["aligned", "packed"])
def test_get_card_swipe(pinpad, packed):
    pinpad.swipe(TRACK1, TRACK2, on_screen="passe o Cartao", after_ms=200)
    with pinpad:
        card = pinpad.get_card(timeout=20, date="20260101", packed=packed)
    assert (card.card_type, card.pan, card.name) == (1, PAN, "CARDHOLDER/TEST")
    assert (card.track1, card.track2) == (TRACK1, TRACK2)


def offline_pin_card():
    with open(card_file("emv_credit_pse.json"), encoding="utf-8") as f:
        card = json.load(f)
    for rec in card["applications"][0]["records"]:
        if "8E" in rec["tlv"]:
            rec["tlv"]["8E"] = "00000000000000000100"  # plaintext PIN checked by the card
    return card


def test_chip_acquisition_with_offline_pin(pinpad):
    pinpad.insert_later(offline_pin_card(), on_screen="passe o Cartao", after_ms=200)
    pinpad.type_text("1111").type_text("1234")  # a wrong PIN first
    with pinpad:
        card = pinpad.get_card(timeout=20, date="20260101")
    assert (card.card_type, card.pan, card.verify_flags) == (3, PAN, 0x0001)
    assert card.app_code == 0x1010 and not card.online_pin
    rec = pinpad.recording()
    verifies = [a for a in rec.apdus(2) if bytes.fromhex(a["command"])[1:2] == b"\x20"]
    assert len(verifies) == 2
    assert "1234" not in pinpad.trace()


def test_chip_acquisition_with_online_pin(pinpad):
    pinpad.insert("emv_credit_pse.json").sam({"type": "table", "default": "9000"})
    pinpad.pin("1234", delay_ms=200)
    with pinpad:
        card = pinpad.get_card(timeout=20, date="20260101", cancel=lambda: False)
        assert card.card_type == 3 and card.online_pin
        assert pinpad.get_pin(card.pan, KEY) == pin_block(1, KEY, "1234")


def purse_pinpad(pinpad):
    pinpad.insert("purse_card.json").sam({"type": "purse-sam", "check": "compute"}).purse()
    pinpad.choose("PURSE A").keys("\r", on_screen="Confirma")
    return pinpad


def test_purse_debit(pinpad):
    purse_pinpad(pinpad)
    with pinpad:
        raises("PP_E_NO_PURSE", pinpad.vc_get_balance)
        card = pinpad.get_card(timeout=20, date="20260101")
        assert card.card_type == 4
        assert pinpad.vc_get_balance() == 15000
        pan, name = pinpad.vc_get_card_info()
        assert pan and name
        assert pinpad.vc_black_list() == 1
        assert pinpad.vc_check_purse() == 15000
        pinpad.vc_show_balance()
        lines = pinpad.vc_log()
        assert all(len(line) <= 57 for line in lines)
        assert pinpad.vc_read_log() == (lines[0] if lines else None)  # reading starts again
        # A purse SAM has no identification file.
        raises("PP_E_TOO_LONG", pinpad.vc_get_sam_info)
        debit = pinpad.vc_debit(1000, terminal=7, date="20260101120000")
        assert debit.done and not debit.signature and debit.completion == 0
        assert debit.record[:3] == bytes.fromhex("000007")
        # The debit ends the purse's session.
        raises("PP_E_NO_PURSE", pinpad.vc_get_balance)


def test_sam_identification(pinpad):
    pinpad.sam("sam_class01.json")
    with pinpad:
        info = pinpad.vc_get_sam_info()
    assert len(info) == 16 and all(c in "0123456789ABCDEF" for c in info)


def test_debit_cancelled_by_the_callable(pinpad):
    pinpad.insert("purse_card.json").sam({"type": "purse-sam", "check": "compute"}).purse()
    pinpad.choose("PURSE A")
    with pinpad:
        pinpad.get_card(timeout=20, date="20260101")
        raises("PP_E_CANCELLED", pinpad.vc_debit, 1000, cancel=lambda: True)
    assert 0x0031 not in pinpad.recording().commands()  # no PIN asked: stopped at the confirmation


@pytest.mark.parametrize("fault, name", [
    ({"kind": "drop", "command": "0001", "count": -1}, "PP_E_NO_FRAME"),
    ({"kind": "status", "command": "0001", "value": 1}, "PP_E_STATUS"),
    ({"kind": "wrong_code", "command": "0001", "code": "0006", "count": -1}, "PP_E_UNEXPECTED"),
    ({"kind": "status", "command": "0001", "value": 306}, "PP_E_DEVICE"),
    ({"kind": "status", "command": "0001", "value": 426}, "PP_E_DEVICE_426"),
])
def test_open_failures_by_code(pinpad, fault, name):
    pinpad.fault(**fault)
    err = raises(name, pinpad.open)
    assert err.number < 0 and err.meaning


def test_open_without_a_line(tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    (tmp_path / "PADRIX.INI").write_text(f"[PinPad]\nDevice={tmp_path}/none\n")
    raises("PP_E_LINK", Pinpad().open)


def test_every_export_refuses_when_closed(pinpad):
    closed = [
        (pinpad.close, ()), (pinpad.display, ("x",)), (pinpad.wait_key, (0,)),
        (pinpad.get_string, ("?", 4)), (pinpad.get_pin, (PAN, KEY)),
        (pinpad.get_card, (1,)), (pinpad.mag_card_wait, (0,)), (pinpad.mag_card_read, (1,)),
        (pinpad.sc_power, (0,)), (pinpad.sc_capabilities, (0, 0x0300)),
        (pinpad.sc_transmit, (0, SELECT_PSE)), (pinpad.remove_card, ("x", 2)),
        (pinpad.vc_check_purse, ()), (pinpad.vc_black_list, ()),
        (pinpad.vc_show_balance, ()), (pinpad.vc_read_log, ()), (pinpad.vc_get_card_info, ()),
        (pinpad.vc_get_sam_info, ()), (pinpad.vc_get_balance, ()),
    ]
    for fn, args in closed:
        assert raises("PP_E_NOT_OPEN", fn, *args).number == -6, fn.__name__
    # The debit looks for the purse first.
    raises("PP_E_NO_PURSE", pinpad.vc_debit, 100)


def test_simulator_alone():
    with Simulator(identification="OTHER PAD") as sim:
        assert sim.device.startswith("/dev/")
    assert sim.recording is not None and sim.recording.events == []
    sim.close()
