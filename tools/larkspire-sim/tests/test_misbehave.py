"""Fault injection: broken replies, delays, silence, dripping, dropped streams."""

import json
import socket
import time
import unittest

from simharness import SimTestCase, read_until_closed, split_reply

OVERLAY = b"/api/getFileOverlay?spaceId=7&filePath=/a"
GOOD_BODY = b'{"overlay":2}'


class MisbehaveTest(SimTestCase):
    ARGS = ("--space", "7:{dir}/Team", "--space", "8:{dir}/Two")

    def test_broken_replies(self):
        def framing(data):
            _, headers, body = split_reply(data)
            length = headers.get("content-length")
            return (int(length) if length is not None else None), body

        def not_json(body):
            try:
                json.loads(body)
            except ValueError:
                return True
            return False

        cases = [
            ("not-http", lambda data: data and not data.startswith(b"HTTP")),
            ("close", lambda data: data == b""),
            ("bad-json", lambda data: framing(data)[0] == len(framing(data)[1])
             and not_json(framing(data)[1])),
            ("cut-body", lambda data: framing(data)[0] == 13 and len(framing(data)[1]) < 13),
            ("short-length", lambda data: framing(data) == (6, GOOD_BODY)),
            ("no-length", lambda data: framing(data) == (None, GOOD_BODY)),
            ("empty-body", lambda data: framing(data) == (0, b"")),
            ("chunked",
             lambda data: framing(data) == (None, b"d\r\n" + GOOD_BODY + b"\r\n0\r\n\r\n")),
        ]
        for kind, check in cases:
            with self.subTest(kind=kind):
                self.sim.ok("misbehave", "garbage.overlay", kind)
                data = self.sim.get(OVERLAY)
                self.assertTrue(check(data), data)
        # Only the overlay endpoint was touched.
        self.assertEqual(self.sim.menu([self.sim.path("Team", "a")])[0]["id"], "sync")
        self.sim.ok("misbehave", "garbage.overlay", "off")
        self.assertEqual(self.sim.overlay(7, b"/a"), 2)

    def test_status_code(self):
        self.sim.ok("misbehave", "status", "503")
        status, headers, body = split_reply(self.sim.get(OVERLAY))
        self.assertEqual(status, b"HTTP/1.1 503 Service Unavailable")
        self.assertEqual(body, GOOD_BODY)

    def test_long_length_and_hang_keep_the_connection_silent(self):
        for option, value, expect in (("garbage.overlay", "long-length", b"Content-Length: 29"),
                                      ("hang.overlay", "1", None)):
            with self.subTest(option=option):
                self.sim.ok("misbehave", "reset")
                self.sim.ok("misbehave", option, value)
                with self.sim.connect() as sock:
                    sock.sendall(b"GET " + OVERLAY + b" HTTP/1.1\r\n\r\n")
                    sock.settimeout(0.3)
                    got = b""
                    try:
                        while True:
                            chunk = sock.recv(4096)
                            self.assertTrue(chunk, "the server closed the connection")
                            got += chunk
                    except socket.timeout:
                        pass
                if expect is None:
                    self.assertEqual(got, b"")
                else:
                    self.assertIn(expect, got)
                    self.assertTrue(got.endswith(GOOD_BODY))
        # A held connection does not hold back others.
        self.sim.ok("misbehave", "reset")
        self.assertEqual(self.sim.overlay(7, b"/a"), 2)

    def test_delay_and_drip(self):
        self.sim.ok("misbehave", "delay.overlay", "300")
        started = time.monotonic()
        self.assertEqual(self.sim.overlay(7, b"/a"), 2)
        self.assertGreaterEqual(time.monotonic() - started, 0.3)

        self.sim.ok("misbehave", "reset")
        normal = self.sim.get(OVERLAY)
        self.sim.ok("misbehave", "drip", "3")
        with self.sim.connect() as sock:
            sock.sendall(b"GET " + OVERLAY + b" HTTP/1.1\r\n\r\n")
            started = time.monotonic()
            self.assertEqual(read_until_closed(sock), normal)
        self.assertGreaterEqual(time.monotonic() - started, 0.003 * (len(normal) - 1))

    def test_held_request_does_not_block_the_stream(self):
        stream = self.open_stream()
        stream.events(2)
        self.sim.ok("misbehave", "hang.action", "1")
        with self.sim.connect() as held:
            body = b'{"id":"lock","selection":["%s"]}' % self.sim.path("Team", "a").encode()
            held.sendall(b"POST /api/contextMenuAction HTTP/1.1\r\nContent-Length: %d\r\n\r\n"
                         % len(body) + body)
            # The action has run even though its reply is held back.
            self.assertEqual(stream.event()["overlay"], 6)
            self.sim.ok("set-state", "/srv/x", "locked")
            self.assertEqual(stream.event()["path"], "/srv/x")

    def test_stream_drops(self):
        for option, value, events in (("drop-after-announce", "1", 2), ("drop-after", "3", 3)):
            with self.subTest(option=option):
                self.sim.ok("misbehave", "reset")
                self.sim.ok("misbehave", option, value)
                stream = self.open_stream()
                self.assertEqual([e["event"] for e in stream.events(2)], ["SpaceAdded"] * 2)
                if events == 3:
                    self.sim.ok("set-state", "/srv/x", "locked")
                    self.assertEqual(stream.event()["event"], "OverlayUpdate")
                stream.assert_closed()

    def test_stream_garbage_and_refusals(self):
        self.sim.ok("misbehave", "garbage.sse", "bad-json")
        stream = self.open_stream()
        stream.events(2)
        self.assertEqual(stream.raw_event(), b'data: {"event": bad json}\n\n')

        self.sim.ok("misbehave", "reset")
        for option, value, expect in (
                ("status.sse", "503", b"HTTP/1.1 503 Service Unavailable\r\n"),
                ("garbage.sse", "not-http", b"LARKSPIRE-SIM")):
            with self.subTest(option=option):
                self.sim.ok("misbehave", option, value)
                data = self.sim.get(b"/sse?events=overlay")
                self.assertTrue(data.startswith(expect), data)
                self.sim.ok("misbehave", option, "off")
        self.assertEqual(self.sim.ok("status")["subscribers"], 1)

    def test_options_from_the_command_line(self):
        sim = self.start("--misbehave", "status.items=500", "--misbehave", "no-announce=1",
                         "--space", "7:/srv/T")
        self.assertEqual(sim.ok("misbehave"), {"status.items": 500, "no-announce": True})
        status, _, _ = split_reply(sim.post(b"/api/contextMenuItems", {"selection": ["/srv/T"]}))
        self.assertEqual(status, b"HTTP/1.1 500 Internal Server Error")
        stream = self.open_stream(sim)
        sim.ok("mount", "/m")
        self.assertEqual(stream.event()["event"], "VirtualFileSystemMounted")


if __name__ == "__main__":
    unittest.main()
