"""A hermetic, headless session of the real file manager for end-to-end tests.

A Session owns everything it starts: a fresh HOME, a private runtime
directory, an Xvfb display, a private D-Bus session bus with nothing to
activate, and the file manager itself. Each process is stopped by its own PID.
The module is loaded without installing it system-wide: the test re-executes
itself in a private mount namespace (root only) and binds a directory that
holds only the freshly built module over the file manager's extension
directory, which also keeps any other installed extension out of the run.
"""

import glob
import json
import os
import selectors
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import threading
import time
import zlib

import hosts

NAMESPACE_MARK = "LK_E2E_PRIVATE_MOUNTS"
# LK_E2E_INSTALLED=1 runs a Scene against the module and emblems installed
# system-wide (a package, cmake --install) instead of the module it is given.
INSTALLED_MARK = "LK_E2E_INSTALLED"
SOURCE_DIR = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
SIM = os.path.join(SOURCE_DIR, "tools", "larkspire-sim", "larkspire-sim")
ICON_DIR = os.path.join(SOURCE_DIR, "icons")
# Each set of emblem images and the hicolor directory it is installed into.
EMBLEM_SETS = {"emblems": "scalable/emblems", "emblems-24": "24x24/emblems"}
sys.path.insert(0, os.path.join(SOURCE_DIR, "tests"))
import overlay_states  # noqa: E402  (the module's table of states)


class Skip(Exception):
    """The machine cannot run this test (not root, no display server)."""


def status_kib(pid, field):
    """A size field of /proc/PID/status ("VmRSS", "VmHWM") in KiB, 0 if absent."""
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    return 0


def thread_cpu_s(pid, tid=None):
    """CPU time (s) that thread `tid` (default: the main thread) of process
    `pid` has run, from /proc/PID/task/TID/schedstat; 0.0 once it is gone."""
    try:
        with open("/proc/%d/task/%d/schedstat" % (pid, tid or pid)) as f:
            return int(f.read().split()[0]) / 1e9
    except (OSError, ValueError, IndexError):
        return 0.0


def installed_module(host=None):
    """The file name of the module installed for the file manager `host`."""
    return "liblarkspire-%s.so" % (host or hosts.current()).family


def extension_dir(host=None):
    host = host or hosts.current()
    try:
        out = subprocess.run(
            ["pkg-config", "--variable=extensiondir", host.extension_pkg],
            check=True, capture_output=True, text=True)
        if out.stdout.strip():
            return out.stdout.strip()
    except (OSError, subprocess.CalledProcessError):
        pass
    # No development files (a machine with only the package installed): the
    # directory that Debian's file manager loads from.
    found = glob.glob(host.installed_extension_glob)
    if len(found) != 1:
        raise Skip("cannot tell the file manager's extension directory: %r" % found)
    return found[0]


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


def bind_module(module_path, workdir, host=None):
    """Makes `module_path` the only extension the file manager loads, and
    returns the path it loads the module from, the environment it needs ({}
    or the host's extension-directory variable), the mount point it used (or
    None) and the private copy of the module that path leads to. An
    existing extension directory gets a private one bound over it; a
    missing one is created for this mount namespace only: through the
    host's variable when it has one (the compiled-in directory is then
    absent and loads nothing), else with a read-only overlay on the nearest
    existing parent."""
    host = host or hosts.current()
    if host.qt_plugins:
        return bind_qt_plugins(module_path, workdir, host)
    target = extension_dir(host)
    private = os.path.join(workdir, "extensions")
    if os.path.isdir(target):
        os.makedirs(private, exist_ok=True)
        copy = os.path.join(private, os.path.basename(module_path))
        shutil.copy2(module_path, copy)
        subprocess.run(["mount", "--bind", private, target], check=True)
        return os.path.join(target, os.path.basename(module_path)), {}, target, copy
    if host.extension_dirs_env:
        os.makedirs(private, exist_ok=True)
        copy = os.path.join(private, os.path.basename(module_path))
        shutil.copy2(module_path, copy)
        return copy, {host.extension_dirs_env: private}, None, copy
    parent = os.path.dirname(target)
    while not os.path.isdir(parent):
        parent = os.path.dirname(parent)
    layer = os.path.join(workdir, "extension-layer")
    inside = os.path.join(layer, os.path.relpath(target, parent))
    os.makedirs(inside, exist_ok=True)
    copy = os.path.join(inside, os.path.basename(module_path))
    shutil.copy2(module_path, copy)
    subprocess.run(["mount", "-t", "overlay", "overlay", "-o",
                    "lowerdir=%s:%s" % (layer, parent), parent], check=True)
    return os.path.join(target, os.path.basename(module_path)), {}, parent, copy


def bind_qt_plugins(module_path, workdir, host):
    """For a host of Qt plugins: copies the plugins built beside
    `module_path` (the first of `host.qt_plugins`) into a private plugin
    folder that QT_PLUGIN_PATH puts before the system's, and returns, as
    bind_module does, the first plugin's copy, that environment, no mount
    point and the copy again (the file the file manager maps)."""
    built = os.path.dirname(module_path)
    private = os.path.join(workdir, "qt-plugins")
    copies = []
    for folder, name in host.qt_plugins.items():
        target = os.path.join(private, "kf%d" % host.kf_major, folder)
        os.makedirs(target, exist_ok=True)
        copies.append(shutil.copy2(os.path.join(built, name), target))
    return copies[0], {"QT_PLUGIN_PATH": private}, None, copies[0]


