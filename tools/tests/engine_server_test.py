#!/usr/bin/env python3
"""The engine on a private sound server of its own, through the real commands.

  engine_server_test.py path/to/vindle-testhost pulseaudio|pipewire [test names]

The server restarted under a running engine (and under one playing into a cable while a real
recorder listens): the status says so while it is away, and audio, meters and VBAN out come back
by themselves, whichever part of a PipeWire stack stops first. A device unplugged under it (a
null sink unloaded) leaves its bus or strip silent and said while the others play on, and its
sound is back within 5 s of plugging it in again; a device missing when the engine starts again
after the server came back is said as a start's warnings are, and opened when it comes. Each
stream is its own strip or bus to the server: lowering or muting one with pactl, as a mixer applet
does, leaves the others and the next start alone, also through PipeWire's pulse server, whose
session manager keeps one volume for all of them. Two devices with one description get two names,
kept while they stay, that every command agrees on. Real programs play and record (paplay,
pw-play, parec). Exits 77 (skipped) without the server's programs.
"""

import array
import json
import math
import os
import re
import select
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import system_audio_test  # noqa: E402  (the private servers)
from bridge_client import Bridge  # noqa: E402
from engine_system_test import preset, sox_stat, wait_for  # noqa: E402

HOST = None
KIND = None  # "pulseaudio" or "pipewire"
SERVER = None  # the server class of the kind under test
TONE = "Monitor of Studio Speakers"
CABLE = "Speakers (Loop Cable 1)"
HEADSET = "Headphones (USB Headset)"


def tone_file(folder):
    """A ten-minute tone in the folder, made once: a player may be reading it."""
    path = os.path.join(folder, "tone.wav")
    if os.path.exists(path):
        return path
    subprocess.run(["sox", "-q", "-n", "-r", "48000", "-c", "2", path, "synth", "600", "sine", "440", "vol", "0.5"],
                   check=True)
    return path


# What a stock PulseAudio start-up script loads to remember streams and devices (WirePlumber
# keeps the same by default), so that a fault of remembered volumes shows.
RESTORE_MODULES = "load-module module-device-restore\nload-module module-stream-restore\nload-module module-card-restore"


def tone_arrives(env, source, seconds):
    """When (time.monotonic()) the first 10 ms of sound louder than a whisper arrived from a source,
    recording it with parec for up to the given time; None when none did."""
    rate = 48000
    piece = rate // 100 * 2 * 4
    recorder = subprocess.Popen(["parec", "-d", source, "--format=float32le", f"--rate={rate}", "--channels=2",
                                 "--latency-msec=10"], env=env, stdout=subprocess.PIPE)
    try:
        deadline = time.monotonic() + seconds
        data = b""
        while time.monotonic() < deadline:
            ready, _, _ = select.select([recorder.stdout], [], [], deadline - time.monotonic())
            if not ready:
                break
            chunk = os.read(recorder.stdout.fileno(), piece)
            if not chunk:
                break
            data += chunk
            while len(data) >= piece:
                samples = array.array("f", data[:piece])
                data = data[piece:]
                if math.sqrt(sum(x * x for x in samples) / len(samples)) > 0.1:
                    return time.monotonic()
        return None
    finally:
        recorder.kill()
        recorder.wait()
        recorder.stdout.close()


def null_sink(name, description):
    """The arguments of pactl that load a null sink, as a device plugged in."""
    return ["load-module", "module-null-sink", f"sink_name={name}",
            f"sink_properties=\"device.description='{description}'\""]


