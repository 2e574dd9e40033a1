"""Runs larkspire-sim in a temporary directory and speaks to it over raw sockets.

Each Sim owns one server process, its temp dir and its sockets; a test uses
it from one thread.
"""

import json
import os
import re
import selectors
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import unittest

SIM = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "larkspire-sim")
TIMEOUT = 5.0


def wire(obj):
    """JSON as the sim writes it: compact, non-ASCII as raw bytes."""
    text = json.dumps(obj, ensure_ascii=False, separators=(",", ":"))
    return text.encode("utf-8", "surrogateescape")


def unwire(data):
    return json.loads(data.decode("utf-8", "surrogateescape"))


def read_until_closed(sock, timeout=TIMEOUT):
    sock.settimeout(timeout)
    data = b""
    while True:
        chunk = sock.recv(65536)
        if not chunk:
            return data
        data += chunk


def split_reply(data):
    """(status line, {lower-case header: value}, body) of a raw reply."""
    head, sep, body = data.partition(b"\r\n\r\n")
    if not sep:
        raise AssertionError("no end of header block in %r" % data)
    lines = head.split(b"\r\n")
    headers = {}
    for line in lines[1:]:
        name, _, value = line.partition(b":")
        headers[name.strip().lower().decode()] = value.strip().decode()
    return lines[0], headers, body


def wait_for_line(fd, pattern, timeout=TIMEOUT):
    """The first line read from a pipe's descriptor that matches pattern; None at EOF.

    Reads the descriptor unbuffered, so nothing after that line is consumed
    beyond the chunk it came in.
    """
    selector = selectors.DefaultSelector()
    selector.register(fd, selectors.EVENT_READ)
    deadline = time.monotonic() + timeout
    buf = b""
    try:
        while True:
            while b"\n" in buf:
                line, _, buf = buf.partition(b"\n")
                if re.search(pattern, line.decode("utf-8", "replace")):
                    return line
            left = deadline - time.monotonic()
            if left <= 0 or not selector.select(left):
                raise AssertionError("no line matching %r within %g s" % (pattern, timeout))
            chunk = os.read(fd, 4096)
            if not chunk:
                return None
            buf += chunk
    finally:
        selector.close()


class Sim:
    """One server process; "{dir}" in an argument stands for its temp dir,
    which `before` (when given) fills before the process starts."""

    def __init__(self, *args, config=None, env=None, log=True, before=None):
        self.dir = tempfile.mkdtemp(prefix="lksim-")
        if before is not None:
            before(self.dir)
        self.socket = os.path.join(self.dir, "client.sock")
        self.control = self.socket + ".ctl"
        self.log_path = os.path.join(self.dir, "requests.log")
        cmd = [sys.executable, SIM, "--socket", self.socket]
        if log:
            cmd += ["--request-log", self.log_path]
        if config is not None:
            path = os.path.join(self.dir, "config.json")
            with open(path, "wb") as f:
                f.write(config if isinstance(config, bytes) else wire(config))
            cmd += ["--config", path]
        self.stderr_path = os.path.join(self.dir, "stderr.txt")
        with open(self.stderr_path, "wb") as err:
            args = [a.replace("{dir}", self.dir) for a in args]
            self.proc = subprocess.Popen(cmd + args, stdout=subprocess.PIPE, stderr=err, env=env)
        try:
            line = wait_for_line(self.proc.stdout.fileno(), r"^larkspire-sim: listening on ")
        except AssertionError:
            line = None
        if line is None:
            message = self.stderr()
            self.close()
            raise AssertionError("larkspire-sim did not start: " + message)

    def stderr(self):
        with open(self.stderr_path, "rb") as f:
            return f.read().decode("utf-8", "replace")

    def path(self, *parts):
        return os.path.join(self.dir, *parts)

    def close(self):
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
        try:
            self.proc.wait(TIMEOUT)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
        self.proc.stdout.close()
        shutil.rmtree(self.dir, ignore_errors=True)

    def connect(self, path=None):
        sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        sock.settimeout(TIMEOUT)
        sock.connect(path or self.socket)
        return sock

    def raw(self, request):
        """Sends raw request bytes on a fresh connection; the whole reply up to the close."""
        with self.connect() as sock:
            sock.sendall(request)
            return read_until_closed(sock)

    def get(self, target):
        return self.raw(b"GET " + target + b" HTTP/1.1\r\n\r\n")

    def post(self, target, obj):
        """A POST framed the way the module frames it."""
        body = wire(obj) + b"\n"
        return self.raw(
            b"POST " + target + b" HTTP/1.1\r\n"
            b"content-type: application/json;charset=UTF-8\r\n"
            b"Content-Length: %d\r\n\r\n" % len(body) + body
        )

    def api(self, method, target, obj=None):
        """Status code and parsed JSON body of an API call, checking the framing."""
        data = self.get(target) if method == "GET" else self.post(target, obj)
        status, headers, body = split_reply(data)
        assert int(headers["content-length"]) == len(body), data
        return int(status.split()[1]), unwire(body)

    def overlay(self, space_id, encoded_path):
        status, reply = self.api(
            "GET", b"/api/getFileOverlay?spaceId=%d&filePath=%s" % (space_id, encoded_path))
        assert status == 200, reply
        return reply["overlay"]

    def menu(self, paths):
        return self.api("POST", b"/api/contextMenuItems",
                        {"isDragDrop": "false", "selected": "true", "selection": paths})[1]

    def action(self, item, paths, **extra):
        body = {"id": item, "selection": paths}
        body.update(extra)
        return self.api("POST", b"/api/contextMenuAction", body)[1]

    def ctl(self, *words):
        """One control command as a JSON array; the answer line without its newline."""
        line = json.dumps(list(words), ensure_ascii=False).encode("utf-8", "surrogateescape")
        with self.connect(self.control) as sock:
            sock.sendall(line + b"\n")
            answer = b""
            while not answer.endswith(b"\n"):
                chunk = sock.recv(65536)
                if not chunk:
                    break
                answer += chunk
        return answer.decode("utf-8", "surrogateescape").rstrip("\n")

    def ok(self, *words):
        answer = self.ctl(*words)
        if answer != "ok" and not answer.startswith("ok "):
            raise AssertionError("%s: %s" % (" ".join(words), answer))
        return json.loads(answer[3:]) if answer != "ok" else None

    def stream(self):
        return Stream(self.connect())

    def requests(self):
        with open(self.log_path, "rb") as f:
            return [unwire(line) for line in f]


