#!/usr/bin/env python3
"""The program's virtual cables on the real platform, each test on a private sound server of its
own on which a new sink takes the default (as new cable devices do elsewhere).

  cable_system_test.py path/to/vindle-testhost path/to/auravindle path/to/vindle-tool [test names]

Exits 77 (skipped) without pulseaudio.
"""

import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

from bridge_client import Bridge
import system_audio_test
from system_audio_test import wait_for

HERE = os.path.dirname(os.path.abspath(__file__))
HOST = AURAVINDLE = TOOL = None
SWITCH_ON_CONNECT = "load-module module-switch-on-connect ignore_virtual=no"
USAGE = ("usage: --cable create <name>... | rename <instance> <name> | remove <instance>... | "
         "install-driver <inf> [<name>...] | remove-driver <instance>...")


class SoundServer(system_audio_test.SoundServer):
    """A private server in a folder of its own, with its own runtime folder and extra start-up lines."""

    def __init__(self, folder, extra=SWITCH_ON_CONNECT):
        runtime = os.path.join(folder, "run")
        os.makedirs(runtime, mode=0o700, exist_ok=True)
        super().__init__(folder, VINDLE_PULSE_EXTRA_PA=extra, XDG_RUNTIME_DIR=runtime)

    def short(self, kind):
        """{index: name} of pactl's short listing of sinks, sources or sink-inputs' sinks."""
        return {line.split("\t")[0]: line.split("\t")[1] for line in self.pactl("list", "short", kind).splitlines()}

    def descriptions(self, kind):
        """{name: description} of the sinks or sources."""
        text = self.pactl("list", kind)
        return dict(re.findall(r"^\s*Name: (.*)\n\s*Description: (.*)$", text, re.M))

    def default(self, what):
        return re.search(rf"^Default {what}: (.*)$", self.pactl("info"), re.M).group(1)

    def sink_of_streams(self):
        sinks = self.short("sinks")
        return [sinks[line.split("\t")[1]] for line in self.pactl("list", "short", "sink-inputs").splitlines()]

    def play_on(self, sink):
        client = subprocess.Popen(["pacat", "--playback", "-d", sink, "/dev/zero"], env=self.env)
        self.clients.append(client)
        wait_for(lambda: sink in self.sink_of_streams(), "the pacat stream")

    def run(self, program, *args):
        return subprocess.run([program, *args], env=self.env, capture_output=True, text=True, timeout=120)


class PipeWireServer(SoundServer):
    """A private PipeWire server with its pulse server; it and its clients use the configuration
    folder config when given."""

    SCRIPT = system_audio_test.PIPEWIRE_SCRIPT

    def __init__(self, folder, config=None):
        runtime = os.path.join(folder, "run")
        os.makedirs(runtime, mode=0o700, exist_ok=True)
        extra = {"VINDLE_PIPEWIRE_CONFIG": config, "XDG_CONFIG_HOME": config} if config else {}
        system_audio_test.SoundServer.__init__(self, folder, XDG_RUNTIME_DIR=runtime, **extra)


class OnAPrivateServer(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="vindle-cable-")
        self.server = SoundServer(self.folder)

    def tearDown(self):
        self.server.stop()
        shutil.rmtree(self.folder, ignore_errors=True)

    def answer_file(self, name):
        with open(os.path.join(self.folder, name), encoding="utf-8") as file:
            return file.read()


