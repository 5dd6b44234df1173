#!/usr/bin/env python3
"""The virtual cables' figures on a private sound server, through the real commands:
  create   `create_cable` of a new cable, helper run included (target: under 1 s)
  list     `list_vw_cables` with 16 cables (target: median under 30 ms)
  rename   how long a playing stream is off its cable while the cable gets a new name
           (target: back within 100 ms)
Run from the checkout after building (VINDLE_BUILD_DIR, default build-test):
  bench/cable-bench.py
"""

import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import threading
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tools", "tests"))
from bridge_client import Bridge  # noqa: E402
from cable_system_test import SoundServer  # noqa: E402

BUILD = os.path.join(ROOT, os.environ.get("VINDLE_BUILD_DIR", "build-test"))
HOST = os.path.join(BUILD, "tools", "vindle-testhost")


def timed(call):
    start = time.perf_counter()
    call()
    return time.perf_counter() - start


def report(what, seconds, target):
    ms = sorted(s * 1000 for s in seconds)
    print(f"{what}: median {statistics.median(ms):.1f} ms, min {ms[0]:.1f} ms, max {ms[-1]:.1f} ms "
          f"over {len(ms)} (target {target})")


class Events:
    """pactl subscribe with the time each line arrived."""

    def __init__(self, env):
        self.process = subprocess.Popen(["pactl", "subscribe"], env=env, stdout=subprocess.PIPE,
                                        stderr=subprocess.DEVNULL, text=True)
        self.lines = []
        threading.Thread(target=self.read, daemon=True).start()

    def read(self):
        for line in self.process.stdout:
            self.lines.append((time.perf_counter(), line.strip()))

    def stop(self):
        self.process.terminate()
        self.process.wait()


def main():
    folder = tempfile.mkdtemp(prefix="vindle-cable-bench-")
    server = SoundServer(folder)
    bridge = Bridge(HOST, server.env)
    try:
        created = []
        report("create_cable of a new cable",
               [timed(lambda i=i: created.append(bridge.call("create_cable", {"name": f"Bench {i}"}))) for i in range(16)],
               "under 1 s")
        assert all(ok for ok, _ in created), created
        report("list_vw_cables with 16 cables", [timed(lambda: bridge.call("list_vw_cables")) for _ in range(100)],
               "median under 30 ms")

        gaps = []
        cable = created[0][1]
        server.play_on("auravindle_cable_0001")
        for round_ in range(10):
            events = Events(server.env)
            time.sleep(0.2)
            ok, renamed = bridge.call("rename_cable", {"instance": cable["instance"], "name": f"Renamed {round_}"})
            assert ok, renamed
            time.sleep(0.2)
            events.stop()
            assert server.sink_of_streams() == ["auravindle_cable_0001"], server.sink_of_streams()
            # Off the cable from the old sink's removal to the stream's last move.
            removed = [t for t, line in events.lines if re.match(r"Event 'remove' on sink #\d+", line)]
            moved = [t for t, line in events.lines if re.match(r"Event 'change' on sink-input #\d+", line)]
            assert removed and moved, events.lines
            gaps.append(max(moved) - removed[0])
        report("playing stream off its cable during a rename", gaps, "under 100 ms")
    finally:
        bridge.stop()
        server.stop()
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    main()
