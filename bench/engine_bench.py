#!/usr/bin/env python3
"""The running engine beside the sound server's own loopback, under load, and under junk at its
receive port. A bench to run by hand; it prints what it measured and how.

  bench/engine_bench.py [--build DIR] [--tool PATH] [--server pulse|pipewire] [--seconds S] [--rounds R]
                        [--glitch-seconds S] [--glitch-rates 48000,44100]
                        [PART ...]

PART is one or more of (default: all of them, in this order):
  cpu      1x1 and 8x8 with the default graph and a tone on every input: the CPU of the engine
           process plus what the server spends beyond its idle, beside the same paths through
           the least clients that do the engine's job; the server's wake-ups (context switches
           of its threads) beyond its idle, for both; and the mixer thread's wake-ups per second.
           Rounds alternate peer and engine; the medians are reported.
           On PipeWire the peer is one pw-loopback process per pair, on PulseAudio one
           `pacat -r | pacat -p` pair at 20 ms each per pair (their CPU counts as the peer's).
  latency  the round trip of a click through the engine (vindle-tool engine, as users run it)
           and through module-loopback at 20 ms, timed by vindle-engine-bench latency after 60 s
           of running, when the rings have settled. Its probes ask for the longest cycle, so
           that each device runs at the cycle the path under test asks for, as users get it.
  load     the 8x8 engine for 60 s beside 12 busy processes: the stall and skip lines after
           start-up, and whether its threads got real-time scheduling (--server-realtime: the
           server's threads too).
  glitches a tone (997 Hz) played into a null sink (the mic) goes through the engine (In 1 -> A1)
           and through the server's own loopback at 20 ms (PulseAudio: module-loopback;
           PipeWire: pw-loopback) side by side, beside cores x 2 busy processes, and both
           outputs' monitors are recorded (parec at real-time priority where allowed). Counted
           alike in both recordings: the silent 10 ms pieces, the clicks (a sample that leaves
           the tone's own curve: x[n-1] + x[n+1] = 2 cos(w) x[n] for a clean sine) and the pitch
           of every whole second without a gap or click, from its rising zero crossings. Once
           with the devices at 48 kHz and once at 44.1 kHz (PulseAudio: the mic at 44.1 kHz,
           which the engine resamples; PipeWire: the graph forced to 44.1 kHz). Also the
           scheduling of the engine's threads as the kernel reports them (chrt -p).
  flood    a good stream on In 1 sent on to A1, while the receive port gets junk of each kind in
           turn: the good stream's lost packets, A1's silent blocks and block rate, the heard
           list's size, the process's memory, and the receive buffer the kernel granted.
  threads  1x1 and 8x8 per thread, the engine beside its peer (PulseAudio: module-loopback at
           20 ms; PipeWire: one pw-loopback process per pair at 20 ms): each thread's CPU, its
           wake-ups (voluntary context switches), its preemptions and its minor page faults per
           second, the server's threads beyond their idle. Not part of the default run.

It starts a private sound server of its own (scripts/pulse-test-server.sh or
scripts/pipewire-test-server.sh, in a folder of its own) and stops it at the end. Network traffic
stays on 127.0.0.1.
"""

import argparse
import array
import json
import math
import multiprocessing
import os
import random
import re
import signal
import socket
import statistics
import struct
import subprocess
import sys
import tempfile
import threading
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tools"))
import vban_peer  # noqa: E402  (the test peer's packet encoder and parser)

RATE = 48000
BLOCK = 256
BLOCKS_PER_SECOND = RATE / BLOCK
CLOCK_TICKS = os.sysconf("SC_CLK_TCK")
DROPOUT = re.compile(r"strip \d stalled|bus \w+ not draining")
# The round trip has settled this long after a start (see "latency" above).
LATENCY_SETTLE_SECONDS = 60
SO_TIMESTAMPNS = getattr(socket, "SO_TIMESTAMPNS", 35)  # Linux; Python does not name it


# --- Processes and the sound server ---------------------------------------------------------

class Started:
    """Processes this bench started, each in a session of its own, ended by their ids."""

    def __init__(self):
        self.processes = []

    def start(self, command, **kwargs):
        process = subprocess.Popen(command, start_new_session=True, **kwargs)
        self.processes.append(process)
        return process

    def end(self, process):
        if process.poll() is None:
            os.killpg(process.pid, signal.SIGTERM)
            try:
                process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                os.killpg(process.pid, signal.SIGKILL)
                process.wait()
        if process in self.processes:
            self.processes.remove(process)

    def end_all(self):
        for process in list(self.processes):
            self.end(process)


class Server:
    """The private sound server: its environment for clients and its processes' ids."""

    def __init__(self, kind, folder):
        self.kind = kind
        self.script = os.path.join(ROOT, "scripts", f"{kind}-test-server.sh")
        self.env = dict(os.environ)
        self.env["VINDLE_PULSE_DIR" if kind == "pulse" else "VINDLE_PIPEWIRE_DIR"] = folder
        self.folder = folder
        out = subprocess.run([self.script, "start"], env=self.env, capture_output=True, text=True, check=True).stdout
        for name, value in re.findall(r"export (\w+)='([^']*)'", out):
            self.env[name] = value

    def realtime(self):
        """Every thread of the server at real-time priority, above the engine's own threads: to tell
        what the engine does from what a busy machine does to a server that has none."""
        for pid in self.pids():
            subprocess.run(["chrt", "-a", "-f", "-p", "10", str(pid)], check=True, capture_output=True)

    def pids(self):
        names = ["pid"] if self.kind == "pulse" else ["pipewire.pid", "pipewire-pulse.pid", "wireplumber.pid"]
        return [int(open(os.path.join(self.folder, name)).read()) for name in names]

    def pactl(self, *args):
        return subprocess.run(["pactl", *args], env=self.env, capture_output=True, text=True, check=True).stdout.strip()

    def stop(self):
        subprocess.run([self.script, "stop"], env=self.env, check=False)


