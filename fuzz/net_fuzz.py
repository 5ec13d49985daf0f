#!/usr/bin/env python3
"""The network run: Corvenlake.exe under Wine serves HTTP and CTP on 127.0.0.1, and this script
sends it mutated requests and command sessions made from the committed corpora for a while.

Arguments: the wine64 loader, the Wine prefix, Corvenlake.exe, the seconds to run, the fuzz folder.
After each batch a plain search must still answer with the one result the fixture holds, over HTTP
and over CTP. At the end one line tells the requests sent, the connections, the program's peak
memory and whether a check failed; the exit code is 1 on a failure. Only 127.0.0.1 is reached, and
every socket has a deadline.
"""
import json
import os
import random
import socket
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "net"))
from program_copy import ProgramCopy, free_port, list_item, make_fixture, wine_path  # noqa: E402

WINE, PREFIX, EXE, SECONDS, FUZZ = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4]), sys.argv[5]
BASE = os.path.join(os.path.dirname(os.path.abspath(EXE)), "net-fuzz-%d" % os.getpid())
BATCH = 40
TIMEOUT = 2.0
REPLY_LIMIT = 1 << 20


def seeds(target, header):
    """The corpus inputs of a target without their leading option bytes (the first `header`
    bytes, then the piece sizes their low bits count)."""
    folder = os.path.join(FUZZ, "corpus", target)
    out = []
    for name in sorted(os.listdir(folder)):
        data = open(os.path.join(folder, name), "rb").read()
        if len(data) < header:
            continue
        pieces = data[header - 1] & 15
        out.append(data[header + pieces:])
    return out


def words(target):
    """The dictionary entries of a target as bytes."""
    out = []
    for line in open(os.path.join(FUZZ, "dict", target + ".dict"), encoding="utf-8"):
        line = line.strip()
        if line.startswith('"') and line.endswith('"'):
            text = line[1:-1].replace("\\x0D", "\r").replace("\\x0A", "\n").replace('\\"', '"')
            out.append(text.replace("\\\\", "\\").encode("utf-8"))
    return out


def mutate(rng, data, dictionary):
    data = bytearray(data)
    for _ in range(rng.randint(1, 8)):
        op = rng.randrange(6)
        at = rng.randint(0, len(data))
        if op == 0 and data:
            data[min(at, len(data) - 1)] ^= 1 << rng.randrange(8)
        elif op == 1:
            data[at:at] = bytes(rng.randrange(256) for _ in range(rng.randint(1, 8)))
        elif op == 2 and data:
            del data[at:at + rng.randint(1, 16)]
        elif op == 3:
            data[at:at] = rng.choice(dictionary)
        elif op == 4 and data:
            part = data[at:at + rng.randint(1, 64)]
            data[at:at] = part * rng.randint(1, 64)
        elif op == 5:
            data[at:at] = rng.choice([b"\r\n", b"\n", b"\0", b"%", b"..\\", b" "])
    return bytes(data)


def send_pieces(sock, rng, data):
    """Sends the bytes in random pieces; sometimes stops half-way (the caller closes)."""
    at = 0
    cut = len(data) if rng.random() < 0.9 else rng.randint(0, len(data))
    while at < cut:
        n = rng.choice([1, 2, 7, 64, 1500, 65536])
        sock.sendall(data[at:min(at + n, cut)])
        at += n


def read_some(sock, limit=REPLY_LIMIT):
    got = b""
    try:
        while len(got) < limit:
            chunk = sock.recv(65536)
            if not chunk:
                break
            got += chunk
    except OSError:
        pass
    return got


def exchange(port, rng, data, banner=False):
    """One connection: sends, reads what comes within the deadline, closes."""
    with socket.create_connection(("127.0.0.1", port), timeout=TIMEOUT) as sock:
        if banner:
            sock.settimeout(TIMEOUT)
            try:
                sock.recv(4096)
            except OSError:
                pass
        try:
            send_pieces(sock, rng, data)
            if rng.random() < 0.8:
                sock.shutdown(socket.SHUT_WR)
                return read_some(sock)
        except OSError:
            pass
        return b""


