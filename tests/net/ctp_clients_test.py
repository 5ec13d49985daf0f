#!/usr/bin/env python3
"""The CTP server of Corvenlake.exe under Wine, driven from Linux with Python's ftplib, curl and a
raw socket.

Arguments: the wine64 loader, the Wine prefix, Corvenlake.exe. DISPLAY comes from the caller.
A copy of the program in a fresh folder beside the executable indexes the fixture folder and file
list, serves on a loopback port of its own and is ended through "-exit"; a second start of the
copy, with credentials in its saved ini, checks the password.
"""
import ftplib
import glob
import io
import os
import socket
import subprocess
import sys
import time
import urllib.parse

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from program_copy import (A_BYTES, BIG, ProgramCopy, Raw, list_item, make_fixture,  # noqa: E402
                          start_server, wine_path)

WINE, PREFIX, EXE = sys.argv[1:4]
BASE = os.path.join(os.path.dirname(os.path.abspath(EXE)), "ctp-clients-%d" % os.getpid())
FIXTURE = os.path.join(BASE, "fixture")
FILE_LIST = os.path.join(BASE, "list.cfl")
# A folder and file on the disk beside the indexed folder that the index does not hold.
OUTSIDE = os.path.join(BASE, "outside")
TIMEOUT = 60
failures = []


def check(condition, what, detail=""):
    if not condition:
        failures.append(what)
        print("FAILED: %s %s" % (what, detail), flush=True)


def virtual(path):
    """The server's name of a Linux path: "/" and the Windows path with forward slashes."""
    return "/" + wine_path(path).replace("\\", "/")


def start(copy):
    return start_server(copy, "ctp_server", "CTP server online.", "the IPv6 session")


def pasv_port(reply):
    numbers = reply[reply.index("(") + 1:reply.index(")")].split(",")
    return int(numbers[4]) * 256 + int(numbers[5])


def wait_for_index(copy, port):
    """The search kept before the load runs once the rebuild made the index."""
    for _ in range(10):
        raw = Raw(port)
        raw.cmd("USER anonymous")
        raw.cmd("Corvenlake SEARCH a.txt")
        reply = raw.cmd("Corvenlake QUERY")
        raw.close()
        if " RESULT_COUNT 0" not in reply and any(line.startswith(" RESULT_COUNT") for line in reply):
            return
        # The search window's own query sees the rebuilt index: the next query holds it too.
        copy.wait_for("new results", 30)
    raise RuntimeError("the index never held a.txt:\n" + copy.output())


def list_line(name, size, mtime, folder=False):
    t = time.gmtime(mtime)
    return "%sr--r--r-- 1 ftp ftp %13d %s %02d %5d %s" % ("d" if folder else "-", size, time.strftime("%b", t),
                                                          t.tm_mday, t.tm_year, name)


