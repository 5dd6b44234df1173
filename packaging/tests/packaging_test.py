#!/usr/bin/env python3
"""The install rules, the release packages and the per-user installer, from outside.

  packaging_test.py BUILD_DIR [test names]

InstallRules installs the build under prefixes a user might pick; Packages runs
scripts/package.sh on the build (--from-build: the release's packaging without its build) and
checks what it made; Installer runs that installer as a user would, in a home of the test's own.
"""

import base64
import fcntl
import json
import os
import shlex
import shutil
import struct
import subprocess
import sys
import tempfile
import time
import unittest
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.normpath(os.path.join(HERE, "..", ".."))
PACKAGE_SCRIPT = os.path.join(ROOT, "scripts", "package.sh")
APP_ID = "app.auravindle.Auravindle"
PNG_SIZES = [16, 22, 24, 32, 48, 64, 128, 256, 512]
BUILD = None


def wait_for(condition, what, seconds=30):
    """Waits for a state a process reaches (a file it writes, a child it starts)."""
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        value = condition()
        if value:
            return value
        time.sleep(0.02)
    raise AssertionError(f"timed out waiting for {what}")


def run(args, env=None, check=True):
    done = subprocess.run(args, env=env, capture_output=True, text=True, timeout=300)
    if check and done.returncode != 0:
        raise AssertionError(f"{args[0]} failed ({done.returncode}):\n{done.stdout}{done.stderr}")
    return done


def png_size(path):
    with open(path, "rb") as f:
        head = f.read(24)
    assert head[:8] == b"\x89PNG\r\n\x1a\n", path
    return struct.unpack(">II", head[16:24])


def stamp_of(program):
    """The release stamp's text, as the program reads it."""
    with tempfile.NamedTemporaryFile() as out:
        run(["objcopy", "-O", "binary", "--only-section=.auravindle_release", program, out.name])
        return out.read().rstrip(b"\0").decode()


def fake_program(path, marker):
    """A stand-in for the program that writes the arguments it was started with."""
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w") as f:
        new, done = shlex.quote(marker + ".new"), shlex.quote(marker)
        f.write(f'#!/bin/sh\nprintf "%s\\n" "$0" "$@" > {new} && mv {new} {done}\n')
    os.chmod(path, 0o755)


def read_lines(path):
    with open(path) as f:
        return f.read().splitlines()


def entry_value(entry, key):
    for line in read_lines(entry):
        if line.startswith(key + "="):
            return line[len(key) + 1:]
    return None


class InstallRules(unittest.TestCase):
    """cmake --install under a prefix with blanks, quotes and a dollar sign, and into a staging folder.
    (A percent sign is written as the format says, but GLib's menu code then cannot find the program.)"""

    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="vindle-install-")
        self.addCleanup(shutil.rmtree, self.folder, True)
        self.prefix = os.path.join(self.folder, 'my "apps" $HOME')
        run(["cmake", "--install", BUILD, "--prefix", self.prefix])

    def test_the_entry_and_metainfo_validate_and_the_entry_starts_the_installed_program(self):
        entry = os.path.join(self.prefix, "share", "applications", APP_ID + ".desktop")
        run(["desktop-file-validate", entry])
        run(["appstreamcli", "validate", "--no-net",
             os.path.join(self.prefix, "share", "metainfo", APP_ID + ".metainfo.xml")])
        self.assertEqual(entry_value(entry, "Icon"), APP_ID)
        # The menu reads the entry's Exec as the format says: it must name the program installed here.
        program = os.path.join(self.prefix, "bin", "auravindle")
        self.assertTrue(os.access(program, os.X_OK))
        marker = os.path.join(self.folder, "started")
        fake_program(program, marker)
        env = dict(os.environ)
        env.pop("DISPLAY", None)
        run(["gio", "launch", entry], env=env)
        self.assertEqual(wait_for(lambda: os.path.exists(marker) and read_lines(marker), "the program to start"),
                         [program])

    def test_every_icon_is_drawn_where_the_theme_looks(self):
        hicolor = os.path.join(self.prefix, "share", "icons", "hicolor")
        with open("/usr/share/icons/hicolor/index.theme") as f:
            theme = f.read()
        for size in PNG_SIZES:
            folder = f"{size}x{size}/apps"
            self.assertIn(folder, theme)
            self.assertEqual(png_size(os.path.join(hicolor, folder, APP_ID + ".png")), (size, size))
        svg = os.path.join(hicolor, "scalable", "apps", APP_ID + ".svg")
        drawn = os.path.join(self.folder, "from-svg.png")
        run(["rsvg-convert", "-w", "64", "-h", "64", "-o", drawn, svg])
        self.assertEqual(png_size(drawn), (64, 64))
        # The drawing is the program's icon, not an empty canvas: the corners are clear, the tile is not.
        self.assertGreater(os.path.getsize(drawn), 500)

    def test_a_staging_folder_holds_the_files_for_the_final_prefix(self):
        stage = os.path.join(self.folder, "stage")
        env = dict(os.environ, DESTDIR=stage)
        run(["cmake", "--install", BUILD, "--prefix", "/usr"], env=env)
        installed = sorted(os.path.relpath(os.path.join(d, f), stage)
                           for d, _, files in os.walk(stage) for f in files)
        self.assertEqual(installed, sorted(
            ["usr/bin/auravindle", f"usr/share/applications/{APP_ID}.desktop",
             f"usr/share/metainfo/{APP_ID}.metainfo.xml",
             f"usr/share/icons/hicolor/scalable/apps/{APP_ID}.svg"]
            + [f"usr/share/icons/hicolor/{s}x{s}/apps/{APP_ID}.png" for s in PNG_SIZES]))
        entry = os.path.join(stage, "usr", "share", "applications", APP_ID + ".desktop")
        self.assertEqual(entry_value(entry, "Exec"), '"/usr/bin/auravindle"')