def installed_plugin(host=None):
    """The installed file of the module (the first plugin of a Qt host)."""
    host = host or hosts.current()
    if not host.qt_plugins:
        return os.path.join(extension_dir(host), installed_module(host))
    folder, name = next(iter(host.qt_plugins.items()))
    found = glob.glob("/usr/lib/*/qt%d/plugins/kf%d/%s/%s" % (
        host.kf_major, host.kf_major, folder, name))
    return found[0] if found else "(no %s installed)" % name


def typeable_prefix(name):
    """The beginning of `name` that typing sends as it is: up to the first
    character that is not printable ASCII. A line break would go as
    Return; a character that the display's keymap lacks ("é") xdotool
    types by binding a spare key to it for the one press and unbinding it
    after, and a file manager that reads the press only after the unbind
    (a busy main thread) finds no character on that key and drops it. The
    type-ahead then searches for a name that no file has."""
    end = 0
    while end < len(name) and " " <= name[end] <= "~":
        end += 1
    if end == 0:
        raise ValueError("cannot select %r by typing its name" % name)
    return name[:end]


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

    def __init__(self, view="icon-view", keep=False, zoom="large", window=None, host=None,
                 theme="light"):
        self.host = host or hosts.current()
        self.extra_env = dict(self.host.dark_env) if theme == "dark" else {}
        self.fm_env = {}  # for the file manager alone (a preload), not the tools beside it
        self.mounts = []  # mount points of load_module, undone by stop()
        self.module_copy = None  # the file that load_module made the file manager load
        self.root = tempfile.mkdtemp(prefix="lk-e2e-")
        self.home = os.path.join(self.root, "home")
        self.runtime = os.path.join(self.root, "runtime")
        os.makedirs(self.home)
        os.makedirs(self.runtime, mode=0o700)
        os.chmod(self.runtime, 0o700)
        self.keep = keep
        self.procs = []
        self.display = None
        self.xauthority = None  # only for a display that the session did not start
        self.highlight = None  # the selection highlight's fill, once located
        self.selected = False  # a file was selected since the last clear_selection
        self.menus = set()  # the windows of the menu that open_menu found
        self.bus = None
        self.nautilus = None
        self.nautilus_log = os.path.join(self.root, "nautilus.log")
        self.window = window
        for relative, text in self.host.settings_files(view, zoom, window, theme).items():
            path = os.path.join(self.home, relative)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "w") as f:
                f.write(text)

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
                           pass_fds=(write_fd,), stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL)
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
        if self.xauthority:
            env["XAUTHORITY"] = self.xauthority
        env.update(self.host.extra_env)
        env.update(self.extra_env)
        return env

    def load_module(self, module_path):
        """Makes the built module the one extension the file manager of
        this session loads (bind_module); returns the path the file manager
        loads it from (maps_module tells whether it did)."""
        loaded, env, mounted, self.module_copy = bind_module(module_path, self.root, self.host)
        self.extra_env.update(env)
        if mounted:
            self.mounts.append(mounted)
        return loaded

    def start(self, display=None):
        """Starts Xvfb, or uses the running X display `display` (the demo's
        interactive run), and the private bus."""
        if display is None:
            self.start_display()
        else:
            self.display = display
            self.xauthority = os.environ.get("XAUTHORITY")
        self.start_bus()
        return self

    def start_nautilus(self, *args):
        log = open(self.nautilus_log, "ab")
        self.nautilus = self._spawn(self.host.start_argv(*args, window=self.window),
                                    env=dict(self.env(), **self.fm_env), stdout=log,
                                    stderr=subprocess.STDOUT)
        log.close()
        return self.nautilus

    def quit_nautilus(self):
        if self.nautilus is None:
            return
        if self.nautilus.poll() is None:
            try:
                subprocess.run(self.host.quit_argv(), env=self.env(),
                               timeout=10 + self.root_delay(), stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL)
            except subprocess.TimeoutExpired:
                pass  # a file manager that does not answer is killed below
            try:
                self.nautilus.wait(timeout=5)
            except subprocess.TimeoutExpired:
                self.nautilus.kill()
                self.nautilus.wait()
        self.nautilus = None

    def root_delay(self):
        """What every invocation of the file manager waits before acting."""
        return self.host.root_delay_s if os.geteuid() == 0 else 0.0

    def nautilus_output(self):
        with open(self.nautilus_log, "rb") as f:
            return f.read().decode("utf-8", "replace")

    def maps_of(self, pid):
        try:
            with open("/proc/%d/maps" % pid) as f:
                return f.read()
        except OSError:
            return ""

    def maps_module(self, pid):
        """Whether process `pid` maps the module that load_module gave it.
        The mapping is told by the copy's inode, not by its path: a module
        loaded through an overlay (an extension directory that no package
        made) whose layer lies on another overlay (a container's or a
        throw-away machine's root) is named in /proc/PID/maps by its path
        inside the layer ("/extensions-3.0/liblarkspire-nemo.so"), not by
        the path the file manager opened."""
        inode = os.stat(self.module_copy).st_ino
        name = os.path.basename(self.module_copy)
        for line in self.maps_of(pid).splitlines():
            fields = line.split(None, 5)
            if (len(fields) == 6 and fields[4] == str(inode)
                    and os.path.basename(fields[5]) == name):
                return True
        return False

    def screenshot(self, path):
        subprocess.run(["import", "-window", "root", path], env=self.env(), check=True,
                       timeout=20)
        return path

    def grab(self):
        """The whole display as an Image (raw pixels, no PNG round trip)."""
        out = subprocess.run(["import", "-window", "root", "-depth", "8", "ppm:-"],
                             env=self.env(), check=True, capture_output=True, timeout=20)
        return Image.from_ppm(out.stdout)

    # -- the user's files ------------------------------------------------

    def install_emblems(self):
        """Puts the emblem images into the user's own hicolor theme."""
        theme = os.path.join(self.home, ".local", "share", "icons", "hicolor")
        for source, target in EMBLEM_SETS.items():
            os.makedirs(os.path.join(theme, target), exist_ok=True)
            for name in emblem_colours():
                shutil.copy2(os.path.join(ICON_DIR, source, name + ".svg"),
                             os.path.join(theme, target))
        return theme

    def enable_module_log(self, level=3):
        logs = os.path.join(self.home, ".larkspire", "logs")
        os.makedirs(logs, mode=0o700, exist_ok=True)
        with open(os.path.join(logs, "shellExt.logShellExtDebugMode"), "w") as f:
            f.write(str(level))

    def module_log(self):
        try:
            with open(os.path.join(self.home, ".larkspire", "logs", "shellExt.log"), "rb") as f:
                return f.read().decode("utf-8", "replace")
        except OSError:
            return ""

    def make_files(self, folder, names):
        """Creates `folder` under HOME with one small file per name."""
        root = os.path.join(self.home, folder)
        os.makedirs(root, exist_ok=True)
        paths = []
        for name in names:
            path = os.path.join(root, name)
            with open(path, "w") as f:
                f.write("sample\n")
            paths.append(path)
        return root, paths

    # -- input -----------------------------------------------------------

    def xdotool(self, *args):
        subprocess.run(["xdotool"] + list(args), env=self.env(), check=True, timeout=10,
                       stdout=subprocess.DEVNULL)

    def park_pointer(self):
        """Puts the pointer over the window's empty sidebar: keys reach the
        window under it, and no file shows a hover highlight."""
        self.xdotool("mousemove", "120", "700")

    def select(self, path):
        """Selects `path` in the running window: with `nautilus --select`
        (which takes one file: given several, it selects none), or, in a
        file manager without that option, by typing the file's name into
        the view (type-ahead search) and closing the search."""
        self.selected = True
        if not self.host.has_select_option:
            name = os.path.basename(path)
            typed = typeable_prefix(name)
            # Cut short, the typed text may begin other names too; the
            # type-ahead would take the first of them, in any case.
            rivals = [other for other in os.listdir(os.path.dirname(path)) if typed != name
                      and other != name and other.casefold().startswith(typed.casefold())]
            if rivals:
                raise ValueError("typing %r would select %r as well as %r" % (typed, rivals, name))
            if self.host.deselect_key:
                # Dolphin's type-ahead from a selected file stays on it.
                self.xdotool("key", self.host.deselect_key)
            self.xdotool("type", "--delay", "40", "--", typed)
            if self.host.close_search_key:
                self.xdotool("key", self.host.close_search_key)
            return
        subprocess.run(self.host.select_argv(path), env=self.env(), timeout=10 + self.root_delay(),
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)

    def clear_selection(self):
        """For a host that tints a selected file's emblem: clears the
        selection (once after a selection was made) and lets the screen
        settle."""
        if self.host.deselect_key and self.selected:
            self.xdotool("key", self.host.deselect_key)
            self.selected = False
            self.settle()

    def press(self, key, timeout=5):
        """Sends one key and waits until the screen has changed and settled
        (a menu opened, its highlight moved, a page slid in). Returns the
        settled Image, or raises when nothing changed."""
        before = self.grab()
        self.xdotool("key", key)
        changed = wait_for(lambda: self.grab() != before, timeout)
        if not changed:
            raise AssertionError("the screen did not change after key %s" % key)
        return self.settle(timeout)

    def visible_windows(self):
        """The ids of the display's mapped windows."""
        out = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", ""],
                             env=self.env(), capture_output=True, timeout=10)
        return set(out.stdout.split())

    def _menus_among(self, windows):
        """Those of `windows` that could be a menu: mapped, at least 20 px
        each way and on the screen (toolkits map small helper windows off
        screen along with a menu)."""
        found = set()
        for window in windows:
            out = subprocess.run(["xdotool", "getwindowgeometry", "--shell", window],
                                 env=self.env(), capture_output=True, text=True, timeout=10)
            fields = dict(line.split("=", 1) for line in out.stdout.split() if "=" in line)
            try:
                x, y, width, height = (int(fields[k]) for k in ("X", "Y", "WIDTH", "HEIGHT"))
            except (KeyError, ValueError):
                continue  # gone meanwhile
            if width >= 20 and height >= 20 and x + width > 0 and y + height > 0:
                found.add(window)
        return found

    def open_menu(self, timeout=5):
        """Presses the host's menu key and waits until a menu's window is
        shown, then until the screen has settled. A changed screen alone
        does not tell: the file manager may repaint something else first
        and then hold its main thread while it builds the menu, so that
        the screen is still while the menu is yet to come, and an Escape
        sent then closes the menu as soon as it is shown. Returns the
        settled Image."""
        before = self.visible_windows()
        self.xdotool("key", self.host.menu_key)
        menus = wait_for(lambda: self._menus_among(self.visible_windows() - before), timeout)
        if not menus:
            raise AssertionError("no menu was shown after key %s" % self.host.menu_key)
        self.menus = menus
        return self.settle(timeout)

    def close_menu(self, timeout=5):
        """Presses Escape and waits until the windows of the menu that
        open_menu found are gone, then until the screen has settled.
        Returns the settled Image."""
        self.xdotool("key", "Escape")
        if not wait_for(lambda: not self.menus & self.visible_windows(), timeout):
            raise AssertionError("the menu was still shown %.0f s after key Escape" % timeout)
        self.menus = set()
        return self.settle(timeout)

    def settle(self, timeout=5, quiet=0.08):
        """The screen once it has not changed for `quiet` seconds (or at
        the time-out)."""
        deadline = time.monotonic() + timeout
        last = self.grab()
        since = time.monotonic()
        while time.monotonic() < deadline:
            time.sleep(min(0.05, quiet))
            now = self.grab()
            if now != last:
                last, since = now, time.monotonic()
            elif time.monotonic() - since >= quiet:
                break
        return last

    # -- where the window shows a file -----------------------------------

    def locate(self, paths, timeout=10):
        """Finds where the grid view draws each file: selects it and takes
        the box of the selection highlight, the one thing that differs from
        a grab with another file (or none) selected. `nautilus --select`
        reloads the folder, so the view goes blank for a moment first; a
        blank or half-drawn grab yields no cell-sized box and is waited out.
        Returns {path: (x0, y0, x1, y1)}."""
        if len(paths) < 2:
            raise ValueError("locating needs at least two files")
        reference = self.settle(quiet=0.8)
        boxes = {}
        for i, path in enumerate(paths):
            found = self._highlight_of(path, reference, timeout / 2)
            if found is None:
                # The reference itself was taken before the grid was drawn:
                # take it again with another file selected.
                self.select(paths[1] if i == 0 else paths[0])
                reference = self.settle(quiet=1.0)
                found = self._highlight_of(path, reference, timeout / 2)
            if found is None:
                raise AssertionError("no selection highlight for %r; the screen: %s" % (
                    path, keep_image(self.grab())))
            (boxes[path], self.highlight), reference = found
        return boxes

    def _highlight_of(self, path, reference, timeout):
        """((box, fill), grab) once selecting `path` shows the same highlight
        in two grabs in a row, or None at the time-out."""
        self.select(path)
        background = reference.most_common()
        seen = [None]

        def steady():
            image = self.grab()
            box = highlight_box(reference, image, background, self.host,
                                self.host.highlight_min_pixels)
            if box is not None:
                box = (self.host.cell_of(box[0]), box[1])
            found = box is not None and box == seen[0]
            seen[0] = box
            return (box, image) if found else None
        return wait_for(steady, timeout)

    def wait_window(self, timeout=20):
        """Waits until the file manager's window is on screen."""
        def shown():
            out = subprocess.run(["xdotool", "search", "--onlyvisible", "--class",
                                  self.host.window_class],
                                 env=self.env(), capture_output=True, timeout=10)
            return out.returncode == 0 and out.stdout.strip()
        window = wait_for(shown, timeout)
        if not window:
            raise AssertionError("the file manager showed no window:\n" + self.nautilus_output())
        if self.host.needs_focus:
            self.xdotool("windowfocus", "--sync", window.split()[-1].decode())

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
        # A later session in the same mount namespace must find the
        # extension directory as it was.
        for target in reversed(self.mounts):
            subprocess.run(["umount", target], check=False)
        self.mounts = []
        if not self.keep:
            shutil.rmtree(self.root, ignore_errors=True)

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()


