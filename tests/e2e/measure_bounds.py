#!/usr/bin/env python3
"""Measures the read and log bounds in the real file manager, against a small
faulty client of its own on the module's socket:

  measure_bounds.py MODULE [endless-line|huge-length|log-flood]...

  endless-line  the event stream sends 1,000 MB without a line end: the file
                manager's RSS (VmRSS, sampled every 50 ms) before, at its
                peak and after; how much the client got to send before the
                module closed; the next subscription.
  huge-length   the subscription reply announces a 4 GB body and sends bytes
                after it: the same figures.
  log-flood     1,000,000 OverlayUpdate events with the log at level 1, then
                at level 3, then the stream closed: the size of the log and
                of its previous file, and whether the error record of the
                stream's end is the log's last Error record.
  log-rotation  (not run by default: 200 s) events with 9 KB paths, 50 a
                second, at level 1: the log's rotation and cap.

Run as root (private mount namespace). Not part of ctest: it takes minutes."""

import contextlib
import os
import re
import socket
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402

MB = 1000 * 1000
SPACE_ID = 7


class Sampler(threading.Thread):
    """Samples a process's RSS every 50 ms until stopped."""

    def __init__(self, pid):
        super().__init__(daemon=True)
        self.pid = pid
        self.samples = []
        self.stopping = threading.Event()

    def run(self):
        while not self.stopping.is_set():
            try:
                self.samples.append((time.monotonic(), harness.status_kib(self.pid, "VmRSS")))
            except OSError:
                return
            time.sleep(0.05)

    def stop(self):
        self.stopping.set()
        self.join()
        return max(kib for _, kib in self.samples) if self.samples else 0


class Client:
    """A faulty stand-in for the client: answers overlay and menu requests at
    once, and runs `stream(conn, number)` for the n-th subscription."""

    def __init__(self, path, stream):
        self.path = path
        self.stream = stream
        self.subscriptions = 0
        self.lock = threading.Lock()
        self.listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        if os.path.exists(path):
            os.unlink(path)
        self.listener.bind(path)
        self.listener.listen(16)
        threading.Thread(target=self.accept, daemon=True).start()

    def accept(self):
        while True:
            try:
                conn, _ = self.listener.accept()
            except OSError:
                return
            threading.Thread(target=self.serve, args=(conn,), daemon=True).start()

    def serve(self, conn):
        data = b""
        try:
            while b"\r\n\r\n" not in data:
                chunk = conn.recv(65536)
                if not chunk:
                    return
                data += chunk
            head = data.split(b"\r\n", 1)[0].decode("latin-1")
            target = head.split(" ")[1] if " " in head else ""
            if target.startswith("/sse"):
                with self.lock:
                    self.subscriptions += 1
                    number = self.subscriptions
                self.stream(conn, number)
            elif target.startswith("/api/getFileOverlay"):
                body = b'{"overlay":2}'
                conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: %d\r\n\r\n%s" % (len(body), body))
            else:
                conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n[]")
        except OSError:
            pass
        finally:
            conn.close()

    def close(self):
        self.listener.close()


def space_added(root):
    return b'data: {"event":"SpaceAdded","spaceId":%d,"path":"%s"}\n\n' % (
        SPACE_ID, root.encode())


def idle(conn):
    """A healthy, idle stream: held open until the module closes it."""
    conn.settimeout(None)
    while conn.recv(4096):
        pass


def flood(conn, total):
    """Sends `total` bytes of "x"; returns how many went out before the
    module closed the connection."""
    piece = b"x" * (1 << 20)
    sent = 0
    try:
        while sent < total:
            conn.sendall(piece[:min(len(piece), total - sent)])
            sent += min(len(piece), total - sent)
    except OSError:
        pass
    return sent


def wait_resubscribed(client, timeout=20):
    return harness.wait_for(lambda: client.subscriptions >= 2, timeout)


