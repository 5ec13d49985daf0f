"""What the Python tests of scripts/run share: a run of the script read line by line, the program's
debug log read as it grows, and a spare port."""
import os
import queue
import re
import signal
import socket
import subprocess
import threading
import time


def free_port():
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    try:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]
    finally:
        s.close()


def set_port(ini, port):
    with open(ini, "rb") as f:
        data = f.read()
    data = re.sub(rb"(?m)^http_server_port=[^\r\n]*", b"http_server_port=%d" % port, data)
    with open(ini, "wb") as f:
        f.write(data)


class Run:
    """One scripts/run process in a session of its own, as a terminal runs it; its output (both
    streams) read line by line."""

    def __init__(self, script, env, args=()):
        self.proc = subprocess.Popen([script] + list(args), env=env, stdin=subprocess.DEVNULL,
                                     stdout=subprocess.PIPE, stderr=subprocess.STDOUT, start_new_session=True)
        self.lines = []
        self._queue = queue.Queue()
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for raw in self.proc.stdout:
            self._queue.put(raw.decode("utf-8", "replace").rstrip("\n"))
        self._queue.put(None)

    def wait_for(self, pattern, timeout=240):
        """Reads lines until one matches; the match, or None at the deadline or the end."""
        deadline = time.monotonic() + timeout
        while True:
            try:
                line = self._queue.get(timeout=max(deadline - time.monotonic(), 0.01))
            except queue.Empty:
                return None
            if line is None:
                self._queue.put(None)
                return None
            self.lines.append(line)
            found = re.search(pattern, line)
            if found:
                return found

    def end(self, timeout=180):
        """Its exit code once it ended, with every line it wrote."""
        try:
            code = self.proc.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            return None
        self.wait_for(r"(?!)", 30)
        return code

    def interrupt(self):
        """Ctrl+C: SIGINT to the whole foreground process group."""
        os.killpg(self.proc.pid, signal.SIGINT)

    def kill(self):
        if self.proc.poll() is None:
            os.killpg(self.proc.pid, signal.SIGKILL)
            self.proc.wait()

    def text(self):
        return "\n".join(self.lines)


class Log:
    """The program's debug log, read as it grows; a start begins it anew."""

    def __init__(self, path):
        self.path = path
        self.offset = 0

    def text(self):
        try:
            with open(self.path, "rb") as f:
                return f.read().decode("utf-8", "replace")
        except OSError:
            return ""

    def wait_for(self, text, timeout=120):
        """True once the log holds text after what was read before."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            data = self.text()
            if len(data) < self.offset:
                self.offset = 0
            at = data.find(text, self.offset)
            if at >= 0:
                self.offset = at + len(text)
                return True
            # The log is a file another process writes: look again shortly.
            time.sleep(0.1)
        return False
