"""The pinpad fixture as a POS team uses it: a test file of its own, run by
pytest processes side by side, each test with its own simulator and folder."""

import os
import subprocess
import sys

SALE_TEST = '''
def test_sale(pinpad):
    pinpad.insert("emv_credit_pse.json").pin("1234", delay_ms=300)
    with pinpad:
        card = pinpad.get_card(timeout=20)
        assert card.card_type == 3 and card.online_pin
        assert len(pinpad.get_pin(card.pan, bytes(16))) == 16
    assert 0x0052 in pinpad.recording().commands()


def test_swipe(pinpad):
    pinpad.swipe("B4000000000000002^A/B^30121010000000000000",
                 "4000000000000002=30121010000000000000", on_screen="passe o Cartao")
    with pinpad:
        assert pinpad.get_card(timeout=20).card_type == 1
'''

CONFTEST = '''
import sys
sys.path.insert(0, {package!r})
pytest_plugins = ["padrix.pytest_plugin"]
'''


def test_parallel_runs_of_a_pos_test_file(tmp_path):
    package = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
    env = dict(os.environ)
    for name in ("PADRIX_LIB", "PINPAD_SIM"):
        if os.sep in env.get(name, ""):
            env[name] = os.path.abspath(env[name])
    runs = []
    for i in range(3):
        d = tmp_path / f"run{i}"
        d.mkdir()
        (d / "test_pos.py").write_text(SALE_TEST)
        (d / "conftest.py").write_text(CONFTEST.format(package=os.path.abspath(package)))
        runs.append(subprocess.Popen(
            [sys.executable, "-m", "pytest", "-q", "-p", "no:cacheprovider", "--basetemp",
             str(d / "tmp"), "test_pos.py"],
            cwd=d, env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True))
    for run in runs:
        out, _ = run.communicate(timeout=120)
        assert run.returncode == 0, out
        assert "2 passed" in out, out