class OnOwnServer(unittest.TestCase):
    HOST_ENV = {}  # what the program is started with besides the server's environment

    def setUp(self):
        self.server = SERVER(VINDLE_PULSE_EXTRA_PA=RESTORE_MODULES)
        self.addCleanup(self.server.stop)
        self.folder = tempfile.mkdtemp(prefix="vindle-es-")
        self.addCleanup(shutil.rmtree, self.folder, ignore_errors=True)
        self.bridge = Bridge(HOST, dict(self.server.env, **self.HOST_ENV))
        self.addCleanup(self.bridge.stop)
        self.players = []
        self.addCleanup(self.end_players)

    def end_players(self):
        for player in self.players:
            player.terminate()
            player.wait(timeout=10)

    def play(self, sink, pulse_client=False):
        """A real player of the server's kind (or paplay) playing a tone into the sink, until the test ends."""
        path = tone_file(self.folder)
        on_pipewire = SERVER is system_audio_test.PipeWireServer and not pulse_client
        command = ["pw-play", "--target", sink, path] if on_pipewire else ["paplay", "-d", sink, path]
        player = subprocess.Popen(command, env=self.server.env, stderr=subprocess.DEVNULL)
        self.players.append(player)
        return player

    def status(self):
        return self.bridge.answer(self, "status")

    def our_streams(self, kind="sink-inputs"):
        """{media name: {index, sink/source, volume percents, muted}} of the program's streams."""
        names = {}
        for line in self.server.pactl("list", "short", "sinks" if kind == "sink-inputs" else "sources").splitlines():
            index, name = line.split("\t")[:2]
            names[index] = name
        streams = {}
        for block in re.split(r"^(?:Sink Input|Source Output) #", self.server.pactl("list", kind), flags=re.M)[1:]:
            # By name: PipeWire's own streams carry no process id (their client does).
            media = re.search(r'media\.name = "(Auravindle [^"]*)"', block)
            if not media:
                continue
            device = re.search(r"^\s*(?:Sink|Source): (\d+)", block, re.M).group(1)
            streams[media.group(1)] = {
                "index": block.split("\n", 1)[0].strip(),
                "device": names.get(device),
                "volumes": [int(v) for v in re.findall(r"/\s+(\d+)%", re.search(r"^\s*Volume: (.*)$", block,
                                                                                  re.M).group(1))],
                "muted": re.search(r"^\s*Mute: (\w+)", block, re.M).group(1) == "yes",
            }
        return streams

    def meters_show(self, strip, bus, level=0.1):
        def heard():
            meters = self.bridge.answer(self, "meters")
            return meters["strips"][strip] > level and meters["buses"][bus] > level
        return wait_for(heard, 30)

    def restart_server(self):
        """Ends every process of the server as its service manager's restart does, and starts it again."""
        for folder in (self.server.env["VINDLE_PULSE_DIR"], self.server.env["VINDLE_PIPEWIRE_DIR"]):
            for name in os.listdir(folder) if os.path.isdir(folder) else []:
                if name.endswith("pid") and name != "session.pid":
                    with open(os.path.join(folder, name)) as pid_file:
                        try:
                            os.kill(int(pid_file.read()), signal.SIGTERM)
                        except ProcessLookupError:
                            pass
        gone = lambda: subprocess.run(["pactl", "info"], env=self.server.env, capture_output=True).returncode != 0
        self.assertTrue(wait_for(gone, 30), "the sound server still answers")
        # While it is away the status says what happened, and audio stays on as the user left it.
        self.assertTrue(wait_for(lambda: self.status()["error"] is not None, 30), self.status())
        away = self.status()
        self.assertTrue(away["running"])
        self.assertIn("the sound server went away", away["error"])
        self.server.start()

    def meters_without(self, moving, silent):
        """Five meter polls in which the strips and buses moving ([("strips", i), ...]) read sound,
        and in each the silent ones read nothing at all."""
        polls = []

        def five():
            meters = self.bridge.answer(self, "meters")
            if all(meters[kind][i] > 0.1 for kind, i in moving):
                polls.append(meters)
            return len(polls) >= 5
        self.assertTrue(wait_for(five, 30), "the meters of the devices still there stayed still")
        for meters in polls:
            self.assertEqual([meters[kind][i] for kind, i in silent], [0.0] * len(silent), meters)

    def status_says(self, sentence):
        self.assertTrue(wait_for(lambda: sentence in self.status()["warnings"], 30), self.status())
        status = self.status()
        self.assertTrue(status["running"])
        self.assertIsNone(status["error"])

    def module_of(self, sink):
        return next(line.split("\t")[0] for line in self.server.pactl("list", "short", "modules").splitlines()
                    if f"sink_name={sink}" in line)

    def unplug(self, sink):
        self.server.pactl("unload-module", self.module_of(sink))

    def sound_back_within(self, source, seconds=5):
        """Plugged in again just before: the sound from the source arrives within the time."""
        plugged_at = time.monotonic()
        arrived = tone_arrives(self.server.env, source, 30)
        self.assertIsNotNone(arrived, f"no sound from {source}: {self.status()}")
        self.assertLess(arrived - plugged_at, seconds, f"the sound from {source} came back late")


