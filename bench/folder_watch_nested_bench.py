#!/usr/bin/env python3
"""The forget step of a large watched folder against the reading of the others, through the
program as scripts/run starts it. Under Wine a folder whose watch is opened anew (a restart of the
watches, a reopen of the one folder) first makes Wine forget the folders below it: a step that
takes seconds per thousand folders. Meanwhile the other watched folders must go on being read.

Tables (the large folder holds N folders, 40,000 by default, as d000..\\e000..e499):
  nested  folders O (50 items of its own) and O\\sub\\I (the large tree): monitoring paused for 2 s
          and resumed, then I reopened by more folder renames than its watch remembers. During I's
          step a file is written into O every 2 s (at its top, and three levels down in turn), each
          looked for with a new search: the seconds until it is listed. A file written below I
          during the step must be listed twice afterwards (O's index and I's index hold it).
  lone    the large folder alone, paused and resumed: the step, and the seconds until a file
          written deep in it just after the resume is listed.
  beside  the large folder L with two small ones, S1 and S2, paused and resumed: files written
          into S1 and S2 every 2 s during L's step, the seconds until each is listed.
Printed per road: the step's seconds (from its log line); the median and worst seconds of the
probes written during the step and of those written in the 8 s after it (which may wait for the
rescans that the large folder's arming brings), and how many were never listed within the bound;
and the machine's load. Seen on an 8-core machine, against the build before the outer folder
stopped waiting for the inner one's step (quiet / beside 16 busy loops):
  nested, paused and resumed: step 36 s / 36 s, probes during it median 0.07 s, worst 1.05 s /
      0.08 s, 0.12 s; before: step 71 s / 316 s, probes median 58 s, worst 93 s / 185 s, 342 s
  lone, paused and resumed: step 21 s, the deep file listed after 35 s; before: 69 s and 85 s

Run by hand:  python3 bench/folder_watch_nested_bench.py scripts/run build [nested|lone|beside] [N]
[--load K]   (K busy loops beside it; compare two builds by giving each build folder in turn)
"""
import json
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse
import urllib.request

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "app"))
import folder_watch_test as watch  # noqa: E402
import program_run  # noqa: E402

PACE = 2.0
# A probe not listed within this many seconds counts as never listed.
MISSED = 400
STEP_BOUND = 1800