class HelperTool(OnAPrivateServer):
    def test_create_from_the_command_line(self):
        made = self.server.run(AURAVINDLE, "--cable", "create", "Desktop", "--out", os.path.join(self.folder, "a.json"))
        self.assertEqual(made.returncode, 0, made.stderr)
        self.assertEqual(self.answer_file("a.json"),
                         '{"ok":[{"name":"Desktop","playback":"Play into (Auravindle Desktop)",'
                         '"capture":"Record from (Auravindle Desktop)","instance":"auravindle_cable_0001"}]}')
        # The new sink took the default for a moment; it was put back.
        self.assertEqual(self.server.default("Sink"), "studio_speakers")
        listed = json.loads(self.server.run(TOOL, "devices").stdout.splitlines()[1])
        self.assertIn({"name": "Auravindle Desktop", "playback": "Play into (Auravindle Desktop)",
                       "capture": "Record from (Auravindle Desktop)"}, listed)
        self.assertNotIn("Monitor of Play into (Auravindle Desktop)", self.server.run(TOOL, "devices").stdout)

        usage = self.server.run(AURAVINDLE, "--cable", "--out", os.path.join(self.folder, "u.json"))
        self.assertEqual(usage.returncode, 1)
        self.assertEqual(self.answer_file("u.json"), json.dumps({"error": USAGE}, separators=(",", ":")))

    def test_names_reach_the_server_as_one_value(self):
        name = "Bob's \\ cable' sink_name=evil"
        made = self.server.run(AURAVINDLE, "--cable", "create", name, "--out", os.path.join(self.folder, "a.json"))
        self.assertEqual(made.returncode, 0, made.stderr)
        self.assertEqual(self.server.descriptions("sinks")["auravindle_cable_0001"],
                         "Play into (Auravindle Bob's  cable' sink_name=evil)")  # the device name has no backslash
        self.assertNotIn("evil", self.server.short("sinks").values())
        broken = self.server.run(AURAVINDLE, "--cable", "create", "two\nlines", "--out", os.path.join(self.folder, "b.json"))
        self.assertEqual(broken.returncode, 1)
        self.assertEqual(json.loads(self.answer_file("b.json")),
                         {"error": "the sound server could not name the cable Auravindle two\nlines"})
        self.assertEqual(len([n for n in self.server.short("sinks").values() if n.startswith("auravindle_")]), 1)


class Commands(OnAPrivateServer):
    def setUp(self):
        super().setUp()
        self.bridge = Bridge(HOST, self.server.env)

    def tearDown(self):
        self.bridge.stop()
        super().tearDown()

    def test_create_twice_rename_with_a_stream_remove(self):
        first = self.bridge.answer(self, "create_cable", {"name": "Desktop"})
        again = self.bridge.answer(self, "create_cable", {"name": "Desktop"})
        self.assertEqual(first, again)
        self.assertEqual(len(self.bridge.answer(self, "list_vw_cables")), 1)
        self.server.play_on("auravindle_cable_0001")
        renamed = self.bridge.answer(self, "rename_cable", {"instance": first["instance"], "name": "Game (voice)"})
        self.assertEqual(renamed, {"name": "Game (voice)", "playback": "Play into (Auravindle Game voice)",
                                   "capture": "Record from (Auravindle Game voice)", "instance": first["instance"]})
        self.assertEqual(self.server.sink_of_streams(), ["auravindle_cable_0001"])
        self.assertEqual(self.server.default("Sink"), "studio_speakers")
        self.assertEqual(self.bridge.answer(self, "list_vw_cables")[0]["name"], "Game voice")

        self.assertEqual(self.bridge.call("remove_cable", {"instance": "ROOT\\MEDIA\\0042"}),
                         (False, "that cable is no longer on the sound server"))
        self.assertEqual(self.bridge.call("remove_cable", {"instance": "ROOT\\AUDIO\\0001"}),
                         (False, "that is not one of Auravindle's cables"))
        self.assertIsNone(self.bridge.answer(self, "remove_cable", {"instance": first["instance"]}))
        self.assertFalse([n for n in self.server.short("sinks").values() if n.startswith("auravindle_")])
        self.assertFalse([n for n in self.server.short("sources").values() if n.startswith("auravindle_")])
        self.assertEqual(self.bridge.answer(self, "list_vw_cables"), [])

    def test_driver_is_built_in(self):
        self.assertEqual(self.bridge.answer(self, "driver_status"),
                         {"installed": True, "test_mode": True, "secure_boot": None, "bundled": True})
        self.assertIsNone(self.bridge.answer(self, "install_driver"))


class SystemSetUp(OnAPrivateServer):
    def test_install_uninstall_and_a_server_that_starts_again(self):
        installed = self.server.run(AURAVINDLE, "--install-system")
        self.assertEqual(installed.returncode, 0, installed.stderr)
        self.assertEqual(self.server.default("Sink"), "auravindle_cable_0001")
        self.assertEqual(self.server.default("Source"), "auravindle_cable_0002_capture")
        config = self.server.env["XDG_CONFIG_HOME"]
        cables_file = os.path.join(config, "pulse", "auravindle-cables.pa")
        with open(os.path.join(config, "pulse", "default.pa"), encoding="utf-8") as file:
            self.assertIn(f".include {cables_file}", file.read())

        # A server started from the written file brings the same cables back.
        again = SoundServer(os.path.join(self.folder, "second"), f".include {cables_file}")
        try:
            self.assertEqual({name: text for name, text in again.descriptions("sinks").items() if "auravindle" in name},
                             {"auravindle_cable_0001": "Play into (Auravindle Desktop)",
                              "auravindle_cable_0002": "Play into (Auravindle Mic)"})
            self.assertEqual(again.descriptions("sources")["auravindle_cable_0002_capture"], "Record from (Auravindle Mic)")
        finally:
            again.stop()

        removed = self.server.run(AURAVINDLE, "--uninstall-system")
        self.assertEqual(removed.returncode, 0, removed.stderr)
        self.assertEqual(self.server.default("Sink"), "studio_speakers")
        self.assertFalse([n for n in self.server.short("sinks").values() if n.startswith("auravindle_")])
        self.assertFalse([n for n in self.server.short("sources").values() if n.startswith("auravindle_")])
        self.assertFalse(os.path.exists(cables_file))
        self.assertFalse(os.path.exists(os.path.join(config, "pulse", "default.pa")))