def check_ftplib(port, ipv6):
    folder = virtual(FIXTURE)
    a_mtime = int(os.stat(os.path.join(FIXTURE, "a.txt")).st_mtime)
    ftp = ftplib.FTP()
    ftp.connect("127.0.0.1", port, timeout=TIMEOUT)
    check(ftp.login().startswith("230"), "login without PASS")
    check(ftp.pwd() == "/", "pwd at the root")
    roots = []
    ftp.dir(roots.append)
    check(roots and all(line.startswith("d") for line in roots) and
          any(line.endswith(" " + wine_path(FIXTURE)) for line in roots), "root listing", roots)
    ftp.cwd(folder)
    check(ftp.pwd() == folder, "cwd to the folder", ftp.pwd())
    ftp.cwd("..")
    check(ftp.pwd() == virtual(BASE), "cdup", ftp.pwd())
    ftp.cwd("/")
    check(ftp.pwd() == "/", "cwd /")
    ftp.cwd(folder)
    lines = []
    ftp.dir(lines.append)
    check(list_line("a.txt", 1000, a_mtime) in lines, "LIST line of a.txt", lines)
    check(any(line.startswith("d") and line.endswith(" sub") for line in lines), "LIST line of sub", lines)
    facts = dict(ftp.mlsd())
    a = facts.get("a.txt", {})
    check(a.get("type") == "file" and a.get("size") == "1000" and
          a.get("modify") == time.strftime("%Y%m%d%H%M%S", time.gmtime(a_mtime)), "MLSD facts of a.txt", a)
    check(facts.get("sub", {}).get("type") == "dir", "MLSD facts of sub", facts.get("sub"))
    check(ftp.size("a.txt") is None, "ftplib's size() wants 213")
    check(ftp.sendcmd("SIZE a.txt") == "200 1000", "SIZE answers 200")
    for name, data in (("a.txt", A_BYTES), ("sub/x.bin", BIG)):
        out = io.BytesIO()
        ftp.retrbinary("RETR " + name, out.write)
        check(out.getvalue() == data, "RETR " + name, len(out.getvalue()))
    out = io.BytesIO()
    ftp.retrbinary("RETR a.txt", out.write, rest=100)
    check(out.getvalue() == A_BYTES[100:], "RETR after REST 100", len(out.getvalue()))
    out = io.BytesIO()
    ftp.retrbinary("RETR a.txt", out.write)
    check(out.getvalue() == A_BYTES, "RETR after a restarted one", len(out.getvalue()))
    try:
        ftp.nlst()
        check(False, "NLST is refused")
    except ftplib.error_perm as e:
        check(str(e).startswith("500"), "NLST gets 500", e)
    ftp.set_pasv(False)
    out = io.BytesIO()
    ftp.retrbinary("RETR a.txt", out.write)
    check(out.getvalue() == A_BYTES, "RETR over PORT")
    ftp.set_pasv(True)
    check(ftp.sendcmd("OPTS UTF8 OFF") == "200 UTF8 mode disabled.", "OPTS UTF8 OFF")
    ftp.encoding = "cp1252"
    lines = []
    ftp.dir(lines.append)
    check(any(line.endswith(" \u00e9.txt") for line in lines) and any(line.endswith(" ??.txt") for line in lines),
          "LIST in code page 1252", lines)
    ftp.encoding = "utf-8"
    names = [name for name, _ in ftp.mlsd()]
    check("\u00e9.txt" in names and "\u6f22\u5b57.txt" in names, "MLSD stays UTF-8", names)
    ftp.quit()

    if ipv6:
        ftp = ftplib.FTP()
        ftp.connect("::1", port, timeout=TIMEOUT)
        ftp.login()
        ftp.cwd(folder)
        for passive in (True, False):
            ftp.set_pasv(passive)
            out = io.BytesIO()
            ftp.retrbinary("RETR a.txt", out.write)
            check(out.getvalue() == A_BYTES, "RETR over ::1, passive %s" % passive)
        try:
            ftp.sendcmd("PASV")
            check(False, "PASV over ::1 is refused")
        except ftplib.error_perm as e:
            check(str(e) == "500 PASV is not available when using IPv6, please use IPv4 or EPSV.", "PASV over ::1", e)
        ftp.quit()


def curl(*args):
    r = subprocess.run(["curl", "-s", "--max-time", "120"] + list(args), stdin=subprocess.DEVNULL,
                       stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, timeout=150)
    return r.returncode, r.stdout


