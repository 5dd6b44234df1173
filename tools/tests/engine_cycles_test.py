#!/usr/bin/env python3
"""The engine started, stopped and restarted over and over on the private test sound server.

  engine_cycles_test.py path/to/vindle-testhost [pulseaudio|pipewire] [Class.test_name ...]

120 cycles of start, stop and restart (a start while running), each held a random 0-400 ms,
while other clients call devices, apps, default_status and cables as fast as they answer, and a
null sink in the preset is removed while the engine runs and added again, every 20 cycles. The
process must never abort, every call must answer (200, or 400 with a sentence), and afterwards
the process must have no more threads, open files and sound-server clients than before the
first start. Then the awkward orders: a start while another is still opening devices, a stop
during a start, a start whose device goes away while it opens; and the sound server itself
killed while the engine plays and started again (on a server of the test's own, of the kind the
suite runs on). VINDLE_CYCLES_SEED repeats a run's random holds; VINDLE_CYCLES sets fewer cycles
for a slow build (a sanitizer's). With a server kind named, the whole run uses a private server of
that kind of its own, so it can run beside other tests; without, it uses the suite's server and
exits 77 (skipped) without PULSE_SERVER.
"""

import http.client
import os
import random
import re
import shutil
import signal
import subprocess
import sys
import threading
import time
import unittest
import urllib.error

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from bridge_client import Bridge  # noqa: E402
import system_audio_test  # noqa: E402
from engine_system_test import pactl, preset, program_under_test, wait_for  # noqa: E402

HOST = None
# A libpulse call made without the loop's lock aborted within the first few dozen cycles in
# every run tried; 120 cycles keep six removals of the sink at a third of the time 300 took.
CYCLES = int(os.environ.get("VINDLE_CYCLES", "120"))
MAX_HOLD = 0.4
TOGGLE_EVERY = 20
QUERIES = ("devices", "apps", "default_status", "cables")
# Generous: on a loaded machine a start waits for the one before it, each stream up to the
# server's own 5 s timeout. A call that takes longer than this counts as unanswered.
CALL_TIMEOUT = 120
SETTLE_SECONDS = 60

STEADY_SOURCE = "Monitor of Studio Speakers"
STEADY_OUTPUT = "Headphones (USB Headset)"
STEADY_SINK = "usb_headset"
CYCLING_SINK = "engine_cycles"
SERVER_KILLS = 3
CYCLING = "Cycling Speakers"


def load_cycling_sink():
    return pactl("load-module", "module-null-sink", f"sink_name={CYCLING_SINK}",
                 f"sink_properties=\"device.description='{CYCLING}'\"")


def keep_rendering(sink):
    """A stream of silence on a sink. An idle null sink renders in blocks of up to 2 s and drains
    a new stream only once the block in hand ends, and a start waits until its streams flow: with
    its outputs kept busy, a cycle's start takes what a desktop's device takes."""
    with open("/dev/zero", "rb") as zeros:
        return subprocess.Popen(["pacat", "--playback", "-d", sink, "--format=float32le", "--rate=48000",
                                 "--channels=2", "--latency-msec=20"], stdin=zeros, stderr=subprocess.DEVNULL)


def server_clients(pid):
    """The sound server's clients that belong to the process."""
    listing = pactl("list", "clients")
    return len(re.findall(rf'application\.process\.id = "{pid}"', listing))


def footprint(pid):
    return {"threads": len(os.listdir(f"/proc/{pid}/task")), "files": len(os.listdir(f"/proc/{pid}/fd")),
            "clients": server_clients(pid)}


# Connections that outlive their last user for a while: the app watcher's (its thread
# "vindle-peaks") stays 10 s after the last apps listing, the engine's ("vindle-streams") until
# the last of its streams, one still draining included, is closed.
LINGERING = {"vindle-peaks", "vindle-streams"}


def settled(pid, readings):
    """Adds a footprint to readings; whether it equals the one before and nothing lingers."""
    readings.append(footprint(pid))
    return len(readings) > 1 and readings[-1] == readings[-2] and not LINGERING & set(inventory(pid)[0])


def inventory(pid):
    """The names of the process's threads and what its open files are, for a failure message."""
    threads, files = [], []
    for task in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{task}/comm") as comm:
                threads.append(comm.read().strip())
        except FileNotFoundError:
            pass
    for fd in os.listdir(f"/proc/{pid}/fd"):
        try:
            files.append(re.sub(r"\[\d+\]", "", os.readlink(f"/proc/{pid}/fd/{fd}")))
        except FileNotFoundError:
            pass
    return sorted(threads), sorted(files)