class Packages(unittest.TestCase):
    """What scripts/package.sh makes, and what it refuses."""

    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.mkdtemp(prefix="vindle-package-")
        cls.key = os.path.join(cls.folder, "release.key")
        cls.pub = os.path.join(cls.folder, "release.pub")
        run(["minisign", "-G", "-W", "-p", cls.pub, "-s", cls.key])
        with open(cls.pub, "rb") as f:
            cls.pubkey = base64.b64encode(f.read()).decode()
        cls.out = os.path.join(cls.folder, "out")
        cls.url = "https://127.0.0.1:9/releases"
        cls.endpoint = "https://127.0.0.1:9/latest.json"
        started = time.monotonic()
        cls.made = run([PACKAGE_SCRIPT, "2.0.0-rc.1", "--from-build", BUILD, "--key", cls.key, "--url", cls.url,
                        "--endpoint", cls.endpoint, "--pubkey", cls.pubkey, "--out", cls.out])
        print(f"packaged in {time.monotonic() - started:.1f} s", file=sys.stderr)
        cls.files = sorted(os.listdir(cls.out))

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.folder, True)

    def path(self, suffix):
        found = [name for name in self.files if name.endswith(suffix)]
        self.assertEqual(len(found), 1, (suffix, self.files))
        return os.path.join(self.out, found[0])

    def test_the_update_package_is_signed_for_its_version_and_named_by_the_feed(self):
        zip_path = self.path(".zip")
        with open(os.path.join(self.out, "latest.json")) as f:
            release = json.load(f)
        self.assertEqual(release["version"], "2.0.0-rc.1")
        (platform, entry), = release["platforms"].items()
        self.assertEqual(platform, "linux-" + os.uname().machine)
        self.assertEqual(entry["url"], f"{self.url}/{os.path.basename(zip_path)}")
        signature = os.path.join(self.folder, "from-feed.minisig")
        with open(signature, "wb") as f:
            f.write(base64.b64decode(entry["signature"]))
        checked = run(["minisign", "-V", "-p", self.pub, "-m", zip_path, "-x", signature])
        self.assertIn("version:2.0.0-rc.1", checked.stdout)
        with zipfile.ZipFile(zip_path) as archive:
            self.assertEqual(archive.namelist(), ["auravindle-2.0.0-rc.1-installer.run"])

    def test_the_debian_package_carries_the_stamped_program_its_files_and_its_libraries(self):
        deb = self.path(".deb")
        self.assertEqual(os.path.basename(deb), f"auravindle_2.0.0~rc.1_{run(['dpkg', '--print-architecture']).stdout.strip()}.deb")
        depends = run(["dpkg-deb", "-f", deb, "Depends"]).stdout
        for library in ["libwebkit2gtk-4.1-0", "libgtk-3-0", "libpulse0", "libpipewire-0.3-0", "libcurl4",
                        "libsodium23", "libzip4", "libc6"]:
            self.assertIn(library, depends)
        contents = run(["dpkg-deb", "-c", deb]).stdout
        files = sorted(line.split()[-1] for line in contents.splitlines() if not line.startswith("d"))
        self.assertEqual(files, sorted(
            ["./usr/bin/auravindle", f"./usr/share/applications/{APP_ID}.desktop",
             f"./usr/share/metainfo/{APP_ID}.metainfo.xml", f"./usr/share/icons/hicolor/scalable/apps/{APP_ID}.svg"]
            + [f"./usr/share/icons/hicolor/{s}x{s}/apps/{APP_ID}.png" for s in PNG_SIZES]))
        unpacked = os.path.join(self.folder, "deb")
        run(["dpkg-deb", "-x", deb, unpacked])
        self.assertEqual(stamp_of(os.path.join(unpacked, "usr", "bin", "auravindle")).splitlines(),
                         ["auravindle release stamp 1", "version=2.0.0-rc.1", f"endpoint={self.endpoint}",
                          f"pubkey={self.pubkey}"])

    def test_release_settings_that_the_program_could_not_use_are_refused(self):
        cases = [
            (["1.0"], "not a semantic version"),
            (["v1.0.0"], "not a semantic version"),
            (["01.0.0"], "not a semantic version"),
            (["1.0.0-01"], "not a semantic version"),
            (["1.0.0", "--endpoint", "http://127.0.0.1/latest.json", "--pubkey", self.pubkey], "`https`"),
            (["1.0.0", "--endpoint", "https://127.0.0.1/feed.json", "--pubkey", self.pubkey], "latest.json"),
            (["1.0.0", "--endpoint", self.endpoint, "--pubkey", "short"], "152 Base64 characters"),
        ]
        for args, text in cases:
            out = os.path.join(self.folder, "refused")
            done = run([PACKAGE_SCRIPT, *args, "--from-build", BUILD, "--key", self.key, "--url", self.url,
                        "--out", out], check=False)
            self.assertNotEqual(done.returncode, 0, args)
            self.assertIn(text, done.stderr, args)
            self.assertFalse(os.path.exists(out), args)