def cpu_seconds(pid, task=None):
    path = f"/proc/{pid}/task/{task}/stat" if task else f"/proc/{pid}/stat"
    with open(path) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / CLOCK_TICKS  # utime and stime


def thread_named(pid, name):
    for task in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{task}/comm") as f:
                if f.read().strip() == name:
                    return task
        except OSError:
            pass
    return None


def switches(pid, task):
    with open(f"/proc/{pid}/task/{task}/status") as f:
        text = f.read()
    return sum(int(n) for n in re.findall(r"(?:non)?voluntary_ctxt_switches:\s+(\d+)", text))


def rss_kib(pid):
    with open(f"/proc/{pid}/status") as f:
        return int(re.search(r"VmRSS:\s+(\d+)", f.read()).group(1))


class Engine:
    """vindle-tool engine on a preset, its status lines and standard error collected."""

    def __init__(self, started, tool, preset, env, folder, interval_ms=500):
        path = os.path.join(folder, "bench-preset.json")
        with open(path, "w") as f:
            json.dump(preset, f)
        self.started_at = time.monotonic()
        self.process = started.start([tool, "engine", path, str(interval_ms)], env=env, stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE, text=True)
        self.reports = []
        self.errors = []
        threading.Thread(target=self._read_out, daemon=True).start()
        threading.Thread(target=self._read_err, daemon=True).start()
        self.started = started

    def _read_out(self):
        for line in self.process.stdout:
            if line.startswith("{"):
                self.reports.append((time.monotonic(), json.loads(line)))

    def _read_err(self):
        for line in self.process.stderr:
            self.errors.append((time.monotonic() - self.started_at, line.rstrip("\n")))

    def stop(self):
        self.started.end(self.process)


def preset_n_by_n(n):
    strips = []
    for k in range(8):
        routes = [False] * 8
        if k < n:
            routes[k] = True
        strips.append({"routes": routes})
    return {"graph": {"strips": strips},
            "inputs": [f"Monitor of Bench In {k + 1}" if k < n else None for k in range(8)],
            "outputs": [f"Bench Out {k + 1}" if k < n else None for k in range(8)]}


class Devices:
    """n null sinks to play tones into (their monitors are the inputs) and n to play to, with a
    tone on every input. The outputs get nothing but what is measured, so that the server's
    own work stays small and steady."""

    def __init__(self, server, started, n):
        self.server, self.started, self.modules, self.players = server, started, [], []
        for k in range(1, n + 1):
            for role in ("In", "Out"):
                self.modules.append(server.pactl(
                    "load-module", "module-null-sink", f"sink_name=bench_{role.lower()}_{k}", "rate=48000",
                    "channels=2", f"sink_properties=\"device.description='Bench {role} {k}'\""))
        time.sleep(1)
        raw = ["--format=float32le", "--rate=48000", "--channels=2", "--latency-msec=20"]
        for k in range(1, n + 1):
            tone = f"sox -n -t raw -r 48000 -c 2 -e float -b 32 - synth 3600 sine {300 + 100 * k} vol 0.5"
            self.players.append(started.start(["sh", "-c", f"{tone} | pacat -d bench_in_{k} {' '.join(raw)}"],
                                              env=server.env, stderr=subprocess.DEVNULL))
        time.sleep(2.5)

    def close(self):
        for player in self.players:
            self.started.end(player)
        for module in reversed(self.modules):
            self.server.pactl("unload-module", module)


def server_cpu(server):
    return sum(cpu_seconds(pid) for pid in server.pids())


def server_switches(server):
    """Context switches of every server thread: its wake-ups, which cost it more than the samples
    it moves."""
    total = 0
    for pid in server.pids():
        for task in os.listdir(f"/proc/{pid}/task"):
            try:
                total += switches(pid, task)
            except OSError:
                pass  # a thread that ended
    return total


# --- cpu ----------------------------------------------------------------------------------

