#!/usr/bin/env python3
"""How quickly the folder watch shows a change, through the program as scripts/run starts it, on a
tree of 1,200 folders: after the first scan and after a restart on the saved index, the seconds
from a file written on the Linux side until a search finds it (median and worst of 20, one file
at a time, each in another folder, deep ones first), and the folders the watch covers: inotify
watches held by the prefix's wineserver against the folders on disk.

Run by hand:  python3 bench/folder_watch_bench.py scripts/run build
"""
import glob
import os
import random
import shutil
import statistics
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "app"))
import folder_watch_test as watch  # noqa: E402

CHANGES = 20
# A change not shown after this many seconds counts as never shown.
MISSED = 30


def wineserver_watches(prefix):
    """The inotify watches of the wineserver that serves prefix (it works in a folder named after
    the prefix's device and inode)."""
    st = os.stat(prefix)
    tail = "/server-%x-%x" % (st.st_dev, st.st_ino)
    for d in glob.glob("/proc/[0-9]*"):
        try:
            if not open(d + "/comm").read().startswith("wineserver"):
                continue
            if not os.readlink(d + "/cwd").endswith(tail):
                continue
            count = 0
            for f in glob.glob(d + "/fdinfo/*"):
                try:
                    count += sum(1 for line in open(f) if line.startswith("inotify wd:"))
                except OSError:
                    pass
            return count
        except OSError:
            continue
    return None


def settled_watches(prefix, folders, bound=120):
    """The watch count once it reached the folder count or stopped growing for 5 s."""
    deadline = time.monotonic() + bound
    last, since = None, time.monotonic()
    while time.monotonic() < deadline:
        n = wineserver_watches(prefix)
        if n is not None and n >= folders:
            return n
        if n != last:
            last, since = n, time.monotonic()
        elif time.monotonic() - since > 5:
            return n
        time.sleep(0.2)
    return last


def latencies(program, folders, tag):
    rng = random.Random(8)
    chosen = sorted(folders, key=lambda f: (-f.count(os.sep), rng.random()))[:CHANGES]
    took = []
    for n, folder in enumerate(chosen):
        name = "lat%s%02d.txt" % (tag, n)
        wanted = watch.files((os.path.relpath(folder, program.folder).replace("/", "\\"), name, 4))
        start = time.monotonic()
        watch.write(os.path.join(folder, name), 4)
        shown = False
        while time.monotonic() - start < MISSED:
            if program.server.search(name) == wanted:
                shown = True
                break
            time.sleep(0.05)
        took.append(time.monotonic() - start if shown else None)
    return took


def summary(took):
    shown = [t for t in took if t is not None]
    if not shown:
        return "no change showed within %d s (%d changes)" % (MISSED, len(took))
    text = "a change showed in %.2f s median, %.2f s worst" % (statistics.median(shown), max(shown))
    if len(shown) < len(took):
        text += "; %d of %d never showed within %d s" % (len(took) - len(shown), len(took), MISSED)
    return text


def main():
    watch.SCRIPT, watch.BUILD = sys.argv[1:3]
    base = tempfile.mkdtemp(prefix="corvenlake-watch-bench-")
    top = os.path.join(base, "tree")
    folders = [top]
    for a in range(12):
        for b in range(10):
            for c in range(10):
                path = os.path.join(top, "a%02d" % a, "b%02d" % b, "c%02d" % c)
                watch.write(os.path.join(path, "f.txt"), 1)
                folders.append(path)
            folders.append(os.path.join(top, "a%02d" % a, "b%02d" % b))
        folders.append(os.path.join(top, "a%02d" % a))
    program = watch.Program(base, top)
    try:
        program.start()
        watch.poll(lambda: len(program.server.search("f.txt") or ()), 1200, 300)
        watched = settled_watches(program.prefix, len(folders))
        took = latencies(program, folders, "a")
        print("after the first scan: %d of %d folders watched; %s" % (watched or 0, len(folders), summary(took)),
              flush=True)
        program.exit()
        program.start()
        watch.poll(lambda: len(program.server.search("f.txt") or ()), 1200, 300)
        watched = settled_watches(program.prefix, len(folders))
        took = latencies(program, folders, "b")
        print("after a restart on the saved index: %d of %d folders watched; %s" % (
            watched or 0, len(folders), summary(took)), flush=True)
        program.exit()
    finally:
        program.close()
        shutil.rmtree(base, ignore_errors=True)


if __name__ == "__main__":
    main()