def check_curl(port):
    base = "ftp://127.0.0.1:%d" % port
    # The fixture's path is the checkout's: a space in it is escaped in a URL (curl unescapes it).
    folder_url = base + urllib.parse.quote(virtual(FIXTURE)) + "/"
    a_url = folder_url + "a.txt"
    for method in ("singlecwd", "nocwd"):
        code, out = curl("--ftp-method", method, a_url)
        check(code == 0 and out == A_BYTES, "curl " + method, code)
    code, out = curl("--ftp-method", "singlecwd", "-C", "100", a_url)
    check(code == 0 and out == A_BYTES[100:], "curl -C 100", (code, len(out)))
    code, out = curl("--ftp-method", "singlecwd", folder_url)
    # curl turns the listing's CR LF into LF in ASCII mode.
    check(code == 0 and b" a.txt\n" in out.replace(b"\r\n", b"\n"), "curl lists a folder", out[:300])
    code, out = curl("--ftp-method", "singlecwd", "-P", "-", a_url)
    check(code == 0 and out == A_BYTES, "curl -P -", code)
    code, _ = curl("--ftp-method", "singlecwd", "-l", folder_url)
    check(code == 19, "curl -l ends with 19", code)
    # The file list's entries bring every folder above them into the index, the drive included, so
    # the default method's "CWD Z:" and the steps after it succeed.
    code, out = curl(a_url)
    check(code == 0 and out == A_BYTES, "curl multicwd", code)


def check_raw(port):
    raw = Raw(port)
    raw.cmd("USER anonymous")
    check(raw.last("Corvenlake FILTER_DIACRITICS 1") == "200 Filter diactritics set to (1).", "option reply")
    raw.cmd("Corvenlake FILTER_DIACRITICS 0")
    check(raw.last("Corvenlake SORT type_ascending") == "500 Unknown sort type.", "unknown sort")
    check(raw.last("Corvenlake FROB 1") == "500 Unknown Corvenlake command.", "unknown option")
    # The fixture folder's own items: a bare ".txt" would also find folders of the checkout's path.
    for line in ('Corvenlake SEARCH parent:"%s" .txt' % wine_path(FIXTURE), "Corvenlake PATH_COLUMN 1", "Corvenlake SIZE_COLUMN 1",
                 "Corvenlake DATE_MODIFIED_COLUMN 1"):
        raw.cmd(line)
    reply = raw.cmd("Corvenlake QUERY")
    check(reply[0] == "200-Query results" and reply[1].startswith(" RESULT_COUNT ") and reply[-1] == "200 End.",
          "QUERY reply", reply)
    count = int(reply[1].split()[1]) if len(reply) > 1 and reply[1].startswith(" RESULT_COUNT ") else 0
    body = reply[2:-1]
    check(count >= 4 and len(body) == 4 * count, "four lines per result", reply)
    keys = [line.split(" ")[1] for line in body[:4]]
    check(keys == ["PATH", "SIZE", "DATE_MODIFIED", "FILE"], "column order", body[:4])
    raw.cmd("Corvenlake OFFSET 1")
    raw.cmd("Corvenlake COUNT 2")
    window = raw.cmd("Corvenlake QUERY")
    check(window[1] == reply[1] and window[2:-1] == body[4:12], "OFFSET and COUNT window", window)
    raw.cmd("Corvenlake OFFSET 0")
    raw.cmd("Corvenlake COUNT 4294967295")
    raw.cmd("Corvenlake SORT name_descending")
    resorted = raw.cmd("Corvenlake QUERY")[2:-1]
    names = [line for line in body if line.startswith(" FILE ")]
    check([line for line in resorted if line.startswith(" FILE ")] == names[::-1], "a sort change reorders",
          resorted)

    # A foreign peer at the passive port is closed at once, and the port then serves its own peer.
    raw.cmd("CWD " + virtual(FIXTURE))
    port_pasv = pasv_port(raw.last("PASV"))
    stranger = socket.socket()
    stranger.settimeout(TIMEOUT)
    stranger.bind(("127.0.0.2", 0))
    stranger.connect(("127.0.0.1", port_pasv))
    check(stranger.recv(10) == b"", "a foreign passive peer is closed")
    stranger.close()
    data = socket.create_connection(("127.0.0.1", port_pasv), timeout=TIMEOUT)
    first = raw.cmd("LIST")
    listing = b""
    while True:
        chunk = data.recv(65536)
        if not chunk:
            break
        listing += chunk
    data.close()
    check(first == ["150 Data connection accepted; transfer starting."] and raw.reply() == ["226 Transfer complete."]
          and b" a.txt\r\n" in listing, "the passive port serves its own peer", (first, listing[:200]))
    check(raw.last("NOOP") == "200 OK.", "nothing more on the control connection")
    for line in ("PORT 127,0,0,2,4,1", "EPRT |1|127.0.0.2|1025|"):
        check(raw.last(line) == "500 Failed to connect to IP.", line)

    # A client that closes in the middle of a download; a new connection is answered.
    port_pasv = pasv_port(raw.last("PASV"))
    data = socket.create_connection(("127.0.0.1", port_pasv), timeout=TIMEOUT)
    raw.sock.sendall(b"RETR sub/x.bin\r\n")
    data.recv(65536)
    data.close()
    raw.close()
    again = Raw(port)
    check(again.last("NOOP") == "200 OK.", "NOOP after an aborted download")
    again.close()