class ServerRestart(OnOwnServer):
    def test_running_engine_starts_again_with_its_session(self):
        receiver = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.addCleanup(receiver.close)
        receiver.bind(("127.0.0.1", 0))
        receiver.settimeout(0.5)
        session = preset({0: TONE}, {0: HEADSET}, [(0, 0)])
        session["vban_out"] = [{"bus": 0, "to": f"127.0.0.1:{receiver.getsockname()[1]}", "name": "Out"}]
        self.assertEqual(self.bridge.answer(self, "start", {"preset": session}), [])
        self.play("studio_speakers")
        self.assertTrue(self.meters_show(0, 0))
        self.assertEqual(self.status()["error"], None)

        self.restart_server()
        self.play("studio_speakers")  # the player ended with its server
        self.assertTrue(wait_for(lambda: self.status()["error"] is None, 60), self.status())
        self.assertTrue(self.status()["running"])
        self.assertTrue(self.meters_show(0, 0), "the meters stay still after the server came back")
        # The same session again: its streams, on its devices, and the bus sent over VBAN.
        self.assertEqual({name: stream["device"] for name, stream in self.our_streams().items()},
                         {"Auravindle A1": "usb_headset"})
        self.assertEqual({name: stream["device"] for name, stream in self.our_streams("source-outputs").items()},
                         {"Auravindle In 1 (Monitor of Studio Speakers)": "studio_speakers.monitor"})
        # A fresh socket on the same port holds only what was sent since.
        port = receiver.getsockname()[1]
        receiver.close()
        receiver = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.addCleanup(receiver.close)
        receiver.bind(("127.0.0.1", port))
        receiver.settimeout(10)
        self.assertTrue(receiver.recv(2048).startswith(b"VBAN"), "VBAN out did not come back")

    def test_engine_playing_into_a_cable_starts_again(self):
        session = preset({0: TONE}, {5: CABLE}, [(0, 5)])
        self.assertEqual(self.bridge.answer(self, "start", {"preset": session}), [])
        self.play("studio_speakers")
        self.assertTrue(self.meters_show(0, 5))

        self.restart_server()
        self.play("studio_speakers")
        self.assertTrue(wait_for(lambda: self.status()["error"] is None, 60), self.status())
        # A real recorder on the cable's other end hears the tone again.
        recording = os.path.join(self.folder, "cable.raw")
        self.record("loop_cable_1.monitor", recording)
        rms, _ = sox_stat(recording, 44100, 1, 0.5, 1.0)
        self.assertGreater(rms, 0.1)

    def record(self, source, path, seconds=2):
        """parecord on the source for about the given time (it ends when killed)."""
        recorder = subprocess.Popen(["parecord", "--raw", "-d", source, "--format=float32le", "--rate=44100",
                                     "--channels=2", path], env=self.server.env)
        wanted = int(seconds * 44100) * 8
        wait_for(lambda: os.path.exists(path) and os.path.getsize(path) >= wanted, 30)
        recorder.terminate()
        recorder.wait(timeout=10)


class StackRestart(OnOwnServer):
    """The sound server's parts stopped one after another, in the orders a desktop's service manager
    and a user may stop them, then started again."""

    # A part that has already ended with another is passed over.
    ORDERS = {"pulseaudio": [("pulseaudio",)],
              "pipewire": [("wireplumber", "pipewire-pulse", "pipewire"),  # the session manager's
                           ("pipewire", "pipewire-pulse", "wireplumber"),
                           ("pipewire-pulse", "wireplumber", "pipewire"),
                           ("wireplumber", "pipewire", "pipewire-pulse")]}

    def stop_in_order(self, order):
        folder = self.server.env["VINDLE_PIPEWIRE_DIR" if SERVER is system_audio_test.PipeWireServer
                                 else "VINDLE_PULSE_DIR"]
        for part in order:
            with open(os.path.join(folder, "pid" if part == "pulseaudio" else f"{part}.pid")) as pid_file:
                pid = int(pid_file.read())
            try:
                os.kill(pid, signal.SIGTERM)
            except ProcessLookupError:
                continue

            def ended():
                try:
                    os.kill(pid, 0)
                    return False
                except ProcessLookupError:
                    return True
            self.assertTrue(wait_for(ended, 30), f"{part} did not end")

    def test_every_order_recovers_by_itself_and_says_so_meanwhile(self):
        session = preset({0: TONE}, {0: HEADSET}, [(0, 0)])
        self.assertEqual(self.bridge.answer(self, "start", {"preset": session}), [])
        for order in self.ORDERS[KIND]:
            with self.subTest(order=" then ".join(order)):
                self.play("studio_speakers")
                self.assertIsNotNone(tone_arrives(self.server.env, "usb_headset.monitor", 30), self.status())
                self.stop_in_order(order)
                # While it is away the status says so, audio staying on as the user left it.
                self.assertTrue(wait_for(lambda: self.status()["error"] is not None, 30), self.status())
                away = self.status()
                self.assertTrue(away["running"])
                self.assertIn("the sound server went away", away["error"])
                self.server.start()
                self.assertTrue(wait_for(lambda: self.status()["error"] is None and not self.status()["warnings"], 60),
                                self.status())
                # The speakers' monitor hears the tone again.
                self.play("studio_speakers")
                self.assertIsNotNone(tone_arrives(self.server.env, "usb_headset.monitor", 30), self.status())
                self.end_players()
                self.players = []


