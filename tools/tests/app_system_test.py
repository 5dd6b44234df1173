#!/usr/bin/env python3
"""The application's commands from outside, on the private test sound server.

  app_system_test.py path/to/vindle-testhost

The headless application behind the test bridge answers app_version, starts an engine from a
preset that names the server's null sinks, shows the tone played into In 1 on the meters of In 1
and of the bus it is routed to, reports its status, and stops. Exits 77 (skipped) without
PULSE_SERVER.
"""

import os
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import engine_system_test as sound  # noqa: E402  (the sink table, the tone player, the sink keepers)
from bridge_client import Bridge  # noqa: E402

HOST = None


def setUpModule():
    sound.setUpModule()


def tearDownModule():
    sound.tearDownModule()


class CommandsOnTheSoundServer(unittest.TestCase):
    def test_start_meters_status_stop(self):
        bridge = Bridge(HOST)
        try:
            self.assertEqual(bridge.answer(self, "app_version"), "0.1.1")
            devices = bridge.answer(self, "devices")
            self.assertIn("Monitor of Studio Speakers", devices["inputs"])
            self.assertIn("Headphones (USB Headset)", devices["outputs"])

            preset = sound.preset({0: "Monitor of Studio Speakers"}, {0: "Headphones (USB Headset)"}, [(0, 0)])
            self.assertEqual(bridge.answer(self, "start", {"preset": preset}), [])
            status = bridge.answer(self, "status")
            self.assertTrue(status["running"])
            self.assertEqual(status["rate"], 48000)  # the first output device's rate

            sink, rate = sound.SINKS["Studio Speakers"]
            tone, player = sound.play_tone(sink, rate)
            try:
                bridge.answer(self, "meters")  # forget what came before the tone
                strip, bus = 0.0, 0.0
                # The limit only bounds a failing run: a busy machine can take seconds to start.
                deadline = time.monotonic() + 60
                while time.monotonic() < deadline and (strip < 0.3 or bus < 0.3):
                    time.sleep(0.2)
                    meters = bridge.answer(self, "meters")
                    self.assertEqual(len(meters["strips"]), 8)
                    self.assertEqual(len(meters["buses"]), 8)
                    strip, bus = max(strip, meters["strips"][0]), max(bus, meters["buses"][0])
                    self.assertEqual(meters["strips"][1], 0.0)
                    self.assertEqual(meters["buses"][1], 0.0)  # A2 is not routed
                # The tone is played at 0.5: In 1 and A1 show it, not above full scale.
                self.assertGreater(strip, 0.3)
                self.assertLess(strip, 0.75)
                self.assertGreater(bus, 0.3)
                self.assertLess(bus, 0.75)
            finally:
                sound.stop_tone(player, tone)

            # A live graph change: muting In 1 silences A1 from the next blocks on.
            preset["graph"]["strips"][0]["mute"] = True
            graph = bridge.answer(self, "normalize", {"preset": preset})["graph"]
            self.assertIsNone(bridge.answer(self, "set_graph", {"graph": graph}))

            self.assertIsNone(bridge.answer(self, "stop"))
            self.assertFalse(bridge.answer(self, "status")["running"])
            # A failed start leaves no engine.
            ok, sentence = bridge.call("start", {"preset": {"sample_rate": 1000}})
            self.assertFalse(ok)
            self.assertIn("sample rate 1000 Hz is out of range", sentence)
            self.assertFalse(bridge.answer(self, "status")["running"])
        finally:
            self.assertEqual(bridge.stop(), 0)


if __name__ == "__main__":
    if not os.environ.get("PULSE_SERVER"):
        print("no PULSE_SERVER: the private test sound server is not running", file=sys.stderr)
        sys.exit(77)
    HOST = sys.argv.pop(1)
    unittest.main()
