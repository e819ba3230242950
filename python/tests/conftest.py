"""The binding's tests run against the library and pinpad-sim of a build
(PADRIX_LIB, PINPAD_SIM; scripts/test.sh sets them) or of an installation."""

import os
import sys

if os.environ.get("PADRIX_TEST_INSTALLED") != "1":
    # From the source tree: the package beside this folder.
    sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
    pytest_plugins = ["padrix.pytest_plugin"]
