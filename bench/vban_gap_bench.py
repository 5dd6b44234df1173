#!/usr/bin/env python3
"""Whether a clean VBAN stream plays without a gap. A bench to run by hand, as root.

  bench/vban_gap_bench.py [--build DIR] [--tool PATH] [--runs N] [--seconds S] [--loss PERCENT]

Two network namespaces of its own joined by a veth pair: in one, a sender paced on an absolute
schedule sends a tone (int16 stereo, 256 frames per packet, 48 kHz, every packet on time); in the
other, the engine plays it In 1 -> A1 (Studio Speakers) on a private PulseAudio server at the
default jitter of 20 ms. Beside it, on the same server, a plain pacat plays the same tone to
Headphones (USB Headset) with the engine's buffer request (40 ms, pieces of 10 ms). Both
monitors are recorded with parec; a silence is a run of zero samples longer than 1 ms between
the first and the last sample of the tone. Silences are placed from the start of their recording:
the two recordings start together, so a stall of the whole server shows at about the same time in
both.

With --loss, the sender leaves out that share of its packets (never two in a row, none near the
ends); each lost packet must give exactly one block of silence, and there must be no other.

--server-realtime puts the server, the peer and the recorders at real-time priority, so that the
stalls a busy machine gives a server at normal priority are not counted against the engine.

Network traffic stays inside the two namespaces. Without root it says so and exits 0.
"""

import argparse
import array
import json
import math
import os
import random
import socket
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tools"))
sys.path.insert(0, os.path.join(ROOT, "bench"))
import vban_peer  # noqa: E402  (the test peer's packet encoder)
from engine_bench import Server, Started  # noqa: E402

RATE = 48000
BLOCK = 256
# 48000 / 375 = 128: every packet carries the same two periods, so one payload serves them all;
# the phase keeps exact zeros out of the tone.
TONE_HZ = 375
TONE_LEVEL = 0.5
TONE_PHASE = 0.3
SILENCE_MIN = RATE // 1000  # longer runs of zeros than 1 ms
PORT = 6980
ENGINE_IP, SENDER_IP = "10.213.7.1", "10.213.7.2"
A1, A1_MONITOR = "Studio Speakers", "studio_speakers.monitor"
PEER_SINK, PEER_MONITOR = "usb_headset", "usb_headset.monitor"


def tone_frame(i):
    return TONE_LEVEL * math.sin(2 * math.pi * TONE_HZ * i / RATE + TONE_PHASE)


# --- The sender, run inside its namespace -----------------------------------------------------

def send(seconds, lost):
    """Sends the tone to the engine's namespace on an absolute schedule, leaving out the packets
    numbered in lost; real-time scheduling when allowed, so that a busy machine does not delay it."""
    try:
        os.sched_setscheduler(0, os.SCHED_FIFO, os.sched_param(20))
    except OSError:
        pass
    frames = [[tone_frame(i)] * 2 for i in range(BLOCK)]
    packets = int(seconds * RATE / BLOCK)
    skipped = set(lost)
    sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    start = time.monotonic()
    late_ms = 0.0
    for counter in range(packets):
        due = start + counter * BLOCK / RATE
        delay = due - time.monotonic()
        if delay > 0:
            time.sleep(delay)
        late_ms = max(late_ms, (time.monotonic() - due) * 1000)
        if counter not in skipped:
            sock.sendto(vban_peer.build_packet("Gap", RATE, 2, "int16", counter, frames), (ENGINE_IP, PORT))
    # A real-time sender that exits at once holds its last packet up by 20-30 ms on a busy machine
    # (it reached the engine late in every run), which the engine's ring does not always cover.
    time.sleep(0.1)
    print(json.dumps({"packets": packets, "latest_ms": round(late_ms, 2)}))


# --- Namespaces -----------------------------------------------------------------------------

class Link:
    """Two namespaces of this process, the engine's and the sender's, and a veth pair between."""

    def __init__(self):
        tag = os.getpid() % 100000
        self.engine, self.sender = f"vgap-e{tag}", f"vgap-s{tag}"
        ends = (f"vge{tag}", f"vgs{tag}")
        self._run("netns", "add", self.engine)
        try:
            self._run("netns", "add", self.sender)
            self._run("link", "add", ends[0], "type", "veth", "peer", "name", ends[1])
            for space, end, ip in ((self.engine, ends[0], ENGINE_IP), (self.sender, ends[1], SENDER_IP)):
                self._run("link", "set", end, "netns", space)
                self._run("-n", space, "addr", "add", f"{ip}/30", "dev", end)
                self._run("-n", space, "link", "set", end, "up")
                self._run("-n", space, "link", "set", "lo", "up")
        except BaseException:
            self.close()
            raise

    @staticmethod
    def _run(*args):
        subprocess.run(["ip", *args], check=True, capture_output=True)

    def close(self):
        for space in (self.sender, self.engine):
            subprocess.run(["ip", "netns", "del", space], capture_output=True)


