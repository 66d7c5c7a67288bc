import os
import sys

VARIABLE = "QUORVAL_NATIVE_HOST_TOKEN"


def token_file_path(environ=None, windows=None):
    """The token file the host reads, or None when there is no usable base folder.

    Linux and others: $LOCALAPPDATA, else $XDG_DATA_HOME (when absolute), else
    ~/.local/share; Windows: %LOCALAPPDATA%. Then "Quorval Studios/native-host-token.txt".
    """
    environ = os.environ if environ is None else environ
    windows = sys.platform.startswith("win") if windows is None else windows
    local = environ.get("LOCALAPPDATA", "")
    if windows:
        import ntpath as paths
        base = local
    else:
        import posixpath as paths
        data_home = environ.get("XDG_DATA_HOME", "")
        if local:
            base = local
        elif data_home and paths.isabs(data_home):
            base = data_home
        else:
            home = environ.get("HOME") or os.path.expanduser("~")
            base = paths.join(home, ".local", "share")
    # A relative base would depend on the working directory.
    if not base or not paths.isabs(base):
        return None
    return paths.join(base, "Quorval Studios", "native-host-token.txt")


def read_token_text(data):
    """The token in a file's bytes: UTF-8 (with or without BOM) or UTF-16 with BOM, trimmed."""
    if data.startswith(b"\xff\xfe") or data.startswith(b"\xfe\xff"):
        text = data.decode("utf-16")
    else:
        text = data.decode("utf-8-sig", errors="replace")
    return text.strip()


def find_token(environ=None, windows=None):
    """The host's token as the host finds it, or None."""
    environ = os.environ if environ is None else environ
    token = environ.get(VARIABLE, "").strip()
    if token:
        return token
    path = token_file_path(environ, windows)
    if path is None or not os.path.isfile(path):
        return None
    with open(path, "rb") as f:
        return read_token_text(f.read()) or None