STREAM_HEAD = b"HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\n\r\n"


class Stream:
    """An event-stream subscriber that insists on exact framing."""

    def __init__(self, sock):
        self.sock = sock
        sock.sendall(b"GET /sse?events=overlay HTTP/1.1\r\n\r\n")
        self.buf = b""
        while len(self.buf) < len(STREAM_HEAD):
            chunk = sock.recv(4096)
            if not chunk:
                break
            self.buf += chunk
        if not self.buf.startswith(STREAM_HEAD):
            raise AssertionError("bad stream head: %r" % self.buf)
        self.buf = self.buf[len(STREAM_HEAD) :]

    def raw_event(self, timeout=TIMEOUT):
        """The bytes of the next event block, or None when the stream was closed."""
        self.sock.settimeout(timeout)
        while b"\n\n" not in self.buf:
            chunk = self.sock.recv(4096)
            if not chunk:
                if self.buf:
                    raise AssertionError("stream closed inside a block: %r" % self.buf)
                return None
            self.buf += chunk
        block, _, self.buf = self.buf.partition(b"\n\n")
        return block + b"\n\n"

    def event(self, timeout=TIMEOUT):
        block = self.raw_event(timeout)
        if block is None:
            return None
        if not block.startswith(b"data: {") or block.count(b"\n") != 2:
            raise AssertionError("not one data line with a JSON object: %r" % block)
        return unwire(block[len(b"data: ") : -2])

    def events(self, count):
        return [self.event() for _ in range(count)]

    def assert_closed(self, timeout=TIMEOUT):
        block = self.raw_event(timeout)
        if block is not None:
            raise AssertionError("expected the stream to end, got %r" % block)

    def close(self):
        self.sock.close()


class SimTestCase(unittest.TestCase):
    """Starts a Sim per test with the class's ARGS and CONFIG."""

    ARGS = ()
    CONFIG = None

    def start(self, *args, config=None):
        sim = Sim(*args, config=config)
        self.addCleanup(sim.close)
        return sim

    def setUp(self):
        self.sim = self.start(*self.ARGS, config=self.CONFIG)

    def open_stream(self, sim=None):
        stream = (sim or self.sim).stream()
        self.addCleanup(stream.close)
        return stream

    def wait_until(self, predicate, timeout=TIMEOUT, what="condition"):
        deadline = time.monotonic() + timeout
        while not predicate():
            if time.monotonic() > deadline:
                self.fail("%s not met within %g s" % (what, timeout))
            time.sleep(0.01)
