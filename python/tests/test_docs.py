"""docs/python.md is what python/gen_docs.py makes of the docstrings."""

import os
import subprocess
import sys

import pytest

HERE = os.path.dirname(os.path.abspath(__file__))
PAGE = os.path.join(HERE, "..", "..", "docs", "python.md")


@pytest.mark.skipif(not os.path.exists(PAGE), reason="not in a source tree")
def test_python_page_is_current():
    made = subprocess.run([sys.executable, os.path.join(HERE, "..", "gen_docs.py")],
                          check=True, capture_output=True, text=True).stdout
    with open(PAGE, encoding="utf-8") as f:
        assert f.read() == made, "run: python3 python/gen_docs.py > docs/python.md"
