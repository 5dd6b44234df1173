#!/usr/bin/env python3
"""The PC's sound around the real program, as a user has it: the auravindle window in a desktop
session of its own (scripts/desktop-session.sh), a private sound server, real players (paplay,
pw-play) playing a tone, and the speakers' monitor recorded to hear what the PC plays.

  pc_sound_system_test.py path/to/auravindle pulseaudio|pipewire [test names]

The page is driven through the program's test hook (AURAVINDLE_TEST_HOOK) with gdbus, clicking
what a user clicks. Exits 77 (skipped) without the server's programs.
"""

import array
import ast
import json
import math
import os
import shutil
import signal
import subprocess
import sys
import unittest

import system_audio_test
from system_audio_test import wait_for

AURAVINDLE = None
SERVER = None
RATE = 48000
SPEAKERS = "studio_speakers"
HOOK = ["gdbus", "call", "--session", "--dest", "app.auravindle.TestHook", "--object-path", "/app/auravindle/TestHook",
        "--method", "app.auravindle.TestHook.Evaluate"]


def level_db(samples):
    """The RMS level of the samples in dBFS (-200 for silence)."""
    if not samples:
        return -200.0
    rms = math.sqrt(sum(s * s for s in samples) / len(samples))
    return 20 * math.log10(rms) if rms > 1e-10 else -200.0