def make_large(top, folders):
    for n in range(folders):
        os.makedirs(os.path.join(top, "d%03d" % (n // 500), "e%03d" % (n % 500)), exist_ok=True)


def make_small(top):
    for n in range(10):
        for k in range(4):
            watch.write(os.path.join(top, "a%d" % n, "b", "c", "seed%d.txt" % k), 1)


def listed(program, name):
    """How many records the program lists under that exact name (each index holds its own)."""
    url = "http://127.0.0.1:%d/?s=%s&j=1&c=1000&path_column=1" % (program.server.port, urllib.parse.quote(name))
    try:
        with urllib.request.urlopen(url, timeout=60) as reply:
            data = json.loads(reply.read())
    except (OSError, ValueError):
        return 0
    return sum(1 for r in data["results"] if r["name"] == name)


def hand(program, option):
    run = program_run.Run(watch.SCRIPT, program.env, [option])
    program.runs.append(run)
    run.end(120)


def step_line(program, folder, mark):
    """The seconds of the first forget step of folder logged past mark, or None."""
    pattern = re.compile(r"rdc forgot (\d+) folders below %s in ([0-9.]+) seconds" %
                         re.escape(watch.wine_path(folder)), re.I)
    found = pattern.search(program.log.text(), mark)
    return (int(found.group(1)), float(found.group(2))) if found else None


class Probes:
    """Files written every PACE seconds into the given folders in turn until stopped, each named
    after the tag, and one search of the tag asked again and again: the seconds from each file's
    writing until a search lists it. One search for all keeps the program's server from refusing a
    crowd of pollers."""

    def __init__(self, program, folders, tag):
        self.program, self.folders, self.tag = program, folders, tag
        self.stop = threading.Event()
        self.written, self.delays = {}, {}
        self.lock = threading.Lock()
        self.writer = threading.Thread(target=self._write, daemon=True)
        self.poller = threading.Thread(target=self._poll, daemon=True)
        self.writer.start()
        self.poller.start()

    def _write(self):
        n = 0
        while not self.stop.is_set():
            name = "%s%04d.txt" % (self.tag, n)
            watch.write(os.path.join(self.folders[n % len(self.folders)], name), 3)
            with self.lock:
                self.written[name] = time.monotonic()
            n += 1
            self.stop.wait(PACE)

    def _names(self):
        url = "http://127.0.0.1:%d/?s=%s&j=1&c=100000" % (self.program.server.port, urllib.parse.quote(self.tag))
        try:
            with urllib.request.urlopen(url, timeout=60) as reply:
                return {r["name"] for r in json.loads(reply.read())["results"]}
        except (OSError, ValueError):
            return set()

    def _poll(self):
        while True:
            names = self._names()
            now = time.monotonic()
            with self.lock:
                for name, at in self.written.items():
                    if name not in self.delays and name in names:
                        self.delays[name] = now - at
                waiting = [at for name, at in self.written.items() if name not in self.delays]
                if self.stop.is_set() and all(now - at >= MISSED for at in waiting):
                    return
            time.sleep(0.1)

    def end(self, split):
        """The probes written before the monotonic time split, and those written after it."""
        self.stop.set()
        self.writer.join()
        self.poller.join()
        told = []
        for before in (True, False):
            names = [n for n, at in self.written.items() if (at < split) == before]
            delays = [self.delays[n] for n in names if n in self.delays]
            missed = len(names) - len(delays)
            if not names:
                told.append("none")
            elif not delays:
                told.append("%d probes, none listed within %d s" % (len(names), MISSED))
            else:
                told.append("%d probes: median %.2f s, worst %.2f s, %d never listed within %d s" % (
                    len(names), statistics.median(delays), max(delays), missed, MISSED))
        return "during the step %s; after it %s" % tuple(told)


def wait_step(program, folder, mark):
    deadline = time.monotonic() + STEP_BOUND
    while time.monotonic() < deadline:
        got = step_line(program, folder, mark)
        if got:
            return got
        time.sleep(0.2)
    return None


def load_text():
    return "load %s" % " ".join(open("/proc/loadavg").read().split()[:3])


def start(base, tops):
    program = watch.Program(base, tops[0], tuple(tops[1:]))
    program.start()
    return program


def first_index(program, name, count):
    watch.poll(lambda: listed(program, name), count, STEP_BOUND)


def road(program, what, large, probe_folders, act, after=None):
    mark = len(program.log.text())
    started = time.monotonic()
    act()
    probes = Probes(program, probe_folders, "probe%d_" % int(started))
    step = wait_step(program, large, mark)
    ended = time.monotonic()
    waited = ended - started
    # A few probes after the step too: the folder's own walk follows it.
    time.sleep(4 * PACE)
    result = probes.end(ended)
    print("%s: step %s (%.1f s after the act), %s; %s" % (
        what, "of %d folders in %.1f s" % step if step else "not seen", waited, result, load_text()), flush=True)
    if after:
        after()


def run_nested(base, folders):
    outer = os.path.join(base, "O")
    inner = os.path.join(outer, "sub", "I")
    make_small(outer)
    make_large(inner, folders)
    for n in range(40):
        os.makedirs(os.path.join(inner, "rot", "r%02d" % n))
    program = start(base, [outer, inner])
    try:
        first_index(program, "seed3.txt", 10)
        first_index(program, "e499", 2 * (folders // 500))
        probe_folders = [outer, os.path.join(outer, "a3", "b", "c")]
        deep = os.path.join(inner, "d001", "e001")

        def inner_probes(tag):
            names = []

            def write_some():
                for k in range(3):
                    name = "%s%d.txt" % (tag, k)
                    watch.write(os.path.join(deep, name), 2)
                    names.append(name)
            return names, write_some

        for what, act in (
                ("paused and resumed", lambda: (hand(program, "-monitor-pause"), time.sleep(2),
                                               hand(program, "-monitor-resume"))),
                ("I reopened by folder renames", lambda: [
                    os.rename(os.path.join(inner, "rot", "r%02d" % n), os.path.join(inner, "rot", "s%02d" % n))
                    for n in range(40) if os.path.isdir(os.path.join(inner, "rot", "r%02d" % n))])):
            names, write_some = inner_probes("inner%d_" % int(time.monotonic()))
            timer = threading.Timer(6.0, write_some)
            timer.start()

            def twice():
                timer.join()
                got = [watch.poll(lambda n=n: listed(program, n), 2, MISSED) for n in names]
                print("  files written below I during its step, listed twice afterwards: %d of %d" % (
                    sum(1 for g in got if g == 2), len(names)), flush=True)
            road(program, "nested, " + what, inner, probe_folders, act, twice)
    finally:
        program.exit()
        program.close()


def run_lone(base, folders):
    large = os.path.join(base, "L")
    make_large(large, folders)
    program = watch.Program(base, large)
    program.start()
    try:
        first_index(program, "e499", folders // 500)
        mark = len(program.log.text())
        started = time.monotonic()
        hand(program, "-monitor-pause")
        time.sleep(2)
        hand(program, "-monitor-resume")
        resumed = time.monotonic()
        watch.write(os.path.join(large, "d002", "e002", "after_resume.txt"), 2)
        step = wait_step(program, large, mark)
        shown = watch.poll(lambda: listed(program, "after_resume.txt"), 1, STEP_BOUND)
        print("lone, paused and resumed: step %s; a deep file written at the resume listed after %s; %s" % (
            "of %d folders in %.1f s" % step if step else "not seen",
            "%.1f s" % (time.monotonic() - resumed) if shown == 1 else "never", load_text()), flush=True)
        del started
    finally:
        program.exit()
        program.close()


def run_beside(base, folders):
    large = os.path.join(base, "L")
    smalls = [os.path.join(base, "S1"), os.path.join(base, "S2")]
    make_large(large, folders)
    for s in smalls:
        make_small(s)
    program = start(base, [large] + smalls)
    try:
        first_index(program, "seed3.txt", 20)
        first_index(program, "e499", folders // 500)
        probe_folders = [smalls[0], os.path.join(smalls[1], "a5", "b", "c")]
        road(program, "beside, paused and resumed", large, probe_folders,
             lambda: (hand(program, "-monitor-pause"), time.sleep(2), hand(program, "-monitor-resume")))
    finally:
        program.exit()
        program.close()


def main():
    args = sys.argv[1:]
    loops = []
    if "--load" in args:
        at = args.index("--load")
        count = int(args[at + 1])
        del args[at:at + 2]
        loops = [subprocess.Popen(["sh", "-c", "while :; do :; done"]) for _ in range(count)]
    watch.SCRIPT, watch.BUILD = args[:2]
    table = args[2] if len(args) > 2 else "nested"
    folders = int(args[3]) if len(args) > 3 else 40000
    base = tempfile.mkdtemp(prefix="corvenlake-nested-")
    try:
        {"nested": run_nested, "lone": run_lone, "beside": run_beside}[table](base, folders)
    finally:
        for p in loops:
            p.kill()
        shutil.rmtree(base, ignore_errors=True)


if __name__ == "__main__":
    main()
