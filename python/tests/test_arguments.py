"""Bad input is refused by the binding before the library is called: the
library is closed here, so reaching it would give PP_E_NOT_OPEN instead."""

import ctypes

import pytest

import padrix
from padrix import PadrixArgumentError, Pinpad
from padrix import _library as L

KEY = bytes(16)

BAD = [
    ("display None", lambda p: p.display(None)),
    ("display int", lambda p: p.display(42)),
    ("display bytes", lambda p: p.display(b"text")),
    ("display too long", lambda p: p.display("x" * 151)),
    ("display NUL", lambda p: p.display("a\0b")),
    ("display not Latin-1", lambda p: p.display("\u20ac")),
    ("wait_key str", lambda p: p.wait_key("5")),
    ("wait_key bool", lambda p: p.wait_key(True)),
    ("wait_key too big", lambda p: p.wait_key(40000)),
    ("wait_key cancel not callable", lambda p: p.wait_key(1, cancel=1)),
    ("get_string max_len 0", lambda p: p.get_string("?", 0)),
    ("get_string prompt int", lambda p: p.get_string(5, 4)),
    ("get_string masked int", lambda p: p.get_string("?", 4, masked=1)),
    ("get_pin pan None", lambda p: p.get_pin(None, KEY)),
    ("get_pin pan too long", lambda p: p.get_pin("1" * 20, KEY)),
    ("get_pin short key", lambda p: p.get_pin("1234", bytes(15))),
    ("get_pin key str", lambda p: p.get_pin("1234", "0" * 16)),
    ("get_pin prompt too long", lambda p: p.get_pin("1234", KEY, prompt="x" * 33)),
    ("get_card app_type", lambda p: p.get_card(app_type=9)),
    ("get_card date", lambda p: p.get_card(date="2026-01-01")),
    ("get_card date int", lambda p: p.get_card(date=20260101)),
    ("mag_card_read str", lambda p: p.mag_card_read("2")),
    ("sc_transmit short", lambda p: p.sc_transmit(0, b"\x00\xa4")),
    ("sc_transmit too long", lambda p: p.sc_transmit(0, bytes(260))),
    ("sc_transmit list", lambda p: p.sc_transmit(0, [0, 0xA4, 4, 0])),
    ("sc_capabilities tag", lambda p: p.sc_capabilities(0, -1)),
    ("remove_card message", lambda p: p.remove_card(7)),
    ("vc_check_purse long", lambda p: p.vc_check_purse("x" * 151)),
    ("vc_debit 0", lambda p: p.vc_debit(0)),
    ("vc_debit float", lambda p: p.vc_debit(10.5)),
    ("vc_debit date", lambda p: p.vc_debit(100, date="2026")),
    ("emv_set_transaction amount", lambda p: p.emv_set_transaction(-1)),
    ("emv_set_transaction time", lambda p: p.emv_set_transaction(100, time_of_day="1200000")),
    ("emv_get_data tag 0", lambda p: p.emv_get_data([0])),
    ("emv_get_data tag str", lambda p: p.emv_get_data(["9F26"])),
    ("emv_complete outcome", lambda p: p.emv_complete(4)),
    ("emv_complete arc", lambda p: p.emv_complete(1, "000")),
    ("emv_complete issuer data", lambda p: p.emv_complete(1, None, "910A")),
    ("result_text str", lambda p: p.result_text("-3")),
]


@pytest.fixture(scope="module")
def closed():
    pad = Pinpad()
    pad.lib.PP_iClose()
    return pad


@pytest.mark.parametrize("call", [c for _, c in BAD], ids=[n for n, _ in BAD])
def test_refused_before_the_library(closed, call):
    with pytest.raises(PadrixArgumentError):
        call(closed)


def test_argument_error_is_a_type_and_value_error():
    assert issubclass(PadrixArgumentError, TypeError)
    assert issubclass(PadrixArgumentError, ValueError)


def test_result_table_comes_from_the_header():
    assert padrix.describe(-3).name == "PP_E_TIMEOUT"
    assert padrix.code("CANCELLED") == -4
    assert padrix.RESULTS[0].name == "PP_OK"
    assert all(r.meaning for n, r in padrix.RESULTS.items())
    assert len(padrix.RESULTS) >= 70
    unknown = padrix.PadrixError(-31999, "PP_iOpen")
    assert unknown.name == "PP_E_UNKNOWN" and "-31999" in str(unknown)


def test_record_sizes_of_this_platform():
    sizes = [ctypes.sizeof(r) for r in L.RECORDS]
    if ctypes.sizeof(ctypes.c_void_p) == 8:
        assert sizes == [80, 69, 64, 54, 48]
    else:
        assert sizes == [44, 41, 32, 30, 32]


@pytest.mark.parametrize("data, tags", [
    ("9F02060000000010009F0306000000000000", {0x9F02: "000000001000", 0x9F03: "000000000000"}),
    ("770E8202180094080801020010010200",
     {0x77: "8202180094080801020010010200", 0x82: "1800", 0x94: "0801020010010200"}),
    ("5F208103414243", {0x5F20: "414243"}),
    ("00008A023030FF", {0x8A: "3030"}),
], ids=["primitive", "constructed", "long length", "padding"])
def test_tlv_by_tag(data, tags):
    found = padrix.parse_tlv(bytes.fromhex(data))
    assert {t: v.hex().upper() for t, v in found.items()} == tags


def test_tlv_broken_coding():
    with pytest.raises(ValueError):
        padrix.parse_tlv(bytes.fromhex("9F0206000000"))