# --- Recording and what it shows --------------------------------------------------------------

def record(started, server, monitor, path, realtime):
    with open(path, "wb") as out:
        return started.start([*realtime, "parec", "-d", monitor, "--format=float32le", f"--rate={RATE}",
                              "--channels=2", "--latency-msec=20", "--raw"], env=server.env, stdout=out)


def silences(path):
    """(start, length) of every run of zeros longer than 1 ms inside the tone, in frames from the
    recording's start; and the tone's length. Left channel only: the right one is the same."""
    samples = array.array("f")
    with open(path, "rb") as f:
        samples.frombytes(f.read())
    left = samples[0::2]
    first = next((i for i, v in enumerate(left) if v != 0.0), None)
    if first is None:
        return [], 0
    last = len(left) - 1
    while left[last] == 0.0:
        last -= 1
    runs, i = [], first
    while i <= last:
        if left[i] != 0.0:
            i += 1
            continue
        j = i
        while left[j] == 0.0:
            j += 1
        if j - i > SILENCE_MIN:
            runs.append((i, j - i))
        i = j
    return runs, last - first + 1


def choose_lost(seconds, percent, rng):
    """Packet numbers to leave out: percent of them, never two in a row, none in the first or last
    second (the start and the end of the tone must be heard to place the silences)."""
    packets = int(seconds * RATE / BLOCK)
    margin = RATE // BLOCK
    candidates = list(range(margin, packets - margin))
    wanted = round(packets * percent / 100)
    lost = set()
    while len(lost) < wanted:
        k = rng.choice(candidates)
        if k - 1 not in lost and k + 1 not in lost:
            lost.add(k)
    return sorted(lost)


