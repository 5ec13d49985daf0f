#!/usr/bin/env python3
"""A search that a client repeats over HTTP or CTP follows a rebuild of the index: a copy of
Corvenlake.exe under Wine with both servers on, a folder of "alpha" files indexed without its watch
(so that only a rebuild brings new files in), a client of each server holding one search, and
"-reindex" handed to the running copy. Once the rebuild has ended, the same request must answer the
rebuilt index's count within a bound.

Arguments: the wine64 loader, the Wine prefix, Corvenlake.exe. DISPLAY comes from the caller.
Prints, per case, the seconds from the rebuild's end (its debug line) to each server's right answer.
"""
import json
import os
import sys
import threading
import time
import urllib.request

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from program_copy import ProgramCopy, Raw, list_item, start_servers, wine_path  # noqa: E402

WINE, PREFIX, EXE = sys.argv[1:4]
BASE = os.path.join(os.path.dirname(os.path.abspath(EXE)), "rebuild-search-%d" % os.getpid())
FIXTURE = os.path.join(BASE, "fixture")
TEXT = "alpha"
FIRST_FILES = 600
# Files added on disk before each rebuild: the watch is off, so only the rebuild counts them.
ADDED_PER_CASE = 100
# The rebuild's last debug line on the job thread, right before it hands the index over.
REBUILD_END = "create db time taken"
# From the rebuild's end to the right answer, on a loaded machine.
ANSWER_BOUND = 30.0
# Between two asks of one client: short beside the times measured.
POLL_PAUSE = 0.01
failures = []


def check(condition, what, detail=""):
    if not condition:
        failures.append(what)
        print("FAILED: %s %s" % (what, detail), flush=True)
    else:
        print("ok: %s" % what, flush=True)


def add_files(first, count):
    for n in range(first, first + count):
        with open(os.path.join(FIXTURE, "%s%04d.txt" % (TEXT, n)), "wb") as f:
            f.write(b"a")


class Http:
    """One search asked again and again, as a dashboard polls it."""

    def __init__(self, port):
        self.port = port

    def count(self, sort="name"):
        url = "http://127.0.0.1:%d/?s=%s&j=1&c=0&sort=%s" % (self.port, TEXT, sort)
        try:
            with urllib.request.urlopen(url, timeout=60) as reply:
                return json.loads(reply.read())["totalResults"]
        except (OSError, ValueError, KeyError):
            return None


class Ctp:
    """One control connection that holds its search across the rebuild."""

    def __init__(self, port):
        self.raw = Raw(port)
        self.raw.cmd("USER anonymous")
        self.raw.cmd("Corvenlake SEARCH " + TEXT)
        self.raw.cmd("Corvenlake COUNT 0")

    def count(self, sort="name"):
        self.raw.cmd("Corvenlake SORT %s_ascending" % sort)
        reply = self.raw.cmd("Corvenlake QUERY")
        for line in reply:
            if line.startswith(" RESULT_COUNT "):
                return int(line.split()[1])
        return None

    def close(self):
        self.raw.close()


def poll(ask, wanted, bound, stop=None):
    """The last answer and when it came, asked until it equals wanted, the bound has passed or
    stop is set."""
    deadline = time.monotonic() + bound
    while True:
        got = ask()
        at = time.monotonic()
        if got == wanted or at >= deadline or (stop is not None and stop.is_set()):
            return got, at
        # The answer comes from another process: ask again shortly. A client that asks without
        # any pause takes the program's one UI thread from the other server and its own events.
        time.sleep(POLL_PAUSE)


# The cases: whether the clients keep asking while the rebuild runs, and the sort of the first
# request after its end (name: the held search as it was; size: the held search with another sort).
CASES = [
    ("asked again after the rebuild", False, "name"),
    ("asked again after the rebuild with another sort", False, "size"),
    ("asked all through the rebuild", True, "name"),
]


def run_case(copy, clients, what, during, sort, files):
    """One rebuild with files more on disk; each client's count checked, and the seconds from the
    rebuild's end to its right answer printed."""
    for name, client in clients.items():
        got, _ = poll(client.count, files, ANSWER_BOUND)
        check(got == files, "%s: %s holds the search before the rebuild" % (what, name), repr(got))
    add_files(files, ADDED_PER_CASE)
    wanted = files + ADDED_PER_CASE
    copy.output()  # what the copy said before this rebuild
    stop = threading.Event()
    pollers = []
    if during:
        # Each client asks without a pause from before the hand-over until its right answer.
        results = {}

        def keep_asking(name, client):
            results[name] = poll(lambda: client.count(sort), wanted, 600, stop)

        pollers = [threading.Thread(target=keep_asking, args=item, daemon=True) for item in clients.items()]
        for t in pollers:
            t.start()
    check(copy.run(["-reindex"]) == 0, "%s: -reindex handed over" % what)
    ended = copy.wait_for(REBUILD_END, 60)
    end = time.monotonic()
    check(ended, "%s: the rebuild ends" % what, copy.output()[-3000:])
    if during:
        deadline = end + ANSWER_BOUND
        for t in pollers:
            t.join(max(deadline - time.monotonic(), 0))
        stop.set()
        for t in pollers:
            t.join(120)
    else:
        results = {}

        def ask_once_ended(name, client):
            results[name] = poll(lambda: client.count(sort), wanted, ANSWER_BOUND)

        pollers = [threading.Thread(target=ask_once_ended, args=item) for item in clients.items()]
        for t in pollers:
            t.start()
        for t in pollers:
            t.join(120)
    for name in clients:
        got, at = results.get(name, (None, end))
        check(got == wanted, "%s: %s answers the rebuilt index's %d" % (what, name, wanted),
              "within %.0f s: %r" % (ANSWER_BOUND, got))
        if got == wanted:
            print("  %s: right answer %.3f s after the rebuild's end" % (name, max(at - end, 0.0)), flush=True)
    return wanted


def main():
    copy = ProgramCopy(WINE, PREFIX, EXE, BASE, "rebuild%d" % os.getpid())
    ctp = None
    try:
        os.makedirs(FIXTURE)
        add_files(0, FIRST_FILES)
        copy.write_ini([("folders", list_item(wine_path(FIXTURE))), ("folder_monitor_changes", "0"),
                        ("http_server_enabled", "1"), ("ctp_server_enabled", "1")])
        (ctp_port, http_port), _ = start_servers(
            copy, [("ctp_server", "CTP server online."), ("http_server", "HTTP server online.")], "the servers")
        http = Http(http_port)
        got, _ = poll(http.count, FIRST_FILES, 120)
        check(got == FIRST_FILES, "the first index over HTTP", repr(got))
        ctp = Ctp(ctp_port)
        got, _ = poll(ctp.count, FIRST_FILES, 60)
        check(got == FIRST_FILES, "the first index over CTP", repr(got))
        files = FIRST_FILES
        for what, during, sort in CASES:
            files = run_case(copy, {"HTTP": http, "CTP": ctp}, what, during, sort, files)
        ctp.close()
        ctp = None
        code = copy.stop()
        check(code == 0, "exit code %r" % code)
    except Exception:
        print("output of the copy:\n" + copy.output()[-5000:], flush=True)
        raise
    finally:
        if ctp:
            ctp.close()
        copy.remove()
    if failures:
        print("%d checks failed" % len(failures))
        return 1
    print("all checks passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
