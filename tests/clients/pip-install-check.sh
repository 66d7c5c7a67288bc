#!/bin/sh
# pip installs the Python client from its folder, offline, and the installed
# package is the one that imports.
#   pip-install-check.sh <python3> <clients/python>
set -eu
python="$1" source="$2"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# A copy: a build leaves its files beside the sources.
cp -r "$source" "$work/source"
"$python" -m pip install --quiet --root-user-action=ignore --no-deps --no-build-isolation --no-index --target "$work/site" "$work/source"
cd "$work"
PYTHONPATH="$work/site" "$python" -c '
import os, sys, quorval
where = os.path.dirname(quorval.__file__)
assert where == os.path.join(sys.argv[1], "quorval"), where
assert callable(quorval.Host) and issubclass(quorval.QuorvalError, Exception)
print("installed", quorval.__version__, "in", where)
' "$work/site"
