"""Real instances of Corvenlake.exe under Wine, driven from Linux.

A copy of the program in a folder of its own reads "Corvenlake-<instance>.ini" beside itself and is
started with "-instance <instance> -debug", so its data files, mutex and window class are its own.
Its debug lines come back through a pipe and are read line by line, never to the end: processes
that Wine starts for it may hold the pipe open after it ended. Every wait has a deadline.
"""
import os
import queue
import shutil
import signal
import socket
import subprocess
import threading
import time

READY_LINE = "enter main loop"


def wine_path(path):
    """The Windows name of a Linux path, under Z:."""
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def list_item(text):
    """One value of a list setting as the program writes it: quoted, '\\' and '"' escaped."""
    return '"' + text.replace("\\", "\\\\").replace('"', '\\"') + '"'


def free_port():
    """A port that no socket on 127.0.0.1 holds right now."""
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    try:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]
    finally:
        s.close()


def port_binds(host, port):
    """True when a socket can bind host:port as the program binds: without address reuse."""
    family = socket.AF_INET6 if ":" in host else socket.AF_INET
    try:
        s = socket.socket(family, socket.SOCK_STREAM)
    except OSError:
        return False
    try:
        s.bind((host, port))
        return True
    except OSError:
        return False
    finally:
        s.close()


class ProgramCopy:
    """A copy of Corvenlake.exe in `folder` (created, and deleted by remove()).

    wine: the wine64 loader; prefix: the Wine prefix; exe: the Corvenlake.exe to copy. DISPLAY
    comes from the caller's environment.
    """

    def __init__(self, wine, prefix, exe, folder, instance=None):
        self.wine = wine
        self.folder = os.path.abspath(folder)
        self.instance = instance or "copy%d" % os.getpid()
        self.env = dict(os.environ, WINEPREFIX=prefix, WINEDEBUG="-all", LC_ALL="C.UTF-8", TZ="UTC")
        shutil.rmtree(self.folder, ignore_errors=True)
        os.makedirs(self.folder)
        self.exe = os.path.join(self.folder, "Corvenlake.exe")
        shutil.copy(exe, self.exe)
        self.proc = None
        self._lines = None
        self.seen = []

    def data_file(self, base, extension):
        """A data file of the instance beside the copy, such as data_file("Corvenlake", ".db")."""
        return os.path.join(self.folder, "%s-%s%s" % (base, self.instance, extension))

    @property
    def ini_path(self):
        return self.data_file("Corvenlake", ".ini")

    def write_ini(self, keys):
        """A fresh ini: no automatic volumes, then the (key, value) pairs in order."""
        lines = ["[Corvenlake]", "auto_include_fixed_volumes=0", "auto_include_fixed_refs_volumes=0"]
        lines += ["%s=%s" % (key, value) for key, value in keys]
        with open(self.ini_path, "wb") as f:
            f.write(("\r\n".join(lines) + "\r\n").encode("utf-8"))

    def set_ini_keys(self, keys):
        """Replaces the lines of the given keys in the ini (the program's own saved one included),
        appending the keys it lacks."""
        with open(self.ini_path, "rb") as f:
            lines = f.read().decode("utf-8").split("\r\n")
        while lines and lines[-1] == "":
            lines.pop()
        for key, value in keys.items():
            line = "%s=%s" % (key, value)
            at = [i for i, l in enumerate(lines) if l.lstrip("\ufeff").startswith(key + "=")]
            if at:
                lines[at[0]] = line
                for i in reversed(at[1:]):
                    del lines[i]
            else:
                lines.append(line)
        with open(self.ini_path, "wb") as f:
            f.write(("\r\n".join(lines) + "\r\n").encode("utf-8"))

    def _run_args(self, args):
        return [self.wine, self.exe, "-instance", self.instance] + list(args)

    def start(self, args=(), timeout=60, before=None):
        """Starts the resident instance with "-debug". True once it logged its ready line, having
        logged `before` (when given) ahead of it; False at the deadline or when it ended first.
        The working folder is the copy's parent: a console host may outlive the program there."""
        self.proc = subprocess.Popen(self._run_args(["-debug"] + list(args)), env=self.env,
                                     cwd=os.path.dirname(self.folder), stdin=subprocess.DEVNULL,
                                     stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        self._lines = queue.Queue()
        self.seen = []
        threading.Thread(target=self._read, args=(self.proc.stdout, self._lines), daemon=True).start()
        if before is not None and not self.wait_for(before, timeout):
            return False
        return self.wait_for(READY_LINE, timeout)

    @staticmethod
    def _read(stream, lines):
        for raw in stream:
            lines.put(raw.decode("utf-8", "replace").rstrip("\r\n"))
        lines.put(None)

    def wait_for(self, text, timeout=60):
        """Reads output lines until one holds `text`; False at the deadline or at the end of output."""
        deadline = time.monotonic() + timeout
        while True:
            left = deadline - time.monotonic()
            if left <= 0:
                return False
            try:
                line = self._lines.get(timeout=left)
            except queue.Empty:
                return False
            if line is None:
                self._lines.put(None)
                return False
            self.seen.append(line)
            if text in line:
                return True

    def output(self):
        """Every line read so far, with those waiting in the pipe."""
        while self._lines is not None:
            try:
                line = self._lines.get_nowait()
            except queue.Empty:
                break
            if line is None:
                self._lines.put(None)
                break
            self.seen.append(line)
        return "\n".join(self.seen)

    def run(self, args, timeout=60):
        """Runs one more process of the copy to its end; its exit code, or None when it was killed
        at the deadline."""
        proc = subprocess.Popen(self._run_args(args), env=self.env, cwd=os.path.dirname(self.folder),
                                stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            return proc.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            proc.send_signal(signal.SIGKILL)
            proc.wait()
            return None

    def stop(self, timeout=60):
        """Ends the resident instance with a forwarded "-exit". Its exit code, or None when it did
        not end in time (it is killed then)."""
        if self.proc is None:
            return None
        self.run(["-exit"], timeout)
        try:
            return self.proc.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            self.kill()
            return None

    def kill(self):
        """SIGKILL of the Linux process ends the Windows process."""
        if self.proc is not None and self.proc.poll() is None:
            self.proc.send_signal(signal.SIGKILL)
            self.proc.wait()

    def remove(self):
        self.kill()
        shutil.rmtree(self.folder, ignore_errors=True)
