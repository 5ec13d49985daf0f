#!/usr/bin/env python3
"""Clients refused by the CTP server for its per-address cap, beside the HTTP server of the same
Corvenlake.exe under Wine: the refusals hold back neither the HTTP clients nor the CTP connections
already in.

Arguments: the wine64 loader, the Wine prefix, Corvenlake.exe. DISPLAY comes from the caller.
A copy of the program indexes a small file list with both servers on. 32 CTP clients on 127.0.0.1
log in and send NOOP once a second, which fills the address's cap with connections that are never
idle long enough to be closed for a newcomer. Two more clients of that address connect, read
"421 Too many connections.", close and connect again at once, a thousand times a second and more
if the server lets them, for as long as the checks below run. Meanwhile ten HTTP clients search
for some seconds, one request at a time each; each search and each NOOP of the 32 is answered
within a few seconds (a bound far above what the work queued before it needs), and a new CTP client
of another address (127.0.0.2) is greeted within that bound beside the refusals and once they
stopped. A client that waits past the bound fails the case. Linux clients that close as soon as
they have read the refusal come back far faster than clients inside Wine, which is what brings
the storm about; under Wine it took some seconds of it before a search waited past the bound.
"""
import os
import socket
import sys
import threading
import time
import urllib.parse

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from program_copy import Raw, make_item_list, read_to_end, run_copy, start_with_both_servers  # noqa: E402

# The server's cap of connections from one address.
CTP_PER_ADDRESS = 32
REFUSING_CLIENTS = 2
# How long a request may wait for its answer beside the refusals: a few seconds.
WITHIN = 8.0
# The searches go on for this long beside the refusals (the load's length, not a wait for work).
SEARCH_SECONDS = 12.0
MOST_SEARCHES = 100000
HTTP_CLIENTS = 10
# The refused clients stop by themselves after this many connections or seconds at the latest.
MOST_REFUSALS = 200000
MOST_SECONDS = 120
ITEMS = 5000
REFUSAL = b"421 Too many connections."
# Loopback too, but not the address whose cap is full.
OTHER_ADDRESS = "127.0.0.2"


class Holder:
    """A logged-in CTP session that sends NOOP once a second until told to stop; remembers the
    first NOOP not answered within the bound."""

    def __init__(self, port):
        self.raw = Raw(port)
        self.failed = None
        if self.raw.cmd("USER anonymous")[-1:] != ["230 Logged on."]:
            raise RuntimeError("a CTP client could not log in")
        self.raw.sock.settimeout(WITHIN)

    def run(self, stop):
        while not stop.wait(1.0):
            try:
                if self.raw.cmd("NOOP")[-1:] != ["200 OK."]:
                    self.failed = "NOOP answered otherwise"
            except OSError as e:
                self.failed = "NOOP not answered within %.0f s: %r" % (WITHIN, e)
            if self.failed:
                return


class Refusals:
    """The refusals the refused clients read, and an event set once a few were read."""

    def __init__(self):
        self.lock = threading.Lock()
        self.count = 0
        self.under_way = threading.Event()

    def add(self):
        with self.lock:
            self.count += 1
            if self.count >= 3:
                self.under_way.set()

    def get(self):
        with self.lock:
            return self.count


def refused_client(port, stop, refusals):
    deadline = time.monotonic() + MOST_SECONDS
    for _ in range(MOST_REFUSALS):
        if stop.is_set() or time.monotonic() > deadline:
            return
        try:
            # The refusal read, the connection is closed at once, without waiting for the server's
            # end.
            with socket.create_connection(("127.0.0.1", port), timeout=60) as sock:
                if sock.recv(len(REFUSAL)).startswith(REFUSAL):
                    refusals.add()
        except OSError:
            pass


