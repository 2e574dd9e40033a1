#!/usr/bin/env python3
"""Measures what the context-menu query costs the file manager's main thread
when the client misbehaves, in the real file manager:

  measure_menu.py MODULE SCENARIO [CHANGES] [GAP_S] [DELAY_MS]

SCENARIO is one of
  healthy   the client answers at once (the reference: what a selection
            change costs the file manager itself);
  hung      the client accepts the menu query and never answers;
  recover   hung for the first half of the changes, then it answers again;
            after the next change the menu is opened and "Share link" chosen;
  slow      the client answers the menu query after DELAY_MS (default
            1500 ms); afterwards a file is selected and, once the answer
            has had time to come, the menu is opened and "Share link"
            chosen;
  big       a stand-in client answers the menu query with 100,000 items;
  open      a stand-in client answers with 10,000 items, all in the root
            menu (the others have ten to a submenu); after each change
            the context menu is opened (Shift+F10), its "Larkspire" page
            entered, and the menu closed (Escape);
  latin1    a stand-in client answers with items whose labels and submenu
            title are Latin-1 bytes (not UTF-8); the menu is opened as for
            "open"; the file manager's warnings are counted.

CHANGES selection changes (default 10) are made GAP_S seconds apart (default
4.5), alternating between two files; with LK_MENU_OPEN=1 the context menu is
opened a second after each change and closed a second later (Nemo and
Dolphin ask for the items only then). LK_E2E_HOST picks the file manager
(tests/e2e/hosts.py). Meanwhile a D-Bus call that the file manager answers
on its main thread (the host's main_thread_call) is sent every 20 ms on one
connection; a call that takes long is a main thread that was busy. The
figures: the sum of the round trips above 50 ms ("frozen"), the longest, and
the sum per selection change.

Run as root (private mount namespace). Needs no D-Bus binding: the calls are
made with a minimal D-Bus client over the session bus socket."""

import json
import os
import socket
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402

PROBE_INTERVAL = 0.020
FROZEN_ABOVE = 0.050


class Prober(harness.MainThreadProber):
    """The host's main-thread call every 20 ms; records (start, round trip)."""

    def __init__(self, session):
        super().__init__(session, PROBE_INTERVAL)

    def frozen(self, since=0.0):
        """(sum of the long round trips, the longest, how many) after `since`."""
        long_ones = [rtt for start, rtt in self.samples if start >= since and rtt > FROZEN_ABOVE]
        return sum(long_ones), max([0.0] + long_ones), len(long_ones)


# -- a stand-in client with a huge menu ------------------------------------

