"""A hermetic, headless session of the real file manager for end-to-end tests.

A Session owns everything it starts: a fresh HOME, a private runtime
directory, an Xvfb display, a private D-Bus session bus with nothing to
activate, and the file manager itself. Each process is stopped by its own PID.
The module is loaded without installing it system-wide: the test re-executes
itself in a private mount namespace (root only) and binds a directory that
holds only the freshly built module over the file manager's extension
directory, which also keeps any other installed extension out of the run.
"""

import os
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import time
import zlib

NAMESPACE_MARK = "LK_E2E_PRIVATE_MOUNTS"


class Skip(Exception):
    """The machine cannot run this test (not root, no display server)."""


def extension_dir():
    out = subprocess.run(
        ["pkg-config", "--variable=extensiondir", "libnautilus-extension-4"],
        check=True, capture_output=True, text=True)
    return out.stdout.strip()


def reexec_in_private_namespace():
    """Re-runs this script in a private mount namespace, once."""
    if os.environ.get(NAMESPACE_MARK) == "1":
        return
    if os.geteuid() != 0:
        raise Skip("needs root for a private mount namespace")
    if shutil.which("unshare") is None:
        raise Skip("unshare is missing")
    env = dict(os.environ, **{NAMESPACE_MARK: "1"})
    cmd = ["unshare", "-m", "--propagation", "private", sys.executable] + sys.argv
    os.execvpe("unshare", cmd, env)


def bind_module(module_path, workdir):
    """Makes `module_path` the only extension the file manager loads."""
    private = os.path.join(workdir, "extensions")
    os.makedirs(private, exist_ok=True)
    shutil.copy2(module_path, os.path.join(private, os.path.basename(module_path)))
    target = extension_dir()
    os.makedirs(target, exist_ok=True)
    subprocess.run(["mount", "--bind", private, target], check=True)
    return os.path.join(target, os.path.basename(module_path))


def wait_for(predicate, timeout, interval=0.05):
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() >= deadline:
            return value
        time.sleep(interval)


DBUS_CONFIG = """<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path={socket}</listen>
  <servicedir>{services}</servicedir>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
"""