class Program:
    """One run of the auravindle executable with its test hook, its output kept in a file."""

    def __init__(self, env, folder, *args):
        self.log_path = os.path.join(folder, "program.log")
        self.env = dict(env, AURAVINDLE_TEST_HOOK="1")
        with open(self.log_path, "a") as log:
            self.process = subprocess.Popen([AURAVINDLE, *args], env=self.env, stdout=log, stderr=log)

    def page(self, body):
        """Runs an async function body in the page; its result as JSON, or None while no page answers."""
        done = subprocess.run([*HOOK, body], env=self.env, capture_output=True, text=True, timeout=60)
        if done.returncode != 0:
            return None
        return json.loads(ast.literal_eval(done.stdout.strip())[0])

    def wait_for_page(self):
        # Start-up has drawn the session once the easy view's cards are there.
        wait_for(lambda: self.page("return Boolean(preset && document.getElementById('state-text'))"),
                 "the program's page to start up", 60)

    def sign_out(self):
        """The session ends the program as at sign-out; its exit status."""
        self.process.send_signal(signal.SIGTERM)
        return self.process.wait(timeout=60)

    def said(self):
        with open(self.log_path) as log:
            return log.read()

    def stop(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()


class ThePcsSound(unittest.TestCase):
    SERVER = None

    def setUp(self):
        self.server = self.SERVER()
        self.folder = self.server.folder
        # A new user of their own: pages' storage, cache and settings in the test's folder.
        self.server.env.update(XDG_DATA_HOME=os.path.join(self.folder, "data"),
                               XDG_CACHE_HOME=os.path.join(self.folder, "cache"), GTK_THEME="Adwaita:dark")
        self.programs = []

    def tearDown(self):
        for program in self.programs:
            program.stop()
        self.server.stop()

    def start_program(self, *args):
        program = Program(self.server.env, self.folder, *args)
        self.programs.append(program)
        program.wait_for_page()
        return program

    def default_sink(self):
        return self.server.pactl("get-default-sink").strip()

    def tone_file(self, seconds, peak):
        path = os.path.join(self.folder, f"tone-{seconds}-{peak}.wav")
        subprocess.run(["sox", "-q", "-n", "-r", str(RATE), "-c", "2", "-b", "16", path, "synth", str(seconds), "sine",
                        "440", "vol", str(peak)], check=True)
        return path

    def player(self):
        """The player a user of this server has: paplay on PulseAudio, pw-play on PipeWire."""
        return ["paplay"] if self.SERVER is system_audio_test.SoundServer else ["pw-play"]

    def record_speakers(self, seconds, while_recording=None):
        """What the speakers play for that long, from their monitor: the left channel's float
        samples (a mix down to one channel would add the two). The function runs once the
        recording has begun."""
        recorder = subprocess.Popen(["parec", "-d", SPEAKERS + ".monitor", "--raw", "--format=float32le",
                                     "--channels=2", f"--rate={RATE}", "--latency-msec=20"],
                                    env=self.server.env, stdout=subprocess.PIPE)
        wanted = int(seconds * RATE) * 8
        data = bytearray(recorder.stdout.read(RATE // 10 * 8))  # the recording runs
        if while_recording:
            while_recording()
        while len(data) < wanted:
            chunk = recorder.stdout.read(min(65536, wanted - len(data)))
            if not chunk:
                break
            data += chunk
        recorder.terminate()
        recorder.wait()
        recorder.stdout.close()
        samples = array.array("f")
        samples.frombytes(bytes(data[:len(data) // 8 * 8]))
        return samples[::2]

    def heard_on_speakers(self):
        """The level on the speakers while a real player plays a tone through the PC's default device."""
        tone = self.tone_file(3, 0.25)
        players = []
        samples = self.record_speakers(2.5, lambda: players.append(
            subprocess.Popen([*self.player(), tone], env=self.server.env, stdout=subprocess.DEVNULL,
                             stderr=subprocess.DEVNULL)))
        for player in players:
            player.terminate()
            player.wait()
        # The last second, when the player plays for sure.
        return level_db(samples[-RATE:])

    def test_the_sound_device_plays_at_every_step_a_user_takes(self):
        """Made the PC's sound device in the wizard; signed out and in again; the PC's sound is
        heard on the speakers whether Auravindle runs or not."""
        program = self.start_program()
        wait_for(lambda: program.page("return document.getElementById('setup').open"), "the setup wizard")
        program.page("goStep(4); document.getElementById('su-pc').click(); return true")
        wait_for(lambda: program.page("return suPc.state === 'done' || suPc.state === 'err'"), "the sound device step",
                 60)
        self.assertEqual(program.page("return suPc.state"), "done", program.page("return suPc.note"))
        program.page("goStep(7); const start = document.getElementById('su-start');"
                     "if (!start.checked) start.click(); document.getElementById('su-next').click(); return true")
        wait_for(lambda: program.page("return running"), "audio on after the wizard", 60)
        self.assertTrue(self.default_sink().startswith("auravindle_"), self.default_sink())
        self.assertGreater(self.heard_on_speakers(), -30, "the PC plays through Auravindle")

        self.assertEqual(program.sign_out(), 0)
        self.assertGreater(self.heard_on_speakers(), -30, "the PC plays on the speakers while Auravindle is gone")
        self.assertEqual(self.default_sink(), SPEAKERS)
        self.assertIn("Your PC's sound is back on Studio Speakers", program.said())

        # Signed in again: the autostart entry starts it minimized. Its page has run its start-up
        # once the session is drawn and the defaults are known.
        program = self.start_program("--minimized")
        wait_for(lambda: self.default_sink().startswith("auravindle_"), "the PC's sound taken again")
        wait_for(lambda: program.page("return defSt !== null && $('#state').dataset.state !== 'starting'"),
                 "the page's start-up", 60)
        self.assertGreater(self.heard_on_speakers(), -30, "the PC plays through Auravindle after sign-in")
        self.assertEqual(program.page("return $('#state').dataset.state"), "running")
        self.assertEqual(program.sign_out(), 0)
        self.assertEqual(self.default_sink(), SPEAKERS)

    def test_a_pc_without_a_microphone_gets_no_input_and_no_loop(self):
        """The server records from the speakers' monitor by default; the wizard, skipped, leaves
        In 1 empty, and a tone played on the speakers ends when the player does."""
        program = self.start_program()
        wait_for(lambda: program.page("return document.getElementById('setup').open"), "the setup wizard")
        program.page("document.querySelector('#setup button[value=skip]').click(); return true")
        wait_for(lambda: program.page("return !document.getElementById('setup').open"), "the wizard to close")
        program.page("document.getElementById('go').click(); return true")
        wait_for(lambda: program.page("return $('#state').dataset.state === 'running'"), "audio on", 60)

        tone = self.tone_file(1, 0.25)  # -12 dBFS
        players = []
        samples = self.record_speakers(13, lambda: players.append(subprocess.Popen(
            [*self.player(), tone], env=self.server.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)))
        self.assertEqual(players[0].wait(timeout=60), 0)
        windows = [level_db(samples[k:k + RATE // 10]) for k in range(0, len(samples) - RATE // 10 + 1, RATE // 10)]
        heard = [k for k, level in enumerate(windows) if level > -40]
        self.assertTrue(heard, f"the tone never reached the speakers: {max(windows):.1f} dBFS")
        self.assertLess(max(windows), -14, "played at -12 dBFS peak, the speakers get no louder")
        end = heard[0] + 10  # the tone's second has ended
        self.assertGreater(len(windows), end + 100, "ten seconds recorded after the tone")
        self.assertLess(level_db(samples[(end + 90) * RATE // 10:(end + 100) * RATE // 10]), -60,
                        "ten seconds after the tone, nothing of it goes round")
        self.assertEqual(program.page("return [preset.inputs[0], preset.outputs[0]]"), [None, "Studio Speakers"])
        self.assertEqual(program.sign_out(), 0)


class OnPulseAudio(ThePcsSound):
    SERVER = system_audio_test.SoundServer


class OnPipeWire(ThePcsSound):
    SERVER = system_audio_test.PipeWireServer


if __name__ == "__main__":
    AURAVINDLE, SERVER = sys.argv[1], sys.argv[2]
    needed = ["pulseaudio", "pactl", "parec", "paplay", "sox", "gdbus"] if SERVER == "pulseaudio" else \
        ["pipewire", "wireplumber", "pactl", "parec", "pw-play", "sox", "gdbus"]
    missing = [name for name in needed if not shutil.which(name)]
    if missing:
        print(f"{', '.join(missing)} not installed (scripts/deps.sh test)")
        sys.exit(77)
    group = "OnPulseAudio" if SERVER == "pulseaudio" else "OnPipeWire"
    names = sys.argv[3:] or [group]
    unittest.main(argv=sys.argv[:1] + names, verbosity=2)
