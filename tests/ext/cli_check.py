#!/usr/bin/env python3
"""larkspire-ext as a user and a client developer run it, against the
reference client tools/larkspire-sim: its usage and exit statuses,
check-client with no deviation against the reference client, with the one
deviation of a reference client told to misbehave, without a client, and the
doctor's JSON for a HOME whose client is the reference client.

Usage: cli_check.py LARKSPIRE_EXT SOURCE_DIR"""

import json
import os
import subprocess
import sys
import tempfile
import time
import unittest

TOOL = os.path.abspath(sys.argv.pop(1))
SOURCE = os.path.abspath(sys.argv.pop(1))
SIM = os.path.join(SOURCE, "tools", "larkspire-sim", "larkspire-sim")


def run(*args, env=None, timeout=120):
    return subprocess.run([TOOL, *args], capture_output=True, text=True, timeout=timeout,
                          env=env or os.environ)


class Sim:
    """larkspire-sim on a socket of its own, with Space 7 holding a.txt."""

    def __init__(self, work, *extra):
        self.socket = os.path.join(work, "sim.sock")
        self.team = os.path.join(work, "Team")
        os.makedirs(self.team, exist_ok=True)
        with open(os.path.join(self.team, "a.txt"), "w") as f:
            f.write("a")
        self.process = subprocess.Popen(
            [sys.executable, SIM, "--socket", self.socket, "--space", "7:" + self.team, *extra],
            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        deadline = time.monotonic() + 20
        for line in self.process.stdout:
            if "listening on" in line:
                return
            if time.monotonic() > deadline:
                break
        raise RuntimeError("larkspire-sim did not start")

    def stop(self):
        self.process.terminate()
        self.process.wait(timeout=20)


class CliTest(unittest.TestCase):
    def setUp(self):
        self.work = tempfile.mkdtemp(prefix="lkext-")

    def tearDown(self):
        subprocess.run(["rm", "-rf", self.work], check=False)

    def sim(self, *extra):
        sim = Sim(self.work, *extra)
        self.addCleanup(sim.stop)
        return sim

    def test_usage(self):
        done = run("--help")
        self.assertEqual(done.returncode, 0)
        for word in ("doctor [PATH]", "check-client", "--json", "Exit status"):
            self.assertIn(word, done.stdout)
        self.assertEqual(run("frobnicate").returncode, 2)
        self.assertEqual(run("doctor", "--bogus").returncode, 2)
        self.assertEqual(run("check-client", "--socket").returncode, 2)
        self.assertEqual(run().returncode, 2)

    def test_check_client_finds_no_deviation_in_the_reference_client(self):
        sim = self.sim()
        done = run("check-client", "--socket", sim.socket, "--json", "--act", "sync")
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        report = json.loads(done.stdout)
        self.assertTrue(report["ok"])
        self.assertEqual(report["deviations"], [])
        self.assertEqual(report["spaces"], [{"spaceId": 7, "root": sim.team}])
        endpoints = {entry["endpoint"]: entry for entry in report["latency"]}
        self.assertEqual(set(endpoints), {"GET /api/getFileOverlay", "POST /api/contextMenuItems",
                                          "POST /api/contextMenuAction"})
        for entry in endpoints.values():
            self.assertEqual(entry["timedOut"], 0)
            self.assertLessEqual(entry["p99Ms"], entry["timeoutMs"])
        text = run("check-client", "--socket", sim.socket)
        self.assertEqual(text.returncode, 0)
        self.assertIn("No deviation from the contract.", text.stdout)

    def test_check_client_reports_a_misbehaving_reference_client(self):
        sim = self.sim("--misbehave", "status.items=500")
        done = run("check-client", "--socket", sim.socket, "--json")
        self.assertEqual(done.returncode, 1, done.stdout + done.stderr)
        deviations = json.loads(done.stdout)["deviations"]
        self.assertEqual([(d["rule"], d["endpoint"]) for d in deviations],
                         [("http.status-line", "POST /api/contextMenuItems")])
        self.assertEqual(deviations[0]["where"], "README.md, \"How the client connects\"")

    def test_check_client_without_a_client(self):
        done = run("check-client", "--socket", os.path.join(self.work, "none.sock"), "--json")
        self.assertEqual(done.returncode, 3)
        self.assertEqual([d["rule"] for d in json.loads(done.stdout)["deviations"]],
                         ["socket.listens"])

    def test_doctor_walks_to_the_reference_client_and_a_file(self):
        sim = self.sim()
        home = os.path.join(self.work, "home")
        os.makedirs(os.path.join(home, ".larkspire"))
        os.symlink(sim.socket, os.path.join(home, ".larkspire", ".shell-extension"))
        # A desktop session's runtime folder, where GLib's settings library
        # keeps its own files (without one it makes ~/.cache).
        runtime = os.path.join(self.work, "run")
        os.makedirs(runtime, mode=0o700)
        env = dict(os.environ, HOME=home, XDG_DATA_HOME=os.path.join(home, "share"),
                   XDG_RUNTIME_DIR=runtime)
        done = run("doctor", "--json", os.path.join(sim.team, "a.txt"), env=env)
        report = json.loads(done.stdout)
        self.assertEqual(done.returncode, 0 if report["ok"] else 1)
        verdicts = {f["link"]: f["verdict"] for f in report["findings"]}
        for link in ("client.socket", "client.listening", "client.peer", "client.subscription",
                     "client.spaces", "client.space.7", "file.space", "file.state", "file.menu"):
            self.assertEqual(verdicts.get(link), "ok", link)
        self.assertIn("log.level", verdicts)
        # The doctor writes nothing of its own into the user's home.
        self.assertEqual(sorted(os.listdir(home)), [".larkspire"])
        self.assertEqual(os.listdir(os.path.join(home, ".larkspire")), [".shell-extension"])


if __name__ == "__main__":
    unittest.main()