class Session:
    """One headless desktop session with its own HOME."""

    def __init__(self, view="icon-view", keep=False):
        self.root = tempfile.mkdtemp(prefix="lk-e2e-")
        self.home = os.path.join(self.root, "home")
        self.runtime = os.path.join(self.root, "runtime")
        os.makedirs(self.home)
        os.makedirs(self.runtime, mode=0o700)
        os.chmod(self.runtime, 0o700)
        self.keep = keep
        self.procs = []
        self.display = None
        self.bus = None
        self.nautilus = None
        self.nautilus_log = os.path.join(self.root, "nautilus.log")
        settings = os.path.join(self.home, ".config", "glib-2.0", "settings")
        os.makedirs(settings)
        with open(os.path.join(settings, "keyfile"), "w") as f:
            f.write("[org/gnome/nautilus/preferences]\n")
            f.write("default-folder-viewer='%s'\n" % view)
            f.write("[org/gnome/nautilus/icon-view]\n")
            f.write("default-zoom-level='large'\n")

    # -- processes -------------------------------------------------------

    def _spawn(self, argv, env=None, stdout=None, stderr=None, **kw):
        proc = subprocess.Popen(argv, env=env, stdout=stdout, stderr=stderr,
                                stdin=subprocess.DEVNULL, **kw)
        self.procs.append(proc)
        return proc

    def start_display(self):
        if shutil.which("Xvfb") is None:
            raise Skip("Xvfb is missing")
        read_fd, write_fd = os.pipe()
        proc = self._spawn(["Xvfb", "-displayfd", str(write_fd), "-nolisten", "tcp",
                            "-screen", "0", "1280x800x24"],
                           pass_fds=(write_fd,), stderr=subprocess.DEVNULL)
        os.close(write_fd)
        number = b""
        with os.fdopen(read_fd, "rb") as pipe:
            while not number.endswith(b"\n"):
                chunk = pipe.read(1)
                if not chunk:
                    break
                number += chunk
        if not number.strip():
            raise RuntimeError("Xvfb did not report a display")
        self.display = ":" + number.decode().strip()
        self.xvfb = proc
        return self.display

    def start_bus(self):
        services = os.path.join(self.root, "dbus-services")
        os.makedirs(services)
        socket = os.path.join(self.runtime, "bus")
        config = os.path.join(self.root, "dbus.conf")
        with open(config, "w") as f:
            f.write(DBUS_CONFIG.format(socket=socket, services=services))
        proc = self._spawn(["dbus-daemon", "--config-file=" + config, "--nofork",
                            "--print-address"], stdout=subprocess.PIPE,
                           stderr=subprocess.DEVNULL)
        address = proc.stdout.readline().decode().strip()
        if not address:
            raise RuntimeError("the session bus did not start")
        self.bus = address
        return address

    def env(self):
        env = {
            "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
            "HOME": self.home,
            "USER": os.environ.get("USER", "root"),
            "XDG_RUNTIME_DIR": self.runtime,
            "XDG_CONFIG_HOME": os.path.join(self.home, ".config"),
            "XDG_DATA_HOME": os.path.join(self.home, ".local", "share"),
            "XDG_CACHE_HOME": os.path.join(self.home, ".cache"),
            "DISPLAY": self.display,
            "DBUS_SESSION_BUS_ADDRESS": self.bus,
            "GDK_BACKEND": "x11",
            "GSK_RENDERER": "cairo",
            "GTK_A11Y": "none",
            "NO_AT_BRIDGE": "1",
            "GSETTINGS_BACKEND": "keyfile",
            "GIO_USE_VFS": "local",
            "GIO_USE_VOLUME_MONITOR": "unix",
            "LANG": "C.UTF-8",
        }
        return env

    def start(self):
        self.start_display()
        self.start_bus()
        return self

    def start_nautilus(self, *args):
        log = open(self.nautilus_log, "ab")
        self.nautilus = self._spawn(["nautilus", "--new-window"] + list(args),
                                    env=self.env(), stdout=log, stderr=subprocess.STDOUT)
        log.close()
        return self.nautilus

    def quit_nautilus(self):
        if self.nautilus is None:
            return
        if self.nautilus.poll() is None:
            subprocess.run(["nautilus", "-q"], env=self.env(), timeout=10,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            try:
                self.nautilus.wait(timeout=5)
            except subprocess.TimeoutExpired:
                self.nautilus.kill()
                self.nautilus.wait()
        self.nautilus = None

    def nautilus_output(self):
        with open(self.nautilus_log, "rb") as f:
            return f.read().decode("utf-8", "replace")

    def maps_of(self, pid):
        try:
            with open("/proc/%d/maps" % pid) as f:
                return f.read()
        except OSError:
            return ""

    def screenshot(self, path):
        subprocess.run(["import", "-window", "root", path], env=self.env(), check=True,
                       timeout=20)
        return path

    def stop(self):
        self.quit_nautilus()
        for proc in reversed(self.procs):
            if proc.poll() is None:
                proc.send_signal(signal.SIGTERM)
                try:
                    proc.wait(timeout=5)
                except subprocess.TimeoutExpired:
                    proc.kill()
                    proc.wait()
            for stream in (proc.stdout, proc.stderr):
                if stream:
                    stream.close()
        self.procs = []
        if not self.keep:
            shutil.rmtree(self.root, ignore_errors=True)

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()


# -- PNG reading (screenshots), standard library only ---------------------

def read_png(path):
    """Returns (width, height, rows) with rows as lists of (r, g, b)."""
    with open(path, "rb") as f:
        data = f.read()
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        raise ValueError("not a PNG file")
    pos, chunks, width, height, depth, ctype = 8, [], 0, 0, 0, 0
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        pos += 12 + length
        if kind == b"IHDR":
            width, height, depth, ctype, _, _, interlace = struct.unpack(">IIBBBBB", body)
            if depth != 8 or ctype not in (2, 6) or interlace:
                raise ValueError("unsupported PNG layout")
        elif kind == b"IDAT":
            chunks.append(body)
        elif kind == b"IEND":
            break
    raw = zlib.decompress(b"".join(chunks))
    bpp = 3 if ctype == 2 else 4
    stride = width * bpp
    rows, prev, i = [], bytearray(stride), 0
    for _ in range(height):
        ftype = raw[i]
        line = bytearray(raw[i + 1:i + 1 + stride])
        i += 1 + stride
        for x in range(stride):
            a = line[x - bpp] if x >= bpp else 0
            b = prev[x]
            c = prev[x - bpp] if x >= bpp else 0
            if ftype == 1:
                line[x] = (line[x] + a) & 0xFF
            elif ftype == 2:
                line[x] = (line[x] + b) & 0xFF
            elif ftype == 3:
                line[x] = (line[x] + ((a + b) >> 1)) & 0xFF
            elif ftype == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                pred = a if pa <= pb and pa <= pc else (b if pb <= pc else c)
                line[x] = (line[x] + pred) & 0xFF
        rows.append([tuple(line[x:x + 3]) for x in range(0, stride, bpp)])
        prev = line
    return width, height, rows


def run_test(main):
    """Runs `main()` as a ctest script: 0 pass, 77 skip, 1 fail."""
    try:
        main()
    except Skip as reason:
        print("SKIP:", reason)
        sys.exit(77)
    except AssertionError as failure:
        print("FAIL:", failure)
        sys.exit(1)
    print("PASS")
    sys.exit(0)
