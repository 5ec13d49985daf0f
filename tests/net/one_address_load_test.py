#!/usr/bin/env python3
"""Clients of one address against the HTTP and CTP servers of Corvenlake.exe under Wine: more HTTP
clients than the server takes from one address at once, CTP clients beside them.

Arguments: the wine64 loader, the Wine prefix, Corvenlake.exe. DISPLAY comes from the caller.
A copy of the program indexes a file list of many items with both servers on. In each round, for
a few seconds, HTTP and CTP clients on 127.0.0.1 each loop: a new connection, a request sent whole
(CTP: a session of one search), the reply read to its end. Each request ends as an answer, as the
server's word that it is busy (HTTP 503, CTP "421 Too many connections." in place of the banner),
or as a failure: a reset, an end without a reply, anything else. No failure is allowed: a client
that sent its request whole is answered or told that the server is busy. How many requests each
kind took depends on the machine's speed and is only printed.
The first round keeps both servers past what they take from one address: 50 HTTP and 20 CTP
clients. In the second, 600 HTTP clients of the address are more than the server holds at all,
twice its cap of 256 with those told busy included: the clients past that wait in the system's
queue until a connection ends, and are answered or told busy in their turn.
"""
import json
import multiprocessing
import os
import queue
import socket
import sys
import threading
import time
import urllib.parse

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from program_copy import (ProgramCopy, ctp_reply, read_to_end, report, start_with_both_servers,  # noqa: E402
                          wine_path)

# The rounds, one after another on one copy: HTTP clients, CTP clients, how long the clients keep
# starting requests (each client makes one at least) and the processes they run in (the threads of
# one process wait for one another: hundreds of them come no faster than a few).
ROUNDS = ((50, 20, 4.0, 1), (600, 0, 5.0, 4))
# For one request or reply, on a loaded machine.
TIMEOUT = 60
WORDS = ("alpha", "bravo", "charlie", "delta", "echo", "foxtrot", "golf", "hotel", "india", "juliett")
FOLDERS = 100
# Items of the file list: FOLDERS folders, each holding the same names, so that the duplicate
# searches find many.
NAMES_PER_FOLDER = 1500
# HTTP clients ask searches that cost the server some milliseconds each over this index (duplicates,
# regular expressions), so that requests wait in its queue past what it takes from one address;
# CTP clients ask plain words. Each list differs from one request to the next, as the server
# answers a repeated search from the results it holds.
HTTP_SEARCHES = ["dupe: " + word for word in WORDS]
HTTP_SEARCHES += ["regex:%s.*%d\\.txt$" % (word, n) for word in WORDS for n in (3, 7)]
CTP_SEARCHES = ["%s %d" % (word, n) for word in WORDS for n in range(1, 10)]


def make_file_list(path, root):
    """The file list: NAMES_PER_FOLDER names in each of FOLDERS folders under root."""
    with open(path, "wb") as f:
        f.write(b"Filename,Size,Date Modified,Date Created,Attributes\r\n")
        lines = []
        for folder in range(FOLDERS):
            base = "%s\\f%03d\\" % (wine_path(root), folder)
            for n in range(NAMES_PER_FOLDER):
                lines.append('"%s%s%04d.txt",%d,,,32\r\n' % (base, WORDS[n % len(WORDS)], n, n))
        f.write("".join(lines).encode())


class Tally:
    def __init__(self):
        self.lock = threading.Lock()
        self.counts = {}
        self.examples = {}

    def add(self, outcome, detail="", n=1):
        with self.lock:
            self.counts[outcome] = self.counts.get(outcome, 0) + n
            self.examples.setdefault(outcome, detail)

    def merge(self, counts, examples):
        for outcome, n in counts.items():
            self.add(outcome, examples[outcome], n)

    def get(self, outcome):
        return self.counts.get(outcome, 0)

    def text(self):
        return ", ".join("%d %s" % (n, outcome) for outcome, n in sorted(self.counts.items()))


def http_request(port, search):
    """One request on a new connection: "answer", "503" or a failure, and what came back."""
    target = "/?s=%s&j=1&c=100" % urllib.parse.quote(search, safe="")
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=TIMEOUT) as sock:
            sock.sendall(("GET %s HTTP/1.0\r\n\r\n" % target).encode())
            data = read_to_end(sock)
    except ConnectionResetError as e:
        return "reset", repr(e)
    except OSError as e:
        return "error", repr(e)
    if not data:
        return "ended without a reply", target
    head, _, body = data.partition(b"\r\n\r\n")
    if head.startswith(b"HTTP/1.0 503 "):
        return "503", ""
    if head.startswith(b"HTTP/1.0 200 "):
        try:
            json.loads(body)
            return "answer", ""
        except ValueError:
            pass
    return "other", data[:300]


def ctp_session(port, search):
    """One session of one search on a new connection: "answer", "busy" or a failure, and the
    reply that ended it."""
    script = (("USER anonymous", "230 "), ("Corvenlake COUNT 100", "200 "), ("Corvenlake SEARCH " + search, "200 "),
              ("Corvenlake QUERY", "200 End."), ("QUIT", "221 "))
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=TIMEOUT) as sock:
            lines = sock.makefile("rb")
            banner = ctp_reply(lines)
            if banner[-1:] == ["421 Too many connections."]:
                read_to_end(sock)
                return "busy", ""
            if not banner or not banner[-1].startswith("220 "):
                return "other", banner
            for command, wanted in script:
                sock.sendall((command + "\r\n").encode())
                reply = ctp_reply(lines)
                if not reply:
                    return "ended without a reply", command
                if not reply[-1].startswith(wanted):
                    return "other", (command, reply[-3:])
            read_to_end(sock)
            return "answer", ""
    except ConnectionResetError as e:
        return "reset", repr(e)
    except OSError as e:
        return "error", repr(e)


