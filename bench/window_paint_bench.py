#!/usr/bin/env python3
"""How soon the real window shows the page, and how long a theme switch takes there. By hand.

  bench/window_paint_bench.py [--build DIR] [--starts N] [--switches N] [--compositing off|on]

The real program (auravindle, with its test hook) in a desktop session of its own (a virtual X
server without a GPU), on the simulated machine. For each of N starts with a new user's folders:

  first paint   from the program's start to the page's first contentful paint (the paint timing
                entry of WebKit), and to the moment the page answers the test hook;

then, in the last start, N theme switches with the console showing: from the switch (the header's
theme action) to the second frame after it, once the switch's own fade has ended (the page's
clock, so the time the page's thread waited for a core counts too). Medians and extremes.
"""

import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

BENCH = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(BENCH)
sys.path.insert(0, BENCH)
from window_bench import hook, in_desktop_session, wait_for  # noqa: E402

INSIDE = "VINDLE_WINDOW_PAINT_BENCH_SESSION"

# Resolves once the fade of the last switch has ended and two frames have gone by.
SETTLED = ("await new Promise((done) => { const check = () => requestAnimationFrame("
           "document.documentElement.hasAttribute('data-theme-fade') ? check : () => requestAnimationFrame(done));"
           " check(); });")


def start_program(program, compositing):
    home = tempfile.mkdtemp(prefix="window-paint-")
    os.makedirs(os.path.join(home, "sim"))
    env = dict(os.environ, AURAVINDLE_TEST_HOOK="1", AURAVINDLE_TEST_COMPOSITING=compositing, HOME=home,
               AURAVINDLE_PLATFORM="sim", AURAVINDLE_SIM_DIR=os.path.join(home, "sim"),
               XDG_CONFIG_HOME=os.path.join(home, ".config"), XDG_CACHE_HOME=os.path.join(home, ".cache"),
               XDG_DATA_HOME=os.path.join(home, ".local", "share"))
    began = time.time()
    app = subprocess.Popen([program], env=env,
                           stdout=subprocess.DEVNULL, stderr=open(os.path.join(home, "app.log"), "w"))
    return app, home, began


def first_paint(began):
    """(ms to the first contentful paint, ms to the hook's first answer) of the start at began."""
    deadline = time.monotonic() + 60
    while time.monotonic() < deadline:
        answered = hook("return performance.timeOrigin")
        if answered is not None:
            break
        time.sleep(0.01)
    else:
        raise SystemExit("the page never answered the test hook")
    ready = 1000 * (time.time() - began)
    wait_for("return document.readyState", "complete")
    paint = None
    deadline = time.monotonic() + 30
    while time.monotonic() < deadline:
        paint = hook("const p = performance.getEntriesByName('first-contentful-paint')[0];"
                     " return p ? performance.timeOrigin + p.startTime : null")
        if paint is not None:
            break
        time.sleep(0.05)
    return (paint - 1000 * began if paint is not None else None), ready


def theme_switches(count):
    wait_for("return typeof toggleTheme", "function")
    hook("for (const d of document.querySelectorAll('dialog[open]')) d.close();"
         " if (mode !== 'advanced') setMode('advanced'); showView('mixer'); return true")
    times = []
    for _ in range(count):
        ms = hook(SETTLED + " const t0 = performance.now(); toggleTheme();"
                  " await new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done)));"
                  " return performance.now() - t0")
        if ms is None:
            raise SystemExit("the page did not answer a theme switch")
        times.append(ms)
    return times


def summary(values):
    return f"median {statistics.median(values):.0f} ms (min {min(values):.0f}, max {max(values):.0f}; {len(values)} runs)"


def run(args):
    program = os.path.join(args.build, "vindle-desktop", "auravindle")
    if not os.access(program, os.X_OK):
        raise SystemExit(f"no program at {program}: build the auravindle target first")
    paints, readies, switches = [], [], []
    for turn in range(args.starts):
        app, home, began = start_program(program, args.compositing)
        try:
            paint, ready = first_paint(began)
            readies.append(ready)
            if paint is not None:
                paints.append(paint)
            if turn == args.starts - 1:
                switches = theme_switches(args.switches)
        finally:
            app.terminate()
            try:
                app.wait(10)
            except subprocess.TimeoutExpired:
                app.kill()
                app.wait()
            shutil.rmtree(home, ignore_errors=True)
    with open("/proc/loadavg") as f:
        load = f.read().split()[0]
    print(f"compositing {args.compositing}, load average {load}")
    print(f"  first contentful paint: {summary(paints) if paints else 'WebKit gave no paint timing entry'}")
    print(f"  page answers the hook:  {summary(readies)}")
    print(f"  theme switch:           {summary(switches)}")


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", default=os.path.join(ROOT, "build-test"))
    parser.add_argument("--starts", type=int, default=5)
    parser.add_argument("--switches", type=int, default=10)
    parser.add_argument("--compositing", choices=("off", "on"), default="off")
    args = parser.parse_args()
    args.build = os.path.abspath(args.build)
    in_desktop_session(__file__, INSIDE)
    run(args)


if __name__ == "__main__":
    main()
