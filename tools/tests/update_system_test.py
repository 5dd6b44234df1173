#!/usr/bin/env python3
"""The self-update from outside: vindle-testhost on the real platform against a loopback HTTPS
feed, with a package signed by Debian's minisign and an installer that writes down its
arguments.

  update_system_test.py path/to/vindle-testhost path/to/feed_server.py

The feed, its test CA and the signing key are made in a temporary folder for this run; the
test host learns them from the file named by VINDLE_TESTHOST_UPDATER.
"""

import base64
import http.client
import json
import os
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import urllib.error
import urllib.request
import zipfile

HOST = None
FEED_SERVER = None
# Requests go to loopback only, never through a proxy the environment names.
NO_PROXY = {"NO_PROXY": "*", "no_proxy": "*"}
OPENER = urllib.request.build_opener(urllib.request.ProxyHandler({}))


class Feed:
    """feed_server.py in its own folder, with routes set by the test."""

    def __init__(self, folder):
        self.folder = folder
        self.routes = {}
        self.process = subprocess.Popen([sys.executable, FEED_SERVER, folder], stdout=subprocess.PIPE, text=True)
        words = self.process.stdout.readline().split()
        assert words and words[0] == "listening", f"feed server said {words}"
        self.port = int(words[1])

    def url(self, path):
        return f"https://127.0.0.1:{self.port}{path}"

    def route(self, path, route):
        self.routes[path] = route
        with open(os.path.join(self.folder, "routes.json.new"), "w") as f:
            json.dump(self.routes, f)
        os.replace(os.path.join(self.folder, "routes.json.new"), os.path.join(self.folder, "routes.json"))

    def stop(self):
        self.process.kill()
        self.process.wait()
        self.process.stdout.close()


class Host:
    """vindle-testhost on the real platform, and calls through its bridge."""

    def __init__(self, args, env):
        self.process = subprocess.Popen([HOST, *args], stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                                        env={**os.environ, **NO_PROXY, **env})
        words = self.process.stdout.readline().split()
        if not words:
            self.url = None
            return
        assert words[0] == "listening", f"test host said {words}"
        self.url, self.token = words[1], words[2]

    def call(self, command, args=None, timeout=20):
        """(status, value): the bridge's status and the command's JSON answer or sentence."""
        request = urllib.request.Request(f"{self.url}/ipc/{command}", data=json.dumps(args or {}).encode(),
                                         headers={"X-Token": self.token, "Content-Type": "application/json"})
        try:
            with OPENER.open(request, timeout=timeout) as reply:
                return reply.status, json.loads(reply.read())
        except urllib.error.HTTPError as error:
            return error.code, json.loads(error.read())

    def wait(self, timeout=60):
        return self.process.wait(timeout=timeout)

    def stop(self):
        if self.process.poll() is None:
            self.process.terminate()
            self.process.wait(timeout=10)
        self.process.stdout.close()
        self.process.stderr.close()


