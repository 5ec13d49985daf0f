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
# The contents of the fixture's a.txt and sub/x.bin.
A_BYTES = bytes((i * 7 + i // 256) & 0xFF for i in range(1000))
BIG = bytes(((i * 31) >> 8) & 0xFF for i in range(20 << 20))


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


def make_fixture(fixture, file_list):
    """The indexed folder and the file list both server scripts use: a.txt (1000 known bytes),
    names that need escaping or another code page, an empty folder and sub/x.bin (20 MB); the list
    names entries no file system holds (markup, a device, a script "URL")."""
    os.makedirs(os.path.join(fixture, "empty"))
    os.makedirs(os.path.join(fixture, "sub"))
    files = {"a.txt": A_BYTES, "a b&c.txt": b"amp", "#%.txt": b"hash", "\u00e9.txt": b"e acute",
             "\u6f22\u5b57.txt": b"kanji", os.path.join("sub", "x.bin"): BIG}
    for name, data in files.items():
        with open(os.path.join(fixture, name), "wb") as f:
            f.write(data)
    folder = wine_path(fixture)
    with open(file_list, "wb") as f:
        f.write(b"Filename,Size,Date Modified,Date Created,Attributes\r\n")
        for path in (folder + "\\<img src=x>.txt", folder + "\\COM1", "javascript://x%0Aalert(1)\\y.txt"):
            f.write(('"%s",5,,,32\r\n' % path).encode())


def choose_port(what):
    """A free port on 127.0.0.1, and whether ::1 binds on it too."""
    port = free_port()
    ipv6 = port_binds("::1", port)
    if not ipv6:
        print("no IPv6 loopback on this host: %s on ::1 is left out" % what, flush=True)
    return port, ipv6


def start_server(copy, prefix, online, what):
    """Starts the copy with its server (keys `prefix`_port and `prefix`_bindings) on a new port,
    until the server's `online` line and the main loop; once more when another process took the
    port meanwhile, as the bind-failure box then holds the start before its main loop. The port
    and whether ::1 is bound."""
    ports, ipv6 = start_servers(copy, [(prefix, online)], what)
    return ports[0], ipv6


def start_servers(copy, servers, what):
    """start_server for several servers, given as (prefix, online line) in the order the program
    starts them: the ports in that order, and whether ::1 is bound."""
    for _ in range(2):
        ports, ipv6 = [], True
        for prefix, _online in servers:
            port, v6 = choose_port(what)
            while port in ports:
                port, v6 = choose_port(what)
            ports.append(port)
            ipv6 = ipv6 and v6
        keys = {}
        for (prefix, _online), port in zip(servers, ports):
            keys[prefix + "_port"] = str(port)
            keys[prefix + "_bindings"] = "127.0.0.1" + (";::1" if ipv6 else "")
        copy.set_ini_keys(keys)
        started = copy.start(before=servers[-1][1])
        if started and all(online in copy.output() for _prefix, online in servers):
            return ports, ipv6
        copy.kill()
        if all(port_binds("127.0.0.1", port) for port in ports):
            raise RuntimeError("the copy did not start:\n" + copy.output())
    raise RuntimeError("no free port could be had")


def start_with_both_servers(copy, file_list):
    """Writes a fresh ini that indexes the file list with the CTP and HTTP servers on, and starts
    the copy with both: their ports, CTP first."""
    copy.write_ini([("filelists", list_item(wine_path(file_list))), ("http_server_enabled", "1"),
                    ("ctp_server_enabled", "1")])
    ports, _ = start_servers(
        copy, [("ctp_server", "CTP server online."), ("http_server", "HTTP server online.")], "the servers")
    return ports


def read_to_end(sock):
    """Every byte until the peer ends its side."""
    data = b""
    while True:
        chunk = sock.recv(65536)
        if not chunk:
            return data
        data += chunk


def make_item_list(path, root, items):
    """A file list of `items` names item00000.txt... spread over 50 folders under root."""
    with open(path, "wb") as f:
        f.write(b"Filename,Size,Date Modified,Date Created,Attributes\r\n")
        f.write("".join('"%s\\f%02d\\item%05d.txt",%d,,,32\r\n' % (wine_path(root), n % 50, n, n)
                        for n in range(items)).encode())


def ctp_reply(lines):
    """One whole CTP reply from a line iterator (a socket's file): its lines up to the final one."""
    reply = []
    for raw in lines:
        line = raw.decode("utf-8", "replace").rstrip("\r\n")
        reply.append(line)
        if len(line) >= 4 and line[:3].isdigit() and line[3] == " ":
            break
    return reply


def run_copy(argv, name, check):
    """The script's run of a copy of the program: argv holds the wine64 loader, the Wine prefix
    and Corvenlake.exe; the copy goes to a folder named after `name` beside the executable.
    check(copy) starts it, runs the checks and returns its failures; then the copy is stopped (an
    exit code other than 0 fails too) and removed. The script's exit code."""
    wine, prefix, exe = argv[1:4]
    base = os.path.join(os.path.dirname(os.path.abspath(exe)), "%s-%d" % (name, os.getpid()))
    copy = ProgramCopy(wine, prefix, exe, base, "%s%d" % (name.split("-")[0], os.getpid()))
    try:
        failures = check(copy)
        code = copy.stop()
        if code != 0:
            failures.append("exit code %r" % code)
    except Exception:
        print("output of the copy:\n" + copy.output()[-5000:], flush=True)
        raise
    finally:
        copy.remove()
    return report(failures)


def report(failures):
    """Prints each failure, or that all passed: the script's exit code."""
    for failure in failures:
        print("FAILED: " + failure, flush=True)
    if failures:
        return 1
    print("all checks passed")
    return 0


class Raw:
    """A CTP control connection read line by line."""

    def __init__(self, port, host="127.0.0.1", timeout=60):
        self.sock = socket.create_connection((host, port), timeout=timeout)
        self.file = self.sock.makefile("rb")
        self.banner = self.reply()

    def reply(self):
        """One whole reply: its lines up to the final one."""
        lines = []
        while True:
            raw = self.file.readline()
            if not raw:
                return lines
            line = raw.decode("utf-8", "replace").rstrip("\r\n")
            lines.append(line)
            if len(line) >= 4 and line[:3].isdigit() and line[3] == " ":
                return lines

    def cmd(self, line):
        self.sock.sendall((line + "\r\n").encode("utf-8"))
        return self.reply()

    def last(self, line):
        return self.cmd(line)[-1]

    def close(self):
        self.file.close()
        self.sock.close()