def full_preset():
    """In 1 from a steady sink's monitor to A1 on another; In 2 and A2 on the sink that comes and goes."""
    return preset({0: STEADY_SOURCE, 1: f"Monitor of {CYCLING}"}, {0: STEADY_OUTPUT, 1: CYCLING},
                  [(0, 0), (1, 0), (0, 1)])


class Calls:
    """Every call's outcome: answered (200, or 400 with a sentence) or not, counted per command."""

    def __init__(self, bridge):
        self.bridge = bridge
        self.lock = threading.Lock()
        self.counts = {}
        self.faults = []
        self.seconds = {}  # every answered call's duration, per command, for the closing figures

    def call(self, command, args=None):
        """(ok, value), or None when the call got no proper answer (recorded as a fault)."""
        began = time.monotonic()
        try:
            ok, value = self.bridge.call(command, args, timeout=CALL_TIMEOUT)
        except urllib.error.HTTPError as error:  # neither 200 nor 400
            return self._fault(f"{command}: HTTP {error.code}")
        except (urllib.error.URLError, http.client.HTTPException, ConnectionError, TimeoutError, ValueError) as error:
            return self._fault(f"{command}: no answer ({error!r})")
        if not ok and not (isinstance(value, str) and value.strip()):
            return self._fault(f"{command}: a failure without a sentence: {value!r}")
        with self.lock:
            self.counts[command] = self.counts.get(command, 0) + 1
            self.seconds.setdefault(command, []).append(time.monotonic() - began)
        return ok, value

    def _fault(self, text):
        with self.lock:
            self.faults.append(text)
        return None

    def total(self):
        with self.lock:
            return sum(self.counts.values())

    def latencies(self, commands):
        """Median and 95th percentile of each command's answered calls, in ms, as text."""
        with self.lock:
            taken = {command: sorted(self.seconds.get(command, [])) for command in commands}
        return ", ".join(f"{command} median {1000 * times[len(times) // 2]:.0f} ms p95 "
                         f"{1000 * times[min(len(times) - 1, len(times) * 95 // 100)]:.0f} ms"
                         for command, times in taken.items() if times)