class Searches:
    """HTTP_CLIENTS clients, each searching one request at a time on a new connection for
    SEARCH_SECONDS of refusals; each answer must come within the bound."""

    def __init__(self, port):
        self.port = port
        self.lock = threading.Lock()
        self.answered = 0
        self.worst = 0.0
        self.failed = None

    def client(self, index):
        end = time.monotonic() + SEARCH_SECONDS
        for n in range(index, MOST_SEARCHES, HTTP_CLIENTS):
            if time.monotonic() > end:
                return
            target = "/?s=%s&j=1" % urllib.parse.quote("item%02d" % (n % 100))
            start = time.monotonic()
            try:
                with socket.create_connection(("127.0.0.1", self.port), timeout=WITHIN) as sock:
                    sock.sendall(("GET %s HTTP/1.0\r\n\r\n" % target).encode())
                    data = read_to_end(sock)
                failed = None if data.startswith(b"HTTP/1.0 200 ") else "a search answered %r" % data[:60]
            except OSError as e:
                failed = "a search not answered within %.0f s: %r" % (WITHIN, e)
            with self.lock:
                self.worst = max(self.worst, time.monotonic() - start)
                if failed:
                    self.failed = self.failed or failed
                    return
                self.answered += 1

    def run(self):
        threads = [threading.Thread(target=self.client, args=(i,), daemon=True) for i in range(HTTP_CLIENTS)]
        for t in threads:
            t.start()
        for t in threads:
            t.join(SEARCH_SECONDS + 2 * WITHIN)


def greeting(port, source):
    """What a new CTP client from the source address hears first: its banner's last line, or what
    went wrong (nothing within the bound among it)."""
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=WITHIN, source_address=(source, 0)) as sock:
            lines = sock.makefile("rb")
            line = lines.readline().decode("utf-8", "replace").rstrip("\r\n")
            lines.close()
            return line
    except OSError as e:
        return "nothing within %.0f s: %r" % (WITHIN, e)


def check(copy):
    failures = []
    file_list = os.path.join(copy.folder, "items.cfl")
    make_item_list(file_list, os.path.join(copy.folder, "items"), ITEMS)
    port_ctp, port_http = start_with_both_servers(copy, file_list)
    holders = [Holder(port_ctp) for _ in range(CTP_PER_ADDRESS)]
    stop_holders, stop_refused = threading.Event(), threading.Event()
    threads = [threading.Thread(target=h.run, args=(stop_holders,), daemon=True) for h in holders]
    refusals = Refusals()
    refusing = [threading.Thread(target=refused_client, args=(port_ctp, stop_refused, refusals), daemon=True)
                for _ in range(REFUSING_CLIENTS)]
    for t in threads + refusing:
        t.start()
    # The refusals are under way before the searches begin.
    refusals.under_way.wait(60)
    before = refusals.get()
    started = time.monotonic()
    searches = Searches(port_http)
    searches.run()
    seconds = time.monotonic() - started
    # A client of another address is no one the cap refuses: it is greeted beside the refusals.
    greetings = [greeting(port_ctp, OTHER_ADDRESS)]
    during = refusals.get() - before
    stop_refused.set()
    for t in refusing:
        t.join(MOST_SECONDS)
    stop_holders.set()
    for t in threads:
        t.join(60)
    print("%d refusals in %.1f s beside %d HTTP searches of %d clients (longest wait %.2f s)"
          % (during, seconds, searches.answered, HTTP_CLIENTS, searches.worst), flush=True)
    if searches.failed:
        failures.append("HTTP: " + searches.failed)
    if before < 3 or during < 1:
        failures.append("the CTP server refused %d connections before and %d during the searches"
                        % (before, during))
    failures += ["CTP: " + h.failed for h in holders if h.failed][:3]
    if any(t.is_alive() for t in refusing + threads):
        failures.append("clients never ended")
    for h in holders:
        h.raw.close()
    # And once the refusals have stopped: the listener they kept busy takes newcomers again.
    greetings.append(greeting(port_ctp, OTHER_ADDRESS))
    for when, line in zip(("beside", "after"), greetings):
        if not line.startswith("220"):
            failures.append("CTP: a client of %s %s the refusals heard %r" % (OTHER_ADDRESS, when, line))
    return failures


def main():
    return run_copy(sys.argv, "refused-storm", check)


if __name__ == "__main__":
    sys.exit(main())