class Unplugged(OnOwnServer):
    def test_a_bus_device_unplugged_and_plugged_in_again(self):
        # In 1 plays on the headset (A1) and on the cable (A2); the headset goes and comes back.
        session = preset({0: TONE}, {0: HEADSET, 1: CABLE}, [(0, 0), (0, 1)])
        self.assertEqual(self.bridge.answer(self, "start", {"preset": session}), [])
        self.play("studio_speakers")
        self.assertTrue(self.meters_show(0, 0))

        self.unplug("usb_headset")
        self.status_says(f"{HEADSET} went away (stream failed: device removed or disabled (Entity killed)): "
                         "A1 is silent until it is back.")
        self.meters_without(moving=[("strips", 0), ("buses", 1)], silent=[("buses", 0)])
        # The cable plays on.
        self.assertIsNotNone(tone_arrives(self.server.env, "loop_cable_1.monitor", 10))

        self.server.pactl(*null_sink("usb_headset", HEADSET))
        self.sound_back_within("usb_headset.monitor")
        self.assertTrue(wait_for(lambda: not self.status()["warnings"], 10), self.status())
        self.assertTrue(self.meters_show(0, 0))

    def test_a_strip_device_unplugged_and_plugged_in_again(self):
        # In 1 (the tone on the speakers) plays on the headset, In 2 (a tone on a sink that goes and
        # comes back) on the cable.
        self.server.pactl(*null_sink("vanishing", "Vanishing"))
        session = preset({0: TONE, 1: "Monitor of Vanishing"}, {0: HEADSET, 1: CABLE}, [(0, 0), (1, 1)])
        self.assertEqual(self.bridge.answer(self, "start", {"preset": session}), [])
        self.play("studio_speakers")
        player = self.play("vanishing")
        self.assertTrue(self.meters_show(1, 1))

        # Its player ends first: the server would move it onto the speakers.
        player.terminate()
        player.wait(timeout=10)
        self.players.remove(player)
        self.unplug("vanishing")
        self.status_says("Monitor of Vanishing went away (stream failed: device removed or disabled (Entity killed)): "
                         "In 2 is silent until it is back.")
        self.meters_without(moving=[("strips", 0), ("buses", 0)], silent=[("strips", 1)])
        self.assertIsNotNone(tone_arrives(self.server.env, "usb_headset.monitor", 10))

        self.server.pactl(*null_sink("vanishing", "Vanishing"))
        self.play("vanishing")
        self.sound_back_within("loop_cable_1.monitor")
        self.assertTrue(wait_for(lambda: not self.status()["warnings"], 10), self.status())


class SkippedAfterARestart(OnOwnServer):
    def test_a_device_missing_when_the_engine_starts_again_is_said_and_opened_when_it_comes(self):
        self.server.pactl(*null_sink("usb_dac", "USB DAC"))
        session = preset({0: TONE}, {0: "USB DAC", 1: HEADSET}, [(0, 0), (0, 1)])
        self.assertEqual(self.bridge.answer(self, "start", {"preset": session}), [])
        self.play("studio_speakers")
        self.assertTrue(self.meters_show(0, 0))

        # The server comes back without the DAC: the engine waits a while for it, then plays without.
        self.restart_server()
        self.play("studio_speakers")
        self.status_says("USB DAC was skipped: no such device: USB DAC.")
        self.meters_without(moving=[("strips", 0), ("buses", 1)], silent=[("buses", 0)])

        self.server.pactl(*null_sink("usb_dac", "USB DAC"))
        self.sound_back_within("usb_dac.monitor")
        self.assertTrue(wait_for(lambda: not self.status()["warnings"], 10), self.status())


