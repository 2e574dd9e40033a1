"""contextMenuItems and contextMenuAction: reply shapes, state changes, pushed updates."""

import unittest

from simharness import SimTestCase, split_reply

ITEM_KEYS = {"id": str, "text": str, "submenu": str, "actiontag": str, "isdefaultaction": bool}


class MenuTest(SimTestCase):
    ARGS = ("--sync-delay", "150")
    CONFIG = {"spaces": [{"id": 7, "path": "Team", "files": {"/held.odt": "locked"}}]}

    def setUp(self):
        super().setUp()
        self.root = self.sim.path("Team")
        self.free = self.root + "/free.txt"
        self.held = self.root + "/held.odt"

    def check_shape(self, items):
        self.assertIsInstance(items, list)
        for item in items:
            self.assertIn("id", item)
            self.assertIn("text", item)
            for key, value in item.items():
                self.assertIsInstance(value, ITEM_KEYS[key], (key, item))

    def by_id(self, items):
        return {item["id"]: item for item in items}

    def test_items_depend_on_the_selection(self):
        items = self.sim.menu([self.free])
        self.check_shape(items)
        ids = self.by_id(items)
        defaults = [item["id"] for item in items if item.get("isdefaultaction")]
        self.assertEqual(defaults, ["sync"])
        self.assertNotIn("submenu", ids["lock"])
        self.assertEqual(ids["free-up"]["submenu"], "Offline")
        self.assertEqual(ids["versions"]["submenu"], "More")
        self.assertNotIn("unlock", ids)
        self.assertNotIn("keep-offline", ids)

        locked = self.by_id(self.sim.menu([self.held]))
        self.assertIn("unlock", locked)
        self.assertNotIn("lock", locked)
        self.assertIn("lock", self.by_id(self.sim.menu([self.free, self.held])))

    def test_selection_outside_every_space_gives_an_empty_array(self):
        for selection in ([self.sim.path("Elsewhere", "a")], [self.root + "x"], []):
            with self.subTest(selection=selection):
                data = self.sim.post(b"/api/contextMenuItems",
                                     {"isDragDrop": "false", "selected": "true",
                                      "selection": selection})
                self.assertEqual(split_reply(data)[2], b"[]")

    def test_header_names_in_any_case(self):
        body = b'{"selection":["%s"]}' % self.free.encode()
        data = self.sim.raw(b"POST /api/contextMenuItems HTTP/1.1\r\nCONTENT-LENGTH: %d\r\n\r\n"
                            % len(body) + body)
        self.assertIn(b'"id":"sync"', split_reply(data)[2])

    def test_actions_change_states_and_push_updates(self):
        stream = self.open_stream()
        self.assertEqual(stream.event()["event"], "SpaceAdded")
        cases = [("lock", 6), ("unlock", 2), ("share", 5), ("free-up", 8), ("keep-offline", 2)]
        for item, state in cases:
            with self.subTest(item=item):
                self.assertEqual(self.sim.action(item, [self.free]), {"result": True})
                self.assertEqual(stream.event(),
                                 {"event": "OverlayUpdate", "path": self.free, "overlay": state})
                self.assertEqual(self.sim.overlay(7, b"/free.txt"), state)

    def test_sync_now_goes_through_synchronizing_to_green_check(self):
        stream = self.open_stream()
        stream.event()
        self.assertEqual(self.sim.action("sync", [self.held, self.free]), {"result": True})
        updates = stream.events(4)
        self.assertEqual([(u["path"], u["overlay"]) for u in updates],
                         [(self.held, 1), (self.free, 1), (self.held, 2), (self.free, 2)])

    def test_failing_action(self):
        for extra in ({}, {"tryAgain": True}):
            with self.subTest(extra=extra):
                reply = self.sim.action("versions", [self.free], **extra)
                self.assertIs(reply["result"], False)
                for key in ("errorTitle", "errorText", "text"):
                    self.assertIsInstance(reply[key], str)
        self.assertEqual(self.sim.overlay(7, b"/free.txt"), 2)

    def test_bad_action_requests(self):
        for body in ({"id": "nope", "selection": [self.free]},
                     {"id": "lock", "selection": [self.sim.path("Elsewhere")]},
                     {"selection": [self.free]}):
            with self.subTest(body=body):
                reply = self.sim.api("POST", b"/api/contextMenuAction", body)[1]
                self.assertIs(reply["result"], False)
                self.assertIsInstance(reply["text"], str)
        status, _, _ = split_reply(self.sim.raw(
            b"POST /api/contextMenuAction HTTP/1.1\r\nContent-Length: 3\r\n\r\n{x}"))
        self.assertEqual(status, b"HTTP/1.1 400 Bad Request")

    def test_request_log_keeps_the_body(self):
        self.sim.action("share", [self.free], droptarget="/t")
        entry = self.sim.requests()[-1]
        self.assertEqual(entry["method"], "POST")
        self.assertEqual(entry["target"], "/api/contextMenuAction")
        self.assertEqual(entry["json"], {"id": "share", "selection": [self.free],
                                         "droptarget": "/t"})
        self.assertTrue(entry["body"].endswith("}\n"))
        self.assertEqual(entry["reply"], {"result": True})


if __name__ == "__main__":
    unittest.main()
