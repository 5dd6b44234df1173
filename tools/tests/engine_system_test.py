#!/usr/bin/env python3
"""vindle-tool engine against the private test sound server (scripts/pulse-test-server.sh).

  engine_system_test.py path/to/vindle-tool

A 1 kHz tone played into one null sink reaches the engine through that sink's monitor (In 1),
is routed to A1, played on another null sink and recorded from its monitor; its level and pitch are
measured, at equal rates and across 44.1 and 48 kHz in both directions. A device that
disappears while the engine runs gives the "input error" and "output error" lines, and the
engine carries on with the other strip. Exits 77 (skipped) without PULSE_SERVER.
"""

import array
import json
import math
import os
import queue
import re
import signal
import statistics
import subprocess
import sys
import tempfile
import threading
import time
import unittest

TOOL = None
TONE_LEVEL = 0.5
TONE_HZ = 1000

SINKS = {  # description: (sink name, rate)
    "Studio Speakers": ("studio_speakers", 48000),
    "Speakers (Loop Cable 1)": ("loop_cable_1", 44100),
    "Headphones (USB Headset)": ("usb_headset", 48000),
}


def preset(inputs, outputs, routes):
    """A preset naming devices by slot; routes: (strip, bus) pairs."""
    strips = [{"routes": [False] * 8} for _ in range(8)]
    for strip, bus in routes:
        strips[strip]["routes"][bus] = True
    slots = lambda names: [names.get(i) for i in range(8)]
    return {"graph": {"strips": strips}, "inputs": slots(inputs), "outputs": slots(outputs)}


def wait_for(condition, seconds=60):
    """Polls until condition() holds or the time is up; its last value. The limit only bounds a
    failing run: a machine busy enough to starve the sound server can take many seconds to start."""
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        if condition():
            return True
        time.sleep(0.05)
    return condition()


class RunningTool:
    """vindle-tool engine on a preset, its output lines collected as they come."""

    def __init__(self, preset_value, folder, interval_ms=100):
        path = os.path.join(folder, "preset.json")
        with open(path, "w") as f:
            json.dump(preset_value, f)
        self.started = time.monotonic()
        self.process = subprocess.Popen([TOOL, "engine", path, str(interval_ms)], stdout=subprocess.PIPE,
                                        stderr=subprocess.PIPE, text=True)
        self.events = []
        self.lines = queue.Queue()
        self.errors = []
        self.reports = []
        threading.Thread(target=self._read_out, daemon=True).start()
        threading.Thread(target=self._read_err, daemon=True).start()
        self.warnings = json.loads(self.lines.get(timeout=20))

    def _read_out(self):
        for line in self.process.stdout:
            self.lines.put(line)
            if line.startswith("{"):
                self.reports.append((time.monotonic(), json.loads(line)))

    def _read_err(self):
        for line in self.process.stderr:
            self.errors.append((time.monotonic(), line.rstrip("\n")))
            self.mark(line.rstrip("\n"))

    def mark(self, event):
        self.events.append(f"{time.monotonic() - self.started:.2f} s: {event}")

    def timeline(self):
        return "; ".join(self.events)

    def wait_for(self, condition, seconds=60):
        return wait_for(condition, seconds)

    def stop(self):
        self.process.send_signal(signal.SIGINT)
        return self.process.wait(timeout=10)


def play_tone(sink, rate):
    """pacat playing a stereo float tone into a sink until it is killed; returns the pipeline's
    two processes. A tone of set length would end early on a machine slow to start the engine.
    The player keeps 200 ms in the server: it is an ordinary process, and with 20 ms a busy
    machine kept it from writing in time, so its own gaps came through the engine as dropouts."""
    tone = subprocess.Popen(["sox", "-n", "-t", "raw", "-r", str(rate), "-c", "2", "-e", "float", "-b", "32", "-",
                             "synth", "sine", str(TONE_HZ), "vol", str(TONE_LEVEL)],
                            stdout=subprocess.PIPE)
    player = subprocess.Popen(["pacat", "--playback", "-d", sink, "--format=float32le", f"--rate={rate}",
                               "--channels=2", "--latency-msec=200"], stdin=tone.stdout)
    tone.stdout.close()
    return tone, player


def stop_tone(*processes):
    """Ends tones play_tone started (their players first) and waits for them."""
    for process in processes:
        process.kill()
        process.wait()


