#!/usr/bin/env python3
"""The Voicemeeter commands from outside, on the real platform and the private test sound server.

  voicemeeter_system_test.py path/to/vindle-testhost path/to/fixture-folder

voicemeeter_files finds a settings file under $HOME/Documents/Voicemeeter with its path, time and
text; voicemeeter_running sees a program named VoiceMeeterPro.exe while it runs; import_voicemeeter
turns the worked fixture into its golden answer with the server's devices, converts a text of
4,194,303 bytes and refuses one byte more. Exits 77 (skipped) without PULSE_SERVER.
"""

import json
import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from bridge_client import Bridge  # noqa: E402  (the bridge to vindle-testhost)

HOST = None

FIXTURES = None
LIMIT = 4194303


class VoicemeeterCommands(unittest.TestCase):
    def setUp(self):
        self.home = tempfile.mkdtemp()
        self.bridge = Bridge(HOST, env=dict(os.environ, HOME=self.home))

    def tearDown(self):
        self.assertEqual(self.bridge.stop(), 0)
        shutil.rmtree(self.home)

    def test_files_in_the_home_documents_folder(self):
        folder = os.path.join(self.home, "Documents", "Voicemeeter")
        os.makedirs(folder)
        path = os.path.join(folder, "VoicemeeterProfile.xml")
        text = "<VBAudioVoicemeeterSettings>\n\u00e9</VBAudioVoicemeeterSettings>\n"
        with open(path, "w", encoding="utf-8") as file:
            file.write(text)
        os.utime(path, (1700000000.75, 1700000000.75))
        self.assertEqual(self.bridge.answer(self, "voicemeeter_files"),
                         [{"path": path, "modified": 1700000000, "xml": text}])

    def test_running_check_sees_a_program_named_like_voicemeeter(self):
        program = os.path.join(self.home, "VoiceMeeterPro.exe")
        shutil.copy(shutil.which("sleep"), program)
        process = subprocess.Popen([program, "30"])
        try:
            deadline = time.monotonic() + 5
            running = False
            while not running and time.monotonic() < deadline:
                running = self.bridge.answer(self, "voicemeeter_running")
            self.assertTrue(running)
        finally:
            process.kill()
            process.wait()
        self.assertFalse(self.bridge.answer(self, "voicemeeter_running"))

    def test_import_of_the_worked_fixture_gives_its_golden_answer(self):
        with open(os.path.join(FIXTURES, "worked.xml"), encoding="utf-8") as file:
            xml = file.read()
        with open(os.path.join(FIXTURES, "worked.golden.json"), encoding="utf-8") as file:
            golden = json.load(file)
        answer = self.bridge.answer(self, "import_voicemeeter", {"xml": xml})
        self.assertEqual(answer, golden)
        self.assertTrue(answer[1][-1].startswith("VoiceMeeter's virtual input is now Desktop audio"))

    def test_size_limit(self):
        head = ("<VBAudioVoicemeeterSettings><VoiceMeeterParameters><VBANConfiguration><VoiceMeeterDeviceConfiguration>"
                "<InputDev index='1' name='-'/><OutputDev index='1' name='-'/>")
        crafted = (head + "<a b " * (LIMIT // 5))[:LIMIT].ljust(LIMIT, " ")
        answer = self.bridge.answer(self, "import_voicemeeter", {"xml": crafted})
        self.assertEqual(answer[1][-1][:36], "VoiceMeeter's virtual input is now D")
        ok, sentence = self.bridge.call("import_voicemeeter", {"xml": crafted + " "})
        self.assertFalse(ok)
        self.assertEqual(sentence, "the settings file is larger than 4 MiB")


if __name__ == "__main__":
    if not os.environ.get("PULSE_SERVER"):
        print("no PULSE_SERVER: the private test sound server is not running", file=sys.stderr)
        sys.exit(77)
    HOST = sys.argv.pop(1)
    FIXTURES = sys.argv.pop(1)
    unittest.main()
