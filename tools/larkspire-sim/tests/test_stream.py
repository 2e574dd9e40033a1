"""The event stream: announcements per subscriber, framing, control commands, ctl client."""

import json
import subprocess
import sys
import unittest

from simharness import SIM, STREAM_HEAD, SimTestCase, wire


class StreamTest(SimTestCase):
    ARGS = ("--space", "9:{dir}/Other \u00e9", "--space", "7:{dir}/Team")

    def setUp(self):
        super().setUp()
        self.team = self.sim.path("Team")
        self.other = self.sim.path("Other \u00e9")

    def announced(self, stream, count):
        return [(e["event"], e["spaceId"], e["path"]) for e in stream.events(count)]

    def test_each_subscriber_gets_the_announcements_and_every_event(self):
        team, other = self.team, self.other
        first, second = self.open_stream(), self.open_stream()
        expected = [("SpaceAdded", 7, team), ("SpaceAdded", 9, other)]
        self.assertEqual(self.announced(first, 2), expected)
        self.assertEqual(self.announced(second, 2), expected)

        self.sim.ok("add-space", "11", "/srv/New")
        for stream in (first, second):
            self.assertEqual(stream.event(),
                             {"event": "SpaceAdded", "spaceId": 11, "path": "/srv/New"})
        third = self.open_stream()
        self.assertEqual(self.announced(third, 3), expected + [("SpaceAdded", 11, "/srv/New")])
        self.assertEqual(self.sim.ok("status")["subscribers"], 3)

    def test_control_commands_push_their_events(self):
        stream = self.open_stream()
        stream.events(2)
        odd = "/srv/Team/caf\u00e9 \udcff.txt"  # a name that is not UTF-8
        cases = [
            (["set-state", odd, "conflict"],
             {"event": "OverlayUpdate", "path": odd, "overlay": 3}),
            (["set-state", "/srv/x", "12"], {"event": "OverlayUpdate", "path": "/srv/x",
                                             "overlay": 12}),
            (["delete-space", "9"], {"event": "SpaceDeleted", "spaceId": 9}),
            (["rename-space", "7", "/srv/Renamed"],
             {"event": "SpaceRenamed", "spaceId": 7, "path": "/srv/Renamed"}),
            (["mount", "/media/v"], {"event": "VirtualFileSystemMounted", "mountPath": "/media/v"}),
            (["unmount", "/media/v"],
             {"event": "VirtualFileSystemUnmounted", "mountPath": "/media/v"}),
            (["event", '{"event":"Nonsense","spaceId":1}'], {"event": "Nonsense", "spaceId": 1}),
        ]
        for words, event in cases:
            with self.subTest(command=words[0]):
                self.assertEqual(self.sim.ctl(*words), "ok")
                self.assertEqual(stream.raw_event(), b"data: " + wire(event) + b"\n\n")
        self.assertEqual([s["id"] for s in self.sim.ok("status")["spaces"]], [7])

    def test_rename_moves_file_states_with_the_space(self):
        self.sim.ok("set-state", self.team + "/a", "locked")
        self.sim.ok("rename-space", "7", "/srv/T2")
        self.assertEqual(self.sim.ok("get-state", "/srv/T2/a"), {"overlay": 6})
        self.assertEqual(self.sim.overlay(7, b"/a"), 6)

    def test_command_errors(self):
        for words in (["delete-space", "42"], ["add-space", "7", "/x"], ["add-space", "0", "/x"],
                      ["set-state", "relative", "locked"], ["set-state", "/x", "purple"],
                      ["misbehave", "garbage", "sometimes"], ["frobnicate"]):
            with self.subTest(words=words):
                self.assertTrue(self.sim.ctl(*words).startswith("error "))

    def test_drop_stream_and_raw_bytes(self):
        stream = self.open_stream()
        stream.events(2)
        self.sim.ok("send-raw", "data: {\\x7d\\n\\n")
        self.assertEqual(stream.raw_event(), b"data: {}\n\n")
        self.assertEqual(self.sim.ok("drop-stream"), {"dropped": 1})
        stream.assert_closed()
        self.wait_until(lambda: self.sim.ok("status")["subscribers"] == 0,
                        what="subscriber removed")

    def test_plain_text_control_lines_and_wait(self):
        with self.sim.connect(self.sim.control) as sock:
            sock.sendall(b"get-state '/srv/a b'\nwait-subscribers 1 2000\n")
            stream = self.open_stream()
            answers = b""
            while answers.count(b"\n") < 2:
                answers += sock.recv(4096)
        self.assertEqual(answers, b'ok {"overlay":0}\nok {"subscribers":1}\n')
        self.assertEqual(stream.event()["event"], "SpaceAdded")

    def test_ctl_client(self):
        def ctl(*words):
            return subprocess.run([sys.executable, SIM, "ctl", "--control", self.sim.control]
                                  + list(words), capture_output=True, timeout=10)

        status = ctl("status")
        self.assertEqual(status.returncode, 0, status.stderr)
        self.assertEqual(json.loads(status.stdout)["socket"], self.sim.socket)
        done = ctl("set-state", "/srv/a b", "locked")
        self.assertEqual((done.returncode, done.stdout), (0, b""))
        self.assertEqual(self.sim.ok("get-state", "/srv/a b"), {"overlay": 6})
        bad = ctl("frobnicate")
        self.assertEqual(bad.returncode, 1)
        self.assertIn(b"unknown command", bad.stderr)


class StreamHeadTest(SimTestCase):
    def test_stream_head_has_no_length(self):
        with self.sim.connect() as sock:
            sock.sendall(b"GET /sse?events=overlay HTTP/1.1\r\n\r\n")
            head = b""
            while len(head) < len(STREAM_HEAD):
                head += sock.recv(1)
        self.assertEqual(head, STREAM_HEAD)
        entry = self.sim.requests()[-1]
        self.assertEqual((entry["method"], entry["target"]), ("GET", "/sse?events=overlay"))


if __name__ == "__main__":
    unittest.main()
