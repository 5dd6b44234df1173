#!/usr/bin/env python3
"""Media players over MPRIS, through the real commands, on a private session bus.

  dbus-run-session -- media_system_test.py path/to/vindle-testhost path/to/vindle-fake-mpris-player

Fake players own their MPRIS names on the bus, log the transport methods they are called with and
can refuse one; a stopped player is silent and must be left out.
"""

import os
import signal
import subprocess
import sys
import tempfile
import time
import unittest

from bridge_client import Bridge

HOST = None
PLAYER = None


class Players:
    """Fake media players, each with its own log."""

    def __init__(self, folder):
        self.folder = folder
        self.processes = {}

    def start(self, name, *options):
        log = os.path.join(self.folder, f"{name}.log")
        process = subprocess.Popen([PLAYER, "--name", name, "--log", log, *options], stdout=subprocess.PIPE, text=True)
        assert process.stdout.readline().strip() == "ready", f"player {name} did not start"
        self.processes[name] = process
        return process

    def log(self, name):
        path = os.path.join(self.folder, f"{name}.log")
        if not os.path.exists(path):
            return []
        with open(path) as log:
            return log.read().split()

    def stop_all(self):
        for process in self.processes.values():
            process.send_signal(signal.SIGCONT)
            process.terminate()
            process.wait(timeout=10)
            process.stdout.close()
        self.processes = {}


class MediaCommands(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.TemporaryDirectory()
        self.players = Players(self.folder.name)
        self.bridge = Bridge(HOST)

    def tearDown(self):
        self.bridge.stop()
        self.players.stop_all()
        self.folder.cleanup()

    def test_nothing_playing(self):
        self.assertEqual(self.bridge.call("media"), (True, []))
        self.assertEqual(self.bridge.call("media_cmd", {"cmd": "next"}), (False, "nothing is playing"))

    def test_listed_in_bus_order_current_first(self):
        self.players.start("vlc", "--title", "Intro", "--artist", "A", "--artist", "B")
        self.players.start("spotify", "--desktop-entry", "spotify", "--title", "Song", "--artist", "Singer",
                           "--playing")
        ok, media = self.bridge.call("media")
        self.assertTrue(ok, media)
        # The playing player is the current one and comes first; the rest in bus-name order.
        self.assertEqual(media, [
            {"id": "org.mpris.MediaPlayer2.spotify!spotify", "app": "Spotify", "title": "Song", "artist": "Singer",
             "playing": True},
            {"id": "org.mpris.MediaPlayer2.vlc!vlc", "app": "Vlc", "title": "Intro", "artist": "A, B",
             "playing": False},
        ])

    def test_commands_reach_the_player(self):
        self.players.start("vlc", "--playing")
        self.players.start("rhythmbox", "--desktop-entry", "org.gnome.Rhythmbox3", "--refuse", "next")
        self.assertEqual(self.bridge.call("media_cmd", {"id": None, "cmd": "next"}), (True, None))
        self.assertEqual(self.bridge.call("media_cmd", {"id": "org.mpris.MediaPlayer2.vlc!vlc", "cmd": "prev"}),
                         (True, None))
        self.assertEqual(self.bridge.call("media_cmd", {"cmd": "play_pause"}), (True, None))
        self.assertEqual(self.players.log("vlc"), ["Next", "Previous", "PlayPause"])

        rhythmbox = "org.mpris.MediaPlayer2.rhythmbox!org.gnome.Rhythmbox3"
        self.assertEqual(self.bridge.call("media_cmd", {"id": rhythmbox, "cmd": "next"}),
                         (False, "Rhythmbox3 refused the command"))
        self.assertEqual(self.bridge.call("media_cmd", {"id": rhythmbox, "cmd": "stop"}),
                         (False, "unknown media command stop"))
        self.assertEqual(self.players.log("rhythmbox"), [])
        self.assertEqual(self.bridge.call("media_cmd", {"id": "org.mpris.MediaPlayer2.mpv!mpv", "cmd": "next"}),
                         (False, "Mpv is not playing anymore"))

    def test_a_silent_player_is_left_out(self):
        self.players.start("vlc")
        silent = self.players.start("frozen", "--playing")
        silent.send_signal(signal.SIGSTOP)
        started = time.monotonic()
        ok, media = self.bridge.call("media")
        self.assertTrue(ok, media)
        self.assertEqual([session["id"] for session in media], ["org.mpris.MediaPlayer2.vlc!vlc"])
        self.assertLess(time.monotonic() - started, 10)  # one second per unanswered call, not the bus default of 25

    def test_without_a_session_bus(self):
        env = dict(os.environ)
        env["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=" + os.path.join(self.folder.name, "no-bus")
        bridge = Bridge(HOST, env)
        try:
            ok, answer = bridge.call("media")
            self.assertFalse(ok)
            self.assertEqual(answer, "Could not connect: No such file or directory")  # the bus's own message
        finally:
            bridge.stop()


if __name__ == "__main__":
    HOST, PLAYER = sys.argv[1], sys.argv[2]
    unittest.main(argv=sys.argv[:1], verbosity=2)
