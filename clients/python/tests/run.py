"""Runs this folder's tests with the package from the source tree.

    run.py [--without-numpy] [unittest arguments]

--without-numpy hides numpy, so the array('f') form is what the tests see."""

import os
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))

if "--without-numpy" in sys.argv:
    sys.argv.remove("--without-numpy")
    sys.modules["numpy"] = None  # import numpy now raises ImportError

sys.path.insert(0, os.path.dirname(HERE))
# The protocol schemas' checker lives with the protocol tests.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.dirname(HERE))), "tests", "clients"))

if __name__ == "__main__":
    argv = sys.argv[1:] or ["discover", "-s", HERE, "-t", HERE, "-v"]
    unittest.main(module=None, argv=["run.py"] + argv)