class RemovedCables(unittest.TestCase):
    """A new cable never gets a removed one's name on the server: the server remembers a program's
    device by that name, so the new cable would take over the programs once sent to the old one."""

    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="vindle-cable-")

    def tearDown(self):
        shutil.rmtree(self.folder, ignore_errors=True)

    @staticmethod
    def sink_of(server, pid):
        streams = server.inputs_of(pid)
        return streams[0]["sink"] if streams else None

    def check_a_new_cable_takes_no_program_over(self, server):
        bridge = Bridge(HOST, server.env)
        try:
            chat = bridge.answer(self, "create_cable", {"name": "Game Chat"})
            first = server.program("paplay")
            self.assertEqual(bridge.call("set_app_device", {"pid": first, "device": chat["playback"]}), (True, None))
            wait_for(lambda: self.sink_of(server, first) not in (None, "studio_speakers"), "paplay on Game Chat")
            chat_sink = self.sink_of(server, first)
            server.end_client(first)
            # A program whose device the server keeps, started after the next paplay: once it is on
            # its device, the server has placed both.
            witness = server.pacat_of("Witness")
            self.assertEqual(bridge.call("set_app_device", {"pid": witness, "device": system_audio_test.HEADSET}),
                             (True, None))
            server.end_client(witness)
            self.assertIsNone(bridge.answer(self, "remove_cable", {"instance": chat["instance"]}))

            podcast = bridge.answer(self, "create_cable", {"name": "Podcast"})
            self.assertNotEqual(podcast["instance"], chat["instance"])
            self.assertNotIn(chat_sink, server.short("sinks").values())
            later = server.program("paplay")
            witness = server.pacat_of("Witness")
            wait_for(lambda: self.sink_of(server, witness) == "usb_headset", "the witness on its device")
            self.assertEqual(self.sink_of(server, later), "studio_speakers")
        finally:
            bridge.stop()
            server.stop()

    def check_a_cable_made_again_keeps_its_programs(self, server):
        """A cable that went without being removed (its modules unloaded behind the program's back)
        and is made again under its name gets its node name back, and the programs the server
        remembered on it play there again; a cable removed and then made anew does not."""
        bridge = Bridge(HOST, server.env)
        try:
            chat = bridge.answer(self, "create_cable", {"name": "Game Chat"})
            self.assertEqual(chat["instance"], "auravindle_cable_0001")
            first = server.program("paplay")
            self.assertEqual(bridge.call("set_app_device", {"pid": first, "device": chat["playback"]}), (True, None))
            wait_for(lambda: self.sink_of(server, first) == "auravindle_cable_0001", "paplay on Game Chat")
            server.end_client(first)
            for line in reversed(server.pactl("list", "short", "modules").splitlines()):
                if "auravindle_cable_0001" in line:
                    server.pactl("unload-module", line.split("\t")[0])
            wait_for(lambda: "auravindle_cable_0001" not in server.short("sinks").values(), "the cable gone")

            again = bridge.answer(self, "create_cable", {"name": "Game Chat"})
            self.assertEqual(again, chat)
            later = server.program("paplay")
            wait_for(lambda: self.sink_of(server, later) == "auravindle_cable_0001", "paplay back on Game Chat")

            self.assertIsNone(bridge.answer(self, "remove_cable", {"instance": again["instance"]}))
            anew = bridge.answer(self, "create_cable", {"name": "Game Chat"})
            self.assertNotEqual(anew["instance"], chat["instance"])
        finally:
            bridge.stop()
            server.stop()

    def test_pulseaudio(self):
        self.check_a_new_cable_takes_no_program_over(SoundServer(self.folder))

    @unittest.skipUnless(system_audio_test.has_pipewire(), "PipeWire is not installed")
    def test_pipewire(self):
        self.check_a_new_cable_takes_no_program_over(PipeWireServer(self.folder))

    def test_made_again_on_pulseaudio(self):
        self.check_a_cable_made_again_keeps_its_programs(SoundServer(self.folder))

    @unittest.skipUnless(system_audio_test.has_pipewire(), "PipeWire is not installed")
    def test_made_again_on_pipewire(self):
        self.check_a_cable_made_again_keeps_its_programs(PipeWireServer(self.folder))