class EngineCycles(unittest.TestCase):
    def setUp(self):
        self.keepers = [keep_rendering(STEADY_SINK)]
        self.load_cycling_sink()
        self.bridge = Bridge(HOST)
        self.calls = Calls(self.bridge)

    def load_cycling_sink(self):
        self.module = load_cycling_sink()
        self.keepers.append(keep_rendering(CYCLING_SINK))  # it ends when the sink goes

    def tearDown(self):
        code = self.bridge.stop()
        if self.module:
            pactl("unload-module", self.module)
        for keeper in self.keepers:
            keeper.kill()
            keeper.wait()
        self.assertEqual(code, 0, "the test host did not end cleanly")
        self.assertEqual(self.calls.faults, [])

    def alive(self):
        self.assertIsNone(self.bridge.process.poll(), "the test host ended (aborted?)")

    def start(self, preset_value):
        """Starts and checks the answer: the warnings, or None for a failure with its sentence."""
        answer = self.calls.call("start", {"preset": preset_value})
        self.assertIsNotNone(answer, self.calls.faults)
        ok, value = answer
        if ok:
            self.assertIsInstance(value, list)
            return value
        return None

    def running(self):
        answer = self.calls.call("status")
        self.assertIsNotNone(answer, self.calls.faults)
        self.assertTrue(answer[0], answer[1])
        return answer[1]["running"]

    def test_cycles_beside_busy_clients(self):
        seed = int(os.environ.get("VINDLE_CYCLES_SEED", random.randrange(1 << 32)))
        print(f"seed {seed} (VINDLE_CYCLES_SEED repeats it)", file=sys.stderr)
        chance = random.Random(seed)
        pid = self.bridge.process.pid
        # Whatever the process keeps for later is there before the count is taken: the queries'
        # server connection, the bus that real-time scheduling is asked over with GLib's
        # threads, the app watcher's thread (the engine's own streams are apps while it runs).
        # The count is taken once it has settled.
        self.assertEqual(self.start(full_preset()), [])
        for command in QUERIES:
            self.assertIsNotNone(self.calls.call(command), self.calls.faults)
        self.assertIsNotNone(self.calls.call("stop"), self.calls.faults)
        readings = []
        self.assertTrue(wait_for(lambda: settled(pid, readings), SETTLE_SECONDS), readings[-3:])
        before = readings[-1]
        before_inventory = inventory(pid)

        done = threading.Event()

        def query(command):
            while not done.is_set() and self.calls.call(command) is not None:
                pass

        clients = [threading.Thread(target=query, args=(command,)) for command in QUERIES]
        started_at = time.monotonic()
        for client in clients:
            client.start()
        starts = restarts = stops = 0
        sink_there = True
        try:
            running = False
            for cycle in range(CYCLES):
                if cycle % TOGGLE_EVERY == 0 and not sink_there:
                    self.load_cycling_sink()
                    sink_there = True
                restarts += running
                starts += not running
                warnings = self.start(full_preset())
                running = self.running()
                self.assertEqual(running, warnings is not None, warnings)
                if cycle == 0:
                    # The count below can see the engine's own connection: it is not blind.
                    self.assertGreater(footprint(pid)["clients"], before["clients"])
                if cycle % TOGGLE_EVERY == TOGGLE_EVERY // 2:
                    pactl("unload-module", self.module)  # while the engine plays on it
                    self.module = None
                    sink_there = False
                time.sleep(chance.uniform(0, MAX_HOLD))
                self.alive()
                if chance.random() < 0.5:
                    self.assertIsNotNone(self.calls.call("stop"), self.calls.faults)
                    stops += 1
                    running = False
                if self.calls.faults:
                    break
            self.assertIsNotNone(self.calls.call("stop"), self.calls.faults)
        finally:
            done.set()
            for client in clients:
                client.join(CALL_TIMEOUT + 10)
        seconds = time.monotonic() - started_at
        self.alive()
        self.assertEqual(self.calls.faults, [])
        self.assertFalse(self.running())
        after = []
        # No more than before: on a busy machine the count before can still hold a lingering
        # connection of the first start's queries that has gone by the end.
        came_back = wait_for(lambda: settled(pid, after) and all(after[-1][k] <= before[k] for k in before),
                             SETTLE_SECONDS)
        print(f"{CYCLES} cycles ({starts} starts, {restarts} restarts, {stops} stops) in {seconds:.1f} s; "
              f"{self.calls.total()} calls answered: {self.calls.counts}; "
              f"{self.calls.latencies(('start', 'status', 'stop', *QUERIES))}; before {before}, after {after[-1]}",
              file=sys.stderr)
        if not came_back:
            now = inventory(pid)
            gained = [[item for item in set(b + a) if a.count(item) > b.count(item)]
                      for b, a in zip(before_inventory, now)]
            self.fail(f"before the first start {before}, after the last stop {after[-1]}; "
                      f"more threads {gained[0]}, more files {gained[1]}")

    def test_start_while_another_start_opens_devices(self):
        # The second waits for the first; whichever runs last leaves its engine running.
        for _ in range(5):
            answers = []
            first = threading.Thread(target=lambda: answers.append(self.start(full_preset())))
            first.start()
            second = self.start(preset({0: STEADY_SOURCE}, {0: STEADY_OUTPUT}, [(0, 0)]))
            first.join(CALL_TIMEOUT + 10)
            self.alive()
            self.assertEqual(second, [])
            self.assertEqual(answers, [[]])
            self.assertTrue(self.running())
            self.assertIsNotNone(self.calls.call("stop"))
            self.assertFalse(self.running())

    def test_stop_during_a_start(self):
        # Either order is a defined end: stopped, or running the start's engine; a stop after
        # both always stops it.
        for _ in range(5):
            answers = []
            # The whole answer is kept, so a failed start shows its sentence.
            preset = {"preset": full_preset()}
            starting = threading.Thread(target=lambda: answers.append(self.calls.call("start", preset)))
            starting.start()
            stopped = self.calls.call("stop")
            starting.join(CALL_TIMEOUT + 10)
            self.alive()
            self.assertEqual(stopped, (True, None))
            self.assertEqual(answers, [(True, [])], self.calls.faults)
            self.running()
            self.assertIsNotNone(self.calls.call("stop"))
            self.assertFalse(self.running())

    def test_start_whose_device_goes_away_while_it_opens(self):
        # It runs with what opened: at most the vanishing device is named in a warning.
        chance = random.Random(27)
        for _ in range(5):
            if not self.module:
                self.load_cycling_sink()
            remover = threading.Timer(chance.uniform(0, 0.05), lambda: pactl("unload-module", self.module))
            remover.start()
            warnings = self.start(full_preset())
            remover.join()
            self.module = None
            self.alive()
            self.assertIsNotNone(warnings)
            self.assertTrue(all(CYCLING in warning for warning in warnings), warnings)
            self.assertTrue(self.running())
            self.assertIsNotNone(self.calls.call("stop"))
            self.assertFalse(self.running())