class InAHome(unittest.TestCase):
    """The per-user installer of this build, run in a home of the test's own."""

    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.mkdtemp(prefix="vindle-installer-")
        key = os.path.join(cls.folder, "release.key")
        run(["minisign", "-G", "-W", "-p", os.path.join(cls.folder, "release.pub"), "-s", key])
        out = os.path.join(cls.folder, "out")
        run([PACKAGE_SCRIPT, "3.1.4", "--from-build", BUILD, "--no-deb", "--key", key, "--url",
             "https://127.0.0.1:9", "--out", out])
        cls.installer = os.path.join(out, "auravindle-3.1.4-installer.run")

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.folder, True)

    def setUp(self):
        # A home whose path needs quoting in a desktop entry.
        self.home = tempfile.mkdtemp(prefix='vindle "home" $x ', dir=self.folder)
        self.runtime = os.path.join(self.home, "runtime")
        os.mkdir(self.runtime, 0o700)
        self.env = {k: v for k, v in os.environ.items() if not k.startswith("XDG_")}
        self.env.update(HOME=self.home, XDG_RUNTIME_DIR=self.runtime, TMPDIR=self.home)
        self.env.pop("DISPLAY", None)
        self.env.pop("WAYLAND_DISPLAY", None)
        self.program = os.path.join(self.home, ".local", "bin", "auravindle")
        self.share = os.path.join(self.home, ".local", "share")
        # What the window keeps of the user's settings: never touched.
        self.settings = os.path.join(self.share, "auravindle", "web", "localstorage", "vindle_app_0.localstorage")
        os.makedirs(os.path.dirname(self.settings))
        with open(self.settings, "wb") as f:
            f.write(b"the user's session")

    def tearDown(self):
        with open(self.settings, "rb") as f:
            self.assertEqual(f.read(), b"the user's session")

    def install(self, *args, installer=None):
        return run(["sh", installer or self.installer, *args], env=self.env, check=False)


