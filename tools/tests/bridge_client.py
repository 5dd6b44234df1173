"""vindle-testhost started on the real platform, and calls to the commands through its bridge."""

import json
import subprocess
import urllib.error
import urllib.request


class Bridge:
    def __init__(self, host, env=None):
        self.process = subprocess.Popen([host], stdout=subprocess.PIPE, text=True, env=env)
        words = self.process.stdout.readline().split()
        assert words and words[0] == "listening", f"test host said {words}"
        self.url, self.token = words[1], words[2]

    def call(self, command, args=None, timeout=20):
        """(ok, value): the command's answer, or its failure sentence."""
        request = urllib.request.Request(f"{self.url}/ipc/{command}", data=json.dumps(args or {}).encode(),
                                         headers={"X-Token": self.token, "Content-Type": "application/json"})
        try:
            with urllib.request.urlopen(request, timeout=timeout) as reply:
                return True, json.loads(reply.read())
        except urllib.error.HTTPError as error:
            return False, json.loads(error.read())

    def answer(self, test, command, args=None):
        ok, value = self.call(command, args)
        test.assertTrue(ok, f"{command} failed: {value}")
        return value

    def stop(self):
        """Ends the host; its exit code."""
        self.process.terminate()
        code = self.process.wait(timeout=10)
        self.process.stdout.close()
        return code
