"""A minimal D-Bus client over the session bus socket, for calls that a file
manager answers on its main thread: no D-Bus binding needed. A call's
round trip is how long that thread took to get to it."""

import os
import socket
import struct


def _pad(buf, align):
    buf.extend(b"\0" * (-len(buf) % align))


def _method_call(serial, destination, path, interface, member):
    fields = bytearray()
    for code, sig, value in ((1, b"o", path), (2, b"s", interface), (3, b"s", member),
                             (6, b"s", destination)):
        _pad(fields, 8)
        fields += bytes([code, 1]) + sig + b"\0"
        _pad(fields, 4)
        raw = value.encode()
        fields += struct.pack("<I", len(raw)) + raw + b"\0"
    msg = bytearray(b"l\x01\x00\x01" + struct.pack("<III", 0, serial, len(fields)))
    msg += fields
    _pad(msg, 8)
    return bytes(msg)


class Bus:
    """One connection to the session bus that makes blocking method calls."""

    def __init__(self, address):
        path = dict(part.split("=", 1) for part in address.split(":", 1)[1].split(","))["path"]
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.sock.connect(path)
        self.sock.sendall(b"\0AUTH EXTERNAL " + str(os.getuid()).encode().hex().encode()
                          + b"\r\n")
        if not self._line().startswith(b"OK"):
            raise RuntimeError("the session bus refused the authentication")
        self.sock.sendall(b"BEGIN\r\n")
        self.serial = 0
        self.buffer = b""
        self.call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                  "Hello")

    def _line(self):
        data = b""
        while not data.endswith(b"\r\n"):
            chunk = self.sock.recv(1)
            if not chunk:
                raise RuntimeError("the session bus closed")
            data += chunk
        return data

    def _read(self, count):
        while len(self.buffer) < count:
            chunk = self.sock.recv(65536)
            if not chunk:
                raise RuntimeError("the session bus closed")
            self.buffer += chunk
        data, self.buffer = self.buffer[:count], self.buffer[count:]
        return data

    def call(self, destination, path, interface, member, timeout=60):
        """Sends the call and returns once its reply (or error) arrived."""
        self.serial += 1
        self.sock.settimeout(timeout)
        self.sock.sendall(_method_call(self.serial, destination, path, interface, member))
        while True:
            head = self._read(16)
            body_length, _, fields_length = struct.unpack("<III", head[4:16])
            rest = fields_length + (-(16 + fields_length) % 8) + body_length
            self._read(rest)
            if head[1] in (2, 3):  # a method return or an error; signals are skipped
                return head[1] == 2