def one_run(args, started, server, link, folder, lost):
    preset = {"bind_ip": ENGINE_IP,
              "graph": {"strips": [{"routes": [True] + [False] * 7}] + [{}] * 7},
              "outputs": [A1] + [None] * 7,
              "vban_in": [{"strip": 0, "port": PORT, "name": "Gap", "jitter_ms": 20}]}
    path = os.path.join(folder, "gap-preset.json")
    with open(path, "w") as f:
        json.dump(preset, f)
    errors_path, status_path = os.path.join(folder, "engine-errors.txt"), os.path.join(folder, "engine-status.txt")
    with open(errors_path, "w") as errors, open(status_path, "w") as status:
        engine_process = started.start(["ip", "netns", "exec", link.engine, args.tool, "engine", path, "500"],
                                       env=server.env, stdout=status, stderr=errors)
    time.sleep(1.5)  # the engine's stream is open
    a1_path, peer_path = os.path.join(folder, "a1.raw"), os.path.join(folder, "peer.raw")
    # At the engine's own priority when asked for: the peer and the recorders must not be held up
    # by the machine's other load any more than the engine is.
    realtime = ["chrt", "-f", "4"] if args.server_realtime else []
    recorders = [record(started, server, A1_MONITOR, a1_path, realtime),
                 record(started, server, PEER_MONITOR, peer_path, realtime)]
    tone_path = os.path.join(folder, "tone.raw")
    if not os.path.exists(tone_path):
        period = array.array("f", [v for i in range(RATE // TONE_HZ) for v in (tone_frame(i),) * 2])
        with open(tone_path, "wb") as f:
            for _ in range(int(args.seconds * TONE_HZ)):
                period.tofile(f)
    time.sleep(0.5)
    with open(tone_path, "rb") as tone:
        peer = started.start([*realtime, "pacat", "-d", PEER_SINK, "--format=float32le", f"--rate={RATE}", "--channels=2",
                              "--latency-msec=40", "--process-time-msec=10", "--raw"],
                             env=server.env, stdin=tone)
    sender = subprocess.run(["ip", "netns", "exec", link.sender, sys.executable, os.path.abspath(__file__), "--send",
                             str(args.seconds), ",".join(map(str, lost))], capture_output=True, text=True, check=True)
    peer.wait(timeout=30)
    started.processes.remove(peer)
    time.sleep(1.0)  # the last of the tone reaches both monitors
    for recorder in recorders:
        started.end(recorder)
    started.end(engine_process)
    with open(errors_path) as f:
        errors = f.read().strip().splitlines()
    with open(status_path) as f:
        reports = [json.loads(line) for line in f if line.startswith("{")]
    playing = [r["net"][0] for r in reports if r.get("net") and r["net"][0].get("packets")]
    return json.loads(sender.stdout), silences(a1_path), silences(peer_path), errors, playing


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", default=os.path.join(ROOT, "build-test"))
    parser.add_argument("--tool", help="the vindle-tool to measure (default: the build's)")
    parser.add_argument("--runs", type=int, default=10)
    parser.add_argument("--seconds", type=float, default=20.0)
    parser.add_argument("--loss", type=float, default=0.0, help="share of packets the sender leaves out, in %%")
    parser.add_argument("--seed", type=int, default=27)
    parser.add_argument("--server-realtime", action="store_true",
                        help="the server's threads, the pacat peer and the recorders at real-time priority, so that a "
                             "busy machine's stalls of the server are not counted against the engine")
    parser.add_argument("--send", nargs=2, metavar=("SECONDS", "LOST"), help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.send:
        send(float(args.send[0]), [int(k) for k in args.send[1].split(",") if k])
        return 0
    if os.geteuid() != 0:
        print("vban_gap_bench: skipped, the network namespaces need root")
        return 0
    args.tool = os.path.abspath(args.tool or os.path.join(args.build, "tools", "vindle-tool"))
    rng = random.Random(args.seed)
    with open("/proc/loadavg") as f:
        print(f"{os.cpu_count()} cores, load average {f.read().split()[0]} at the start; "
              f"{args.runs} runs of {args.seconds:g} s, loss {args.loss:g} %"
              f"{', server at real-time priority' if args.server_realtime else ''}")
    started = Started()
    failures = 0
    with tempfile.TemporaryDirectory() as folder:
        server = Server("pulse", os.path.join(folder, "server"))
        if args.server_realtime:
            server.realtime()
        link = Link()
        try:
            for run in range(1, args.runs + 1):
                lost = choose_lost(args.seconds, args.loss, rng) if args.loss > 0 else []
                sent, (a1, a1_frames), (peer, peer_frames), errors, reports = one_run(args, started, server, link,
                                                                                       folder, lost)
                stream = reports[-1] if reports else {}
                line = (f"run {run:2d}: sender latest {sent['latest_ms']:.2f} ms; engine saw jitter "
                        f"{stream.get('jitter_ms', float('nan')):.2f} ms, In 1 buffer {describe_backlog(reports)}; "
                        f"engine A1 {a1_frames / RATE:.2f} s, {len(a1)} silences {describe(a1)}; "
                        f"pacat {peer_frames / RATE:.2f} s, {len(peer)} silences {describe(peer)}")
                if lost:
                    blocks = one_block_silences(a1)
                    line += f"; lost {len(lost)}, silences of one block {blocks}"
                    failures += blocks != len(lost) or len(a1) != len(lost)
                else:
                    failures += len(a1) > 0
                print(line)
                for error in errors:
                    print(f"        engine: {error}")
        finally:
            started.end_all()
            link.close()
            server.stop()
    with open("/proc/loadavg") as f:
        print(f"load average {f.read().split()[0]} at the end; runs not as expected: {failures}/{args.runs}")
    return 0


def describe_backlog(reports):
    """The audio waiting in In 1's ring at the end, and its median and largest over the run's
    status reports (two a second) from the second second on."""
    if not reports:
        return "not reported"
    buffers = sorted(r["buffer_ms"] for r in reports[2:]) or [reports[-1]["buffer_ms"]]
    return (f"{reports[-1]['buffer_ms']:.0f} ms at the end (median {buffers[len(buffers) // 2]:.0f}, "
            f"largest {buffers[-1]:.0f})")


def describe(runs):
    return "[" + ", ".join(f"{start / RATE:.3f} s: {length / RATE * 1000:.1f} ms" for start, length in runs) + "]"


def one_block_silences(runs):
    """The silences one block long (within two frames: the tone's own samples beside a silence can
    round to zero). Their places are not checked against the lost packets': any other silence
    before them (a server's underrun adds zeros, a skipped bus drops audio) shifts them."""
    return sum(1 for _, length in runs if abs(length - BLOCK) <= 2)


if __name__ == "__main__":
    sys.exit(main())