def memory_case(module, name, first):
    """One file manager run whose first subscription gets `first(conn, root)`."""
    result = {}

    def stream(conn, number):
        if number == 1:
            result["sent"] = first(conn, result["root"])
            result["closed_at"] = time.monotonic()
        else:
            conn.sendall(b"HTTP/1.1 200 OK\r\n\r\n" + space_added(result["root"]))
            idle(conn)

    with session_with(module, 1) as session:
        root, _ = session.make_files("Team", ["a.txt", "b.txt", "c.txt"])
        result["root"] = root
        client = Client(os.path.join(session.home, ".larkspire", ".shell-extension"), stream)
        # Hold the first subscription back until the RSS settles.
        gate = threading.Event()
        real_stream = client.stream

        def gated(conn, number):
            gate.wait()
            real_stream(conn, number)

        client.stream = gated
        session.start_nautilus(root)
        session.wait_window()
        pid = session.nautilus.pid
        time.sleep(3)
        before = harness.status_kib(pid, "VmRSS")
        sampler = Sampler(pid)
        sampler.start()
        started = time.monotonic()
        gate.set()
        harness.wait_for(lambda: "closed_at" in result, 600)
        resubscribed = wait_resubscribed(client)
        peak = sampler.stop()
        time.sleep(1)
        after = harness.status_kib(pid, "VmRSS")
        client.close()
        print("%s: RSS before %.0f MiB, peak %.0f MiB, after %.0f MiB; the client sent "
              "%.1f MB before the module closed (%.2f s); resubscribed: %s" % (
                  name, before / 1024, peak / 1024, after / 1024, result.get("sent", 0) / MB,
                  result["closed_at"] - started, bool(resubscribed)))
        log = session.module_log()
        lines = [line for line in log.splitlines() if "LKObserver :" in line]
        print("  the module's log: %d bytes; %d LKObserver error record(s), the first: %s" % (
            len(log), len(lines), lines[0][:160] if lines else "(none)"))


@contextlib.contextmanager
def session_with(module, log_level):
    """A headless session whose file manager loads only `module`; the bind
    mount is undone at the end, so that the next case binds its own copy."""
    with harness.Session() as session:
        if log_level:
            session.enable_module_log(log_level)
        harness.bind_module(module, session.root)
        try:
            yield session
        finally:
            session.quit_nautilus()
            subprocess.run(["umount", harness.extension_dir()], check=False)


def endless_line(module):
    def first(conn, root):
        conn.sendall(b"HTTP/1.1 200 OK\r\n\r\n" + space_added(root) + b"data: ")
        return flood(conn, 1000 * MB)

    memory_case(module, "endless line, 1,000 MB", first)


def huge_length(module):
    def first(conn, root):
        conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: 4294967296\r\n\r\n")
        return flood(conn, 4 * 1024 * 1024 * 1024)

    memory_case(module, "subscription reply announcing 4 GB", first)


def log_flood(module, level, events=1000000):
    result = {}

    def stream(conn, number):
        if number > 1:
            idle(conn)
            return
        root = result["root"]
        conn.sendall(b"HTTP/1.1 200 OK\r\n\r\n" + space_added(root))
        batch = []
        started = time.monotonic()
        for i in range(events):
            batch.append(b'data: {"event":"OverlayUpdate","path":"%s/f%d.txt","overlay":%d}\n\n' % (
                root.encode(), i % 100, 2 + i % 2))
            if len(batch) == 10000:
                conn.sendall(b"".join(batch))
                batch = []
        if batch:
            conn.sendall(b"".join(batch))
        result["seconds"] = time.monotonic() - started
        conn.shutdown(socket.SHUT_WR)  # the stream ends: "Connection was closed"
        idle(conn)

    with session_with(module, level) as session:
        root, _ = session.make_files("Team", ["a.txt", "b.txt", "c.txt"])
        result["root"] = root
        client = Client(os.path.join(session.home, ".larkspire", ".shell-extension"), stream)
        session.start_nautilus(root)
        session.wait_window()
        logs = os.path.join(session.home, ".larkspire", "logs")
        ended = harness.wait_for(
            lambda: "Error):LKObserver : Connection was closed" in session.module_log(), 900, 0.5)
        client.close()
        log = session.module_log()
        size = os.path.getsize(os.path.join(logs, "shellExt.log"))
        previous = os.path.join(logs, "shellExt.log.1")
        size1 = os.path.getsize(previous) if os.path.exists(previous) else 0
        errors = [line for line in log.splitlines() if re.search(r" Error\):", line)]
        last = errors[-1] if errors else "(none)"
        print("log flood, %d events at level %d (%.1f s to take them): shellExt.log %.2f MB, "
              "shellExt.log.1 %.2f MB, together %.2f MB; the stream's end logged: %s" % (
                  events, level, result.get("seconds", 0), size / MB, size1 / MB,
                  (size + size1) / MB, bool(ended)))
        print("  last Error record:", last[:160])