class StreamIdentity(OnOwnServer):
    def test_one_stream_lowered_or_muted_leaves_the_others_and_the_next_start(self):
        session = preset({0: TONE, 1: "Monitor of Headphones (USB Headset)"}, {0: HEADSET, 1: "Studio Speakers"},
                         [(0, 0), (0, 1)])
        for _ in range(2):
            self.assertEqual(self.bridge.answer(self, "start", {"preset": session}), [])
            self.assertTrue(wait_for(lambda: len(self.our_streams()) == 2 and len(self.our_streams("source-outputs"))
                                     == 2))
            outputs, inputs = self.our_streams(), self.our_streams("source-outputs")
            self.assertEqual(set(outputs), {"Auravindle A1", "Auravindle A2"})
            self.assertEqual(set(inputs), {"Auravindle In 1 (Monitor of Studio Speakers)",
                                           "Auravindle In 2 (Monitor of Headphones (USB Headset))"})
            # Every start is at full scale and unmuted, whatever was done to the streams before.
            for stream in [*outputs.values(), *inputs.values()]:
                self.assertEqual((stream["volumes"], stream["muted"]), ([100, 100], False), stream)
            # What a mixer applet does to one bus and one strip.
            self.server.pactl("set-sink-input-volume", outputs["Auravindle A1"]["index"], "30%")
            self.server.pactl("set-sink-input-mute", outputs["Auravindle A1"]["index"], "1")
            self.server.pactl("set-source-output-mute", inputs["Auravindle In 1 (Monitor of Studio Speakers)"]["index"],
                              "1")
            self.assertTrue(wait_for(lambda: self.our_streams()["Auravindle A1"]["muted"]))
            self.assertEqual((self.our_streams()["Auravindle A2"]["volumes"], self.our_streams()["Auravindle A2"]["muted"]),
                             ([100, 100], False))
            self.assertFalse(self.our_streams("source-outputs")["Auravindle In 2 (Monitor of Headphones (USB Headset))"]
                             ["muted"])
            self.assertEqual(self.bridge.answer(self, "stop"), None)
            self.assertTrue(wait_for(lambda: not self.our_streams()))


    def test_each_stream_says_what_it_is(self):
        """What the system's tools show of each stream: a node name and description of its strip or
        bus, the program's icon, and the role of production work, which no policy ducks or moves."""
        session = preset({0: TONE}, {0: HEADSET, 1: "Studio Speakers"}, [(0, 0)])
        self.assertEqual(self.bridge.answer(self, "start", {"preset": session}), [])
        self.assertTrue(wait_for(lambda: len(self.our_streams()) == 2 and self.our_streams("source-outputs")))
        seen = {}
        for kind in ("sink-inputs", "source-outputs"):
            for block in re.split(r"^(?:Sink Input|Source Output) #", self.server.pactl("list", kind), flags=re.M)[1:]:
                props = dict(re.findall(r'^\s*([a-z._]+) = "([^"]*)"', block, re.M))
                if props.get("media.name", "").startswith("Auravindle "):
                    seen[props["media.name"]] = (props.get("node.name"), props.get("application.icon_name"),
                                                 props.get("media.role", "").lower())
        icon, role = "app.auravindle.Auravindle", "production"
        self.assertEqual(seen, {"Auravindle A1": ("auravindle_a1", icon, role),
                                "Auravindle A2": ("auravindle_a2", icon, role),
                                "Auravindle In 1 (Monitor of Studio Speakers)": ("auravindle_in_1", icon, role)})
        if SERVER is system_audio_test.PipeWireServer:
            nodes = {node["info"]["props"].get("node.name"): node["info"]["props"].get("node.description")
                     for node in json.loads(subprocess.run(["pw-dump"], env=self.server.env, capture_output=True,
                                                           text=True, check=True).stdout)
                     if node["type"].endswith("Node")}
            self.assertEqual({name: nodes.get(name) for name in ("auravindle_a1", "auravindle_a2", "auravindle_in_1")},
                             {"auravindle_a1": "Auravindle A1", "auravindle_a2": "Auravindle A2",
                              "auravindle_in_1": "Auravindle In 1 (Monitor of Studio Speakers)"})
        self.assertIsNone(self.bridge.answer(self, "stop"))