class MainThreadProber(threading.Thread):
    """Calls the host's main_thread_call every `interval` seconds on one
    connection to the session's bus and records (start, round trip): a long
    round trip is a main thread that was busy that long. `errors` counts the
    calls answered with an error."""

    def __init__(self, session, interval=0.02):
        super().__init__(daemon=True)
        from dbus_client import Bus
        destination, path, interface, member = session.host.main_thread_call
        self.call = (destination % {"pid": session.nautilus.pid}, path, interface, member)
        self.bus = Bus(session.bus)
        self.interval = interval
        self.samples = []
        self.errors = 0
        self.stopping = threading.Event()

    def run(self):
        while not self.stopping.is_set():
            start = time.monotonic()
            if not self.bus.call(*self.call):
                self.errors += 1
            self.samples.append((start, time.monotonic() - start))
            left = self.interval - (time.monotonic() - start)
            if left > 0:
                self.stopping.wait(left)

    def stop(self):
        self.stopping.set()
        self.join(timeout=120)

    def round_trips(self, since=0.0, until=None):
        """The round trips of the calls started in [since, until), sorted."""
        return sorted(rtt for start, rtt in self.samples
                      if start >= since and (until is None or start < until))


def percentile(values, fraction):
    """The value below which `fraction` of the sorted `values` lie."""
    if not values:
        return 0.0
    return values[min(len(values) - 1, int(fraction * len(values)))]