def record(source, rate, seconds, path):
    """Exactly seconds of stereo float sound from a source, however long the recorder takes to
    start (PipeWire's pulse server takes longer than PulseAudio)."""
    wanted = int(seconds * rate) * 8
    recorder = subprocess.Popen(["parec", "-d", source, "--format=float32le", f"--rate={rate}", "--channels=2",
                                 "--latency-msec=20"], stdout=subprocess.PIPE)
    data = b""
    try:
        deadline = time.monotonic() + seconds + 10
        while len(data) < wanted and time.monotonic() < deadline:
            chunk = recorder.stdout.read1(wanted - len(data))
            if not chunk:
                break
            data += chunk
    finally:
        recorder.kill()
        recorder.wait()
        recorder.stdout.close()
    with open(path, "wb") as out:
        out.write(data)


def sox_stat(path, rate, channel, start, length):
    """RMS amplitude and rough frequency of one channel of a raw stereo float recording."""
    result = subprocess.run(["sox", "-t", "raw", "-r", str(rate), "-e", "float", "-b", "32", "-c", "2", path, "-n",
                             "trim", str(start), str(length), "remix", str(channel), "stat"],
                            capture_output=True, text=True, check=True)
    rms = float(re.search(r"RMS\s+amplitude:\s+(\S+)", result.stderr).group(1))
    freq = float(re.search(r"Rough\s+frequency:\s+(\S+)", result.stderr).group(1))
    return rms, freq


def tone_measure(path, rate, channel, start):
    """The RMS and pitch of one channel of a raw stereo float recording of the tone, from its
    pieces the sound server played whole. A loaded machine's server drops out, here and there or
    in every other piece, and each dropout lowers the piece it falls in (a wrong gain or pitch
    shows in every piece): the level is the 90th percentile of 10 ms pieces (ten whole periods),
    the pitch the median over runs of five or more pieces at that level. None when fewer than a
    quarter of the pieces are whole."""
    samples = array.array("f")
    with open(path, "rb") as recording:
        samples.frombytes(recording.read())
    channel_samples = samples[2 * int(start * rate) + channel - 1::2]
    size = rate // 100
    pieces = [channel_samples[i:i + size] for i in range(0, len(channel_samples) - size + 1, size)]
    levels = [math.sqrt(sum(x * x for x in piece) / size) for piece in pieces]
    level = statistics.quantiles(levels, n=10)[-1]
    whole = [abs(value - level) <= level * 0.02 for value in levels]
    if sum(whole) < len(pieces) / 4:
        return None
    pitches, run = [], []
    for piece, is_whole in zip(pieces + [None], whole + [False]):
        if is_whole:
            run.extend(piece)
            continue
        if len(run) >= 5 * size:
            # Upward zero crossings, placed between samples: whole periods between the first and last.
            crossings = [i + run[i] / (run[i] - run[i + 1]) for i in range(len(run) - 1) if run[i] < 0 <= run[i + 1]]
            pitches.append((len(crossings) - 1) * rate / (crossings[-1] - crossings[0]))
        run = []
    return level, statistics.median(pitches) if pitches else None


KEEPERS = []

# The mixer's own lines when it gives up on a device for a moment: a new sink's slow start, or a
# loaded machine holding the sound server up; and the one line of a machine that does not grant
# real-time scheduling. Whether the sound came through is measured apart.
DROPOUT = re.compile(r"(strip [1-8] stalled: playing silence|bus (A[1-5]|B[1-3]) not draining: skipping it"
                     r"|real-time scheduling refused \()")


def setUpModule():
    # An idle null sink renders in blocks of up to 2 s and notices a new stream only at the end
    # of the block in hand, so a device would seem not to drain at first. A stream of silence
    # on every sink keeps them rendering in short pieces for the whole run.
    for sink, rate in SINKS.values():
        with open("/dev/zero", "rb") as zeros:
            KEEPERS.append(subprocess.Popen(["pacat", "--playback", "-d", sink, "--format=float32le",
                                             f"--rate={rate}", "--channels=2", "--latency-msec=20"], stdin=zeros))
    time.sleep(2.5)


def tearDownModule():
    for keeper in KEEPERS:
        keeper.kill()
        keeper.wait()


def pactl(*args):
    return subprocess.run(["pactl", *args], capture_output=True, text=True, check=True).stdout.strip()


