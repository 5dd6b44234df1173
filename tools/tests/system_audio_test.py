#!/usr/bin/env python3
"""Per-app audio, default devices and the sign-in entry through the real commands and tool modes,
each test on a private sound server of its own.

  system_audio_test.py path/to/vindle-testhost path/to/auravindle [test names]

Clients play on the server (pacat, or stream_player.py for a process with several streams); what
the commands change is read back with pactl. Exits 77 (skipped) without pulseaudio.
"""

import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

from bridge_client import Bridge

HERE = os.path.dirname(os.path.abspath(__file__))
SERVER_SCRIPT = os.path.join(HERE, "..", "..", "scripts", "pulse-test-server.sh")
PIPEWIRE_SCRIPT = os.path.join(HERE, "..", "..", "scripts", "pipewire-test-server.sh")
HOST = None
AURAVINDLE = None
HEADSET = "Headphones (USB Headset)"


def wait_for(condition, what, seconds=30, every=0.05):
    """The first true value of condition(), asked every `every` seconds."""
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        value = condition()
        if value:
            return value
        time.sleep(every)
    raise AssertionError(f"timed out waiting for {what}")


class SoundServer:
    """A private PulseAudio server (scripts/pulse-test-server.sh) in a folder of its own, and the
    environment in which programs use it, with their own configuration folder."""

    SCRIPT = SERVER_SCRIPT

    def __init__(self, folder=None, **env):
        """In `folder` if given (its owner removes it), else in a temporary one that stop() removes."""
        self.owns_folder = folder is None
        self.folder = tempfile.mkdtemp(prefix="vindle-sa-") if folder is None else folder
        # Native PipeWire clients find no server but this one's (none on PulseAudio); names from
        # desktop entries in one language.
        self.env = dict(os.environ, VINDLE_PULSE_DIR=os.path.join(self.folder, "pulse"),
                        VINDLE_PIPEWIRE_DIR=os.path.join(self.folder, "pipewire"),
                        PIPEWIRE_RUNTIME_DIR=os.path.join(self.folder, "no-pipewire"),
                        XDG_CONFIG_HOME=os.path.join(self.folder, "config"), HOME=self.folder, LC_ALL="C.UTF-8")
        self.env.pop("LANGUAGE", None)
        self.env.update(env)
        self.start()
        self.clients = []

    def start(self):
        """Starts the server (again, at the same address after it ended) and takes its environment."""
        exports = subprocess.run([self.SCRIPT, "start"], env=self.env, check=True, capture_output=True,
                                 text=True).stdout
        for name, value in re.findall(r"export (\w+)='([^']*)'", exports):
            self.env[name] = value

    def pactl(self, *args):
        return subprocess.run(["pactl", *args], env=self.env, check=True, capture_output=True, text=True).stdout

    def sink_names(self):
        names = {}
        for line in self.pactl("list", "short", "sinks").splitlines():
            index, name = line.split("\t")[:2]
            names[index] = name
        return names

    def client_pids(self):
        """{client index: process id} of the clients that name their process."""
        pids = {}
        for block in self.pactl("list", "clients").split("Client #")[1:]:
            pid = re.search(r'application\.process\.id = "(\d+)"', block)
            if pid:
                pids[block.split("\n", 1)[0].strip()] = int(pid.group(1))
        return pids

    def sink_inputs(self):
        """[{pid, sink, mute, volumes}] from pactl's text listing (its JSON garbles some names); the
        process is the client's where the stream names none (PipeWire's own clients)."""
        sinks = self.sink_names()
        clients = self.client_pids()
        inputs = []
        for block in self.pactl("list", "sink-inputs").split("Sink Input #")[1:]:
            pid = re.search(r'application\.process\.id = "(\d+)"', block)
            client = re.search(r"^\s*Client: (\d+)", block, re.M)
            inputs.append({
                "pid": int(pid.group(1)) if pid else clients.get(client.group(1)) if client else None,
                "sink": sinks.get(re.search(r"^\s*Sink: (\d+)", block, re.M).group(1)),
                "mute": re.search(r"^\s*Mute: (\w+)", block, re.M).group(1),
                "volumes": [int(v) for v in re.findall(r"/\s+(\d+)%", re.search(r"^\s*Volume: (.*)$", block,
                                                                                  re.M).group(1))],
            })
        return inputs

    def inputs_of(self, pid):
        return [entry for entry in self.sink_inputs() if entry["pid"] == pid]

    def pacat(self):
        client = subprocess.Popen(["pacat", "--playback", "/dev/zero"], env=self.env)
        self.clients.append(client)
        wait_for(lambda: self.inputs_of(client.pid), "the pacat stream")
        return client.pid

    def pacat_of(self, program):
        """A client whose streams the server knows by this program name; its pid."""
        client = subprocess.Popen(["pacat", "--playback", f"--property=application.name={program}", "/dev/zero"],
                                  env=self.env)
        self.clients.append(client)
        wait_for(lambda: self.inputs_of(client.pid), f"the stream of {program}")
        return client.pid

    def end_client(self, pid):
        client = next(client for client in self.clients if client.pid == pid)
        client.terminate()
        client.wait(timeout=10)
        self.clients.remove(client)

    def tone_file(self):
        """A quiet two-minute WAV file in the server's folder (made once)."""
        path = os.path.join(self.folder, "tone.wav")
        if not os.path.exists(path):
            subprocess.run(["sox", "-q", "-n", "-r", "8000", "-c", "1", "-b", "16", path, "synth", "120", "sine",
                            "440", "vol", "0.1"], check=True)
        return path

    def playlist_file(self):
        """A playlist of a one-second mono tone and then a one-minute stereo one of peak 0.3, in
        another rate: a player opens a new stream for the second (made once)."""
        path = os.path.join(self.folder, "playlist.m3u")
        if not os.path.exists(path):
            tones = [os.path.join(self.folder, name) for name in ("short.wav", "long.wav")]
            subprocess.run(["sox", "-q", "-n", "-r", "8000", "-c", "1", "-b", "16", tones[0], "synth", "1", "sine",
                            "440", "vol", "0.1"], check=True)
            subprocess.run(["sox", "-q", "-n", "-r", "44100", "-c", "2", "-b", "16", tones[1], "synth", "60", "sine",
                            "440", "vol", "0.3"], check=True)
            with open(path, "w", encoding="utf-8") as playlist:
                playlist.write("".join(f"{tone}\n" for tone in tones))
        return path

    def program(self, *argv):
        """A real player playing the tone file, as a user starts it; its pid once its stream plays."""
        client = subprocess.Popen([*argv, self.tone_file()], env=self.env, stdin=subprocess.DEVNULL,
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.clients.append(client)
        wait_for(lambda: self.inputs_of(client.pid), f"the stream of {argv[0]}")
        return client.pid

    def program_on_cue(self, *argv, media=None):
        """A shell that becomes the player (same process id) of media (the tone file if none)
        once cue() is called; its pid and cue."""
        shell = subprocess.Popen(["sh", "-c", 'read cue && exec "$@"', "player", *argv, media or self.tone_file()],
                                 env=self.env, stdin=subprocess.PIPE, stdout=subprocess.DEVNULL,
                                 stderr=subprocess.DEVNULL, text=True)
        self.clients.append(shell)

        def cue():
            shell.stdin.write("go\n")
            shell.stdin.flush()

        return shell.pid, cue

    def tone(self, volume):
        """A client playing a sine of the given peak level; its pid."""
        source = subprocess.Popen(["sox", "-q", "-n", "-t", "raw", "-r", "48000", "-c", "2", "-e", "float", "-b", "32",
                                   "-", "synth", "60", "sine", "440", "vol", str(volume)], stdout=subprocess.PIPE)
        client = subprocess.Popen(["pacat", "--playback", "--raw", "--format=float32le", "--rate=48000",
                                   "--channels=2"], stdin=source.stdout, env=self.env)
        source.stdout.close()
        self.clients += [client, source]
        wait_for(lambda: self.inputs_of(client.pid), "the tone stream")
        return client.pid

    def stream_player(self):
        player = subprocess.Popen([sys.executable, os.path.join(HERE, "stream_player.py")], env=self.env,
                                  stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        self.clients.append(player)
        return player

    def auravindle(self, *args):
        return subprocess.run([AURAVINDLE, *args], env=self.env, capture_output=True, text=True, timeout=60)

    def stop(self):
        for client in self.clients:
            client.terminate()
            client.wait(timeout=10)
            for pipe in (client.stdin, client.stdout):
                if pipe:
                    pipe.close()
        subprocess.run([self.SCRIPT, "stop"], env=self.env, check=False)
        if self.owns_folder:
            shutil.rmtree(self.folder, ignore_errors=True)


class PipeWireServer(SoundServer):
    """The same with a private PipeWire server and its pulse server (scripts/pipewire-test-server.sh)."""

    SCRIPT = PIPEWIRE_SCRIPT


def has_pipewire():
    return bool(shutil.which("pipewire") and shutil.which("wireplumber"))


class OnAPrivateServer(unittest.TestCase):
    SERVER = SoundServer

    def setUp(self):
        self.server = self.SERVER()
        self.bridge = Bridge(HOST, self.server.env)

    def tearDown(self):
        self.bridge.stop()
        self.server.stop()


class AppSessions(OnAPrivateServer):
    def test_two_clients_listed(self):
        pids = sorted([self.server.pacat(), self.server.pacat()])
        listing = self.server.auravindle("--apps")
        self.assertEqual((listing.returncode, listing.stdout), (0, "pacat (pacat): system default\n" * 2))
        apps = self.bridge.answer(self, "apps")
        self.assertEqual([app["pid"] for app in apps], pids)
        for app in apps:
            self.assertEqual({key: app[key] for key in ("name", "exe", "volume", "muted", "device", "music")},
                             {"name": "pacat", "exe": "pacat", "volume": 1.0, "muted": False, "device": None,
                              "music": False})

    def test_peaks_of_each_process(self):
        loud, quiet = self.server.tone(0.5), self.server.pacat()
        first = {app["pid"]: app["peak"] for app in self.bridge.answer(self, "apps")}
        self.assertEqual(first, {loud: 0.0, quiet: 0.0})  # the first listing starts the watcher

        def heard():
            peaks = {app["pid"]: app["peak"] for app in self.bridge.answer(self, "apps")}
            return peaks if peaks[loud] > 0 else None

        peaks = wait_for(heard, "a peak")
        self.assertAlmostEqual(peaks[loud], 0.5, delta=0.05)
        self.assertEqual(peaks[quiet], 0.0)

    def test_volume_mute_and_device_reach_the_server(self):
        pid, other = self.server.pacat(), self.server.pacat()
        self.assertEqual(self.bridge.call("set_app_volume", {"pid": pid, "volume": 0.5}), (True, None))
        self.assertEqual(self.server.inputs_of(pid)[0]["volumes"], [50, 50])
        self.assertEqual(self.server.inputs_of(other)[0]["volumes"], [100, 100])
        self.assertEqual(self.bridge.call("set_app_volume", {"pid": pid, "volume": 1.5}), (True, None))
        self.assertEqual(self.server.inputs_of(pid)[0]["volumes"], [100, 100])  # never above 100 %
        self.assertEqual(self.bridge.call("set_app_mute", {"pid": pid, "muted": True}), (True, None))
        self.assertEqual(self.server.inputs_of(pid)[0]["mute"], "yes")

        self.assertEqual(self.bridge.call("set_app_device", {"pid": pid, "device": HEADSET}), (True, None))
        self.assertEqual(self.server.inputs_of(pid)[0]["sink"], "usb_headset")
        lines = self.server.auravindle("--apps").stdout.splitlines()
        self.assertEqual(sorted(lines), ["pacat (pacat): Headphones (USB Headset)", "pacat (pacat): system default"])
        apps = {app["pid"]: app for app in self.bridge.answer(self, "apps")}
        self.assertEqual((apps[pid]["device"], apps[pid]["volume"], apps[pid]["muted"]), (HEADSET, 1.0, True))

        self.assertEqual(self.bridge.call("set_app_device", {"pid": pid, "device": None}), (True, None))
        self.assertEqual(self.server.inputs_of(pid)[0]["sink"], "studio_speakers")
        self.assertIsNone({app["pid"]: app for app in self.bridge.answer(self, "apps")}[pid]["device"])

    def test_unknown_process_and_device(self):
        pid = self.server.pacat()
        self.assertEqual(self.bridge.call("set_app_device", {"pid": pid, "device": "Nowhere"}),
                         (False, "no output device named Nowhere"))
        self.assertEqual(self.bridge.call("set_app_volume", {"pid": 4000000000, "volume": 0.5}),
                         (False, "no audio session for process 4000000000"))

    def test_a_later_stream_of_the_process_follows_its_device(self):
        player = self.server.stream_player()

        def open_stream():
            player.stdin.write("open\n")
            player.stdin.flush()
            self.assertEqual(player.stdout.readline().strip(), "opened")

        open_stream()
        wait_for(lambda: self.server.inputs_of(player.pid), "the first stream")
        self.assertEqual(self.bridge.call("set_app_device", {"pid": player.pid, "device": HEADSET}), (True, None))
        open_stream()
        wait_for(lambda: [entry["sink"] for entry in self.server.inputs_of(player.pid)] == ["usb_headset"] * 2,
                 "both streams on the headset")

        self.assertEqual(self.bridge.call("set_app_device", {"pid": player.pid, "device": None}), (True, None))
        open_stream()
        wait_for(lambda: [entry["sink"] for entry in self.server.inputs_of(player.pid)] == ["studio_speakers"] * 3,
                 "all three streams on the default")


class DesktopProgramsOnPulseAudio(OnAPrivateServer):
    """Real players as users start them: each is listed under the desktop's name for it and its
    volume, mute and device reach its streams, whichever sound API it plays through."""

    # argv, name, exe
    PROGRAMS = [(["paplay"], "paplay", "pacat"),
                (["mpv", "--no-terminal", "--loop-file=inf"], "mpv Media Player", "mpv")]

    def test_each_is_listed_and_controlled(self):
        pids = [self.server.program(*argv) for argv, _, _ in self.PROGRAMS]
        apps = {app["pid"]: app for app in self.bridge.answer(self, "apps")}
        for pid, (argv, name, exe) in zip(pids, self.PROGRAMS):
            self.assertIn(pid, apps, f"{argv[0]} is not listed: {apps}")
            self.assertEqual((apps[pid]["name"], apps[pid]["exe"]), (name, exe))
        listing = self.server.auravindle("--apps").stdout.splitlines()
        for argv, name, exe in self.PROGRAMS:
            self.assertIn(f"{name} ({exe}): system default", listing)

        for pid, (argv, _, _) in zip(pids, self.PROGRAMS):
            self.assertEqual(self.bridge.call("set_app_volume", {"pid": pid, "volume": 0.5}), (True, None), argv[0])
            self.assertEqual(self.bridge.call("set_app_mute", {"pid": pid, "muted": True}), (True, None), argv[0])
            self.assertEqual(self.bridge.call("set_app_device", {"pid": pid, "device": HEADSET}), (True, None),
                             argv[0])
            wait_for(lambda: self.server.inputs_of(pid)[0]["sink"] == "usb_headset", f"{argv[0]} on the headset")
            stream = self.server.inputs_of(pid)[0]
            self.assertEqual((stream["volumes"], stream["mute"]), ([50] * len(stream["volumes"]), "yes"), argv[0])
            app = next(app for app in self.bridge.answer(self, "apps") if app["pid"] == pid)
            self.assertEqual((app["volume"], app["muted"], app["device"]), (0.5, True, HEADSET), argv[0])

    def test_a_later_stream_follows_the_device_of_its_process(self):
        pid, cue = self.server.program_on_cue(*self.PROGRAMS[-1][0])
        self.assertEqual(self.bridge.call("set_app_device", {"pid": pid, "device": HEADSET}), (True, None))
        cue()
        wait_for(lambda: [stream["sink"] for stream in self.server.inputs_of(pid)] == ["usb_headset"],
                 "the new stream on the headset")

    def test_later_streams_on_a_chosen_cable_show_their_peaks(self):
        """Programs sent to a cable, listed as the easy view does: their next streams, which the
        server starts right on the cable and the programs' rule then moves there again, read
        their peaks, and each has one monitor stream. A monitor closed while the server was
        still making it (PipeWire relinks a moved stream meanwhile) stayed, and the stream read
        0 beside it; three players make that likely."""
        cable = self.bridge.answer(self, "create_cable", {"name": "Game Chat"})
        players = [self.server.program_on_cue("mpv", "--no-terminal", media=self.server.playlist_file())
                   for _ in range(3)]
        for pid, _ in players:
            self.assertEqual(self.bridge.call("set_app_device", {"pid": pid, "device": cable["playback"]}),
                             (True, None))
        self.bridge.answer(self, "apps")
        for _, cue in players:
            cue()

        # Listed twice a second, as the easy view polls, until each player's stereo tone (the
        # stream with two volumes) plays on the cable and shows its peak.
        def peaks():
            for pid, _ in players:
                streams = [(len(stream["volumes"]), stream["sink"]) for stream in self.server.inputs_of(pid)]
                if streams != [(2, cable["instance"])]:
                    self.bridge.answer(self, "apps")
                    return None
            heard = {app["pid"]: app["peak"] for app in self.bridge.answer(self, "apps")}
            return heard if all(heard.get(pid, 0) > 0 for pid, _ in players) else None

        for pid, peak in wait_for(peaks, "the peaks of the second streams on the cable", every=0.5).items():
            self.assertAlmostEqual(peak, 0.3, delta=0.05, msg=pid)
        # One monitor stream per stream is left: none of those closed while being made stays.
        wait_for(lambda: self.server.pactl("list", "source-outputs").count('media.name = "Peak detect"') == 3,
                 "the monitor streams of earlier streams gone")

    def test_own_streams_are_no_app(self):
        """Neither this process's streams nor those of another running copy (a tool mode, a second
        host beside it) are an app, and neither can be set as one."""
        player = self.server.program("paplay")
        own = self.bridge.process.pid
        preset = {"outputs": ["Studio Speakers"] + [None] * 7}
        self.assertEqual(self.bridge.answer(self, "start", {"preset": preset}), [])
        wait_for(lambda: self.server.inputs_of(own), "the engine's stream")
        self.assertEqual([app["pid"] for app in self.bridge.answer(self, "apps")], [player])
        self.assertEqual(self.server.auravindle("--apps").stdout, "paplay (pacat): system default\n")
        other = Bridge(HOST, self.server.env)
        self.addCleanup(other.stop)
        self.assertEqual([app["pid"] for app in other.answer(self, "apps")], [player])
        refusal = f"process {own} is Auravindle's own mixer, not an app: its sound is set in the mixer"
        for host in (self.bridge, other):
            self.assertEqual(host.call("set_app_volume", {"pid": own, "volume": 0.5}), (False, refusal))
            self.assertEqual(host.call("set_app_mute", {"pid": own, "muted": True}), (False, refusal))
            self.assertEqual(host.call("set_app_device", {"pid": own, "device": HEADSET}), (False, refusal))
        self.assertEqual([(stream["sink"], stream["volumes"], stream["mute"]) for stream in self.server.inputs_of(own)],
                         [("studio_speakers", [100, 100], "no")])
        self.assertIsNone(self.bridge.answer(self, "stop"))


@unittest.skipUnless(has_pipewire(), "PipeWire is not installed")
class DesktopProgramsOnPipeWire(DesktopProgramsOnPulseAudio):
    SERVER = PipeWireServer
    # mpv picks PipeWire's own API here, as pw-play does: their streams name no process.
    PROGRAMS = DesktopProgramsOnPulseAudio.PROGRAMS + [(["pw-play"], "pw-play", "pw-cat")]

    def test_a_program_on_no_device_is_listed_and_controlled(self):
        # The session manager leaves a stream that asks for no link on no device, as it does for
        # a moment with every stream it moves to another.
        pid = self.server.program("paplay", "--property=node.autoconnect=false")
        self.assertEqual([stream["sink"] for stream in self.server.inputs_of(pid)], [None])
        apps = [(app["pid"], app["name"], app["device"]) for app in self.bridge.answer(self, "apps")]
        self.assertEqual(apps, [(pid, "paplay", None)])
        self.assertEqual(self.bridge.call("set_app_volume", {"pid": pid, "volume": 0.5}), (True, None))
        self.assertEqual(self.server.inputs_of(pid)[0]["volumes"], [50])  # the tone is mono


def has_jack_layer():
    return has_pipewire() and bool(shutil.which("pw-jack") and shutil.which("jack_simple_client"))


@unittest.skipUnless(has_jack_layer(), "PipeWire's JACK layer or jackd2's example clients are not installed")
class JackProgramsOnPipeWire(OnAPrivateServer):
    """A program through PipeWire's JACK layer (a node of the JACK API, no stream) is listed like
    the others and sent to another device by its links; the layer gives it no volume to set."""

    SERVER = PipeWireServer

    def devices_of(self, node):
        """The devices (node names) the node's output ports are linked to, from pw-link."""
        targets, port = set(), None
        for line in subprocess.run(["pw-link", "-l"], env=self.server.env, capture_output=True, text=True,
                                   check=True).stdout.splitlines():
            if not line.startswith(" "):
                port = line
            elif port.startswith(f"{node}:") and "|->" in line:
                targets.add(line.split("|->")[1].strip().split(":")[0])
        return targets

    def test_listed_and_sent_to_another_device(self):
        client = subprocess.Popen(["pw-jack", "jack_simple_client"], env=self.server.env, stdout=subprocess.DEVNULL,
                                  stderr=subprocess.DEVNULL)
        self.server.clients.append(client)
        wait_for(lambda: self.devices_of("jack_simple_client") == {"studio_speakers"}, "the JACK program playing")
        app = wait_for(lambda: next((app for app in self.bridge.answer(self, "apps") if app["pid"] == client.pid),
                                    None), "the JACK program listed")
        self.assertEqual({key: app[key] for key in ("name", "exe", "volume", "muted", "device")},
                         {"name": "jack_simple_client", "exe": "jack_simple_client", "volume": 1.0, "muted": False,
                          "device": None})
        self.assertIn("jack_simple_client (jack_simple_client): system default",
                      self.server.auravindle("--apps").stdout.splitlines())

        self.assertEqual(self.bridge.call("set_app_device", {"pid": client.pid, "device": HEADSET}), (True, None))
        self.assertEqual(self.devices_of("jack_simple_client"), {"usb_headset"})
        app = next(app for app in self.bridge.answer(self, "apps") if app["pid"] == client.pid)
        self.assertEqual(app["device"], HEADSET)
        refusal = "PipeWire's JACK layer gives its programs no volume or mute of their own: set it in the program"
        self.assertEqual(self.bridge.call("set_app_volume", {"pid": client.pid, "volume": 0.5}), (False, refusal))
        self.assertEqual(self.bridge.call("set_app_mute", {"pid": client.pid, "muted": True}), (False, refusal))

        self.assertEqual(self.bridge.call("set_app_device", {"pid": client.pid, "device": None}), (True, None))
        self.assertEqual(self.devices_of("jack_simple_client"), {"studio_speakers"})


class RememberedDevices(unittest.TestCase):
    """A program's device is kept by the sound server for the program: its next process plays there,
    also when this program's side started again, and the listing reports it."""

    def setUp(self):
        self.bridge = None

    def tearDown(self):
        if self.bridge:
            self.bridge.stop()

    def restart_bridge(self, server):
        if self.bridge:
            self.bridge.stop()
        self.bridge = Bridge(HOST, server.env)

    def sink_of(self, server, pid):
        streams = server.inputs_of(pid)
        return streams[0]["sink"] if streams else None

    def device_in_apps(self, pid):
        return next((app["device"] for app in self.bridge.answer(self, "apps") if app["pid"] == pid), "no such app")

    def check_kept_across_restarts(self, server):
        self.restart_bridge(server)
        first = server.pacat_of("Lasting Player")
        self.assertEqual(self.bridge.call("set_app_device", {"pid": first, "device": HEADSET}), (True, None))
        wait_for(lambda: self.sink_of(server, first) == "usb_headset", "the stream on the headset")
        server.end_client(first)
        self.restart_bridge(server)

        later = server.pacat_of("Lasting Player")
        wait_for(lambda: self.sink_of(server, later) == "usb_headset", "the new process's stream on the headset")
        wait_for(lambda: self.device_in_apps(later) == HEADSET, "the headset in the listing")

        # Back to the default: the server forgets the choice. Another program with a kept device
        # starts after the next process, so once it is on its device the server has placed both.
        other = server.pacat_of("Other Player")
        self.assertEqual(self.bridge.call("set_app_device", {"pid": other, "device": HEADSET}), (True, None))
        server.end_client(other)
        self.assertEqual(self.bridge.call("set_app_device", {"pid": later, "device": None}), (True, None))
        wait_for(lambda: self.sink_of(server, later) == "studio_speakers", "the stream back on the default")
        server.end_client(later)
        self.restart_bridge(server)
        last = server.pacat_of("Lasting Player")
        witness = server.pacat_of("Other Player")
        wait_for(lambda: self.sink_of(server, witness) == "usb_headset", "the other program on its device")
        self.assertEqual(self.sink_of(server, last), "studio_speakers")
        self.assertIsNone(self.device_in_apps(last))

    def test_pulseaudio(self):
        server = SoundServer()
        try:
            self.check_kept_across_restarts(server)
            # The default device chosen as such stays the program's when the default changes.
            pid = server.pacat_of("Pinned Player")
            self.assertEqual(self.bridge.call("set_app_device", {"pid": pid, "device": "Studio Speakers"}),
                             (True, None))
            server.end_client(pid)
            server.pactl("set-default-sink", "usb_headset")
            pid = server.pacat_of("Pinned Player")
            self.assertEqual(self.sink_of(server, pid), "studio_speakers")
            self.assertEqual(self.device_in_apps(pid), "Studio Speakers")
        finally:
            server.stop()

    @unittest.skipUnless(has_pipewire(), "PipeWire is not installed")
    def test_pipewire(self):
        server = PipeWireServer()
        try:
            self.check_kept_across_restarts(server)
        finally:
            server.stop()


class DefaultDevices(OnAPrivateServer):
    def saved_file(self):
        with open(os.path.join(self.server.env["XDG_CONFIG_HOME"], "Auravindle", "previous-defaults.json")) as file:
            return file.read()

    def default_sink(self):
        return self.server.pactl("get-default-sink").strip()

    def choose_default_sink(self, name):
        """The user picks another default with the server's own tool."""
        self.server.pactl("set-default-sink", name)

    def test_set_remembered_and_restored(self):
        printed = self.server.auravindle("--defaults")
        self.assertEqual(printed.returncode, 0)
        self.assertEqual(printed.stdout,
                         "".join(f"playback {role}: Studio Speakers\n" for role in ("console", "multimedia",
                                                                                    "communications")) +
                         # The server records from a sink's monitor when it has no microphone.
                         "".join(f"recording {role}: Monitor of Studio Speakers\n"
                                 for role in ("console", "multimedia", "communications")))

        cable = self.bridge.answer(self, "create_cable", {"name": "Desktop"})
        self.assertEqual(self.bridge.call("set_default_playback", {"device": cable["playback"]}), (True, None))
        self.assertEqual(self.default_sink(), "auravindle_cable_0001")
        self.assertEqual(self.saved_file(), '{\n  "playback": {\n    "communications": "studio_speakers",\n'
                                            '    "console": "studio_speakers",\n    "multimedia": "studio_speakers"\n'
                                            '  }\n}')
        status = self.bridge.answer(self, "default_status")
        self.assertEqual((status["playback"], status["saved_playback"], status["saved_recording"]),
                         (cable["playback"], True, False))

        restored = self.server.auravindle("--restore-defaults")
        self.assertEqual(restored.returncode, 0, restored.stderr)
        self.assertEqual(self.default_sink(), "studio_speakers")
        self.assertEqual(self.saved_file(), "{}")

    def test_restore_leaves_a_default_the_user_chose_since(self):
        cable = self.bridge.answer(self, "create_cable", {"name": "Desktop"})
        self.assertEqual(self.bridge.call("set_default_playback", {"device": cable["playback"]}), (True, None))
        self.choose_default_sink("usb_headset")
        wait_for(lambda: self.default_sink() == "usb_headset", "the headset as the default")
        self.assertEqual(self.bridge.call("restore_default_playback"), (True, None))
        self.assertEqual(self.default_sink(), "usb_headset")
        self.assertFalse(self.bridge.answer(self, "default_status")["saved_playback"])


@unittest.skipUnless(has_pipewire(), "PipeWire is not installed")
class DefaultDevicesOnPipeWire(DefaultDevices):
    SERVER = PipeWireServer

    def choose_default_sink(self, name):
        node = re.search(rf'Name: {re.escape(name)}\n(?:.*\n)*?\s*object\.id = "(\d+)"',
                         self.server.pactl("list", "sinks")).group(1)
        subprocess.run(["wpctl", "set-default", node], env=self.server.env, check=True)


class WithoutAServer(unittest.TestCase):
    def test_listings_say_so_and_the_tool_modes_print_nothing_or_none(self):
        folder = tempfile.mkdtemp(prefix="vindle-sa-")
        env = dict(os.environ, PULSE_SERVER="unix:" + os.path.join(folder, "no-server"),
                   XDG_CONFIG_HOME=os.path.join(folder, "config"), HOME=folder)
        bridge = Bridge(HOST, env)
        try:
            ok, sentence = bridge.call("apps")
            self.assertFalse(ok)
            self.assertTrue(sentence.startswith("cannot connect to the sound server: "), sentence)
            self.assertEqual(bridge.call("default_status"), (True, {"playback": None, "recording": None,
                                                                    "saved_playback": False,
                                                                    "saved_recording": False}))
            listing = subprocess.run([AURAVINDLE, "--apps"], env=env, capture_output=True, text=True, timeout=60)
            self.assertEqual((listing.returncode, listing.stdout), (0, ""))
            printed = subprocess.run([AURAVINDLE, "--defaults"], env=env, capture_output=True, text=True, timeout=60)
            self.assertEqual(printed.stdout.count(": (none)\n"), 6)
        finally:
            bridge.stop()
            shutil.rmtree(folder, ignore_errors=True)


class SignIn(unittest.TestCase):
    def test_on_writes_the_entry_and_off_removes_it(self):
        folder = tempfile.mkdtemp(prefix="vindle-sa-")
        env = dict(os.environ, XDG_CONFIG_HOME=os.path.join(folder, "config"), HOME=folder)
        entry = os.path.join(folder, "config", "autostart", "app.auravindle.Auravindle.desktop")
        bridge = Bridge(HOST, env)
        try:
            self.assertEqual(bridge.call("get_autostart"), (True, False))
            self.assertEqual(bridge.call("set_autostart", {"on": True}), (True, None))
            with open(entry) as file:
                lines = file.read().splitlines()
            self.assertIn("Type=Application", lines)
            self.assertIn("Name=Auravindle", lines)
            self.assertIn("Icon=app.auravindle.Auravindle", lines)
            self.assertIn(f'Exec="{os.path.realpath(HOST)}" --minimized', lines)
            self.assertIn(f"TryExec={os.path.realpath(HOST)}", lines)  # skipped once the program is gone
            self.assertEqual(bridge.call("get_autostart"), (True, True))
            self.assertEqual(bridge.call("set_autostart", {"on": False}), (True, None))
            self.assertFalse(os.path.exists(entry))
            self.assertEqual(bridge.call("get_autostart"), (True, False))
        finally:
            bridge.stop()
            shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    HOST, AURAVINDLE = sys.argv[1], sys.argv[2]
    if not shutil.which("pulseaudio") or not shutil.which("pactl"):
        print("pulseaudio is not installed (scripts/deps.sh test)")
        sys.exit(77)
    unittest.main(argv=sys.argv[:1] + sys.argv[3:], verbosity=2)
