"""The clients' README examples, run as written against the real host that
hostenv.py starts (with Quorval Tune's VST3 and LV2 builds, so "Quorval Tune"
names two plug-ins): the Python blocks of README.md's "From Python" section
and of clients/python/README.md, and the JavaScript blocks of
clients/typescript/README.md, in a project that depends on the package by
`npm install <folder>`. Each README's blocks run in order as one script, in a
folder that holds phrase.wav. A block that plays "mda Piano" runs when
Debian's mda-lv2 is installed (its bundle is linked into the host's private
LV2 folder) and is left out, saying so, when it is not."""

import math
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest
import wave

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
PYTHON_CLIENT = os.path.join(ROOT, "clients", "python")
TYPESCRIPT_CLIENT = os.path.join(ROOT, "clients", "typescript")
MDA_BUNDLE = "/usr/lib/lv2/mda.lv2"
RATE = 48000
FRAMES = RATE  # one second of phrase.wav

sys.path.insert(0, PYTHON_CLIENT)
import quorval  # noqa: E402  (the client under test, from the source tree)


def blocks(path, language, section=None):
    """The fenced code blocks of one language, from one "## " section when given."""
    with open(path, encoding="utf-8") as f:
        text = f.read()
    if section is not None:
        start = text.index("## %s\n" % section)
        end = text.find("\n## ", start + 1)
        text = text[start:end if end >= 0 else None]
    return re.findall(r"^```%s\n(.*?)^```$" % language, text, flags=re.S | re.M)


def write_phrase(path):
    """A slightly sharp A (452 Hz) in 16-bit PCM, written by the standard library alone."""
    with wave.open(path, "wb") as f:
        f.setnchannels(1)
        f.setsampwidth(2)
        f.setframerate(RATE)
        f.writeframes(b"".join(int(12000 * math.sin(2 * math.pi * 452 * i / RATE)).to_bytes(2, "little", signed=True)
                               for i in range(FRAMES)))


class ReadmeExamplesTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.host = quorval.Host()
        cls.mda = os.path.isdir(MDA_BUNDLE)
        if cls.mda:
            lv2 = os.path.join(os.environ["QUORVAL_TEST_HOME"], ".lv2")
            os.makedirs(lv2, exist_ok=True)
            os.symlink(MDA_BUNDLE, os.path.join(lv2, "mda.lv2"))

    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="quorval-readme-")
        self.addCleanup(shutil.rmtree, self.folder, True)
        write_phrase(os.path.join(self.folder, "phrase.wav"))

    def tearDown(self):
        for entry in self.host.inserts():
            self.host.track(entry["trackId"]).remove(entry["slot"])

    def runnable(self, found):
        """The blocks this machine can run; the ones left out are said."""
        if not found:
            self.fail("no example found")
        kept = []
        for block in found:
            if "mda Piano" in block and not self.mda:
                print("left out (needs Debian's mda-lv2):", block.splitlines()[0])
                continue
            kept.append(block)
        return kept

    def run_example(self, command, cwd):
        result = subprocess.run(command, cwd=cwd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=240,
                                env=dict(os.environ, PYTHONPATH=PYTHON_CLIENT))
        self.assertEqual(result.returncode, 0, "%s failed:\n%s" % (command, result.stdout.decode(errors="replace")))

    def check_results(self, code):
        rendered, rate = quorval.read_wav(os.path.join(self.folder, "phrase-tuned.wav"))
        tail = math.ceil(self.host.track("vocal").tail_seconds() * RATE)
        self.assertEqual((rate, len(rendered[0])), (RATE, FRAMES + tail))
        self.assertGreater(tail, 0)
        source, _ = quorval.read_wav(os.path.join(self.folder, "phrase.wav"))
        self.assertGreater(max(abs(float(a) - float(b)) for a, b in zip(rendered[0], source[0])), 0.01,
                           "Quorval Tune changed nothing")
        self.assertEqual([e["name"] for e in self.host.inserts("vocal")], ["Quorval Tune"])
        if "mda Piano" in code:
            piano, rate = quorval.read_wav(os.path.join(self.folder, "piano.wav"))
            self.assertEqual(len(piano[0]), RATE + math.ceil(1.5 * RATE))
            self.assertGreater(max(abs(float(x)) for x in piano[0]), 0.01, "the piano stayed silent")

    def run_python(self, code):
        script = os.path.join(self.folder, "example.py")
        with open(script, "w", encoding="utf-8") as f:
            f.write(code)
        self.run_example([sys.executable, script], self.folder)
        self.check_results(code)

    def test_from_python_in_the_readme(self):
        self.run_python("\n".join(self.runnable(blocks(os.path.join(ROOT, "README.md"), "python", "From Python"))))

    def test_python_client_readme(self):
        self.run_python("\n".join(self.runnable(blocks(os.path.join(PYTHON_CLIENT, "README.md"), "python"))))

    def test_typescript_client_readme(self):
        npm, tsc = shutil.which("npm"), shutil.which("tsc")
        if not npm or not tsc:
            self.skipTest("needs npm and tsc")
        code = "\n".join(self.runnable(blocks(os.path.join(TYPESCRIPT_CLIENT, "README.md"), "js")))
        with open(os.path.join(self.folder, "package.json"), "w") as f:
            f.write('{"name": "readme-example", "version": "1.0.0", "type": "module", "private": true}\n')
        # What a user of the package does; its prepare script builds dist/.
        self.run_example([npm, "install", "--offline", "--no-audit", "--no-fund", TYPESCRIPT_CLIENT], self.folder)
        with open(os.path.join(self.folder, "example.mjs"), "w", encoding="utf-8") as f:
            f.write(code)
        self.run_example(["node", "example.mjs"], self.folder)
        self.check_results(code)


if __name__ == "__main__":
    unittest.main(verbosity=2)