def check_outside(port):
    raw = Raw(port)
    raw.cmd("USER anonymous")
    raw.cmd("CWD " + virtual(FIXTURE))
    for path in (virtual(FILE_LIST), virtual(OUTSIDE), virtual(OUTSIDE) + "/o.txt", "a.txt::$DATA"):
        for command in ("CWD", "SIZE", "MDTM", "MLST", "RETR"):
            if command == "RETR":
                pasv_port(raw.last("PASV"))
            reply = raw.last("%s %s" % (command, path))
            check(reply.startswith("550 "), "%s %s" % (command, path), reply)
    pasv_port(raw.last("PASV"))
    check(raw.last("RETR COM1") == "550 File not found.", "RETR of the device entry")
    raw.close()


def log_text(copy):
    logs = glob.glob(os.path.join(copy.folder, "Logs", "CTP_Server_Log*.txt"))
    return open(logs[0], "rb").read().decode("utf-8", "replace") if logs else ""


def first_run(copy):
    port, ipv6 = start(copy)
    wait_for_index(copy, port)
    check_ftplib(port, ipv6)
    check_curl(port)
    check_raw(port)
    check_outside(port)
    code = copy.stop()
    check(code == 0, "first run exit code %r" % code)
    log = log_text(copy)
    for part in ("CTP server online.", ": Connected.\r\n", ": USER anonymous\r\n", ": 230 Logged on.\r\n",
                 ": Disconnected.\r\n", "CTP server offline."):
        check(part in log, "log line " + part)


def second_run(copy):
    copy.set_ini_keys({"ctp_server_username": "alice", "ctp_server_password": "s3cret"})
    port, _ = start(copy)
    raw = Raw(port)
    check(raw.last("USER alice") == "331 Password required for alice", "USER asks for the password")
    check(raw.last("PASS wrong") == "530 Login or password incorrect!", "wrong password")
    check(raw.last("PASS s3cret") == "230 Logged on.", "right password")
    raw.close()
    code = copy.stop()
    check(code == 0, "second run exit code %r" % code)
    log = log_text(copy)
    check(": PASS ***\r\n" in log and "s3cret" not in log and "wrong" not in log, "the password stays out of the log")


def main():
    copy = ProgramCopy(WINE, PREFIX, EXE, BASE, "ctp%d" % os.getpid())
    try:
        make_fixture(FIXTURE, FILE_LIST)
        os.makedirs(OUTSIDE)
        with open(os.path.join(OUTSIDE, "o.txt"), "wb") as f:
            f.write(b"outside")
        copy.write_ini([("folders", list_item(wine_path(FIXTURE))), ("filelists", list_item(wine_path(FILE_LIST))),
                        ("ctp_server_enabled", "1")])
        first_run(copy)
        second_run(copy)
    except Exception:
        print("output of the copy:\n" + copy.output(), flush=True)
        raise
    finally:
        copy.remove()
    if failures:
        print("%d checks failed" % len(failures))
        return 1
    print("all checks passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