def private_server():
    """A sound server of the test's own, of the kind the suite runs on (PulseAudio, or PipeWire's
    pulse server), with the suite's devices."""
    on_pipewire = "PipeWire" in pactl("info")
    return (system_audio_test.PipeWireServer if on_pipewire else system_audio_test.SoundServer)()


def kill(server):
    """Kills every process of the server at once, as a crash would, and waits until it is gone.
    PipeWire's session bus runner is the test's, not the server's: it ends with the servers and
    ends its bus; killed, it would leave the bus running for good."""
    for folder in (server.env["VINDLE_PULSE_DIR"], server.env["VINDLE_PIPEWIRE_DIR"]):
        for name in os.listdir(folder) if os.path.isdir(folder) else []:
            if name.endswith("pid") and name != "session.pid":
                with open(os.path.join(folder, name)) as pid_file:
                    try:
                        os.kill(int(pid_file.read()), signal.SIGKILL)
                    except ProcessLookupError:
                        pass
    gone = lambda: subprocess.run(["pactl", "info"], env=server.env, capture_output=True).returncode != 0
    assert wait_for(gone, 30), "the killed sound server still answers"


class ServerKilledMidCycle(unittest.TestCase):
    def test_the_server_killed_and_started_again_while_the_engine_plays(self):
        server = private_server()
        self.addCleanup(server.stop)
        bridge = Bridge(HOST, env=server.env)
        calls = Calls(bridge)
        playing = {"preset": preset({0: STEADY_SOURCE}, {0: STEADY_OUTPUT}, [(0, 0)])}
        chance = random.Random(int(os.environ.get("VINDLE_CYCLES_SEED", "27")))

        def starts_cleanly():
            answer = calls.call("start", playing)
            return answer is not None and answer == (True, [])

        try:
            for _ in range(SERVER_KILLS):
                self.assertEqual(calls.call("start", playing), (True, []), calls.faults)
                time.sleep(chance.uniform(0, MAX_HOLD))  # a random moment of the engine's life
                kill(server)
                # With no server every call still answers: a value, or a failure with a sentence.
                for command in ("status", *QUERIES, "start", "status", "stop"):
                    self.assertIsNotNone(calls.call(command, playing if command == "start" else None), calls.faults)
                self.assertIsNone(bridge.process.poll(), "the test host ended (aborted?)")
                server.start()
                # Once the server is back, audio starts again without a warning.
                self.assertTrue(wait_for(starts_cleanly, 60), calls.faults)
                self.assertEqual(calls.call("stop"), (True, None))
        finally:
            code = bridge.stop()
        self.assertEqual(code, 0, "the test host did not end cleanly")
        self.assertEqual(calls.faults, [])


# A server kind, its class, and the programs it needs.
OWN_SERVERS = {"pulseaudio": (system_audio_test.SoundServer, ("pulseaudio", "pactl")),
               "pipewire": (system_audio_test.PipeWireServer, ("pipewire", "pipewire-pulse", "wireplumber", "pactl"))}


if __name__ == "__main__":
    if len(sys.argv) > 2 and sys.argv[2] in OWN_SERVERS:
        server_class, programs = OWN_SERVERS[sys.argv.pop(2)]
        missing = [program for program in programs if not shutil.which(program)]
        if missing:
            print(f"{', '.join(missing)} not installed: skipped")
            sys.exit(77)
        own_server = server_class()
        os.environ.update(own_server.env)  # pactl and the test host follow it
    else:
        own_server = None
    HOST = program_under_test("engine_cycles_test.py path/to/vindle-testhost [pulseaudio|pipewire] [Class.test_name ...]")
    try:
        passed = unittest.main(verbosity=2, exit=False).result.wasSuccessful()
    finally:
        if own_server:
            own_server.stop()
    sys.exit(0 if passed else 1)
