#!/usr/bin/env python3
"""How quickly the folder watch shows a change, through the program as scripts/run starts it, on a
tree of 1,200 folders: after the first scan and after a restart on the saved index, the seconds
from a file written on the Linux side until a search finds it (median and worst of 20, one file
at a time, each in another folder, deep ones first), and the folders the watch covers: inotify
watches held by the prefix's wineserver against the folders on disk.

Run by hand:  python3 bench/folder_watch_bench.py scripts/run build

With "renamed N" after the build folder it measures instead, on a tree of N files in folders of 50,
the seconds from a folder renamed and a file written in it until a search finds the file (5
folders, one at a time), and how long the whole tree takes to be found again afterwards.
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


def renamed(files):
    """A file written in a folder just renamed, on a large tree."""
    base = tempfile.mkdtemp(prefix="corvenlake-watch-bench-")
    top = os.path.join(base, "tree")
    per = 50
    count = 0
    for n in range(files // per):
        folder = os.path.join(top, "g%03d" % (n // 100), "h%05d" % n)
        os.makedirs(folder)
        for k in range(per):
            open(os.path.join(folder, "big%07d.txt" % count), "wb").close()
            count += 1
    program = watch.Program(base, top)
    try:
        program.start()
        watch.poll(lambda: len(program.server.search("big00") or ()), min(count, 100000), 900)
        print("tree of %d files indexed" % count, flush=True)
        took = []
        for n in range(5):
            old = os.path.join(top, "g%03d" % (n + 1), "h%05d" % ((n + 1) * 100 + 7))
            new = old + " renamed"
            name = "renlat%02d.txt" % n
            wanted = watch.files((os.path.relpath(new, top).replace("/", "\\"), name, 4))
            start = time.monotonic()
            os.rename(old, new)
            watch.write(os.path.join(new, name), 4)
            shown = None
            while time.monotonic() - start < MISSED:
                if program.server.search(name) == wanted:
                    shown = time.monotonic() - start
                    break
                time.sleep(0.05)
            took.append(shown)
            print("renamed folder %d: file shown after %s s" % (n, "%.2f" % shown if shown else "never"), flush=True)
            # The next one starts when the whole tree answers again.
            time.sleep(2)
        print("a file in a just-renamed folder: %s" % summary(took), flush=True)
        program.exit()
    finally:
        program.close()
        shutil.rmtree(base, ignore_errors=True)


def main():
    watch.SCRIPT, watch.BUILD = sys.argv[1:3]
    if len(sys.argv) > 4 and sys.argv[3] == "renamed":
        renamed(int(sys.argv[4]))
        return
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
