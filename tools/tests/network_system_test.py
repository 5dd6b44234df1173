#!/usr/bin/env python3
"""LAN discovery, the firewall layer and the control of other PCs from outside: vindle-testhost
on the real platform, alone in a network namespace of this test's own (so port 6990 is free and
nothing leaves the namespace), with a stand-in for firewalld's tool first on its PATH.

  network_system_test.py path/to/vindle-testhost path/to/fake-firewall-cmd.sh

Run it inside `unshare -rn` (ctest does); outside a fresh namespace it refuses to start.
"""

import json
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import unittest
import urllib.error
import urllib.request

HOST = None
FAKE_FIREWALL_CMD = None
OPENER = urllib.request.build_opener(urllib.request.ProxyHandler({}))
PROBE = b"AURAVINDLE?1"
REPLY = b'{"app":"Auravindle","name":"Auravindle PC","ip":"","vban_port":6980,"version":"0.1.1"}'


def ip(*args):
    subprocess.run(["ip", *args], check=True)


def probe(timeout=0.5):
    """The responder's answer to one probe on loopback, None when there is none."""
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        s.settimeout(timeout)
        s.sendto(PROBE, ("127.0.0.1", 6990))
        try:
            return s.recv(2048)
        except socket.timeout:
            return None


class Network(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.temp = tempfile.TemporaryDirectory(prefix="vindle-network-")
        cls.bin = os.path.join(cls.temp.name, "bin")
        os.mkdir(cls.bin)
        shutil.copy(FAKE_FIREWALL_CMD, os.path.join(cls.bin, "firewall-cmd"))
        for name, text in (("zone", "home\n"), ("open", "")):
            with open(os.path.join(cls.bin, name), "w") as f:
                f.write(text)
        # An adapter with two addresses (a veth pair: both ends up, so it has a carrier).
        ip("link", "set", "lo", "up")
        ip("link", "add", "lan0", "type", "veth", "peer", "name", "lan1")
        ip("addr", "add", "10.66.0.1/24", "dev", "lan0")
        ip("addr", "add", "10.66.0.2/24", "dev", "lan0")
        ip("link", "set", "lan0", "up")
        ip("link", "set", "lan1", "up")
        # No system bus: the host's NetworkManager knows nothing of this namespace's lan0.
        env = {**os.environ, "NO_PROXY": "*", "no_proxy": "*", "COMPUTERNAME": "Auravindle PC",
               "DBUS_SYSTEM_BUS_ADDRESS": "unix:path=/nonexistent",
               "PATH": cls.bin + ":" + os.environ.get("PATH", "/usr/bin:/bin")}
        env.pop("AURAVINDLE_PLATFORM", None)
        cls.process = subprocess.Popen([HOST], stdout=subprocess.PIPE, text=True, env=env)
        words = cls.process.stdout.readline().split()
        assert words and words[0] == "listening", f"test host said {words}"
        cls.url, cls.token = words[1], words[2]

    @classmethod
    def tearDownClass(cls):
        cls.process.terminate()
        cls.process.wait(timeout=10)
        cls.process.stdout.close()
        cls.temp.cleanup()

    def call(self, command, args=None):
        request = urllib.request.Request(f"{self.url}/ipc/{command}", data=json.dumps(args or {}).encode(),
                                         headers={"X-Token": self.token, "Content-Type": "application/json"})
        try:
            with OPENER.open(request, timeout=20) as reply:
                return reply.status, json.loads(reply.read())
        except urllib.error.HTTPError as error:
            return error.code, json.loads(error.read())

    def test_responder_answers_while_discoverable(self):
        self.assertEqual(probe(5.0), REPLY)
        self.assertEqual(self.call("set_discoverable", {"on": False}), (200, None))
        self.assertIsNone(probe())
        self.assertEqual(self.call("set_discoverable", {"on": True}), (200, None))
        self.assertEqual(probe(5.0), REPLY)

    def test_adapters_and_a_scan_that_finds_only_itself(self):
        self.assertEqual(self.call("adapters"),
                         (200, [{"name": "lan0", "ip": "10.66.0.1"}, {"name": "lan0", "ip": "10.66.0.2"}]))
        # The probe reaches this copy's own responder, whose reply is left out.
        self.assertEqual(self.call("peers"), (200, []))
        self.assertEqual(self.call("peers", {"bind": "10.66.0.9"}), (400, "Cannot assign requested address (os error 99)"))

    def test_pc_call_against_our_own_remote(self):
        status, remote = self.call("remote_start", {"port": 0, "bind": "127.0.0.1"})
        self.assertEqual(status, 200, remote)
        self.addCleanup(self.call, "remote_stop")
        self.assertEqual(self.call("publish_state", {"state": {"running": False}}), (200, None))
        status, state = self.call("pc_call", {"url": remote["url"]})
        self.assertEqual(status, 200, state)
        self.assertEqual(state["mixer"], {"running": False})
        wrong = remote["url"][:-1] + ("0" if remote["url"][-1] != "0" else "1")
        self.assertEqual(self.call("pc_call", {"url": wrong}),
                         (400, "wrong code: copy the link again from that PC's Phone remote"))
        self.assertEqual(self.call("pc_call", {"url": "http://8.8.8.8/?t=a"}),
                         (400, "not an Auravindle remote link: only PCs on your own network or Tailscale can be "
                               "controlled"))

    def test_allow_firewall_opens_its_ports_now_and_for_good(self):
        log = os.path.join(self.bin, "argv.log")
        self.assertEqual(self.call("firewall_status"), (200, {"allowed": False, "network_public": False, "how_to_check": ""}))
        self.assertEqual(self.call("allow_firewall", {"public": True}),
                         (200, {"allowed": True, "network_public": False, "how_to_check": ""}))
        with open(log) as f:
            lines = f.read().splitlines()
        # No remote runs here: its default port; no session's incoming streams: the default audio
        # port; no default route in the namespace: the default zone.
        self.assertIn("--zone=home --add-port=8686/tcp --add-port=6990/udp --add-port=6980/udp", lines)
        self.assertIn("--zone=home --add-port=8686/tcp --add-port=6990/udp --add-port=6980/udp --permanent", lines)


if __name__ == "__main__":
    HOST, FAKE_FIREWALL_CMD = sys.argv[1], sys.argv[2]
    del sys.argv[1:3]
    unittest.main()
