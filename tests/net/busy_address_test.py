#!/usr/bin/env python3
"""CTP clients of one address in rounds, more of them than the CTP server takes from one address at
once, beside a newcomer of another address, against Corvenlake.exe under Wine: the clients refused
for the cap hold back neither those in nor the newcomer.

Arguments: the wine64 loader, the Wine prefix, Corvenlake.exe. DISPLAY comes from the caller.
A copy of the program indexes a small file list with both servers on. Clients of 127.0.0.1 each
loop rounds on new connections (banner, USER, a search, QUIT; a client told "421 Too many
connections." in place of the banner connects again at once), first fewer of them than the cap of
32, then more; the two loads take turns, twice each, so that both see the same machine. Beside each
load a client of 127.0.0.2 connects now and then and notes how long its banner took.
The connections in end their rounds in moments and leave room, which the clients waiting take at
once: the newcomer waits only for the work queued before it, its median banner beside the larger
load no longer than four times that beside the smaller one and a tenth of a second. A server that
takes no one until its next check, about once a second, keeps the newcomer waiting for the check,
half a second and more. The rounds are printed: on a loaded machine the refused clients, coming
back at once, take the processors the server needs, and no bound on the rounds parts the two
servers there.
"""
import multiprocessing
import os
import queue
import socket
import statistics
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from program_copy import ctp_reply, make_item_list, read_to_end, run_copy, start_with_both_servers  # noqa: E402

# Under the server's cap of connections from one address, and over it.
LOADS = (20, 40)
TURNS = 2
# How long each load makes rounds (its length, not a wait for work).
LOAD_SECONDS = 4.0
# The clients of 127.0.0.1 run in this many processes.
PROCESSES = 4
# A newcomer of the other address connects this often.
NEWCOMER_EVERY = 0.2
# For one reply, on a loaded machine: a client that waits longer fails the case.
TIMEOUT = 30
ITEMS = 2000
REFUSAL = "421 Too many connections."
OTHER_ADDRESS = "127.0.0.2"
SEARCHES = ["item%02d" % n for n in range(100)]


def round_trip(port, search):
    """One round on a new connection: "round", "refused" or what went wrong."""
    script = (("USER anonymous", "230 "), ("Corvenlake SEARCH " + search, "200 "),
              ("Corvenlake QUERY", "200 End."), ("QUIT", "221 "))
    with socket.create_connection(("127.0.0.1", port), timeout=TIMEOUT) as sock:
        lines = sock.makefile("rb")
        banner = ctp_reply(lines)
        if banner[-1:] == [REFUSAL]:
            return "refused"
        if not banner[-1:] or not banner[-1].startswith("220 "):
            return "banner %r" % banner[-1:]
        for command, wanted in script:
            sock.sendall((command + "\r\n").encode())
            answer = ctp_reply(lines)
            if not answer[-1:] or not answer[-1].startswith(wanted):
                return "%s answered %r" % (command, answer[-1:])
        read_to_end(sock)
        return "round"


def clients_of_one_address(port, clients, first, end, results):
    """A worker process's share of the clients of 127.0.0.1 (threads of one process would wait for
    one another): rounds until the end, then (rounds, refusals, failure or None) to the results."""
    lock = threading.Lock()
    counts = {"round": 0, "refused": 0}
    failed = []

    def client(index):
        n = index
        while time.monotonic() < end and not failed:
            try:
                outcome = round_trip(port, SEARCHES[n % len(SEARCHES)])
            except OSError as e:
                outcome = repr(e)
            with lock:
                if outcome in counts:
                    counts[outcome] += 1
                else:
                    failed.append("a client of 127.0.0.1: " + outcome)
            n += 7

    threads = [threading.Thread(target=client, args=(first + i,), daemon=True) for i in range(clients)]
    for t in threads:
        t.start()
    for t in threads:
        t.join(max(0.0, end - time.monotonic()) + 4 * TIMEOUT)
    if any(t.is_alive() for t in threads):
        failed.append("%d clients never ended" % sum(t.is_alive() for t in threads))
    results.put((counts["round"], counts["refused"], failed[0] if failed else None))


