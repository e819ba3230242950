"""EMV online payment (amount in, authorisation data out, the issuer's answer
back) and the library's failure texts, through the wire. Skipped with a
library that does not export them yet."""

import pytest

from padrix import PadrixError
from padrix import _library as L

_LIB = L.load()
needs_emv = pytest.mark.skipif(not hasattr(_LIB, "PP_iEmvGetData"),
                               reason="the library has no EMV online-payment exports")
needs_texts = pytest.mark.skipif(not hasattr(_LIB, "PP_pszResultText"),
                                 reason="the library has no failure-text exports")


def raises(name, fn, *args, **kwargs):
    with pytest.raises(PadrixError) as e:
        fn(*args, **kwargs)
    assert e.value.name == name, str(e.value)
    return e.value


def online_card(pinpad):
    pinpad.insert("emv_credit_pse.json").sam({"type": "table", "default": "9000"})
    pinpad.pin("1234", delay_ms=200)


@needs_emv
def test_amount_in_and_authorisation_data_out(pinpad):
    online_card(pinpad)
    with pinpad:
        raises("PP_E_NO_TRANSACTION", pinpad.emv_get_data)
        pinpad.emv_set_transaction(1234, type=0x00, currency=986, exponent=2, time_of_day="101500")
        card = pinpad.get_card(timeout=20, date="20260101")
        assert card.card_type == 3
        data = pinpad.emv_get_data()
        assert data[0x9F02] == bytes.fromhex("000000001234")
        assert data[0x5F2A] == bytes.fromhex("0986") and data[0x9C] == b"\x00"
        assert len(data[0x9F26]) == 8 and len(data[0x9F37]) == 4
        some = pinpad.emv_get_data([0x9F02, 0x9F37])
        assert list(some) == [0x9F02, 0x9F37]


@needs_emv
@pytest.mark.parametrize("outcome, arc, result", [
    (1, "00", None),  # approved by the issuer: the card gives a TC
    (2, None, "PP_E_DECLINED"),  # declined by the issuer: an AAC
    (3, None, "PP_E_DECLINED"),  # issuer not reached: the default action, an AAC for this card
], ids=["approved", "declined", "unreachable"])
def test_issuer_answer_back_to_the_card(pinpad, outcome, arc, result):
    online_card(pinpad)
    with pinpad:
        raises("PP_E_NO_TRANSACTION", pinpad.emv_complete, outcome)
        pinpad.emv_set_transaction(500)
        pinpad.get_card(timeout=20, date="20260101")
        if result is None:
            pinpad.emv_complete(outcome, arc)
        else:
            raises(result, pinpad.emv_complete, outcome, arc)
        raises("PP_E_NO_TRANSACTION", pinpad.emv_complete, outcome)
        final = pinpad.emv_get_data([0x9F27, 0x8A])
        assert final[0x9F27][0] & 0xC0 == (0x40 if result is None else 0x00)  # TC or AAC
    # Two GENERATE AC: the ARQC and the answer to the outcome.
    generate = [a for a in pinpad.recording().apdus(2) if a["command"][2:4] == "AE"]
    assert len(generate) == 2


@needs_emv
def test_emv_exports_refuse_when_closed(pinpad):
    raises("PP_E_NOT_OPEN", pinpad.emv_set_transaction, 100)
    raises("PP_E_NOT_OPEN", pinpad.emv_get_data)
    raises("PP_E_NOT_OPEN", pinpad.emv_complete, 1)


@needs_texts
def test_result_text_and_last_error(tmp_path, monkeypatch):
    from padrix import Pinpad

    pad = Pinpad()
    assert pad.result_text(-11).startswith("PP_E_LINK")
    assert pad.result_text(-31999)
    monkeypatch.chdir(tmp_path)
    (tmp_path / "PADRIX.INI").write_text(f"[PinPad]\nDevice={tmp_path}/no-such-device\n")
    err = raises("PP_E_LINK", pad.open)
    assert "no-such-device" in pad.last_error()
    assert "no-such-device" in err.detail