class StreamIdentityThroughThePulseServer(StreamIdentity):
    """The same with the engine's streams made through PipeWire's pulse server (as when
    PULSE_SERVER names it), whose session manager keeps one volume for all of them."""

    HOST_ENV = {"AURAVINDLE_AUDIO_HOST": "pulse"}

    def setUp(self):
        if SERVER is not system_audio_test.PipeWireServer:
            self.skipTest("on PulseAudio the engine always plays through the pulse server")
        super().setUp()


class TwinDevices(OnOwnServer):
    def test_two_devices_described_alike_have_names_of_their_own(self):
        for sink in ("twin_a", "twin_b"):
            self.server.pactl("load-module", "module-null-sink", f"sink_name={sink}",
                              "sink_properties=\"device.description='USB Audio'\"")
        self.assertTrue(wait_for(lambda: "USB Audio (2)" in self.bridge.answer(self, "devices")["outputs"]))
        devices = self.bridge.answer(self, "devices")
        self.assertEqual([name for name in devices["outputs"] if "USB Audio" in name], ["USB Audio", "USB Audio (2)"])
        self.assertEqual([name for name in devices["inputs"] if "USB Audio" in name],
                         ["Monitor of USB Audio", "Monitor of USB Audio (2)"])

        # A session naming both plays each bus on its own device.
        session = preset({0: "Monitor of USB Audio (2)"}, {0: "USB Audio", 1: "USB Audio (2)"}, [(0, 0)])
        self.assertEqual(self.bridge.answer(self, "start", {"preset": session}), [])
        # A stream the session manager has not linked yet is on no device.
        placed = {"Auravindle A1": "twin_a", "Auravindle A2": "twin_b",
                  "Auravindle In 1 (Monitor of USB Audio (2))": "twin_b.monitor"}
        where = lambda: {name: stream["device"] for kind in ("sink-inputs", "source-outputs")
                         for name, stream in self.our_streams(kind).items()}
        wait_for(lambda: where() == placed)
        self.assertEqual(where(), placed)

        # An app's device by the same name, and the listing says it back.
        player = self.play("studio_speakers", pulse_client=True)
        self.assertTrue(wait_for(lambda: any(app["pid"] == player.pid for app in self.bridge.answer(self, "apps"))))
        self.assertEqual(self.bridge.call("set_app_device", {"pid": player.pid, "device": "USB Audio (2)"}),
                         (True, None))
        # An app not in the listing (yet) has not got there yet.
        self.assertTrue(wait_for(lambda: next((app["device"] for app in self.bridge.answer(self, "apps")
                                               if app["pid"] == player.pid), None) == "USB Audio (2)"))
        self.assertEqual(self.bridge.answer(self, "stop"), None)

        # The first goes: the second keeps its name.
        module = next(line.split("\t")[0] for line in self.server.pactl("list", "short", "modules").splitlines()
                      if "sink_name=twin_a" in line)
        self.server.pactl("unload-module", module)
        self.assertTrue(wait_for(lambda: "USB Audio" not in self.bridge.answer(self, "devices")["outputs"]))
        self.assertIn("USB Audio (2)", self.bridge.answer(self, "devices")["outputs"])


KINDS = {"pulseaudio": (system_audio_test.SoundServer, ("pulseaudio", "paplay", "parecord")),
         "pipewire": (system_audio_test.PipeWireServer, ("pipewire", "pipewire-pulse", "wireplumber", "pw-play",
                                                         "parecord"))}

if __name__ == "__main__":
    if len(sys.argv) < 3 or sys.argv[2] not in KINDS:
        print("usage: engine_server_test.py path/to/vindle-testhost pulseaudio|pipewire [test names]")
        sys.exit(2)
    HOST = sys.argv.pop(1)
    KIND = sys.argv.pop(1)
    SERVER, programs = KINDS[KIND]
    missing = [program for program in programs if not shutil.which(program)]
    if missing:
        print(f"{', '.join(missing)} not installed: skipped")
        sys.exit(77)
    sys.exit(0 if unittest.main(verbosity=2, exit=False).result.wasSuccessful() else 1)
