#!/usr/bin/env python3
"""Whole rescans of two busy watched folders, through the program as scripts/run starts it. Each
folder holds N folders (4,000 by default: a rescan takes seconds, as a home folder's does). The
program is started on its saved index, which gives each folder the one walk a start brings, and
meanwhile a file is written in each folder every 50 ms for 30 s. The watch has one thread that
reads the details of both folders' changes: a change of one folder waiting behind the other's
work must not make its folder look behind and rescan it. Printed: the rescans each folder had
(the start's walk and those a backlog brings), the backlogs judged too old, and whether the
index shows the last file written in each.

Run by hand:  python3 bench/folder_watch_two_folders_bench.py scripts/run build [folders]
"""
import os
import re
import shutil
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "app"))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "scripts", "lib"))
import folder_watch_test as watch  # noqa: E402
import run_steps  # noqa: E402

SECONDS = 30
PACE = 0.05


def make_tree(top, folders):
    for n in range(folders):
        watch.write(os.path.join(top, "g%02d" % (n // 100), "f%03d" % (n % 100), "seed.txt"), 1)


def feed(top, folders, tag, stop, written):
    n = 0
    while not stop.is_set():
        path = os.path.join(top, "g%02d" % (n * 37 % folders // 100), "f%03d" % (n * 37 % folders % 100),
                            "%s%05d.txt" % (tag, n))
        watch.write(path, 2)
        written.append(path)
        n += 1
        time.sleep(PACE)


def main():
    watch.SCRIPT, watch.BUILD = sys.argv[1:3]
    folders = int(sys.argv[3]) if len(sys.argv) > 3 else 4000
    base = tempfile.mkdtemp(prefix="corvenlake-two-folders-")
    tops = [os.path.join(base, "one"), os.path.join(base, "two")]
    for top in tops:
        make_tree(top, folders)
    program = watch.Program(base, tops[0])
    try:
        # scripts/run names one folder in the ini when asked to: this ini names both.
        program.env.pop("CORVENLAKE_INDEX", None)
        with open(program.ini, "rb") as f:
            ini = f.read()
        both = b"folders=" + b",".join(run_steps.list_item(run_steps.wine_path(t)) for t in tops)
        with open(program.ini, "wb") as f:
            f.write(re.sub(rb"(?m)^folders=[^\r\n]*", lambda _: both, ini))
        program.start()
        watch.poll(lambda: len(program.server.search("seed.txt") or ()), 2 * folders, 600)
        program.exit()
        # The log begins anew at a start: what follows is this start's.
        program.start()
        stop = threading.Event()
        written = {"one": [], "two": []}
        feeders = [threading.Thread(target=feed, args=(top, folders, tag, stop, written[tag]), daemon=True)
                   for top, tag in zip(tops, ("one", "two"))]
        for t in feeders:
            t.start()
        time.sleep(SECONDS)
        stop.set()
        for t in feeders:
            t.join()
        shown = {}
        for tag in ("one", "two"):
            last = os.path.basename(written[tag][-1])
            got = watch.poll(lambda: len(program.server.search(last) or ()), 1, 60)
            shown[tag] = got == 1
        log = program.log.text()
        for top, tag in zip(tops, ("one", "two")):
            wine = run_steps.wine_path(top).decode()
            lines = [line.rstrip() for line in log.splitlines() if line.rstrip().endswith(" " + wine)]
            # The start's walk is a folder update; a backlog's rescan is the details thread's own.
            walks = sum(1 for line in lines if "update folder start" in line)
            backlog = sum(1 for line in lines if "need to rescan" in line)
            print("folder %s: %d walks, %d rescans of the whole folder for a backlog, %d files written, "
                  "the last shown: %s" % (tag, walks, backlog, len(written[tag]), shown[tag]), flush=True)
        print("backlogs judged too old: %d" % log.count("rdc backlog waited"), flush=True)
        print("reopens: %d" % log.count("rdc reopen"), flush=True)
        program.exit()
    finally:
        program.close()
        shutil.rmtree(base, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
