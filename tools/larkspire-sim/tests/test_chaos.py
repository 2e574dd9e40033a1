"""The storm of chaos mode and the faults it is made of: a stream cut in the
middle of an event, a restart, a hang that ends, odd menus, the truth told."""

import json
import os
import socket
import time
import unittest

from simharness import TIMEOUT, Sim, SimTestCase, split_reply, unwire

OVERLAY = b"/api/getFileOverlay?spaceId=7&filePath=/a"


class FaultTest(SimTestCase):
    ARGS = ("--space", "7:{dir}/Team")

    def test_a_cut_stream_ends_inside_an_event_and_the_state_counts_as_told(self):
        stream = self.open_stream()
        stream.events(1)
        self.assertEqual(self.sim.ok("cut-stream"), {"cut": 1})
        stream.sock.settimeout(TIMEOUT)
        rest = stream.buf
        while True:
            chunk = stream.sock.recv(4096)
            if not chunk:
                break
            rest += chunk
        self.assertTrue(rest.startswith(b"data: {") and b"\n\n" not in rest, rest)

    def test_a_restart_closes_everything_and_serves_again_with_the_same_truth(self):
        team = self.sim.path("Team")
        self.sim.ok("set-state", team + "/a", "conflict")
        stream = self.open_stream()
        stream.events(1)
        self.sim.ok("misbehave", "hang.overlay", "1")
        held = self.sim.connect()
        self.addCleanup(held.close)
        held.sendall(b"GET " + OVERLAY + b" HTTP/1.1\r\n\r\n")
        self.sim.ok("restart", "300")
        stream.assert_closed()
        self.assertEqual(held.recv(4096), b"", "a held request outlived the restart")
        self.wait_until(lambda: not os.path.exists(self.sim.socket), what="socket removed")
        self.sim.ok("misbehave", "reset")
        self.wait_until(lambda: os.path.exists(self.sim.socket), what="socket back")
        self.assertEqual(self.sim.overlay(7, b"/a"), 3)
        status = self.sim.ok("status")
        self.assertEqual((status["restarts"], status["down"]), (1, False))
        # What the module cannot have taken: the held request and the stream.
        self.assertEqual({e: b["count"] for e, b in status["broken"].items()},
                         {"overlay": 1, "sse": 1})
        self.assertEqual(self.sim.ok("truth", team + "/a", "/elsewhere/b"),
                         {team + "/a": 3, "/elsewhere/b": None})

    def test_a_held_request_is_answered_once_its_hang_ends(self):
        self.sim.ok("misbehave", "hang.overlay", "1")
        with self.sim.connect() as sock:
            sock.sendall(b"GET " + OVERLAY + b" HTTP/1.1\r\n\r\n")
            sock.settimeout(0.3)
            with self.assertRaises(socket.timeout):
                sock.recv(4096)
            self.sim.ok("misbehave", "hang.overlay", "off")
            sock.settimeout(TIMEOUT)
            data = b""
            while True:
                chunk = sock.recv(4096)
                if not chunk:
                    break
                data += chunk
        self.assertEqual(split_reply(data)[2], b'{"overlay":2}')

    def test_odd_menus(self):
        team = self.sim.path("Team")
        cases = [(("menu-size", "10000"), 10000, None),
                 (("menu-label", "300"), 8, 300),
                 (("menu-latin1", "1"), 8, None)]
        for setting, count, label_bytes in cases:
            with self.subTest(setting=setting):
                self.sim.ok("misbehave", "reset")
                self.sim.ok("misbehave", *setting)
                data = self.sim.post(b"/api/contextMenuItems",
                                     {"isDragDrop": "false", "selected": "true",
                                      "selection": [team + "/a"]})
                body = split_reply(data)[2]
                items = unwire(body)
                self.assertEqual(len(items), count)
                if label_bytes:
                    self.assertEqual(len(items[0]["text"].encode()), label_bytes)
                if setting[0] == "menu-latin1":
                    with self.assertRaises(UnicodeDecodeError):
                        body.decode("utf-8")


class ChaosTest(unittest.TestCase):
    def start_storm(self, seed, seconds):
        sim = Sim("--space", "7:{dir}/Team", "--chaos", str(seed), "--chaos-seconds",
                  str(seconds), "--chaos-shown", "{dir}/Team", "--chaos-hidden",
                  "{dir}/Team/sub", "--chaos-outside", "{dir}/Outside", "--chaos-log",
                  "{dir}/chaos.log", "--chaos-max-hang", "2", before=self.make_tree)
        self.addCleanup(sim.close)
        stream = sim.stream()  # the storm begins with the first subscription
        self.addCleanup(stream.close)
        return sim

    def steps_when_done(self, sim, timeout):
        """The storm's steps without their times (and its directory as
        "{dir}"), once it has ended."""
        deadline = time.monotonic() + timeout
        while not sim.ok("chaos")["finished"]:
            self.assertLess(time.monotonic(), deadline, "the storm did not end")
            time.sleep(0.1)
        with open(sim.path("chaos.log"), encoding="utf-8", errors="surrogateescape") as f:
            steps = [json.loads(line.replace(sim.dir, "{dir}")) for line in f]
        for step in steps:
            step.pop("t")
            step.pop("at", None)
        return steps

    @staticmethod
    def make_tree(directory):
        for folder in ("Team", "Team/sub", "Outside"):
            os.makedirs(os.path.join(directory, folder))
        for i in range(1, 13):
            with open(os.path.join(directory, "Team", "f%04d.txt" % i), "w") as f:
                f.write("x\n")
        for i in range(5):
            with open(os.path.join(directory, "Team", "sub", "h%d.txt" % i), "w") as f:
                f.write("x\n")

    def test_a_seed_replays_its_storm_which_ends_quiet_with_the_main_space_back(self):
        sims = [self.start_storm(seed, 8) for seed in (11, 11, 12)]
        first, second, other = [self.steps_when_done(sim, 40) for sim in sims]
        # The storms end by the clock: the last steps before the finale may
        # differ, the ones before must not.
        common = min(len(first), len(second)) - 2
        self.assertGreaterEqual(common, 3)
        self.assertEqual(first[:common], second[:common])
        self.assertNotEqual(first[:common], other[:common])
        self.assertEqual(first[-1]["action"], "finale")
        sim = sims[0]
        status = sim.ok("chaos")
        self.assertEqual((status["finished"], status["running"]), (True, False))
        state = sim.ok("status")
        self.assertEqual((state["misbehave"], state["down"]), ({}, False))
        self.assertIn({"id": 7, "path": sim.path("Team")},
                      [{"id": s["id"], "path": s["path"]} for s in state["spaces"]])
        # What it last told is what it answers: each shown file's state.
        team = sim.path("Team")
        names = sorted(n for n in os.listdir(team) if n != "sub")
        truth = sim.ok("truth", *[os.path.join(team, n) for n in names])
        self.assertEqual({name: sim.overlay(7, b"/" + name.encode()) for name in names},
                         {name: truth[os.path.join(team, name)] for name in names})


if __name__ == "__main__":
    unittest.main()