class Lasting(unittest.TestCase):
    """Cables made through the commands are in the user's configuration at once, so a server started
    from it has exactly those cables, with their names."""

    SINKS = {"auravindle_cable_0001": "Play into (Auravindle Desktop)",
             "auravindle_cable_0002": "Play into (Auravindle Game voice)"}
    SOURCES = {"auravindle_cable_0001_capture": "Record from (Auravindle Desktop)",
               "auravindle_cable_0002_capture": "Record from (Auravindle Game voice)"}

    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="vindle-cable-")
        self.servers = []

    def tearDown(self):
        for server in reversed(self.servers):
            server.stop()
        shutil.rmtree(self.folder, ignore_errors=True)

    def started(self, server):
        self.servers.append(server)
        return server

    @staticmethod
    def cables_of(server):
        sinks = {name: text for name, text in server.descriptions("sinks").items() if name.startswith("auravindle_")}
        sources = {name: text for name, text in server.descriptions("sources").items()
                   if name.startswith("auravindle_") and not name.endswith(".monitor")}
        return sinks, sources

    def make_cables(self, server):
        bridge = Bridge(HOST, server.env)
        try:
            bridge.answer(self, "create_cable", {"name": "Desktop"})
            game = bridge.answer(self, "create_cable", {"name": "Game"})
            chat = bridge.answer(self, "create_cable", {"name": "Chat"})
            bridge.answer(self, "rename_cable", {"instance": game["instance"], "name": "Game (voice)"})
            self.assertIsNone(bridge.answer(self, "remove_cable", {"instance": chat["instance"]}))
        finally:
            bridge.stop()
        self.assertEqual(self.cables_of(server), (self.SINKS, self.SOURCES))

    def check_a_new_server_has_them(self, again):
        wait_for(lambda: self.cables_of(again) == (self.SINKS, self.SOURCES),
                 f"the cables on the new server (it has {self.cables_of(again)})", seconds=60)

    def uninstall(self, server, *files):
        removed = server.run(AURAVINDLE, "--uninstall-system")
        self.assertEqual(removed.returncode, 0, removed.stderr)
        self.assertEqual(self.cables_of(server), ({}, {}))
        for path in files:
            self.assertFalse(os.path.exists(path), path)

    def test_pulseaudio(self):
        server = self.started(SoundServer(self.folder))
        self.make_cables(server)
        config = server.env["XDG_CONFIG_HOME"]
        cables_file = os.path.join(config, "pulse", "auravindle-cables.pa")
        default_pa = os.path.join(config, "pulse", "default.pa")
        with open(default_pa, encoding="utf-8") as file:
            self.assertIn(f".include {cables_file}", file.read())
        self.check_a_new_server_has_them(self.started(SoundServer(os.path.join(self.folder, "second"),
                                                                  f".include {cables_file}")))
        self.uninstall(server, cables_file, default_pa)

    @unittest.skipUnless(system_audio_test.has_pipewire(), "PipeWire is not installed")
    def test_pipewire(self):
        server = self.started(PipeWireServer(self.folder))
        self.make_cables(server)
        config = server.env["XDG_CONFIG_HOME"]
        fragment = os.path.join(config, "pipewire", "pipewire-pulse.conf.d", "auravindle-cables.conf")
        self.assertTrue(os.path.exists(fragment))
        self.assertFalse(os.path.exists(os.path.join(config, "pulse", "auravindle-cables.pa")))
        # The first server stops, as at a log-out; the next one reads the user's folder alone.
        server.stop()
        self.servers.remove(server)
        again = self.started(PipeWireServer(os.path.join(self.folder, "second"), config=config))
        self.check_a_new_server_has_them(again)
        self.uninstall(again, fragment)


if __name__ == "__main__":
    if shutil.which("pulseaudio") is None:
        print("pulseaudio is not installed")
        sys.exit(77)
    HOST, AURAVINDLE, TOOL = sys.argv[1:4]
    unittest.main(argv=[sys.argv[0], *sys.argv[4:]], verbosity=2)