def clients_of_one_share(port_http, port_ctp, http_clients, ctp_clients, first, end, results):
    """A worker process's share of a round's clients: requests until the end, each client's last
    one waited for; then the counts and examples of HTTP and CTP and the number of clients that
    never ended go to the results."""
    tallies = (Tally(), Tally())

    def client(index, ask, port, searches, tally):
        n = index
        while True:
            outcome, detail = ask(port, searches[n % len(searches)])
            tally.add(outcome, detail)
            n += 7
            if time.monotonic() >= end:
                return

    kinds = ((http_clients, http_request, port_http, HTTP_SEARCHES, tallies[0]),
             (ctp_clients, ctp_session, port_ctp, CTP_SEARCHES, tallies[1]))
    threads = [threading.Thread(target=client, args=(first + i,) + kind[1:], daemon=True)
               for kind in kinds for i in range(kind[0])]
    for t in threads:
        t.start()
    for t in threads:
        t.join(max(0.0, end - time.monotonic()) + 4 * TIMEOUT)
    results.put([(t.counts, t.examples) for t in tallies] + [sum(t.is_alive() for t in threads)])


def run_load(port_http, port_ctp, http_clients, ctp_clients, seconds, processes):
    """Starts the clients in the worker processes, lets them start requests for the given seconds
    and waits for their last requests' ends. The tallies of HTTP and CTP, and the number of clients
    that never ended."""
    tallies = (Tally(), Tally())
    end = time.monotonic() + seconds
    results = multiprocessing.Queue()

    def share(clients, p):
        return clients // processes + (p < clients % processes)

    # Each process's clients begin their searches where those of the process before left off.
    workers = [multiprocessing.Process(target=clients_of_one_share, daemon=True,
                                       args=(port_http, port_ctp, share(http_clients, p), share(ctp_clients, p),
                                             sum(share(http_clients, q) for q in range(p)), end, results))
               for p in range(processes)]
    for w in workers:
        w.start()
    stuck = 0
    for _ in workers:
        try:
            http, ctp, never_ended = results.get(timeout=seconds + 5 * TIMEOUT)
        except queue.Empty:
            return tallies, http_clients + ctp_clients
        tallies[0].merge(*http)
        tallies[1].merge(*ctp)
        stuck += never_ended
    for w in workers:
        w.join(TIMEOUT)
    return tallies, stuck


def wait_for_index(copy, port, items):
    """Searches until the index holds every item of the file list."""
    everything = "/?s=%s&j=1&c=0" % urllib.parse.quote("regex:\\.txt$", safe="")
    for _ in range(20):
        with socket.create_connection(("127.0.0.1", port), timeout=TIMEOUT) as sock:
            sock.sendall(("GET %s HTTP/1.0\r\n\r\n" % everything).encode())
            body = read_to_end(sock).partition(b"\r\n\r\n")[2]
        try:
            if json.loads(body)["totalResults"] == items:
                return
        except (ValueError, KeyError):
            pass
        copy.wait_for("results changed", 30)
    raise RuntimeError("the index never held the file list:\n" + copy.output()[-3000:])


def measure(wine, prefix, exe, rounds=ROUNDS):
    """The copy started and indexed, the rounds run, the copy stopped: for each round its tallies
    and the number of its clients that never ended, and the copy's exit code."""
    base = os.path.join(os.path.dirname(os.path.abspath(exe)), "one-address-load-%d" % os.getpid())
    copy = ProgramCopy(wine, prefix, exe, base, "load%d" % os.getpid())
    try:
        file_list = os.path.join(base, "items.cfl")
        make_file_list(file_list, os.path.join(base, "items"))
        port_ctp, port_http = start_with_both_servers(copy, file_list)
        wait_for_index(copy, port_http, FOLDERS * NAMES_PER_FOLDER)
        results = [run_load(port_http, port_ctp, *load) for load in rounds]
        return results, copy.stop()
    except Exception:
        print("output of the copy:\n" + copy.output()[-5000:], flush=True)
        raise
    finally:
        copy.remove()


def main():
    wine, prefix, exe = sys.argv[1:4]
    results, code = measure(wine, prefix, exe)
    failures = []
    for (http_clients, ctp_clients, seconds, _), ((http, ctp), stuck) in zip(ROUNDS, results):
        kinds = (("HTTP", http_clients, http, ("answer", "503")), ("CTP", ctp_clients, ctp, ("answer", "busy")))
        for name, clients, tally, kept in kinds:
            if not clients:
                continue
            print("%s, %d clients for %.0f s: %s" % (name, clients, seconds, tally.text()), flush=True)
            for outcome, n in sorted(tally.counts.items()):
                if outcome not in kept:
                    failures.append("%s, %d clients: %d %s, such as %r"
                                    % (name, clients, n, outcome, tally.examples[outcome]))
            if not tally.get("answer"):
                failures.append("%s, %d clients: no request was answered" % (name, clients))
        if stuck:
            failures.append("%d clients never ended" % stuck)
    if code != 0:
        failures.append("exit code %r" % code)
    return report(failures)


if __name__ == "__main__":
    sys.exit(main())
