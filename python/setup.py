"""Build hook: the package carries a copy of padrix.h, from which it reads
the result codes at import (see padrix/_results.py)."""

import os
import shutil

from setuptools import setup
from setuptools.command.build_py import build_py

HERE = os.path.dirname(os.path.abspath(__file__))
HEADER = os.path.join(HERE, "..", "include", "padrix.h")


class BuildWithHeader(build_py):
    def run(self) -> None:
        super().run()
        if os.path.exists(HEADER):
            target = os.path.join(self.build_lib, "padrix")
            os.makedirs(target, exist_ok=True)
            shutil.copyfile(HEADER, os.path.join(target, "padrix.h"))


setup(cmdclass={"build_py": BuildWithHeader})