class Sim:
    """larkspire-sim serving the session's HOME, with a request log and one
    line per request on its stderr unless `logged` is false; `options` go to
    its command line."""

    def __init__(self, session, config, sync_delay_ms=None, logged=True, options=()):
        self.session = session
        self.logged = logged
        self.options = list(options)
        self.config = os.path.join(session.root, "sim.json")
        with open(self.config, "w", encoding="utf-8", errors="surrogateescape") as f:
            json.dump(config, f, ensure_ascii=False)
        self.request_log = os.path.join(session.root, "requests.log")
        self.stderr_path = os.path.join(session.root, "sim.err")
        self.sync_delay_ms = sync_delay_ms
        self.proc = None

    def start(self, timeout=10):
        argv = [sys.executable, SIM, "--config", self.config] + self.options
        if self.logged:
            argv += ["--request-log", self.request_log, "--verbose"]
        if self.sync_delay_ms is not None:
            argv += ["--sync-delay", str(self.sync_delay_ms)]
        with open(self.stderr_path, "ab") as err:
            self.proc = self.session._spawn(argv, env=self.session.env(),
                                            stdout=subprocess.PIPE, stderr=err)
        selector = selectors.DefaultSelector()
        selector.register(self.proc.stdout, selectors.EVENT_READ)
        deadline = time.monotonic() + timeout
        out = b""
        while b"listening on" not in out:
            left = deadline - time.monotonic()
            if left <= 0 or not selector.select(left):
                raise RuntimeError("larkspire-sim did not start:\n" + self.stderr())
            chunk = os.read(self.proc.stdout.fileno(), 4096)
            if not chunk:
                raise RuntimeError("larkspire-sim ended:\n" + self.stderr())
            out += chunk
        selector.close()
        return self

    def stop(self):
        """SIGTERM, as a client that quits: it closes its streams and
        removes its socket."""
        if self.proc is not None and self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            self.proc.wait(timeout=10)
        self.proc = None

    def ctl(self, *args):
        out = subprocess.run([sys.executable, SIM, "ctl"] + list(args), env=self.session.env(),
                             capture_output=True, timeout=20)
        if out.returncode != 0:
            raise AssertionError("larkspire-sim ctl %s failed: %s" % (
                " ".join(args), out.stderr.decode("utf-8", "replace")))
        text = out.stdout.decode("utf-8", "surrogateescape").strip()
        return json.loads(text) if text else None

    def requests(self, target=None):
        """The logged requests, oldest first; only those to `target` (the
        path before any query) when given."""
        try:
            with open(self.request_log, encoding="utf-8", errors="surrogateescape") as f:
                entries = [json.loads(line) for line in f if line.strip()]
        except OSError:
            return []
        if target is not None:
            entries = [e for e in entries if e.get("target", "").split("?")[0] == target]
        return entries

    def wait_request(self, target, predicate=lambda entry: True, timeout=10, since=0.0):
        """The first logged request to `target` received after the wall-clock
        time `since` that satisfies `predicate`, or None at the deadline."""
        def find():
            for entry in self.requests(target):
                if entry.get("time", 0) > since and predicate(entry):
                    return entry
            return None
        return wait_for(find, timeout)

    def stderr(self):
        try:
            with open(self.stderr_path, "rb") as f:
                return f.read().decode("utf-8", "replace")
        except OSError:
            return ""


