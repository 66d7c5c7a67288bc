"""Token lookup, as the host does it (no host needed)."""

import os
import tempfile
import unittest

from quorval import find_token, token_file_path
from quorval._token import read_token_text


class TokenFileTest(unittest.TestCase):
    def test_where_the_file_is(self):
        cases = [
            # environment, Windows?, expected file
            ({"HOME": "/home/a"}, False, "/home/a/.local/share/Quorval Studios/native-host-token.txt"),
            ({"HOME": "/home/a", "XDG_DATA_HOME": "/xdg"}, False, "/xdg/Quorval Studios/native-host-token.txt"),
            ({"HOME": "/home/a", "XDG_DATA_HOME": "relative/xdg"}, False,
             "/home/a/.local/share/Quorval Studios/native-host-token.txt"),
            ({"HOME": "/home/a", "XDG_DATA_HOME": "/xdg", "LOCALAPPDATA": "/lad"}, False,
             "/lad/Quorval Studios/native-host-token.txt"),
            ({"LOCALAPPDATA": "relative"}, False, None),
            ({"LOCALAPPDATA": "C:\\Users\\a\\AppData\\Local", "XDG_DATA_HOME": "/xdg"}, True,
             "C:\\Users\\a\\AppData\\Local\\Quorval Studios\\native-host-token.txt"),
            ({"HOME": "C:\\Users\\a"}, True, None),
        ]
        for environ, windows, expected in cases:
            with self.subTest(environ=environ, windows=windows):
                self.assertEqual(token_file_path(environ, windows), expected)

    def test_file_encodings(self):
        cases = [
            (b"abc123\n", "abc123"),
            (b"\xef\xbb\xbf  abc123 \r\n", "abc123"),
            ("abc123\r\n".encode("utf-16"), "abc123"),  # with BOM, as Notepad saves it
            ("\ufeffabc123".encode("utf-16-be"), "abc123"),
            (b" \n", ""),
        ]
        for data, expected in cases:
            with self.subTest(data=data):
                self.assertEqual(read_token_text(data), expected)

    def test_environment_first_then_file(self):
        with tempfile.TemporaryDirectory() as base:
            folder = os.path.join(base, "Quorval Studios")
            os.makedirs(folder)
            with open(os.path.join(folder, "native-host-token.txt"), "wb") as f:
                f.write(b"from-file\n")
            cases = [
                ({"LOCALAPPDATA": base}, "from-file"),
                ({"LOCALAPPDATA": base, "QUORVAL_NATIVE_HOST_TOKEN": " from-env \n"}, "from-env"),
                ({"LOCALAPPDATA": base, "QUORVAL_NATIVE_HOST_TOKEN": "  "}, "from-file"),
                ({"LOCALAPPDATA": os.path.join(base, "elsewhere")}, None),
            ]
            for environ, expected in cases:
                with self.subTest(environ=environ):
                    self.assertEqual(find_token(environ, windows=False), expected)


if __name__ == "__main__":
    unittest.main()