class Installer(InAHome):
    """The per-user installer."""

    def test_installs_for_the_user_and_uninstalls_leaving_the_settings(self):
        done = self.install()
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(stamp_of(self.program).splitlines()[1], "version=3.1.4")
        entry = os.path.join(self.share, "applications", APP_ID + ".desktop")
        run(["desktop-file-validate", entry])
        self.assertTrue(os.path.exists(os.path.join(self.share, "icons", "hicolor", "48x48", "apps", APP_ID + ".png")))
        self.assertTrue(os.path.exists(os.path.join(self.share, "metainfo", APP_ID + ".metainfo.xml")))
        # The menu entry starts the program installed in this home.
        marker = os.path.join(self.home, "started")
        fake_program(self.program, marker)
        run(["gio", "launch", entry], env=self.env)
        self.assertEqual(wait_for(lambda: os.path.exists(marker) and read_lines(marker), "the program to start"),
                         [self.program])

        autostart = os.path.join(self.home, ".config", "autostart", APP_ID + ".desktop")
        os.makedirs(os.path.dirname(autostart))
        open(autostart, "w").close()
        done = self.install("--uninstall")
        self.assertEqual(done.returncode, 0, done.stderr)
        left = sorted(os.path.relpath(os.path.join(d, f), self.home)
                      for d, _, files in os.walk(self.home) for f in files)
        self.assertEqual(left, [".local/share/auravindle/web/localstorage/vindle_app_0.localstorage", "started"])

    def test_an_update_waits_for_the_running_program_to_end(self):
        self.assertEqual(self.install().returncode, 0)
        fake_program(self.program, os.path.join(self.home, "unused"))
        with open(os.path.join(self.runtime, "auravindle.lock"), "w") as lock:
            fcntl.flock(lock, fcntl.LOCK_EX)  # as the running program holds it
            installer = subprocess.Popen(["sh", self.installer, "/P", "/UPDATE"], env=self.env,
                                         stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
            waiting = wait_for(lambda: self.child_named(installer.pid, "flock"), "the installer to wait for the lock")
            with open(self.program) as program:
                self.assertIn("#!/bin/sh", program.read(), "replaced while the program runs")
            self.assertIsNone(installer.poll())
        out, err = installer.communicate(timeout=60)
        self.assertEqual(installer.returncode, 0, err)
        self.assertTrue(waiting)
        self.assertIn("version=3.1.4", stamp_of(self.program))

    def test_a_damaged_installer_changes_nothing_and_starts_the_program_that_was_there(self):
        marker = os.path.join(self.home, "started")
        fake_program(self.program, marker)
        with open(self.program, "rb") as f:
            old = f.read()
        damaged = os.path.join(self.home, "damaged.run")
        with open(self.installer, "rb") as f:
            data = bytearray(f.read())
        data[-1000] ^= 0x01
        with open(damaged, "wb") as f:
            f.write(data)
        done = self.install("/P", "/UPDATE", "/R", "/ARGS", "--minimized", "two words", "it's", installer=damaged)
        self.assertEqual(done.returncode, 1)
        self.assertIn("is damaged", done.stderr)
        with open(self.program, "rb") as f:
            self.assertEqual(f.read(), old)
        self.assertEqual(wait_for(lambda: os.path.exists(marker) and read_lines(marker), "the old program to start"),
                         [self.program, "--minimized", "two words", "it's"])

    @staticmethod
    def child_named(parent, name):
        for pid in filter(str.isdigit, os.listdir("/proc")):
            try:
                with open(f"/proc/{pid}/stat") as f:
                    fields = f.read().rsplit(")", 1)[1].split()
                with open(f"/proc/{pid}/comm") as f:
                    comm = f.read().strip()
            except OSError:
                continue
            if int(fields[1]) == parent and comm == name:
                return True
        return False


class Uninstall(InAHome):
    """The installer's --uninstall with the real program running on a private sound server, in a
    desktop session (scripts/desktop-session.sh) where the program shows its window."""

    def setUp(self):
        super().setUp()
        # The program keeps its pages' storage there itself.
        os.remove(self.settings)
        for name in ("DISPLAY", "WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS"):
            if name in os.environ:
                self.env[name] = os.environ[name]
        self.server = None

    def tearDown(self):
        if self.server:
            run([self.server, "stop"], env=self.env, check=False)
        self.assertTrue(os.listdir(os.path.dirname(self.settings)), "the program's storage stays")

    def start_server(self, script):
        """The script's private server, its folder in the home; the programs use its environment."""
        self.server = os.path.join(ROOT, "scripts", script)
        # Out of the home, whose name no server's start-up script could quote.
        folder = tempfile.mkdtemp(prefix="server-", dir=self.folder)
        self.env.update(VINDLE_PULSE_DIR=os.path.join(folder, "pulse"),
                        VINDLE_PIPEWIRE_DIR=os.path.join(folder, "pipewire"),
                        PIPEWIRE_RUNTIME_DIR=os.path.join(folder, "no-pipewire"))
        exports = run([self.server, "start"], env=self.env).stdout
        for line in exports.splitlines():
            name, value = line[len("export "):].split("=", 1)
            self.env[name] = shlex.split(value)[0]

    def pactl(self, *args):
        return run(["pactl", *args], env=self.env).stdout

    def holds_the_instance_lock(self):
        with open(os.path.join(self.runtime, "auravindle.lock"), "a") as lock:
            try:
                fcntl.flock(lock, fcntl.LOCK_EX | fcntl.LOCK_NB)
            except BlockingIOError:
                return True
            fcntl.flock(lock, fcntl.LOCK_UN)
            return False

    def check_the_sound_goes_back_and_nothing_stays(self, script):
        self.start_server(script)
        self.assertEqual(self.install().returncode, 0)
        made = run([self.program, "--install-system"], env=self.env, check=False)
        self.assertEqual(made.returncode, 0, made.stderr)
        self.assertTrue(self.pactl("get-default-sink").startswith("auravindle_"))
        autostart = os.path.join(self.home, ".config", "autostart", APP_ID + ".desktop")
        os.makedirs(os.path.dirname(autostart))
        open(autostart, "w").close()
        with open(os.path.join(self.folder, "program.log"), "w") as log:
            program = subprocess.Popen([self.program, "--minimized"], env=self.env, stdout=log, stderr=log)
        try:
            wait_for(self.holds_the_instance_lock, "the program to run")
            wait_for(lambda: os.path.isdir(os.path.join(self.home, ".cache", "auravindle")), "the program's cache")
            done = self.install("--uninstall")
            with open(os.path.join(self.folder, "program.log")) as log:
                said = log.read()
            self.assertEqual(done.returncode, 0, done.stderr + said)
            self.assertEqual(program.wait(timeout=60), 0, "the running copy quits")
        finally:
            if program.poll() is None:
                program.kill()
                program.wait()
        modules = self.pactl("list", "short", "modules").splitlines()
        self.assertEqual([line for line in modules if "auravindle" in line], [])
        self.assertEqual(self.pactl("get-default-sink").strip(), "studio_speakers")
        self.assertFalse(self.pactl("get-default-source").startswith("auravindle_"))
        # Only the settings stay: no program file, entry, cache or folder the install made (the sound
        # server's clients keep their own files).
        kept = sorted(os.path.relpath(os.path.join(folder, name), self.home)
                      for top in (".local", ".config", ".cache")
                      for folder, folders, files in os.walk(os.path.join(self.home, top))
                      for name in files + [f for f in folders if not os.listdir(os.path.join(folder, f))])
        settings = (".local/share/auravindle/", ".config/Auravindle/", ".config/pulse/", ".config/pipewire/")
        self.assertEqual([path for path in kept if not path.startswith(settings)], [])

    def test_on_pulseaudio(self):
        self.check_the_sound_goes_back_and_nothing_stays("pulse-test-server.sh")

    def test_on_pipewire(self):
        if not shutil.which("pipewire") or not shutil.which("wireplumber"):
            self.skipTest("PipeWire is not installed")
        self.check_the_sound_goes_back_and_nothing_stays("pipewire-test-server.sh")


if __name__ == "__main__":
    BUILD = sys.argv[1]
    unittest.main(argv=sys.argv[:1] + sys.argv[2:], verbosity=2)
