#!/usr/bin/env python3
"""What the window costs while audio runs. A bench to run by hand; it prints what it measured.

  bench/window_bench.py [--build DIR] [--seconds S] [--rounds R] [--settle S] [STATE ...]

The real program (auravindle, with its test hook) in a desktop session of its own
(scripts/desktop-session.sh: a virtual X server without a GPU, so WebKit renders in software), on
a private PulseAudio server with 8 inputs (the monitors of 8 null sinks, a tone playing into each)
and 8 outputs, all routed one to one. For each STATE, the CPU of the program and of every
process under it (WebKit's web and network processes) over S seconds, as % of one core:

  console        audio on, the advanced mixer showing
  easy           audio on, the easy view showing
  hidden         audio on, the window minimised (unmapped; the page reads itself as hidden)
  console-off    audio off, the advanced mixer showing: the peer of "console"
  easy-off       audio off, the easy view showing: the peer of "easy"

Rounds repeat the states in order; the medians are reported, with the load average before and
after. The page is driven through the test hook (Evaluate over the session bus).
"""

import argparse
import ast
import json
import os
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

BENCH = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(BENCH)
sys.path.insert(0, BENCH)
from engine_bench import Devices, Server, Started, cpu_seconds, per_thread, print_threads  # noqa: E402

INSIDE = "VINDLE_WINDOW_BENCH_SESSION"
STATES = ["console", "easy", "hidden", "console-off", "easy-off"]
CHANNELS = 8


def in_desktop_session(script, inside):
    """Runs the bench script again inside a desktop session of its own (a virtual X server, a
    private bus, fresh user folders), unless the variable inside says this is that run."""
    if os.environ.get(inside) != "1":
        session = os.path.join(ROOT, "scripts", "desktop-session.sh")
        os.execvpe(session, [session, sys.executable, os.path.abspath(script), *sys.argv[1:]],
                   dict(os.environ, **{inside: "1"}))
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))


def hook(script):
    """Runs script (an async function body) in the page; the answer's JSON, or None."""
    try:
        out = subprocess.run(
            ["gdbus", "call", "--session", "--dest", "app.auravindle.TestHook", "--object-path",
             "/app/auravindle/TestHook", "--method", "app.auravindle.TestHook.Evaluate", script],
            capture_output=True, text=True, timeout=30)
    except subprocess.TimeoutExpired:
        return None
    if out.returncode != 0:
        return None
    # gdbus prints a tuple holding one string, quoted as Python would: ('<json>',)
    try:
        return json.loads(ast.literal_eval(out.stdout.strip())[0])
    except (ValueError, SyntaxError, IndexError, TypeError):
        return None


def wait_for(script, expected, limit=60.0):
    """Polls the page until script answers expected; the last answer."""
    deadline = time.monotonic() + limit
    answer = None
    while time.monotonic() < deadline:
        answer = hook(script)
        if answer == expected:
            return answer
        time.sleep(0.2)
    raise SystemExit(f"the page never answered {expected!r} to {script!r}; last: {answer!r}")


def family(pid):
    """pid and every process under it."""
    children = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                parent = int(f.read().rsplit(")", 1)[1].split()[1])
        except (OSError, ValueError, IndexError):
            continue
        children.setdefault(parent, []).append(int(entry))
    found, todo = [], [pid]
    while todo:
        p = todo.pop()
        found.append(p)
        todo.extend(children.get(p, []))
    return found


def name_of(pid):
    try:
        with open(f"/proc/{pid}/comm") as f:
            return f.read().strip()
    except OSError:
        return "?"


def cpu_by_process(root, seconds):
    """% of one core per process name over seconds, for root and everything under it."""
    def sample():
        out = {}
        for pid in family(root):
            try:
                out[pid] = cpu_seconds(pid)
            except (OSError, IndexError, ValueError):
                pass
        return out
    before, t0 = sample(), time.monotonic()
    time.sleep(seconds)
    after, wall = sample(), time.monotonic() - t0
    shares = {}
    for pid, used in after.items():
        # A process born in the window counts from zero.
        name = "program" if pid == root else name_of(pid)
        shares[name] = shares.get(name, 0.0) + 100 * (used - before.get(pid, 0.0)) / wall
    return shares


def shown_window(pid):
    """The program's window on the screen (its other X windows are never mapped)."""
    out = subprocess.run(["xdotool", "search", "--all", "--onlyvisible", "--pid", str(pid)], capture_output=True, text=True)
    ids = out.stdout.split()
    if len(ids) != 1:
        raise SystemExit(f"expected one window on the screen, found {ids}")
    return ids[0]


def enter(state, window):
    """Puts the window and the engine into state; returns once the page shows it."""
    view, audio = {"console": ("advanced", True), "easy": ("easy", True), "hidden": ("advanced", True),
                   "console-off": ("advanced", False), "easy-off": ("easy", False)}[state]
    subprocess.run(["xdotool", "windowmap", "--sync", window], check=True)
    wait_for("return document.visibilityState", "visible")
    hook(f"if (mode !== '{view}') setMode('{view}'); if ('{view}' === 'advanced') showView('mixer'); return true")
    if audio != (hook("return running") is True):
        hook("document.querySelector('#go').click(); return true")
    wait_for("return document.getElementById('state').dataset.state", "running" if audio else "stopped")
    if state == "hidden":
        # Without a window manager, a window unmapped from outside reads as minimised to GTK.
        subprocess.run(["xdotool", "windowunmap", "--sync", window], check=True)
        wait_for("return document.visibilityState", "hidden")