def log_rotation(module, seconds=200, per_second=50):
    """Events whose paths take 9 KB, paced for `seconds`, with the log at
    level 1: each traffic line is cut at 8 KiB and the traffic window lets
    1,000 a minute through, about 8 MiB a minute, so the log rotates."""
    result = {}

    def stream(conn, number):
        if number > 1:
            idle(conn)
            return
        root = result["root"]
        conn.sendall(b"HTTP/1.1 200 OK\r\n\r\n" + space_added(root))
        long_name = b"p" * 9000
        sent = 0
        started = time.monotonic()
        while time.monotonic() - started < seconds:
            batch = b"".join(
                b'data: {"event":"OverlayUpdate","path":"%s/%s%d","overlay":2}\n\n' % (
                    root.encode(), long_name, (sent + i) % 10) for i in range(per_second))
            conn.sendall(batch)
            sent += per_second
            time.sleep(1)
        result["sent"] = sent
        conn.shutdown(socket.SHUT_WR)
        idle(conn)

    with session_with(module, 1) as session:
        root, _ = session.make_files("Team", ["a.txt", "b.txt", "c.txt"])
        result["root"] = root
        client = Client(os.path.join(session.home, ".larkspire", ".shell-extension"), stream)
        session.start_nautilus(root)
        session.wait_window()
        logs = os.path.join(session.home, ".larkspire", "logs")
        ended = harness.wait_for(
            lambda: "Error):LKObserver : Connection was closed" in session.module_log(),
            seconds + 120, 0.5)
        client.close()
        log = session.module_log()
        size = os.path.getsize(os.path.join(logs, "shellExt.log"))
        previous = os.path.join(logs, "shellExt.log.1")
        size1 = os.path.getsize(previous) if os.path.exists(previous) else 0
        mode1 = oct(os.stat(previous).st_mode & 0o777) if size1 else "-"
        cut = log.count("\u2026[cut]")
        others = sorted(n for n in os.listdir(logs) if n.startswith("shellExt.log"))
        errors = [line for line in log.splitlines() if re.search(r" Error\):", line)]
        print("log rotation, %d events of 9 KB paths over %d s at level 1: shellExt.log %.2f MB, "
              "shellExt.log.1 %.2f MB (mode %s), files %s; records cut in the log: %d; "
              "the stream's end logged: %s" % (
                  result.get("sent", 0), seconds, size / MB, size1 / MB, mode1, others, cut,
                  bool(ended)))
        print("  last Error record:", errors[-1][:160] if errors else "(none)")


def main():
    module = os.path.abspath(sys.argv[1])
    cases = sys.argv[2:] or ["endless-line", "huge-length", "log-flood"]
    harness.reexec_in_private_namespace()
    for case in cases:
        if case == "endless-line":
            endless_line(module)
        elif case == "huge-length":
            huge_length(module)
        elif case == "log-flood":
            log_flood(module, 1)
            log_flood(module, 3)
        elif case == "log-rotation":
            log_rotation(module)
        else:
            raise SystemExit("unknown case " + case)


if __name__ == "__main__":
    harness.run_test(main)