def http_search(port):
    with socket.create_connection(("127.0.0.1", port), timeout=60) as sock:
        sock.sendall(b"GET /?s=a.txt&j=1 HTTP/1.0\r\n\r\n")
        reply = read_some(sock)
    head, _, body = reply.partition(b"\r\n\r\n")
    if not head.startswith(b"HTTP/1.0 200"):
        return False
    return json.loads(body)["totalResults"] == 1


def ctp_search(port):
    with socket.create_connection(("127.0.0.1", port), timeout=60) as sock:
        f = sock.makefile("rb")
        if not f.readline().startswith(b"220"):
            return False
        sock.sendall(b"USER anonymous\r\nCorvenlake SEARCH a.txt\r\nCorvenlake QUERY\r\n")
        lines = []
        while True:
            line = f.readline()
            if not line:
                return False
            lines.append(line)
            if line.startswith(b"200 End"):
                break
            if len(lines) > 1000:
                return False
        sock.sendall(b"QUIT\r\n")
    return any(line.strip() == b"RESULT_COUNT 1" for line in lines)


def peak_memory_kb(pid):
    try:
        for line in open("/proc/%d/status" % pid):
            if line.startswith("VmHWM:"):
                return int(line.split()[1])
    except OSError:
        pass
    return 0


def main():
    rng = random.Random(int(os.environ.get("NET_FUZZ_SEED", "1")))
    http_seeds, ctp_seeds = seeds("http_request", 2), seeds("ctp_command", 1)
    http_words, ctp_words = words("http_request"), words("ctp_command")
    copy = ProgramCopy(WINE, PREFIX, EXE, BASE, "netfuzz%d" % os.getpid())
    requests = connections = 0
    failed = ""
    try:
        fixture = os.path.join(BASE, "fixture")
        file_list = os.path.join(BASE, "list.cfl")
        make_fixture(fixture, file_list)
        http_port, ctp_port = free_port(), free_port()
        copy.write_ini([("folders", list_item(wine_path(fixture))), ("http_server_enabled", "1"),
                        ("http_server_port", str(http_port)), ("http_server_bindings", "127.0.0.1"),
                        ("ctp_server_enabled", "1"), ("ctp_server_port", str(ctp_port)),
                        ("ctp_server_bindings", "127.0.0.1")])
        if not copy.start(before="HTTP server online."):
            raise RuntimeError("the copy did not start:\n" + copy.output())
        for _ in range(10):
            if http_search(http_port):
                break
            copy.wait_for("results changed", 30)
        deadline = time.monotonic() + SECONDS
        while time.monotonic() < deadline and not failed:
            for _ in range(BATCH):
                if rng.random() < 0.5:
                    exchange(http_port, rng, mutate(rng, rng.choice(http_seeds), http_words))
                    requests += 1
                else:
                    session = b"USER anonymous\r\n" + mutate(rng, rng.choice(ctp_seeds), ctp_words)
                    exchange(ctp_port, rng, session, banner=True)
                    requests += session.count(b"\n")
                connections += 1
            if copy.proc.poll() is not None:
                failed = "the program ended"
            elif not http_search(http_port):
                failed = "a plain HTTP search no longer answers"
            elif not ctp_search(ctp_port):
                failed = "a plain CTP search no longer answers"
        peak = peak_memory_kb(copy.proc.pid)
        if not failed and copy.stop() != 0:
            failed = "the program did not end cleanly"
    finally:
        if failed:
            print("output of the copy (last lines):\n" + "\n".join(copy.output().split("\n")[-40:]), flush=True)
        copy.remove()
    print("net: %d requests, %d connections, peak memory %d KB, %s" %
          (requests, connections, peak, "FINDING: " + failed if failed else "no finding"), flush=True)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