def set_up_page():
    """Every input a tone's monitor, every output a sink of its own, routed one to one."""
    wait_for("return typeof preset === 'object' && preset !== null && Array.isArray(devices?.inputs)", True, 60)
    wait_for("return JSON.stringify(devices).split('Monitor of Bench In').length - 1", CHANNELS, 30)
    answer = hook(
        "for (const d of document.querySelectorAll('dialog[open]')) d.close();"
        f"for (let k = 0; k < {CHANNELS}; ++k) {{"
        "  preset.inputs[k] = `Monitor of Bench In ${k + 1}`; preset.outputs[k] = `Bench Out ${k + 1}`;"
        "  preset.graph.strips[k].routes = preset.graph.strips[k].routes.map((_, b) => b === k);"
        "}"
        "renderAll(); return [usedStrips().length, usedBuses().length]")
    if answer != [CHANNELS, CHANNELS]:
        raise SystemExit(f"the page did not take the 8x8 preset: {answer!r}")


# The endless animations, each stopped by one rule (--still).
STILL = {"ring": ".state .dot::after", "breathe": ".power::before",
         "live": ".power :is(#e-power-text, .power-text)::before", "flow": ".easy-mid > *"}


def stop_animations(names):
    """Stops the named endless animations for the rest of the run (a rule added to the style sheet)."""
    rules = [f"{STILL[name]} {{ animation: none !important; }}" for name in names]
    answer = hook(f"for (const rule of {json.dumps(rules)}) document.styleSheets[0].insertRule(rule, "
                  "document.styleSheets[0].cssRules.length); return true")
    if answer is not True:
        raise SystemExit(f"the page did not take the rules {rules}: {answer!r}")


def load_average():
    with open("/proc/loadavg") as f:
        return " ".join(f.read().split()[:3])


def run(args):
    program = os.path.join(args.build, "vindle-desktop", "auravindle")
    if not os.access(program, os.X_OK):
        raise SystemExit(f"no program at {program}: build the auravindle target first")
    started = Started()
    folder = tempfile.mkdtemp(prefix="window-bench-")
    server = Server("pulse", os.path.join(folder, "pulse"))
    devices = app = None
    keep = False
    try:
        devices = Devices(server, started, CHANNELS)
        env = dict(server.env, AURAVINDLE_TEST_HOOK="1", HOME=os.path.join(folder, "home"))
        os.makedirs(env["HOME"])
        app = started.start([program], env=env, stdout=subprocess.DEVNULL, stderr=open(os.path.join(folder, "app.log"), "w"))
        set_up_page()
        if args.still:
            stop_animations(args.still)
        window = shown_window(app.pid)
        print(f"load average before: {load_average()}", flush=True)
        figures = {state: [] for state in args.states}
        for turn in range(args.rounds):
            for state in args.states:
                enter(state, window)
                time.sleep(args.settle)
                shares = cpu_by_process(app.pid, args.seconds)
                total = sum(shares.values())
                figures[state].append((total, shares))
                parts = ", ".join(f"{name} {share:.1f}" for name, share in sorted(shares.items(), key=lambda s: -s[1])
                                  if share >= 0.05)
                print(f"round {turn + 1} {state:12} {total:6.1f} %  ({parts})", flush=True)
                if args.threads:
                    print_threads(f"the program's threads, {state}", per_thread([app.pid], args.seconds))
        problems = hook("return window.__problems")
        print(f"load average after: {load_average()}")
        print(f"\nprogram + its WebKit processes, % of one core, median of {args.rounds} x {args.seconds:g} s:")
        for state in args.states:
            totals = [total for total, _ in figures[state]]
            web = statistics.median(sum(v for k, v in shares.items() if k != "program") for _, shares in figures[state])
            print(f"  {state:12} {statistics.median(totals):6.1f}   (min {min(totals):.1f}, max {max(totals):.1f}; "
                  f"WebKit processes alone {web:.1f})")
        if problems:
            print(f"page problems: {problems}")
        if app.poll() is not None:
            print(f"the program ended early ({app.returncode}); its log is in {folder}/app.log")
            keep = True
    finally:
        if app:
            started.end(app)
        if devices:
            devices.close()
        started.end_all()
        server.stop()
        if not keep:
            shutil.rmtree(folder, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", default=os.path.join(ROOT, "build-test"))
    parser.add_argument("--seconds", type=float, default=20)
    parser.add_argument("--settle", type=float, default=3, help="seconds between entering a state and measuring")
    parser.add_argument("--rounds", type=int, default=1)
    parser.add_argument("--threads", action="store_true",
                        help="after each state's figure, the program's threads over another S seconds")
    parser.add_argument("--still", default="", help="endless animations stopped for the whole run, comma-separated: "
                        + ", ".join(STILL) + " or all")
    parser.add_argument("states", nargs="*", metavar="STATE", help=" ".join(STATES))
    args = parser.parse_args()
    args.states = args.states or STATES
    args.still = list(STILL) if args.still == "all" else [name for name in args.still.split(",") if name]
    if unknown := [name for name in args.still if name not in STILL]:
        parser.error(f"no animation {', '.join(unknown)}; they are {', '.join(STILL)}")
    if unknown := [state for state in args.states if state not in STATES]:
        parser.error(f"no state {', '.join(unknown)}; the states are {', '.join(STATES)}")
    args.build = os.path.abspath(args.build)
    in_desktop_session(__file__, INSIDE)
    run(args)


if __name__ == "__main__":
    main()
