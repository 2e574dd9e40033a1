"""Start-up and shut-down: socket ownership, default path, signals, --help."""

import os
import shutil
import signal
import socket
import stat
import subprocess
import sys
import tempfile
import unittest

from simharness import SIM, TIMEOUT, Sim, wait_for_line


class LifecycleTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="lksim-")
        self.addCleanup(shutil.rmtree, self.dir, True)
        self.socket = os.path.join(self.dir, "client.sock")

    def run_sim(self, *args):
        """Runs the program to the end; for starts that must be refused."""
        return subprocess.run([sys.executable, SIM, "--socket", self.socket] + list(args),
                              capture_output=True, timeout=TIMEOUT * 2)

    def spawn(self, *args, env=None, through_shebang=False):
        command = [SIM] if through_shebang else [sys.executable, SIM]
        proc = subprocess.Popen(command + list(args), stdout=subprocess.PIPE,
                                stderr=subprocess.DEVNULL, env=env)
        self.addCleanup(self.reap, proc)
        line = wait_for_line(proc.stdout.fileno(), r"^larkspire-sim: listening on ")
        self.assertIsNotNone(line)
        return proc, line.decode().split("listening on ", 1)[1]

    @staticmethod
    def reap(proc):
        if proc.poll() is None:
            proc.kill()
        proc.wait()
        proc.stdout.close()

    def test_signals_stop_it_and_remove_its_sockets(self):
        for signum in (signal.SIGTERM, signal.SIGINT):
            with self.subTest(signal=signum):
                proc, path = self.spawn("--socket", self.socket)
                self.assertEqual(path, self.socket)
                self.assertTrue(stat.S_ISSOCK(os.lstat(self.socket + ".ctl").st_mode))
                proc.send_signal(signum)
                self.assertEqual(proc.wait(TIMEOUT), 0)
                self.assertFalse(os.path.lexists(self.socket))
                self.assertFalse(os.path.lexists(self.socket + ".ctl"))

    def test_default_path_under_home(self):
        env = dict(os.environ, HOME=self.dir)
        proc, path = self.spawn(env=env, through_shebang=True)
        self.assertEqual(path, self.dir + "/.larkspire/.shell-extension")
        self.assertEqual(stat.S_IMODE(os.stat(self.dir + "/.larkspire").st_mode), 0o700)
        with socket.socket(socket.AF_UNIX) as sock:
            sock.connect(path)
        proc.terminate()
        self.assertEqual(proc.wait(TIMEOUT), 0)
        self.assertFalse(os.path.lexists(path))

    def test_refuses_a_live_server(self):
        sim = Sim()
        self.addCleanup(sim.close)
        for path in (sim.socket, sim.control):
            with self.subTest(path=path):
                args = ["--socket", path] if path == sim.socket else [
                    "--socket", self.socket, "--control", path]
                result = subprocess.run([sys.executable, SIM] + args, capture_output=True,
                                        timeout=TIMEOUT * 2)
                self.assertNotEqual(result.returncode, 0)
                self.assertIn(b"already listening on " + path.encode(), result.stderr)
        self.assertFalse(os.path.lexists(self.socket))
        self.assertEqual(sim.overlay(1, b"/"), 0)  # the first one still serves

    def test_refuses_what_is_not_its_own(self):
        with open(self.socket, "w") as f:
            f.write("keep me")
        result = self.run_sim()
        self.assertNotEqual(result.returncode, 0)
        self.assertIn(b"not a socket", result.stderr)
        with open(self.socket) as f:
            self.assertEqual(f.read(), "keep me")

    @unittest.skipUnless(os.geteuid() == 0, "needs root to give a socket to another uid")
    def test_refuses_a_socket_of_another_user(self):
        with socket.socket(socket.AF_UNIX) as sock:
            sock.bind(self.socket)
        os.chown(self.socket, 4242, 4242)
        result = self.run_sim()
        self.assertNotEqual(result.returncode, 0)
        self.assertIn(b"belongs to uid 4242", result.stderr)
        self.assertTrue(os.path.lexists(self.socket))

    def test_replaces_a_stale_socket_of_its_own(self):
        with socket.socket(socket.AF_UNIX) as sock:
            sock.bind(self.socket)  # closed without unlinking: nobody listens
        proc, _ = self.spawn("--socket", self.socket)
        with socket.socket(socket.AF_UNIX) as sock:
            sock.connect(self.socket)
        proc.terminate()
        self.assertEqual(proc.wait(TIMEOUT), 0)

    def test_bad_arguments(self):
        for args in (["--space", "7"], ["--space", "0:/x"], ["--space", "7:/a", "--space", "7:/b"],
                     ["--default-state", "purple"], ["--misbehave", "delay"],
                     ["--config", os.path.join(self.dir, "missing.json")]):
            with self.subTest(args=args):
                result = self.run_sim(*args)
                self.assertEqual(result.returncode, 2)
                self.assertTrue(result.stderr.startswith(b"larkspire-sim: error: "), result.stderr)
                self.assertFalse(os.path.lexists(self.socket))

    def test_help(self):
        result = subprocess.run([sys.executable, SIM, "--help"], capture_output=True,
                                timeout=TIMEOUT)
        self.assertEqual(result.returncode, 0)
        for word in (b"/api/getFileOverlay", b"--request-log", b"misbehave", b"rename-space"):
            self.assertIn(word, result.stdout)


if __name__ == "__main__":
    unittest.main()