def many_items(count, groups=True):
    """`count` items, ten to a submenu, or all in the root menu."""
    items = [{"id": "item-%d" % i, "text": "Menu item number %d" % i} for i in range(count)]
    if groups:
        for i, item in enumerate(items):
            item["submenu"] = "Group %d" % (i // 10)
    return json.dumps(items, separators=(",", ":")).encode()


# Labels and a submenu title in Latin-1 ("caf\xe9"), raw in the JSON text.
LATIN1_ITEMS = (b'[{"id":"share","text":"Share caf\xe9"},'
                b'{"id":"lock","text":"Lock","submenu":"Caf\xe9 tools"},'
                b'{"id":"plain","text":"Plain item"}]')


class BigMenuClient(threading.Thread):
    """Serves the client's socket: the menu query gets `body`, the event
    stream is answered and held open with no Space, everything else gets
    {}. Counts the menu queries."""

    def __init__(self, path, body):
        super().__init__(daemon=True)
        self.menu_reply = (b"HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n"
                           b"Content-Length: %d\r\n\r\n" % len(body)) + body
        self.reply_bytes = len(body)
        os.makedirs(os.path.dirname(path), mode=0o700, exist_ok=True)
        if os.path.exists(path):
            os.unlink(path)
        self.listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.listener.bind(path)
        self.listener.listen(16)
        self.queries = []
        self.streams = []

    def run(self):
        while True:
            try:
                conn, _ = self.listener.accept()
            except OSError:
                return
            threading.Thread(target=self.serve, args=(conn,), daemon=True).start()

    def serve(self, conn):
        data = b""
        while b"\r\n\r\n" not in data:
            chunk = conn.recv(65536)
            if not chunk:
                conn.close()
                return
            data += chunk
        head, _, body = data.partition(b"\r\n\r\n")
        length = 0
        for line in head.split(b"\r\n")[1:]:
            name, _, value = line.partition(b":")
            if name.strip().lower() == b"content-length":
                length = int(value)
        while len(body) < length:
            chunk = conn.recv(65536)
            if not chunk:
                break
            body += chunk
        target = head.split(b" ")[1]
        if target == b"/api/contextMenuItems":
            self.queries.append(time.time())
            try:
                conn.sendall(self.menu_reply)
            except OSError:
                pass
            conn.close()
        elif target.startswith(b"/sse"):
            conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\n\r\n")
            self.streams.append(conn)  # held open
        else:
            conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\n{}\n")
            conn.close()


# -- the scenarios -----------------------------------------------------------

def change_selection(scene, names, changes, gap):
    """`changes` selection changes, `gap` seconds apart from one start to the
    next; returns the monotonic time of the first. With LK_MENU_OPEN=1 the
    context menu is opened a second after each change and closed a second
    later."""
    first = time.monotonic()
    open_menu = os.environ.get("LK_MENU_OPEN") == "1"
    for i in range(changes):
        target = first + i * gap
        now = time.monotonic()
        if target > now:
            time.sleep(target - now)
        scene.session.select(scene.paths[names[i % 2]])
        if open_menu:
            time.sleep(1.0)
            scene.session.xdotool("key", scene.session.host.menu_key)
            time.sleep(1.0)
            scene.session.xdotool("key", "Escape")
    return first


def report(label, prober, since, changes):
    total, _, count = prober.frozen(since)
    trips = sorted(rtt for start, rtt in prober.samples if start >= since)
    print("%s: frozen %.2f s in %d long round trips over %d selection changes "
          "(%.0f ms per change); %d calls, median %.1f ms, longest %.0f ms" % (
              label, total, count, changes, total * 1000 / changes, len(trips),
              trips[len(trips) // 2] * 1000 if trips else 0, trips[-1] * 1000 if trips else 0))


def module_log_lines(scene, needle):
    return [line for line in scene.session.module_log().splitlines() if needle in line]


def main():
    module = os.path.abspath(sys.argv[1])
    scenario = sys.argv[2]
    changes = int(sys.argv[3]) if len(sys.argv) > 3 else 10
    gap = float(sys.argv[4]) if len(sys.argv) > 4 else 4.5
    delay_ms = int(sys.argv[5]) if len(sys.argv) > 5 else 1500
    if scenario not in ("healthy", "hung", "recover", "slow", "big", "open", "latin1"):
        raise SystemExit("unknown scenario " + scenario)
    harness.reexec_in_private_namespace()
    files = {"a.txt": "green_check", "b.txt": "green_check"}
    names = ["a.txt", "b.txt"]
    big = scenario in ("big", "open", "latin1")
    # Logging as users have it (off) for the huge reply, whose traffic lines
    # would otherwise be written on the main thread; level 2 elsewhere, for
    # the menu query's lines.
    with harness.Scene(module, files, log_level=0 if big else 2, client=not big,
                       locate=not big) as scene:
        if big:
            socket_path = os.path.join(scene.session.home, ".larkspire", ".shell-extension")
            body = {"big": lambda: many_items(100000), "open": lambda: many_items(10000, groups=False),
                    "latin1": lambda: LATIN1_ITEMS}[scenario]()
            client = BigMenuClient(socket_path, body)
            client.start()
            print("menu reply: %d bytes" % client.reply_bytes)
            scene.session.wait_window()
            scene.session.park_pointer()
            time.sleep(2)  # the module's subscription and the first view settle
        elif scenario in ("hung", "recover"):
            scene.sim.ctl("misbehave", "hang.items", "true")
        elif scenario == "slow":
            scene.sim.ctl("misbehave", "delay.items", str(delay_ms))
        prober = Prober(scene.session)
        prober.start()
        time.sleep(1)
        try:
            if scenario == "recover":
                half = changes // 2
                since = change_selection(scene, names, half, gap)
                time.sleep(gap)
                report("hung, %d changes" % half, prober, since, half)
                scene.sim.ctl("misbehave", "hang.items", "off")
                asked = time.time()
                mark = time.monotonic()
                # The first change after the client answers again must bring
                # the whole menu: open it and choose "Share link".
                scene.select(names[half % 2])
                entry = scene.wait_items_request([scene.paths[names[half % 2]]], asked)
                assert entry["reply"], "the client answered no items"
                chosen = time.time()
                scene.choose_from_menu(2)
                scene.wait_action_request("share", [scene.paths[names[half % 2]]], chosen)
                print("recovered: the first change after the client answers again got %d "
                      "items; \"Share link\" chosen from the menu posted id share" %
                      len(entry["reply"]))
                report("recovery change", prober, mark, 1)
            elif scenario in ("open", "latin1"):
                since = time.monotonic()
                for i in range(changes):
                    scene.session.select(scene.paths[names[i % 2]])
                    time.sleep(1.5)
                    scene.session.xdotool("key", "shift+F10")
                    time.sleep(1.0)
                    # Into "Larkspire" (second from the bottom) and out.
                    for key in ("Up", "Up", "Return"):
                        scene.session.xdotool("key", key)
                        time.sleep(0.3)
                    time.sleep(0.7)
                    scene.session.xdotool("key", "Escape")
                    time.sleep(0.3)
                    scene.session.xdotool("key", "Escape")
                    # The next change only once the file manager answers again.
                    wait_since = time.monotonic()
                    while time.monotonic() - wait_since < 120:
                        if prober.samples and prober.samples[-1][0] > wait_since:
                            break
                        time.sleep(0.05)
                    time.sleep(max(0.0, gap - 3.0))
                report(scenario + " (selection change, menu opened and closed)", prober, since,
                       changes)
                noisy = [line for line in scene.session.nautilus_output().splitlines()
                         if ("CRITICAL" in line or "WARNING" in line)
                         and not any(word in line for word in scene.HARMLESS)]
                print("file manager warnings: %d%s" % (
                    len(noisy), (", first: " + noisy[0]) if noisy else ""))
            else:
                since = change_selection(scene, names, changes, gap)
                time.sleep(gap)
                report(scenario, prober, since, changes)
                if scenario == "slow":
                    asked = time.time()
                    scene.select(names[changes % 2])
                    if not scene.session.host.menu_query_on_select:
                        # A file manager that asks when the menu opens: the
                        # first opening asks (and shows no entry while the
                        # client is slower than the module waits).
                        scene.session.xdotool("key", scene.session.host.menu_key)
                        time.sleep(0.5)
                        scene.session.xdotool("key", "Escape")
                    scene.wait_items_request([scene.paths[names[changes % 2]]], asked)
                    # The user opens the menu once the answer has come.
                    time.sleep(delay_ms / 1000 + 0.5)
                    chosen = time.time()
                    scene.choose_from_menu(2)
                    scene.wait_action_request("share", [scene.paths[names[changes % 2]]],
                                              chosen)
                    print("slow: \"Share link\" chosen from the menu posted id share")
        finally:
            prober.stop()
        if big:
            print("menu queries answered: %d" % len(client.queries))
        else:
            queries = scene.sim.requests("/api/contextMenuItems")
            print("menu requests the client received: %d" % len(queries))
        for needle in ("Menu query: the items came after", "Menu query: the late items served",
                       "items dropped"):
            lines = module_log_lines(scene, needle)
            if lines:
                print("log, %d line(s): %s" % (len(lines), lines[0]))


if __name__ == "__main__":
    harness.run_test(main)