class ToneThroughTheEngine(unittest.TestCase):
    def check_tone(self, source_description, bus_description, engine_rate):
        source_sink, source_rate = SINKS[source_description]
        bus_sink, bus_rate = SINKS[bus_description]
        with tempfile.TemporaryDirectory() as folder:
            tool = RunningTool(preset({0: "Monitor of " + source_description}, {0: bus_description}, [(0, 0)]),
                               folder)
            try:
                self.assertEqual(tool.warnings, [])
                tone, player = play_tone(source_sink, source_rate)
                try:
                    tool.mark("tone")
                    # An idle null sink takes a moment to start rendering in short pieces.
                    self.assertTrue(tool.wait_for(lambda: any(r["meters"]["buses"][0] > 0.4
                                                              for _, r in tool.reports)), "the tone never reached A1")
                    time.sleep(1.0)
                    recording = os.path.join(folder, "bus.raw")
                    tool.mark("recording")
                    record(bus_sink + ".monitor", bus_rate, 2.5, recording)
                    tool.mark("recorded")
                finally:
                    stop_tone(player, tone)
                self.assertEqual(tool.reports[-1][1]["rate"], engine_rate)
                # Meter readings while the tone flows (a dropout's edge may ring a little higher).
                flowing = [r["meters"] for _, r in tool.reports if r["meters"]["buses"][0] > 0.4]
                self.assertAlmostEqual(statistics.median(m["strips"][0] for m in flowing), TONE_LEVEL, delta=0.01)
                self.assertAlmostEqual(statistics.median(m["buses"][0] for m in flowing), TONE_LEVEL, delta=0.01)
            finally:
                self.assertEqual(tool.stop(), 0)
            self.assertEqual([line for _, line in tool.errors if not DROPOUT.match(line)], [], tool.timeline())
            for channel in (1, 2):
                measured = tone_measure(recording, bus_rate, channel, 0.25)
                self.assertIsNotNone(measured, f"channel {channel}: the tone came through whole in too few pieces")
                rms, freq = measured
                print(f"{source_description} -> {bus_description}, channel {channel}: RMS {rms:.4f}, {freq or 0:.1f} Hz",
                      file=sys.stderr)
                expected_rms = TONE_LEVEL / 2 ** 0.5
                self.assertAlmostEqual(rms, expected_rms, delta=expected_rms * 0.06,
                                       msg=f"channel {channel} RMS")  # about 0.5 dB
                self.assertIsNotNone(freq, f"channel {channel}: no 50 ms of the tone came through whole")
                self.assertAlmostEqual(freq, TONE_HZ, delta=TONE_HZ * 0.02, msg=f"channel {channel} pitch")

    def test_at_48000_on_both_sides(self):
        self.check_tone("Studio Speakers", "Headphones (USB Headset)", 48000)

    def test_from_a_44100_device_into_a_48000_engine(self):
        self.check_tone("Speakers (Loop Cable 1)", "Headphones (USB Headset)", 48000)

    def test_from_a_48000_device_into_a_44100_engine(self):
        self.check_tone("Studio Speakers", "Speakers (Loop Cable 1)", 44100)


class CleanStart(unittest.TestCase):
    def test_no_device_is_given_up_on_at_the_start(self):
        # Outputs on sinks nobody else plays to: an idle null sink renders in blocks of up to 2 s,
        # so a new stream on it is drained only once the block in hand ends. The mix must not
        # start before every stream flows, or it waits on such a bus and gives it up.
        modules = [pactl("load-module", "module-null-sink", f"sink_name=clean_start_{k}",
                         f"sink_properties=device.description=Clean{k}") for k in (1, 2)]
        try:
            with tempfile.TemporaryDirectory() as folder:
                tone, player = play_tone("studio_speakers", 48000)
                try:
                    tool = RunningTool(preset({0: "Monitor of Studio Speakers"}, {0: "Clean1", 1: "Clean2"},
                                              [(0, 0), (0, 1)]), folder)
                    try:
                        self.assertEqual(tool.warnings, [])
                        self.assertTrue(tool.wait_for(lambda: any(min(r["meters"]["buses"][:2]) > 0.4
                                                                  for _, r in tool.reports)), tool.timeline())
                    finally:
                        self.assertEqual(tool.stop(), 0)
                finally:
                    stop_tone(player, tone)
            self.assertEqual([line for _, line in tool.errors if not line.startswith("real-time scheduling refused")],
                             [], tool.timeline())
        finally:
            for module in modules:
                pactl("unload-module", module)