class Load:
    """Clients of 127.0.0.1 in rounds, and the newcomer of the other address, for LOAD_SECONDS."""

    def __init__(self, port, clients):
        self.port = port
        self.clients = clients
        self.rounds = 0
        self.refusals = 0
        self.failed = None
        self.waits = []

    def newcomer(self, end):
        while time.monotonic() < end:
            start = time.monotonic()
            try:
                with socket.create_connection(("127.0.0.1", self.port), timeout=TIMEOUT,
                                              source_address=(OTHER_ADDRESS, 0)) as sock:
                    banner = ctp_reply(sock.makefile("rb"))
                    waited = time.monotonic() - start
                    sock.sendall(b"QUIT\r\n")
                    read_to_end(sock)
            except OSError as e:
                return "the newcomer of %s: %r" % (OTHER_ADDRESS, e)
            if not banner[-1:] or not banner[-1].startswith("220 "):
                return "the newcomer of %s heard %r" % (OTHER_ADDRESS, banner[-1:])
            self.waits.append(waited)
            time.sleep(max(0.0, NEWCOMER_EVERY - waited))
        return None

    def run(self):
        end = time.monotonic() + LOAD_SECONDS
        results = multiprocessing.Queue()
        shares = [self.clients // PROCESSES + (p < self.clients % PROCESSES) for p in range(PROCESSES)]
        workers = [multiprocessing.Process(target=clients_of_one_address,
                                           args=(self.port, share, sum(shares[:p]), end, results), daemon=True)
                   for p, share in enumerate(shares)]
        for w in workers:
            w.start()
        failures = [self.newcomer(end)]
        for _ in workers:
            try:
                rounds, refusals, failed = results.get(timeout=LOAD_SECONDS + 5 * TIMEOUT)
            except queue.Empty:
                failures.append("a worker process never ended")
                break
            self.rounds += rounds
            self.refusals += refusals
            failures.append(failed)
        for w in workers:
            w.join(TIMEOUT)
            if w.is_alive():
                w.kill()
        self.failed = next((f for f in failures if f), None)
        return self


def check(copy):
    failures = []
    file_list = os.path.join(copy.folder, "items.cfl")
    make_item_list(file_list, os.path.join(copy.folder, "items"), ITEMS)
    port_ctp, _ = start_with_both_servers(copy, file_list)
    runs = {clients: [] for clients in LOADS}
    for _ in range(TURNS):
        for clients in LOADS:
            runs[clients].append(Load(port_ctp, clients).run())
    for clients in LOADS:
        for load in runs[clients]:
            waits = sorted(load.waits)
            print("%d clients of 127.0.0.1: %d rounds, %d refusals in %.0f s; the newcomer of %s: %d banners, "
                  "median %.3f s, worst %.3f s" % (clients, load.rounds, load.refusals, LOAD_SECONDS, OTHER_ADDRESS,
                                                   len(waits), statistics.median(waits) if waits else -1,
                                                   waits[-1] if waits else -1), flush=True)
            if load.failed:
                failures.append("%d clients: %s" % (clients, load.failed))
    if failures:
        return failures
    under, over = (runs[clients] for clients in LOADS)
    if not sum(load.refusals for load in over):
        failures.append("%d clients of one address were never refused" % LOADS[1])
    medians = [statistics.median([w for load in loads for w in load.waits]) for loads in (under, over)]
    if medians[1] > 4 * medians[0] + 0.1:
        failures.append("the newcomer's median banner beside %d clients took %.3f s, beside %d %.3f s" % (
            LOADS[1], medians[1], LOADS[0], medians[0]))
    return failures


def main():
    return run_copy(sys.argv, "busy-address", check)


if __name__ == "__main__":
    sys.exit(main())