class Loopbacks:
    """The peer of an n x n engine: the same n paths through the server's own loopback at 20 ms.
    PulseAudio: module-loopback inside the server, or with clients=True the least pair of clients
    that does the engine's job, `pacat -r | pacat -p` at 20 ms each; PipeWire: one pw-loopback
    process per pair. The CPU of the peer's processes counts with the server's."""

    def __init__(self, server, started, n, clients=False):
        self.server, self.started, self.modules, self.processes = server, started, [], []
        raw = ["--format=float32le", "--rate=48000", "--channels=2", "--latency-msec=20", "--raw"]
        for k in range(1, n + 1):
            if server.kind == "pulse" and clients:
                recorder = started.start(["pacat", "-r", "-d", f"bench_in_{k}.monitor", *raw], env=server.env,
                                         stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
                self.processes.append(recorder)
                self.processes.append(started.start(["pacat", "-p", "-d", f"bench_out_{k}", *raw], env=server.env,
                                                    stdin=recorder.stdout, stderr=subprocess.DEVNULL))
                recorder.stdout.close()  # the player's end only
            elif server.kind == "pulse":
                self.modules.append(server.pactl("load-module", "module-loopback", f"source=bench_in_{k}.monitor",
                                                 f"sink=bench_out_{k}", "latency_msec=20"))
            else:
                self.processes.append(started.start(
                    ["pw-loopback", "-l", "20", "-n", f"bench-loopback-{k}",
                     "--capture-props", f"target.object=bench_in_{k} stream.capture.sink=true",
                     "--playback-props", f"target.object=bench_out_{k}"],
                    env=server.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))

    def pids(self):
        return [p.pid for p in self.processes]

    def cpu(self):
        return sum(cpu_seconds(pid) for pid in self.pids())

    def close(self):
        for module in self.modules:
            self.server.pactl("unload-module", module)
        for process in self.processes:
            self.started.end(process)


def measure_cpu(server, seconds, engine=None, loopbacks=None):
    """The server's CPU share and wake-ups (and the engine process's CPU, and the mixer's wake-ups)
    over seconds. The loopback processes' CPU counts as the server's."""
    mixer = thread_named(engine.process.pid, "vindle-mixer") if engine else None
    extra = loopbacks.cpu if loopbacks else (lambda: 0.0)
    s0, e0, w0, t0 = server_cpu(server) + extra(), cpu_seconds(engine.process.pid) if engine else 0.0, \
        switches(engine.process.pid, mixer) if mixer else 0, time.monotonic()
    sw0 = server_switches(server)
    time.sleep(seconds)
    wall = time.monotonic() - t0
    s1, e1 = server_cpu(server) + extra(), cpu_seconds(engine.process.pid) if engine else 0.0
    w1 = switches(engine.process.pid, mixer) if mixer else 0
    return {"server": 100 * (s1 - s0) / wall, "process": 100 * (e1 - e0) / wall, "wakeups": (w1 - w0) / wall,
            "server_wakeups": (server_switches(server) - sw0) / wall}


def bench_cpu(args, server, started, folder):
    """Each round: the server idle (tones playing in, nothing more), then the loopbacks, idle
    again, then the engine; what a path costs the server is its share beyond the idle windows
    on either side, so that a drift of the machine's load counts little."""
    results = {}
    for n in (1, 8):
        devices = Devices(server, started, n)
        try:
            idles, loopback, engine_runs = [], [], []
            idle_wakes, loopback_wakes = [], []
            for _ in range(args.rounds):
                idle_before = measure_cpu(server, args.seconds)
                idle_wakes.append(idle_before["server_wakeups"])
                idle_before = idle_before["server"]
                loopbacks = Loopbacks(server, started, n, clients=True)
                time.sleep(3)
                with_loopback = measure_cpu(server, args.seconds, loopbacks=loopbacks)
                loopback_wakes.append(with_loopback["server_wakeups"])
                with_loopback = with_loopback["server"]
                loopbacks.close()
                time.sleep(1)
                idle_between = measure_cpu(server, args.seconds)["server"]
                engine = Engine(started, args.tool, preset_n_by_n(n), server.env, folder)
                time.sleep(4)
                m = measure_cpu(server, args.seconds, engine)
                engine.stop()
                time.sleep(1)
                idle_after = measure_cpu(server, args.seconds)["server"]
                idles += [idle_before, idle_between, idle_after]
                loopback.append(with_loopback - (idle_before + idle_between) / 2)
                extra = m["server"] - (idle_between + idle_after) / 2
                dropouts = [line for t, line in engine.errors if DROPOUT.search(line) and t > 4]
                engine_runs.append(dict(m, extra=extra, total=m["process"] + extra, dropouts=len(dropouts)))
            idle_wake = statistics.median(idle_wakes)
            results[n] = (statistics.median(idles), loopback, engine_runs,
                          (statistics.median(loopback_wakes) - idle_wake,
                           statistics.median(r["server_wakeups"] for r in engine_runs) - idle_wake))
        finally:
            devices.close()
    peer = "pacat -r | pacat -p" if server.kind == "pulse" else "pw-loopback"
    print(f"\n== CPU, {server.kind}, {args.rounds} rounds of {args.seconds} s each (share of one core, median)")
    for n, (idle, loopback, runs, (loopback_wakes, engine_wakes)) in results.items():
        lb = statistics.median(loopback)
        total = statistics.median(r["total"] for r in runs)
        print(f"{n}x{n}: {peer} 20 ms {lb:.2f} %  |  engine {total:.2f} % "
              f"(process {statistics.median(r['process'] for r in runs):.2f} % + server extra "
              f"{statistics.median(r['extra'] for r in runs):.2f} %)  =  {total / lb if lb > 0 else float('nan'):.2f}x "
              f"loopback;  mixer wake-ups {statistics.median(r['wakeups'] for r in runs):.0f}/s "
              f"({statistics.median(r['wakeups'] for r in runs) / BLOCKS_PER_SECOND:.2f} per block);  "
              f"server idle {idle:.2f} %;  dropout lines after start-up: {sum(r['dropouts'] for r in runs)}")
        loopback_rounds = ", ".join(f"{v:.2f}" for v in loopback)
        engine_rounds = ", ".join(f"{r['total']:.2f}" for r in runs)
        ratios = ", ".join(f"{r['total'] / v:.2f}" if v > 0 else "nan" for r, v in zip(runs, loopback))
        print(f"     rounds: loopback {loopback_rounds}; engine {engine_rounds}; ratio per round {ratios}")
        print(f"     server wake-ups beyond its idle: loopback {loopback_wakes:.0f}/s, engine {engine_wakes:.0f}/s")


# --- threads ------------------------------------------------------------------------------

def thread_counters(pid):
    """Per thread of pid: name -> [CPU seconds, voluntary switches, involuntary switches, minor
    faults, threads], threads of one name summed."""
    counters = {}
    try:
        tasks = os.listdir(f"/proc/{pid}/task")
    except OSError:
        return counters
    for task in tasks:
        try:
            with open(f"/proc/{pid}/task/{task}/stat") as f:
                head, rest = f.read().rsplit(")", 1)
            with open(f"/proc/{pid}/task/{task}/status") as f:
                status = f.read()
        except OSError:
            continue  # a thread that ended
        fields = rest.split()
        name = head.split("(", 1)[1]
        entry = counters.setdefault(name, [0.0, 0, 0, 0, 0])
        entry[0] += (int(fields[11]) + int(fields[12])) / CLOCK_TICKS
        entry[1] += int(re.search(r"\bvoluntary_ctxt_switches:\s+(\d+)", status).group(1))
        entry[2] += int(re.search(r"nonvoluntary_ctxt_switches:\s+(\d+)", status).group(1))
        entry[3] += int(fields[7])
        entry[4] += 1
    return counters


def per_thread(pids, seconds):
    """Rates per (process, thread name) over seconds: CPU %, wake-ups/s, preemptions/s, minor
    faults/s, and how many threads bear the name."""
    before = {pid: thread_counters(pid) for pid in pids}
    t0 = time.monotonic()
    time.sleep(seconds)
    wall = time.monotonic() - t0
    rows = {}
    for pid in pids:
        try:
            with open(f"/proc/{pid}/comm") as f:
                process = f.read().strip()
        except OSError:
            continue
        after = thread_counters(pid)
        for name, a in after.items():
            b = before[pid].get(name, [0.0, 0, 0, 0, 0])
            key = (process, name)
            row = rows.setdefault(key, [0.0, 0.0, 0.0, 0.0, 0])
            row[0] += 100 * (a[0] - b[0]) / wall
            row[1] += (a[1] - b[1]) / wall
            row[2] += (a[2] - b[2]) / wall
            row[3] += (a[3] - b[3]) / wall
            row[4] = max(row[4], a[4])
    return rows


def print_threads(title, rows, idle=None):
    print(f"-- {title}")
    print(f"   {'process':16} {'thread':18} {'n':>2} {'CPU %':>7} {'wake/s':>8} {'preempt/s':>9} {'minflt/s':>9}")
    total = [0.0, 0.0, 0.0, 0.0]
    for (process, name), row in sorted(rows.items()):
        base = idle.get((process, name), [0.0, 0.0, 0.0, 0.0, 0]) if idle else [0.0, 0.0, 0.0, 0.0, 0]
        values = [row[i] - base[i] for i in range(4)]
        if all(abs(v) < 0.05 for v in values):
            continue
        total = [t + v for t, v in zip(total, values)]
        print(f"   {process:16} {name:18} {row[4]:2d} {values[0]:7.2f} {values[1]:8.0f} {values[2]:9.0f} {values[3]:9.1f}")
    print(f"   {'total':16} {'':18} {'':>2} {total[0]:7.2f} {total[1]:8.0f} {total[2]:9.0f} {total[3]:9.1f}")


def bench_threads(args, server, started, folder):
    peer = "module-loopback" if server.kind == "pulse" else "pw-loopback"
    print(f"\n== Per thread, {server.kind}, {args.seconds} s each; server rows are beyond its idle")
    for n in (1, 8):
        devices = Devices(server, started, n)
        try:
            idle = per_thread(server.pids(), args.seconds)
            loopbacks = Loopbacks(server, started, n)
            time.sleep(3)
            print_threads(f"{n}x{n} {peer} 20 ms", per_thread(server.pids() + loopbacks.pids(), args.seconds), idle)
            loopbacks.close()
            time.sleep(1)
            idle = per_thread(server.pids(), args.seconds)
            engine = Engine(started, args.tool, preset_n_by_n(n), server.env, folder)
            time.sleep(4)
            print_threads(f"{n}x{n} engine", per_thread(server.pids() + [engine.process.pid], args.seconds), idle)
            engine.stop()
            lines = [f"{t:.2f} s: {line}" for t, line in engine.errors if DROPOUT.search(line)]
            print(f"   engine lines: {'; '.join(lines) if lines else 'none'}")
        finally:
            devices.close()


# --- latency ------------------------------------------------------------------------------

def bench_latency(args, server, started, folder):
    print(f"\n== Round-trip latency of a click, {server.kind} (Studio Speakers -> its monitor -> path -> "
          "Headphones (USB Headset), timed at both monitors)")
    # The engine runs as users run it, in a process of its own; the probes in the bench's ask for
    # the longest cycle, so that the devices run at the cycle the paths under test ask for.
    probe_env = dict(server.env, PIPEWIRE_LATENCY="2048/48000")
    preset = {"graph": {"strips": [{"routes": [True] + [False] * 7}] + [{}] * 7},
              "inputs": ["Monitor of Studio Speakers"] + [None] * 7,
              "outputs": ["Headphones (USB Headset)"] + [None] * 7}
    for through in ("engine", "loopback"):
        module = engine = None
        if through == "loopback":
            module = server.pactl("load-module", "module-loopback", "source=studio_speakers.monitor",
                                  "sink=usb_headset", "latency_msec=20")
        probes = started.start([args.engine_bench, "latency", "30", str(args.latency_settle), "none"],
                               env=probe_env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        if through == "engine":
            # Once the probes' streams run: a stream that joins a device's graph later pauses it
            # for a moment, and the engine's rings would start off their targets.
            time.sleep(3)
            engine = Engine(started, args.tool, preset, server.env, folder)
        output = probes.communicate()[0]
        if module:
            server.pactl("unload-module", module)
        if engine:
            engine.stop()
        label = "engine" if through == "engine" else "module-loopback 20 ms"
        print(f"-- {label}:")
        print(output.strip().replace("through the path", f"through the {through}"))


# --- load ---------------------------------------------------------------------------------

def bench_load(args, server, started, folder):
    devices = Devices(server, started, 8)
    if args.server_realtime:
        server.realtime()
    busy = [started.start([sys.executable, "-c", "while True: pass"]) for _ in range(12)]
    try:
        engine = Engine(started, args.tool, preset_n_by_n(8), server.env, folder)
        time.sleep(args.load_seconds)
        engine.stop()
    finally:
        for process in busy:
            started.end(process)
        devices.close()
    settle = 3.0
    dropouts = [(t, line) for t, line in engine.errors if DROPOUT.search(line) and t > settle]
    refused = [line for _, line in engine.errors if line.startswith("real-time scheduling refused")]
    print(f"\n== 8x8 for {args.load_seconds} s beside 12 busy processes on {os.cpu_count()} cores, {server.kind}"
          f"{' at real-time priority' if args.server_realtime else ''}")
    print(f"real-time scheduling: {'refused: ' + refused[0] if refused else 'granted'}")
    print(f"stall or skip lines after the first {settle:.0f} s: {len(dropouts)}")
    for t, line in dropouts[:10]:
        print(f"  {t:.1f} s: {line}")


# --- glitches -----------------------------------------------------------------------------

TONE_HZ = 997.0  # not a divisor of either rate, so every sample of a period differs
TONE_LEVEL = 0.5
PIECE_SECONDS = 0.01
SILENT_LEVEL = 0.02 * TONE_LEVEL  # a piece whose peak stays below this is silent
# A sample that leaves the tone's own curve by this much is a jump: for a clean sine
# x[n-1] + x[n+1] = 2 cos(w) x[n], whatever its pitch within a few per cent; one sample dropped
# or repeated leaves it by up to w x level (0.13 x level at 48 kHz), interpolation errors by
# less than a thousandth of it.
CLICK_LEVEL = 0.02 * TONE_LEVEL
CLICK_GAP_SECONDS = 0.001  # jumps closer together are one click


def read_first_channel(path, channels=2):
    data = array.array("f")
    with open(path, "rb") as f:
        data.frombytes(f.read())
    return data[0::channels]


def tone_glitches(samples, rate):
    """Silent 10 ms pieces, clicks and the pitch of every whole second of a recorded tone, between
    its first and its last loud sample."""
    loud = [i for i in (next((i for i, v in enumerate(samples) if abs(v) > 0.5 * TONE_LEVEL), None),
                        next((len(samples) - 1 - i for i, v in enumerate(reversed(samples))
                              if abs(v) > 0.5 * TONE_LEVEL), None)) if i is not None]
    if len(loud) < 2:
        return None
    first, last = loud
    piece = int(rate * PIECE_SECONDS)
    silent = [start for start in range(first, last - piece, piece)
              if max(abs(v) for v in samples[start:start + piece]) < SILENT_LEVEL]
    twice_cos = 2 * math.cos(2 * math.pi * TONE_HZ / rate)
    clicks, last_jump = [], -rate
    for n in range(first + 1, last - 1):
        if abs(samples[n - 1] + samples[n + 1] - twice_cos * samples[n]) > CLICK_LEVEL:
            if n - last_jump > rate * CLICK_GAP_SECONDS:
                clicks.append(n)
            last_jump = n
    # Pitch per whole second from its rising zero crossings; a second with a gap or a click in it
    # has lost or gained crossings and is left out.
    spoiled = set()
    for n in silent:
        spoiled.add((n - first) // rate)
        spoiled.add((n + piece - first) // rate)
    for n in clicks:
        spoiled.add((n - first) // rate)
    pitches = []
    for second in range(int((last - first) / rate)):
        if second in spoiled:
            continue
        begin = first + second * rate
        crossings = [n - 1 + samples[n - 1] / (samples[n - 1] - samples[n])
                     for n in range(begin + 1, begin + rate) if samples[n - 1] < 0 <= samples[n]]
        if len(crossings) >= 2:
            frequency = (len(crossings) - 1) * rate / (crossings[-1] - crossings[0])
            pitches.append((second, 100 * (frequency / TONE_HZ - 1)))
    return {"seconds": (last - first) / rate, "silent": len(silent), "clicks": len(clicks),
            "click_times": [(n - first) / rate for n in clicks], "silent_times": [(n - first) / rate for n in silent],
            "pitches": pitches}


class GlitchDevices:
    """The mic (a null sink with a tone played into it: its monitor is the input) and two outputs,
    one for the engine and one for the server's loopback, both recorded from their monitors."""

    def __init__(self, server, started, mic_rate, out_rate):
        self.server, self.started, self.modules, self.players = server, started, [], []
        for name, description, rate in (("bench_mic", "Bench Mic", mic_rate),
                                        ("bench_engine_out", "Bench Engine Out", out_rate),
                                        ("bench_loopback_out", "Bench Loopback Out", out_rate)):
            self.modules.append(server.pactl("load-module", "module-null-sink", f"sink_name={name}", f"rate={rate}",
                                             "channels=2", f"sink_properties=\"device.description='{description}'\""))
        time.sleep(1)
        tone = f"sox -n -t raw -r {mic_rate} -c 2 -e float -b 32 - synth 3600 sine {TONE_HZ} vol {TONE_LEVEL}"
        # The source must not glitch itself: both paths would carry it, but it would hide theirs.
        self.players.append(started.start(
            ["sh", "-c", f"{tone} | {realtime_prefix()} pacat -d bench_mic --format=float32le --rate={mic_rate} "
                         f"--channels=2 --latency-msec=40"], env=server.env, stderr=subprocess.DEVNULL))
        time.sleep(1)

    def close(self):
        for player in self.players:
            self.started.end(player)
        for module in reversed(self.modules):
            self.server.pactl("unload-module", module)


def realtime_prefix():
    """The bench's own clock-keepers (the tone, the recorders) at real-time priority when allowed,
    above the engine's threads, so that a busy machine does not make them glitch."""
    allowed = subprocess.run(["chrt", "-f", "10", "true"], capture_output=True).returncode == 0
    return "chrt -f 10" if allowed else ""


def recorder(started, server, sink, path, rate):
    command = f"{realtime_prefix()} parec -d {sink}.monitor --format=float32le --rate={rate} --channels=2 " \
              f"--latency-msec=100 --raw > {path}"
    return started.start(["sh", "-c", command], env=server.env, stderr=subprocess.DEVNULL)


def pipewire_force_rate(server, rate):
    subprocess.run(["pw-metadata", "-n", "settings", "0", "clock.force-rate", str(rate)], env=server.env,
                   capture_output=True, check=True)


def threads_policy(pid):
    """Scheduling policy of each named thread of pid, as the kernel reports it (chrt -p)."""
    policies = {}
    for task in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{task}/comm") as f:
                name = f.read().strip()
            out = subprocess.run(["chrt", "-p", task], capture_output=True, text=True).stdout
        except OSError:
            continue
        policy = re.search(r"policy: (\w+)", out)
        priority = re.search(r"priority: (\d+)", out)
        if policy:
            policies.setdefault(name, set()).add(f"{policy.group(1)} {priority.group(1) if priority else ''}".strip())
    return policies


def glitch_run(args, server, started, folder, device_rate):
    """One run: the tone through the engine and the loopback side by side, beside cores x 2 busy
    processes, both outputs recorded; then both recordings counted alike."""
    forced = server.kind == "pipewire" and device_rate != RATE
    if forced:
        pipewire_force_rate(server, device_rate)
    mic_rate = device_rate
    out_rate = RATE if server.kind == "pulse" else device_rate
    devices = GlitchDevices(server, started, mic_rate, out_rate)
    engine = loopback = None
    recorders = []
    busy = []
    try:
        preset = {"graph": {"strips": [{"routes": [True] + [False] * 7}] + [{}] * 7},
                  "inputs": ["Monitor of Bench Mic"] + [None] * 7,
                  "outputs": ["Bench Engine Out"] + [None] * 7}
        engine = Engine(started, args.tool, preset, server.env, folder)
        if server.kind == "pulse":
            loopback = server.pactl("load-module", "module-loopback", "source=bench_mic.monitor",
                                    "sink=bench_loopback_out", "latency_msec=20")
        else:
            loopback = started.start(
                ["pw-loopback", "-l", "20", "-n", "bench-glitch-loopback",
                 "--capture-props", "target.object=bench_mic stream.capture.sink=true",
                 "--playback-props", "target.object=bench_loopback_out"],
                env=server.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        time.sleep(4)  # both paths settle
        paths = {"engine": os.path.join(folder, "glitch-engine.raw"),
                 "loopback": os.path.join(folder, "glitch-loopback.raw")}
        recorders = [recorder(started, server, "bench_engine_out", paths["engine"], out_rate),
                     recorder(started, server, "bench_loopback_out", paths["loopback"], out_rate)]
        busy_count = 2 * os.cpu_count()
        busy = [started.start([sys.executable, "-c", "while True: pass"]) for _ in range(busy_count)]
        with open("/proc/loadavg") as f:
            load_at_start = f.read().split()[0]
        time.sleep(args.glitch_seconds)
        policies = threads_policy(engine.process.pid)
        with open("/proc/loadavg") as f:
            load_at_end = f.read().split()[0]
    finally:
        for process in busy:
            started.end(process)
        for process in recorders:
            started.end(process)
        if engine:
            engine.stop()
        if server.kind == "pulse" and loopback:
            server.pactl("unload-module", loopback)
        elif loopback:
            started.end(loopback)
        devices.close()
        if forced:
            pipewire_force_rate(server, 0)
    results = {name: tone_glitches(read_first_channel(path), out_rate) for name, path in paths.items()}
    peer = "module-loopback" if server.kind == "pulse" else "pw-loopback"
    rates = f"mic {mic_rate} Hz, outputs {out_rate} Hz" + (" (forced graph rate)" if forced else "")
    print(f"\n== Glitches, {server.kind}, {rates}: {args.glitch_seconds:.0f} s beside {busy_count} busy processes "
          f"on {os.cpu_count()} cores (load average {load_at_start} -> {load_at_end})")
    print("   engine threads (unnamed ones bear the program's name): "
          + ", ".join(f"{name} {' / '.join(sorted(p))}" for name, p in sorted(policies.items())))
    refused = [line for _, line in engine.errors if line.startswith("real-time scheduling refused")]
    if refused:
        print(f"   {refused[0]}")
    dropouts = [line for t, line in engine.errors if DROPOUT.search(line)]
    print(f"   engine stall or skip lines: {len(dropouts)}")
    print(f"   {'path':16} {'seconds':>8} {'silent 10 ms':>13} {'clicks':>7} {'pitch after 1 s, % (min..max)':>31} "
          f"{'seconds timed':>14}")
    for name, label in (("engine", "engine"), ("loopback", f"{peer} 20 ms")):
        r = results[name]
        if r is None:
            print(f"   {label:16} no tone recorded")
            continue
        later = [p for second, p in r["pitches"] if second >= 1]
        pitch = f"{min(later):+.3f}..{max(later):+.3f}" if later else "none"
        print(f"   {label:16} {r['seconds']:8.1f} {r['silent']:13d} {r['clicks']:7d} {pitch:>31} "
              f"{len(later):14d}")
    for name in results:
        r = results[name]
        if r and (r["click_times"] or r["silent_times"]):
            times = sorted(set(round(t, 2) for t in r["click_times"] + r["silent_times"]))
            print(f"   {name} glitches at (s): {', '.join(f'{t:.2f}' for t in times[:40])}"
                  f"{' ...' if len(times) > 40 else ''}")
    return results


def bench_glitches(args, server, started, folder):
    for rate in args.glitch_rates:
        glitch_run(args, server, started, folder, rate)


# --- flood --------------------------------------------------------------------------------

def real_time_if_allowed():
    """The bench's own clock-keepers (the good sender, the listener) must not be held up by a
    busy machine, or they would measure themselves."""
    try:
        os.sched_setscheduler(0, os.SCHED_FIFO, os.sched_param(10))
    except OSError:
        pass


def send_good(port, seconds, stop_at):
    """The good stream: int16 stereo, one 256-frame packet per block, paced in real time."""
    real_time_if_allowed()
    sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    start, counter = time.monotonic(), 0
    while time.monotonic() < stop_at:
        frames = [[0.5 * math.sin(2 * math.pi * 440 * (counter * BLOCK + i) / RATE)] * 2 for i in range(BLOCK)]
        sock.sendto(vban_peer.build_packet("Good", RATE, 2, "int16", counter, frames), ("127.0.0.1", port))
        counter += 1
        delay = start + counter * BLOCK / RATE - time.monotonic()
        if delay > 0:
            time.sleep(delay)


def junk_maker(kind):
    rng = random.Random(kind)
    names = [f"junk{k:03d}" for k in range(500)]
    small = [[0.1, 0.1]] * 16
    edge_rates = [bytes([0x14]), bytes([0x15]), bytes([0x1F]), bytes([0x20]), bytes([0xFF])]

    def random_bytes():
        return bytes(rng.getrandbits(8) for _ in range(rng.randint(1, 1500)))

    def edge_or_oversize():
        if rng.random() < 0.3:
            return b"VBAN" + bytes(rng.choice([2000, 9000, 60000]) - 4)  # longer than any packet
        header = b"VBAN" + rng.choice(edge_rates) + bytes([rng.choice([0, 255]), rng.choice([0, 255]),
                                                          rng.choice([0, 1, 5, 6, 0x0F, 0x14, 0xFF])])
        header += bytes(rng.choice([0, 0x41, 0xFF]) for _ in range(16))
        header += struct.pack("<I", rng.choice([0, 1, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFF]))
        return header + bytes(rng.choice([0, 1, 2, 3, 511, 1436, 1437]))

    def other_names():
        return vban_peer.build_packet(rng.choice(names), RATE, 2, "int16", rng.getrandbits(32), small)

    def wrong_rate():
        return vban_peer.build_packet("Good", 44100, 2, "int16", rng.getrandbits(32), small)

    return {"random bytes": (random_bytes, 10000), "edge headers and oversize datagrams": (edge_or_oversize, 1000),
            "valid packets of 500 other names": (other_names, 5000), "the good name at a wrong rate":
            (wrong_rate, 10000)}[kind]


def send_junk(kind, port, stop_at):
    make, per_second = junk_maker(kind)
    pool = [make() for _ in range(2000)]
    sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    start, sent = time.monotonic(), 0
    while time.monotonic() < stop_at:
        due = int((time.monotonic() - start) * per_second)
        while sent < due:
            try:
                sock.sendto(pool[sent % len(pool)], ("127.0.0.1", port))
            except OSError:
                pass  # an oversize datagram the kernel refuses
            sent += 1
        time.sleep(0.002)


class BusListener:
    """A1's packets: arrival time (the kernel's, so that a listener held up by the busy machine
    does not bunch them), counter and whether the block is silent."""

    def __init__(self):
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.sock.bind(("127.0.0.1", 0))
        self.sock.setsockopt(socket.SOL_SOCKET, SO_TIMESTAMPNS, 1)
        self.sock.settimeout(0.1)
        # Kernel stamps are wall-clock time; the rest of the bench uses the monotonic clock.
        self.offset = time.monotonic() - time.time()
        self.port = self.sock.getsockname()[1]
        self.blocks = []
        self.running = True
        self.thread = threading.Thread(target=self._run, daemon=True)
        self.thread.start()

    def _run(self):
        real_time_if_allowed()
        while self.running:
            try:
                data, ancillary, _, _ = self.sock.recvmsg(4096, socket.CMSG_SPACE(16))
            except socket.timeout:
                continue
            arrival = time.monotonic()
            for level, kind, stamp in ancillary:
                if level == socket.SOL_SOCKET and kind == SO_TIMESTAMPNS:
                    seconds, nanoseconds = struct.unpack("qq", stamp)
                    arrival = seconds + nanoseconds / 1e9 + self.offset
            parsed = vban_peer.parse_packet(data)
            if parsed:
                self.blocks.append((arrival, parsed[4], all(v == 0.0 for v in parsed[5])))

    def between(self, start, end):
        return [b for b in self.blocks if start <= b[0] < end]


def bench_flood(args, server, started, folder):
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as probe:
        probe.bind(("127.0.0.1", 0))
        port = probe.getsockname()[1]
    listener = BusListener()
    preset = {"bind_ip": "127.0.0.1",
              "graph": {"strips": [{"routes": [True] + [False] * 7}] + [{}] * 7},
              "vban_in": [{"strip": 0, "port": port, "name": "Good"}],
              "vban_out": [{"bus": 0, "to": f"127.0.0.1:{listener.port}", "name": "A1", "format": "int16",
                            "channels": 2}]}
    env = dict(os.environ, AURAVINDLE_PLATFORM="sim")
    engine = Engine(started, args.tool, preset, env, folder)
    kinds = ["random bytes", "edge headers and oversize datagrams", "valid packets of 500 other names",
             "the good name at a wrong rate"]
    total = 3 + len(kinds) * (args.seconds + 2)
    good = multiprocessing.Process(target=send_good, args=(port, total, time.monotonic() + total))
    good.start()
    time.sleep(3)
    granted = subprocess.run(["ss", "-uamnH", f"sport = :{port}"], capture_output=True, text=True).stdout
    rb = re.search(r"rb(\d+)", granted)
    print(f"\n== Junk at the receive port, {args.seconds} s of each kind, beside a good stream on In 1 -> A1")
    print(f"receive buffer granted: {int(rb.group(1)) if rb else 'unknown'} bytes as the kernel counts it "
          f"(asked for 4 MiB; /proc/sys/net/core/rmem_max = {open('/proc/sys/net/core/rmem_max').read().strip()})")
    rss_start = rss_kib(engine.process.pid)
    rows = []
    for kind in kinds:
        before = engine.reports[-1][1]["net"][0]
        rss0 = rss_kib(engine.process.pid)
        start = time.monotonic()
        junk = multiprocessing.Process(target=send_junk, args=(kind, port, start + args.seconds))
        junk.start()
        heard_max = 0
        while time.monotonic() < start + args.seconds:
            time.sleep(0.25)
            heard_max = max(heard_max, len(engine.reports[-1][1]["heard"]))
        junk.join()
        end = time.monotonic()
        after = engine.reports[-1][1]["net"][0]
        time.sleep(2)  # the next kind starts after the stream has settled
        blocks = listener.between(start + 1, end)
        per_second = []
        for s in range(int(end - start - 1)):
            window = [b for b in blocks if start + 1 + s <= b[0] < start + 2 + s]
            if len(window) >= 2:
                per_second.append(window[-1][1] - window[0][1] + 1)
        received = after["packets"] - before["packets"]
        lost = after["lost"] - before["lost"]
        silent = sum(1 for b in blocks if b[2])
        rows.append((kind, lost, received, silent, len(blocks), per_second, heard_max,
                     rss_kib(engine.process.pid) - rss0))
    good.join()
    rss_growth = rss_kib(engine.process.pid) - rss_start
    engine.stop()
    listener.running = False
    print(f"{'junk':38} {'good lost':>12} {'A1 silent':>12} {'A1 blocks/s min-max':>20} {'heard':>6} {'RSS +KiB':>9}")
    for kind, lost, received, silent, blocks, per_second, heard, rss in rows:
        lost_share = 100 * lost / max(1, received + lost)
        rate = f"{min(per_second)}-{max(per_second)}" if per_second else "none"
        print(f"{kind:38} {lost:5d} {lost_share:5.2f}% {silent:5d} {100 * silent / max(1, blocks):5.2f}% "
              f"{rate:>20} {heard:6d} {rss:9d}")
    print(f"A1 at real time: {BLOCKS_PER_SECOND} blocks/s; RSS growth over the whole flood: {rss_growth} KiB")


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", default=os.path.join(ROOT, "build-test"))
    parser.add_argument("--tool", help="the vindle-tool to measure (default: the build's)")
    parser.add_argument("--server", choices=["pulse", "pipewire"], default="pulse")
    parser.add_argument("--seconds", type=float, default=10.0)
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--load-seconds", type=float, default=60.0)
    parser.add_argument("--server-realtime", action="store_true",
                        help="load: the server's threads at real-time priority (needs the right to set it)")
    parser.add_argument("--latency-settle", type=int, default=LATENCY_SETTLE_SECONDS,
                        help="latency: seconds of running before the clicks")
    parser.add_argument("--glitch-seconds", type=float, default=30.0)
    parser.add_argument("--glitch-rates", type=lambda text: [int(r) for r in text.split(",")], default=[RATE, 44100],
                        help="glitches: the devices' rates, one run each (default 48000,44100)")
    parser.add_argument("parts", nargs="*", default=["cpu", "latency", "load", "glitches", "flood"])
    args = parser.parse_args()
    args.tool = args.tool or os.path.join(args.build, "tools", "vindle-tool")
    args.engine_bench = os.path.join(args.build, "bench", "vindle-engine-bench")
    with open("/proc/loadavg") as f:
        print(f"{os.cpu_count()} cores, load average {f.read().split()[0]} at the start; server: {args.server}")
    started = Started()
    with tempfile.TemporaryDirectory() as folder:
        server = Server(args.server, os.path.join(folder, "server"))
        try:
            for part in args.parts:
                if part == "cpu":
                    bench_cpu(args, server, started, folder)
                elif part == "latency":
                    bench_latency(args, server, started, folder)
                elif part == "load":
                    bench_load(args, server, started, folder)
                elif part == "glitches":
                    bench_glitches(args, server, started, folder)
                elif part == "flood":
                    bench_flood(args, server, started, folder)
                elif part == "threads":
                    bench_threads(args, server, started, folder)
        finally:
            started.end_all()
            server.stop()
    with open("/proc/loadavg") as f:
        print(f"load average {f.read().split()[0]} at the end")


if __name__ == "__main__":
    main()