class DeviceRemovedWhileRunning(unittest.TestCase):
    def test_error_lines_and_the_mix_carries_on(self):
        module = pactl("load-module", "module-null-sink", "sink_name=vanishing_engine",
                       "sink_properties=device.description=Vanishing")
        try:
            with tempfile.TemporaryDirectory() as folder:
                # In 1 and A2 on the sink that goes away, In 2 on one that stays; a tone on both.
                tool = RunningTool(preset({0: "Monitor of Vanishing", 1: "Monitor of Studio Speakers"},
                                          {0: "Headphones (USB Headset)", 1: "Vanishing"}, [(0, 0), (1, 0)]),
                                   folder)
                tone, player = play_tone("studio_speakers", 48000)
                doomed_tone, doomed_player = play_tone("vanishing_engine", 48000)
                try:
                    self.assertEqual(tool.warnings, [])
                    self.assertTrue(tool.wait_for(lambda: any(min(r["meters"]["strips"][:2]) > 0.4
                                                              for _, r in tool.reports)), tool.timeline())
                    unloaded_at = time.monotonic()
                    pactl("unload-module", module)
                    module = None
                    tool.mark("unloaded")
                    # The server moves the stream of a sink that goes onto another sink, Studio
                    # Speakers as likely as any: the same tone added there in some phase could
                    # cancel In 2's (its level read 0.2 for as long as both played).
                    stop_tone(doomed_player, doomed_tone)
                    lost = "stream failed: device removed or disabled (Entity killed)"
                    wanted = {"input error: " + lost, "output error: " + lost}
                    self.assertTrue(tool.wait_for(lambda: wanted <= {line for _, line in tool.errors}),
                                    tool.timeline())
                    removed_at = max(t for t, line in tool.errors if line in wanted)
                    # The other strip and the bus it feeds keep moving.
                    self.assertTrue(tool.wait_for(
                        lambda: sum(1 for t, r in tool.reports
                                    if t > removed_at and r["meters"]["strips"][1] > 0.4
                                    and r["meters"]["buses"][0] > 0.4) >= 5),
                        "the meters stopped: " + tool.timeline() + "; last reports: "
                        + str([(round(t - tool.started, 2), r["meters"]["strips"][:2], r["meters"]["buses"][:1])
                               for t, r in tool.reports[-5:]]))
                    # Strip 1 stalls once what its ring still held has played, unless it was
                    # already stalled at the removal: a monitor on PipeWire may stop delivering
                    # for a while before, and that episode runs on. Reports reach us on another
                    # pipe than the stall line, and a meter falls over a few reports, so levels
                    # shortly after the line do not mean the strip recovered.
                    stall = "strip 1 stalled: playing silence until it recovers"
                    stalled_since = [t for t, line in tool.errors if line == stall and t < unloaded_at]
                    stalled_at_removal = stalled_since and not any(
                        stalled_since[-1] + 0.3 < t < unloaded_at and r["meters"]["strips"][0] > 0.4
                        for t, r in tool.reports)
                    self.assertTrue(stalled_at_removal or tool.wait_for(
                        lambda: any(t >= unloaded_at and line == stall for t, line in tool.errors)),
                        tool.timeline())
                    self.assertIsNone(tool.process.poll(), "the engine ended")
                finally:
                    stop_tone(player, tone, doomed_player, doomed_tone)
                    self.assertEqual(tool.stop(), 0)
                # Each device reports once; the mixer then stops waiting for them. A last fragment
                # the server flushes while the source goes away can end a stall and start another,
                # so the mixer's lines may come more than once (one per episode).
                after = [line for t, line in tool.errors if t >= unloaded_at]
                self.assertEqual(sorted(line for line in after if line in wanted), sorted(wanted), tool.timeline())
                self.assertIn("bus A2 not draining: skipping it until it does", after, tool.timeline())
                # Besides, and before the removal, at most dropouts (see DROPOUT).
                others = [line for t, line in tool.errors if line not in wanted]
                self.assertEqual([line for line in others if not DROPOUT.match(line)], [], tool.timeline())
        finally:
            if module:
                pactl("unload-module", module)


def program_under_test(usage):
    """The program named on the command line; exits 77 (skipped) without the test server."""
    if len(sys.argv) < 2:
        sys.exit(f"usage: {usage}")
    if not os.environ.get("PULSE_SERVER"):
        print("PULSE_SERVER is not set: start the test server with scripts/pulse-test-server.sh start")
        sys.exit(77)
    return sys.argv.pop(1)


if __name__ == "__main__":
    TOOL = program_under_test("engine_system_test.py path/to/vindle-tool")
    unittest.main(verbosity=2)