class Scene:
    """The common set-up of the tests that look at a Space: a Session whose
    file manager loads the module, the module's log at level 3, a Space
    "Team" (id 7) holding one file per entry of `files` ({name: state}),
    larkspire-sim serving it, and the file manager's grid view open on the
    Space, with every file located on screen.

    `module` is the module to bind over the extension directory, with the
    emblems copied into the user's icon theme; None (or LK_E2E_INSTALLED=1
    in the environment) uses what is installed system-wide. `display` is an
    X display to use instead of Xvfb. With `locate` false the files are not
    located (nothing gets selected). With `client` false larkspire-sim is
    made but not started: the file manager shows the Space with no client
    running, and the test starts scene.sim. With `wait_fetch` false the
    set-up does not wait for the module to ask for every file. `theme` is
    "light" or "dark" (the dark variant of the file manager's theme).

    `view` is the file manager's view ("icon-view" or "list-view").

    Call reexec_in_private_namespace() before making one with a module."""

    SPACE_ID = 7

    def __init__(self, module, files, sync_delay_ms=None, keep=False, display=None,
                 locate=True, log_level=3, client=True, wait_fetch=True, view="icon-view",
                 theme="light"):
        if os.environ.get(INSTALLED_MARK) == "1":
            installed = installed_plugin()
            if not os.path.isfile(installed):
                raise AssertionError("%s=1 but %s is not installed" % (INSTALLED_MARK, installed))
            print("using the installed module", installed)
            module = None
        self.module = module
        self.client = client
        self.wait_fetch = wait_fetch
        self.files = dict(files)
        self.sync_delay_ms = sync_delay_ms
        self.display = display
        self.locate = locate
        self.log_level = log_level
        keep = keep or os.environ.get("LK_E2E_KEEP") == "1"
        self.session = Session(view=view, zoom="medium", window=(1260, 780), keep=keep,
                               host=hosts.for_view(hosts.current(), view), theme=theme)
        if keep:
            print("keeping", self.session.root)
        self.sim = None
        self.space = None
        self.paths = {}
        self.boxes = {}

    def config(self):
        return {"spaces": [{"id": self.SPACE_ID, "path": self.space, "default": "green_check",
                            "files": dict(self.files)}]}

    def __enter__(self):
        try:
            self._set_up()
        except BaseException:
            self.session.stop()
            raise
        return self

    def _set_up(self):
        session = self.session.start(self.display)
        if self.module is not None:
            session.load_module(self.module)
            session.install_emblems()
        if self.log_level:
            session.enable_module_log(self.log_level)
        names = sorted(self.files)
        self.space, paths = session.make_files("Team", names)
        self.paths = dict(zip(names, paths))
        self.sim = Sim(session, self.config(), self.sync_delay_ms)
        if self.client:
            self.sim.start()
        session.start_nautilus(self.space)
        if self.client and self.wait_fetch:
            fetched = wait_for(lambda: self.unfetched() == [], 20)
            if not fetched:
                raise AssertionError("the module never asked for %s; its log:\n%s" % (
                    self.unfetched(), session.module_log()[-4000:]))
        session.wait_window()
        if self.locate:
            session.park_pointer()
            self.boxes = session.locate([self.paths[n] for n in names])

    def unfetched(self):
        asked = {e.get("path") for e in self.sim.requests("/api/getFileOverlay")}
        return [name for name, path in self.paths.items() if path not in asked]

    def overlay_target(self, relative):
        """The getFileOverlay target for the Space-relative path `relative`
        (str, or bytes for a name that is not UTF-8): every byte outside
        letters, digits and ! ' ( ) * - . / _ ~ as %XX in upper case."""
        raw = relative
        if not isinstance(raw, bytes):
            raw = raw.encode("utf-8", "surrogateescape")
        return "/api/getFileOverlay?spaceId=%d&filePath=%s" % (
            self.SPACE_ID, "".join(chr(b) if b in URL_SAFE else "%%%02X" % b for b in raw))

    def wait_overlay_targets(self, expected, since=0.0, timeout=5):
        """Waits until a getFileOverlay request arrived (after the wall-clock
        time `since`) with each target of `expected` ({label: target}),
        byte for byte; raises naming the missing ones and what arrived."""
        def missing():
            seen = {e.get("target") for e in self.sim.requests("/api/getFileOverlay")
                    if e.get("time", 0) > since}
            return {label: target for label, target in expected.items() if target not in seen}
        if wait_for(lambda: not missing(), timeout):
            return
        seen = [e.get("target") for e in self.sim.requests("/api/getFileOverlay")]
        raise AssertionError("no getFileOverlay request with these targets: %r; the targets "
                             "were %r" % (missing(), seen))

    def box(self, name):
        return self.boxes[self.paths[name]]

    def assert_quiet(self, quit=False):
        """The file manager printed no GLib warning or critical other than
        the harmless ones (with `quit`, after it quit, also those it prints
        when it quits): a bad reference or argument passed to it by the
        module shows up here."""
        host = self.session.host
        harmless = host.harmless + (host.harmless_at_quit if quit else ())
        noisy = [text for text in warnings_in(self.session.nautilus_output())
                 if not any(word in text for word in harmless)]
        assert not noisy, "the file manager warned:\n" + "\n".join(noisy)

    def shown(self, image=None):
        """{file name: emblem name or None} as the screen shows them; a file
        that shows more than one emblem colour maps to the sorted list."""
        image = image or self.session.grab()
        result = {}
        for name in self.files:
            found = sorted(emblems_in(image, self.box(name), self.session.host))
            result[name] = found[0] if len(found) == 1 else (found or None)
        return result

    def wait_emblems(self, expected, timeout=10):
        """Waits until each file named in `expected` ({name: emblem or None})
        shows exactly that emblem. Returns the seconds it took; raises with
        what was shown instead, keeping the last screen as a PNG."""
        self.session.clear_selection()
        start = time.monotonic()
        last = {}

        def matches():
            image = self.session.grab()
            shown = self.shown(image)
            last["image"], last["shown"] = image, shown
            return all(shown[name] == emblem for name, emblem in expected.items())
        if wait_for(matches, timeout, interval=0.1):
            return time.monotonic() - start
        wrong = {name: (emblem, last["shown"][name]) for name, emblem in expected.items()
                 if last["shown"][name] != emblem}
        image = last["image"]
        kept = keep_image(image)
        raise AssertionError("after %.1f s these files show the wrong emblem "
                             "(name: (expected, shown)): %r; the screen: %s" % (
                                 timeout, wrong, kept))

    def select(self, *names, extend_right=0):
        """Selects the file `names[0]` with `nautilus --select` and waits
        until the grid shows it highlighted (--select reloads the folder; a
        key or the menu must not come before), then widens the selection
        with Shift+Right `extend_right` times and waits until every one of
        `names` is highlighted. The first file must not be selected already."""
        session = self.session

        def highlighted(chosen):
            image = session.grab()
            least = min(1000, session.host.highlight_min_pixels)
            tolerance = session.host.fill_tolerance
            return all(image.count_near(session.highlight, self.box(name), tolerance) >= least
                       for name in chosen)
        session.select(self.paths[names[0]])
        for chosen in (names[:1], names):
            if not wait_for(lambda: highlighted(chosen), 10):
                raise AssertionError("the grid does not show %r selected; the screen: %s" % (
                    chosen, keep_image(session.grab())))
            session.settle()
            if chosen is names:
                break
            if not session.host.has_select_option:
                # After a type-ahead selection Shift+Right extends from the
                # previous keyboard position: add the others with Ctrl+click.
                for name in names[1:]:
                    x0, _, x1, y1 = self.box(name)
                    session.xdotool("mousemove", str((x0 + x1) // 2), str(y1 - 8))
                    time.sleep(0.2)  # a click right after the move can miss
                    session.xdotool("keydown", "ctrl", "click", "1", "keyup", "ctrl")
                session.park_pointer()
                continue
            for _ in range(extend_right):
                session.press("shift+Right")

    def choose_from_menu(self, *moves):
        """Opens the context menu of the selection with Shift+F10, enters
        the "Larkspire" entry (second from the bottom, above "Properties":
        Up wraps to the bottom), then for each number of `moves` goes to
        that item of the current menu (counted from 1) and presses Return:
        into a submenu, or on the item to choose. In a popover the count
        starts at the page's back button; a GTK 3 submenu opens with its
        first item highlighted."""
        session = self.session
        skip = 1 if session.host.menu_style == "menus" else 0
        try:
            session.open_menu()
            for _ in range(session.host.menu_entry_up):
                session.press("Up")
            session.press("Return")
            for count in moves:
                for _ in range(count - skip):
                    session.press("Down")
                session.press("Return")
        except AssertionError as failure:
            raise AssertionError("%s; the screen: %s" % (failure, keep_image(session.grab())))

    def wait_items_request(self, selection, since, timeout=10):
        """The menu query whose selection is `selection` (in any order)."""
        want = sorted(selection)
        entry = self.sim.wait_request(
            "/api/contextMenuItems",
            lambda e: isinstance(e.get("json"), dict)
            and sorted(e["json"].get("selection") or []) == want, timeout, since)
        if entry is None:
            seen = [e.get("json") for e in self.sim.requests("/api/contextMenuItems")]
            raise AssertionError("no menu query for %r; the queries were %r" % (want, seen))
        return entry

    def wait_action_request(self, item, selection, since, timeout=10):
        want = sorted(selection)
        entry = self.sim.wait_request("/api/contextMenuAction", lambda e: True, timeout, since)
        if entry is None:
            raise AssertionError("no menu action was posted (wanted %r on %r); the module's "
                                 "log ends:\n%s" % (item, want, self.session.module_log()[-3000:]))
        body = entry.get("json") if isinstance(entry.get("json"), dict) else {}
        if body.get("id") != item or sorted(body.get("selection") or []) != want:
            raise AssertionError("the menu action posted %r, not id %r with selection %r" % (
                entry.get("body"), item, want))
        return entry

    def __exit__(self, *exc):
        self.session.stop()


# The bytes that the module's getFileOverlay target carries as they are.
URL_SAFE = frozenset(b"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789!'()*-./_~")

def _sim_state_values():
    """{state name of larkspire-sim: number}, from the reference client itself."""
    import importlib.machinery
    import importlib.util
    loader = importlib.machinery.SourceFileLoader("larkspire_sim", SIM)
    spec = importlib.util.spec_from_loader("larkspire_sim", loader)
    sim = importlib.util.module_from_spec(spec)
    loader.exec_module(sim)
    return {label: value for value, label in sim.STATE_LABELS.items()}


# What each state of the client shows: the emblem's icon name, or None. The
# numbers are the reference client's; their emblems the module's table.
STATE_EMBLEMS = {name: overlay_states.emblem_of(value)
                 for name, value in _sim_state_values().items()}
STATE_EMBLEMS.update({str(value): overlay_states.emblem_of(value)
                      for value in (4, 11, 4294967295)})


def keep_image(image, name=None):
    """Writes `image` as a PNG into the current directory (the test's build
    directory under ctest) and returns its path, for failure reports."""
    name = name or "%s-failure.png" % os.path.splitext(os.path.basename(sys.argv[0]))[0]
    return image.crop_png((0, 0, image.width, image.height), os.path.abspath(name))


def emblem_colours():
    """{emblem name: (r, g, b)} from the module's table of states."""
    return overlay_states.emblem_colours()


class Image:
    """RGB pixels of a screen grab."""

    def __init__(self, width, height, data):
        self.width, self.height, self.data = width, height, data

    @classmethod
    def from_ppm(cls, blob):
        fields, pos = [], 0
        while len(fields) < 4:
            while blob[pos:pos + 1].isspace():
                pos += 1
            if blob[pos:pos + 1] == b"#":
                pos = blob.index(b"\n", pos)
                continue
            end = pos
            while not blob[end:end + 1].isspace():
                end += 1
            fields.append(blob[pos:end])
            pos = end
        if fields[0] != b"P6" or fields[3] != b"255":
            raise ValueError("not an 8-bit binary PPM")
        width, height = int(fields[1]), int(fields[2])
        return cls(width, height, blob[pos + 1:pos + 1 + width * height * 3])

    def __eq__(self, other):
        return isinstance(other, Image) and self.data == other.data

    def __ne__(self, other):
        return not self == other

    def most_common(self, step=7):
        """The most common pixel value (sampled every `step` pixels)."""
        counts = {}
        for i in range(0, len(self.data) - 2, 3 * step):
            colour = self.data[i:i + 3]
            counts[colour] = counts.get(colour, 0) + 1
        return max(counts.items(), key=lambda item: item[1])[0]

    def row(self, y, x0=0, x1=None):
        x1 = self.width if x1 is None else x1
        return self.data[(y * self.width + x0) * 3:(y * self.width + x1) * 3]

    def count_near(self, colour, box, tolerance=40):
        """Pixels in `box` whose every channel is within `tolerance` of `colour`."""
        x0, y0, x1, y1 = box
        r, g, b = colour
        count = 0
        for y in range(max(y0, 0), min(y1, self.height)):
            line = self.row(y, max(x0, 0), min(x1, self.width))
            for i in range(0, len(line), 3):
                if (abs(line[i] - r) <= tolerance and abs(line[i + 1] - g) <= tolerance
                        and abs(line[i + 2] - b) <= tolerance):
                    count += 1
        return count

    def crop_png(self, box, path):
        """Writes the pixels of `box` as a PNG (for failure reports)."""
        x0, y0, x1, y1 = box
        raw = b"".join(b"\0" + self.row(y, x0, x1) for y in range(y0, y1))
        def chunk(kind, body):
            return (struct.pack(">I", len(body)) + kind + body
                    + struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF))
        with open(path, "wb") as f:
            f.write(b"\x89PNG\r\n\x1a\n")
            f.write(chunk(b"IHDR", struct.pack(">IIBBBBB", x1 - x0, y1 - y0, 8, 2, 0, 0, 0)))
            f.write(chunk(b"IDAT", zlib.compress(raw, 6)))
            f.write(chunk(b"IEND", b""))
        return path


def highlight_box(before, after, background, host=None, min_pixels=1500):
    """(box, fill) of the selection highlight that `after` shows and
    `before` does not: the fill is the most common colour among the changed
    pixels other than `background` (or the host's known fill), the box the
    bounding box of the changed pixels of that colour (of their largest
    connected patch, for a host that draws something else in that colour
    after a selection). None when fewer than `min_pixels` pixels of that
    colour changed, or when they cover more than a quarter of the screen
    (the window was still being drawn)."""
    changed = {}
    counts = {}
    host = host or hosts.current()
    for y in range(min(after.height, host.view_bottom or after.height)):
        a, b = before.row(y), after.row(y)
        if a == b:
            continue
        xs = []
        for i in range(0, len(b), 3):
            colour = b[i:i + 3]
            if colour != a[i:i + 3] and colour != background:
                counts[colour] = counts.get(colour, 0) + 1
                xs.append((i // 3, colour))
        changed[y] = xs
    if not counts:
        return None
    if host.selection_fill is not None and host.fill_tolerance:
        fill = bytes(host.selection_fill)
        near = set(colour for colour in counts
                   if all(abs(a - b) <= host.fill_tolerance for a, b in zip(colour, fill)))
        number = sum(counts[colour] for colour in near)
    elif host.selection_fill is not None:
        fill = bytes(host.selection_fill)
        near = {fill}
        number = counts.get(fill, 0)
    else:
        fill, number = max(counts.items(), key=lambda item: item[1])
        near = {fill}
    if number < min_pixels:
        return None
    points = [(x, y) for y, xs in changed.items() for x, colour in xs if colour in near]
    if host.selection_has_company:
        points = largest_patch(points)
        if len(points) < min_pixels:
            return None
    x0 = min(x for x, _ in points)
    x1 = max(x for x, _ in points)
    y0 = min(y for _, y in points)
    y1 = max(y for _, y in points)
    if (x1 - x0) * (y1 - y0) * 4 > after.width * after.height:
        return None
    return (x0, y0, x1 + 1, y1 + 1), tuple(fill)


def largest_patch(points, reach=2):
    """The largest group of `points` ((x, y)) in which each point lies
    within `reach` pixels (each way) of another of the group: the fill of a
    highlight broken by the icon's and the label's edges stays one group,
    a few text pixels elsewhere do not join it."""
    left = set(points)
    best = []
    while left:
        start = left.pop()
        group, todo = [start], [start]
        while todo:
            x, y = todo.pop()
            for dy in range(-reach, reach + 1):
                for dx in range(-reach, reach + 1):
                    p = (x + dx, y + dy)
                    if p in left:
                        left.remove(p)
                        group.append(p)
                        todo.append(p)
        if len(group) > len(best):
            best = group
    return best


def emblems_in(image, box, host=None, threshold=25, background=None):
    """{emblem name: pixel count} of the emblem colours that `image` shows
    in `box` with at least `threshold` pixels, as the file manager `host`
    draws them (blended over `background`, the light view's when None, when
    it draws them translucent)."""
    host = host or hosts.current()
    tolerance = host.emblem_tolerance()
    found = {}
    for name, colour in emblem_colours().items():
        count = image.count_near(host.emblem_colour(colour, background), box, tolerance)
        if count >= threshold:
            found[name] = count
    return found


def warnings_in(output):
    """The GLib warnings and criticals in `output`, one string each. A
    message that starts on the line after its "WARNING **: time:" header
    (a banner) takes the lines up to the next blank line or header."""
    lines = output.splitlines()
    found = []
    for i, line in enumerate(lines):
        if "CRITICAL" not in line and "WARNING" not in line:
            continue
        text = [line]
        if line.rstrip().endswith(":"):
            for more in lines[i + 1:]:
                if not more.strip() or more.startswith("**"):
                    break
                text.append(more)
        found.append("\n".join(text))
    return found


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
