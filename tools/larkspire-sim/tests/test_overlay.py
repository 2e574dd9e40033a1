"""getFileOverlay: percent-decoding to bytes, Space lookup, reply framing, request log."""

import unittest

from simharness import SimTestCase, split_reply

CONFIG = {
    "spaces": [
        {
            "id": 7,
            "path": "Team",
            "default": "green_check",
            "files": {
                "/": "grey_check",
                "/My Docs/a.txt": "locked",
                "/\u00e9t\u00e9.txt": "published",
                "/100%.txt": "conflict",
                "/a#b": "download",
                "/a&b=c": 8,
                "/bin\udcff.dat": "readconf",
            },
            "patterns": {"*.tmp": "synchronizing"},
        },
        {"id": 9, "path": "Other", "default": "conflict"},
    ]
}


class OverlayTest(SimTestCase):
    CONFIG = CONFIG

    def test_encoded_paths_are_decoded_to_bytes(self):
        team = self.sim.path("Team").encode()
        cases = [
            (7, b"/", b"", 7),
            (7, b"/My%20Docs/a.txt", b"/My Docs/a.txt", 6),
            (7, b"/%C3%A9t%C3%A9.txt", "/\u00e9t\u00e9.txt".encode(), 5),
            (7, b"/100%25.txt", b"/100%.txt", 3),
            (7, b"/a%23b", b"/a#b", 8),
            (7, b"/a%26b%3Dc", b"/a&b=c", 8),
            (7, b"/bin%FF.dat", b"/bin\xff.dat", 9),
            (7, b"/sub/notes.tmp", b"/sub/notes.tmp", 1),
            (7, b"/plain.txt", b"/plain.txt", 2),
            (9, b"/x", None, 3),
        ]
        for space_id, encoded, rel, expected in cases:
            with self.subTest(encoded=encoded):
                self.assertEqual(self.sim.overlay(space_id, encoded), expected)
                entry = self.sim.requests()[-1]
                target = b"/api/getFileOverlay?spaceId=%d&filePath=%s" % (space_id, encoded)
                self.assertEqual(entry["target"].encode("utf-8", "surrogateescape"), target)
                self.assertEqual(entry["spaceId"], space_id)
                if rel is not None:
                    self.assertEqual(entry["path"].encode("utf-8", "surrogateescape"), team + rel)

    def test_unknown_space_or_path_outside_gives_none(self):
        targets = [
            b"/api/getFileOverlay?spaceId=99&filePath=/My%20Docs/a.txt",
            b"/api/getFileOverlay?spaceId=7&filePath=/../Other/x",
            b"/api/getFileOverlay?spaceId=7&filePath=My%20Docs/a.txt",
            b"/api/getFileOverlay?spaceId=7",
            b"/api/getFileOverlay?spaceId=x7&filePath=/",
            b"/api/getFileOverlay",
        ]
        for target in targets:
            with self.subTest(target=target):
                self.assertEqual(self.sim.api("GET", target), (200, {"overlay": 0}))
                self.assertIsNone(self.sim.requests()[-1]["path"])

    def test_reply_bytes_and_one_request_per_connection(self):
        # Sim.get reads up to the server's close: the server ends the connection itself.
        data = self.sim.get(b"/api/getFileOverlay?spaceId=7&filePath=/plain.txt")
        self.assertEqual(
            data,
            b"HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 13\r\n\r\n"
            b'{"overlay":2}',
        )

    def test_unknown_target_and_wrong_method(self):
        for request, code in [
            (b"GET /api/nothing HTTP/1.1\r\n\r\n", b"404"),
            (b"POST /api/getFileOverlay HTTP/1.1\r\nContent-Length: 0\r\n\r\n", b"405"),
            (b"GET /api/contextMenuItems HTTP/1.1\r\n\r\n", b"405"),
            (b"NONSENSE\r\n\r\n", b"400"),
        ]:
            with self.subTest(request=request):
                status, headers, body = split_reply(self.sim.raw(request))
                self.assertEqual(status.split()[1], code)
                self.assertEqual(int(headers["content-length"]), len(body))


if __name__ == "__main__":
    unittest.main()