class SelfUpdate(unittest.TestCase):
    def setUp(self):
        self.temp = tempfile.TemporaryDirectory(prefix="vindle-update-")
        self.dir = self.temp.name
        self.feed = Feed(self.dir)
        self.addCleanup(self.feed.stop)
        self.addCleanup(self.temp.cleanup)
        self.minisign("-G", "-W", "-p", self.path("key.pub"), "-s", self.path("key.sec"))

    def path(self, name):
        return os.path.join(self.dir, name)

    def minisign(self, *args):
        subprocess.run(["minisign", *args], check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def updater_file(self, endpoints):
        with open(self.path("key.pub"), "rb") as key:
            settings = {"endpoints": endpoints, "pubkey": base64.b64encode(key.read()).decode(),
                        "ca_file": self.path("ca.pem")}
        with open(self.path("updater.json"), "w") as f:
            json.dump(settings, f)
        return self.path("updater.json")

    def host(self, endpoints, args=()):
        # The updater's folder lands in this run's own temporary folder.
        host = Host(args, {"VINDLE_TESTHOST_UPDATER": self.updater_file(endpoints), "TMPDIR": self.dir})
        self.addCleanup(host.stop)
        return host

    def offer(self, package_bytes, signed_bytes, hold=None):
        """Serves package_bytes at /setup.zip with the signature of signed_bytes, in pieces; with
        hold, the rest after the first piece only once the file of that name exists."""
        with open(self.path("signed.zip"), "wb") as f:
            f.write(signed_bytes)
        self.minisign("-S", "-s", self.path("key.sec"), "-m", self.path("signed.zip"), "-t", "version:0.2.0")
        with open(self.path("signed.zip.minisig"), "rb") as f:
            signature = base64.b64encode(f.read()).decode()
        with open(self.path("setup.zip"), "wb") as f:
            f.write(package_bytes)
        self.feed.route("/setup.zip", {"file": "setup.zip", "pieces": 4, "pause_ms": 150, **({"hold": hold} if hold else {})})
        self.feed.route("/latest.json", {"body": json.dumps({
            "version": "0.2.0", "notes": "Fixes", "pub_date": "2025-03-07T18:20:00Z",
            "platforms": {"linux-x86_64": {"url": self.feed.url("/setup.zip"), "signature": signature}}})})

    def setup_zip(self):
        """A ZIP holding setup.run, a script that writes its arguments to a file."""
        script = f'#!/bin/sh\necho "$@" > "{self.path("arguments.tmp")}" && mv "{self.path("arguments.tmp")}" "{self.path("arguments.txt")}"\n'
        zip_path = self.path("build.zip")
        with zipfile.ZipFile(zip_path, "w", zipfile.ZIP_DEFLATED) as archive:
            archive.writestr("README.txt", "Auravindle 0.2.0\n" * 2000)
            archive.writestr("setup.run", script)
        with open(zip_path, "rb") as f:
            return f.read()

    def test_check_then_a_tampered_package_then_the_hand_over(self):
        package = self.setup_zip()
        tampered = bytearray(package)
        tampered[len(package) // 2] ^= 0x01
        self.offer(bytes(tampered), package)
        host = self.host([self.feed.url("/latest.json")], ["--minimized"])

        self.assertEqual(host.call("check_update"), (200, {
            "current": "0.1.1", "available": True, "version": "0.2.0", "notes": "Fixes", "date": "2025-03-07",
            "error": None}))

        # A changed byte: refused before the engine is touched; the process and the engine run on.
        self.assertEqual(host.call("start", {"preset": {}}), (200, []))
        self.assertEqual(host.call("install_update"), (400, "The signature verification failed"))
        self.assertIsNone(host.process.poll())
        self.assertTrue(host.call("status")[1]["running"])
        size = len(package)
        self.assertEqual(host.call("update_progress"), (200, [size, size]))

        # The signed package: progress rises while it arrives, then the installer takes over. The
        # feed holds the rest of the package until a poll has seen the first piece, so the rise is
        # seen however slowly the polls come on a busy machine.
        self.offer(package, package, hold="go")
        seen = []
        def install():
            try:
                host.call("install_update", timeout=90)
            except (OSError, http.client.HTTPException):
                pass  # the process ends without answering
        installing = threading.Thread(target=install)
        installing.start()
        while host.process.poll() is None:
            try:
                seen.append(tuple(host.call("update_progress", timeout=5)[1]))
            except (OSError, http.client.HTTPException):
                break  # the process ended while answering
            if 0 < seen[-1][0] < size and not os.path.exists(self.path("go")):
                open(self.path("go"), "w").close()
            time.sleep(0.01)
        installing.join()
        self.assertEqual(host.wait(), 0)
        self.assertEqual(self.wait_for("arguments.txt"), "/P /UPDATE /R /ARGS --minimized\n")
        updater_folders = [name for name in os.listdir(self.dir) if name.startswith("Auravindle-0.2.0-updater-")]
        self.assertEqual(len(updater_folders), 1)
        self.assertTrue(os.path.exists(os.path.join(self.dir, updater_folders[0], "setup.run")))

        # From the reset on, the bytes only rise, up to the whole package, under the announced total.
        after_reset = seen[next(i for i, value in enumerate(seen) if value[0] < size):]
        downloaded = [value[0] for value in after_reset]
        self.assertEqual(downloaded, sorted(downloaded), seen)
        self.assertTrue(any(0 < value < size for value in downloaded), seen)
        self.assertTrue(all(total in (0, size) for _, total in after_reset), seen)
        self.assertTrue(any(total == size for _, total in after_reset), seen)

    def test_a_feed_that_is_not_https_ends_the_start(self):
        host = self.host(["http://127.0.0.1:9/latest.json"])
        self.assertIsNone(host.url)
        self.assertEqual(host.wait(), 101)
        self.assertIn("The configured updater endpoint must use a secure protocol like `https`.",
                      host.process.stderr.read())

    def wait_for(self, name):
        for _ in range(3000):  # up to 30 s on a busy machine
            if os.path.exists(self.path(name)):
                with open(self.path(name)) as f:
                    return f.read()
            time.sleep(0.01)
        return None


if __name__ == "__main__":
    HOST, FEED_SERVER = sys.argv[1], sys.argv[2]
    unittest.main(argv=sys.argv[:1])
