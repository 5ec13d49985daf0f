#!/usr/bin/env python3
"""The folder watch end to end: the program started by scripts/run on a folder of its own (the watch
on, as the run's ini leaves it), changes made on the Linux side as a user's other programs make
them, and what the HTTP server answers polled until it shows the disk, each within a bound.

Arguments: scripts/run, the build folder, and the table to run:
  steps  a restart on the saved index, then one step per kind of change: a file deep in a folder
         that existed before the start, changes inside a renamed and a moved folder, a folder
         renamed twice at once, a file saved over another by a rename (also under a held list),
         a folder rotated (renamed and made anew under its name), names hidden or moved into a
         hidden or excluded folder;
  load   a steady stream of changes, with folders moved in whole now and then, with and without
         clients searching, the folder's rescan on a full buffer on: a file made in the middle
         shows while the stream goes on (the seconds told), the index equals the disk soon after
         the stream and no name comes back later, and -exit ends promptly while changes are still
         queued;
  reopen two watched folders, the first one's watch opened anew by a report below a renamed
         folder and by more folder renames than the watch remembers: after each, files written
         two and six levels down in the first folder and deep in the second are listed.
DISPLAY comes from the caller.
"""
import json
import os
import pwd
import random
import re
import shutil
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse
import urllib.request

import program_run
from program_run import Log, free_port, set_port

# scripts/run and the build folder, from the command line (the bench of the watch sets them too).
SCRIPT = BUILD = None
# monitor_update_delay as the run's ini leaves it (the program's default), in seconds.
UPDATE_DELAY = 1.0
# How long a change may take to show while nothing else goes on: the update delay and the file
# details, with room for a loaded machine.
STEP_BOUND = 20.0
# After the stream: the index equals the disk within this.
CATCH_UP_BOUND = 10.0
# -exit with changes still queued: the program has ended within this after its save.
EXIT_BOUND = 3.0
failures = []


def check(condition, what, detail=""):
    if not condition:
        failures.append(what)
        print("FAILED: %s %s" % (what, detail), flush=True)
    else:
        print("ok: %s" % what, flush=True)


def wine_path(path):
    return "Z:" + path.replace("/", "\\")


def write(path, size):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(b"x" * size)


def truncate(path, size):
    with open(path, "r+b") as f:
        f.truncate(size)


class Server:
    """The program's HTTP server: a search and its results as (path, name, type, size) with the
    path relative to the indexed folder."""

    def __init__(self, port, folder):
        self.port = port
        self.top = wine_path(folder)

    def search(self, text, timeout=60):
        url = "http://127.0.0.1:%d/?s=%s&j=1&c=1000000&path_column=1&size_column=1" % (
            self.port, urllib.parse.quote(text))
        try:
            with urllib.request.urlopen(url, timeout=timeout) as reply:
                data = json.loads(reply.read())
        except (OSError, ValueError):
            return None
        found = set()
        for r in data["results"]:
            # The watched folder itself is listed by its full path, whose temporary name may hold
            # the letters of any search: no check looks for it.
            if r["name"].lower() == self.top.lower():
                continue
            path = r.get("path", "")
            if path.lower().startswith(self.top.lower()):
                path = path[len(self.top):].lstrip("\\")
            found.add((path, r["name"], r["type"], int(r["size"]) if r.get("size") else None))
        return found


def poll(answer, wanted, bound):
    """The last answer, polled until it equals wanted or the bound has passed."""
    deadline = time.monotonic() + bound
    while True:
        got = answer()
        if got == wanted or time.monotonic() >= deadline:
            return got
        # The answer comes from another process: ask again shortly.
        time.sleep(0.1)


def files(*items):
    """Expected files: (parent path relative to the index, name, size)."""
    return {(p, n, "file", s) for p, n, s in items}


def folders(*items):
    return {(p, n, "folder", None) for p, n in items}


class Program:
    """The program as scripts/run starts and ends it, in a run folder and Wine prefix of its own."""

    def __init__(self, base, folder, also=()):
        """Watches folder, and the folders also names beside it; the server's paths are then
        relative to base."""
        self.base = base
        self.folder = folder if not also else base
        self.run_dir = os.path.join(base, "run")
        self.prefix = self.run_dir + "-prefix"
        self.ini = os.path.join(self.run_dir, "Corvenlake.ini")
        os.makedirs(self.run_dir)
        self.env = dict(os.environ, CORVENLAKE_RUN_DIR=self.run_dir, CORVENLAKE_BUILD_DIR=BUILD,
                        HOME=os.path.join(base, "home"), CORVENLAKE_INDEX=folder)
        self.env.pop("WINEPREFIX", None)
        self.log = Log(os.path.join(self.prefix, "drive_c", "users", pwd.getpwuid(os.getuid()).pw_name, "Temp",
                                    "Corvenlake Debug Log.txt"))
        steps = os.path.join(os.path.dirname(os.path.abspath(SCRIPT)), "lib", "run_steps.py")
        subprocess.run([sys.executable, steps, "ini", self.ini, folder, BUILD], check=True,
                       stdout=subprocess.DEVNULL)
        if also:
            # scripts/run writes one folder; the ini is given the others as the program writes a
            # list, and no start names a folder any more, which would replace them.
            sys.path.insert(0, os.path.dirname(steps))
            import run_steps
            line = b"folders=" + b",".join(run_steps.list_item(run_steps.wine_path(f)) for f in (folder,) + tuple(also))
            with open(self.ini, "rb") as f:
                data = f.read()
            with open(self.ini, "wb") as f:
                f.write(re.sub(rb"(?m)^folders=[^\r\n]*", lambda _: line, data))
            self.env.pop("CORVENLAKE_INDEX")
        self.runs = []
        self.server = None

    def start(self):
        port = free_port()
        set_port(self.ini, port)
        run = program_run.Run(SCRIPT, self.env)
        self.runs.append(run)
        self.main = run
        check(run.wait_for(r"^  JSON: ") is not None, "the program starts", run.text())
        self.log.offset = 0
        check(self.log.wait_for("enter main loop"), "the program's log", self.log.text()[-3000:])
        self.server = Server(port, self.folder)

    def exit(self):
        """Hands -exit; the seconds from the saved database (its log line) until the program ended,
        or None when it did not end with code 0 within two minutes."""
        mark = len(self.log.text())
        ending = program_run.Run(SCRIPT, self.env, ["-exit"])
        self.runs.append(ending)
        deadline = time.monotonic() + 120
        saved = None
        while self.main.proc.poll() is None and time.monotonic() < deadline:
            if saved is None and "saved db" in self.log.text()[mark:]:
                saved = time.monotonic()
            # The log and the process belong to another program: look again shortly.
            time.sleep(0.05)
        code = self.main.end(1)
        ended = time.monotonic()
        ending.end(60)
        if code != 0:
            return None
        return ended - saved if saved is not None else 0.0

    def close(self):
        for run in self.runs:
            run.kill()
        subprocess.run(["wineserver", "-k"], env=dict(os.environ, WINEPREFIX=self.prefix),
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def log_digest(program):
    """How often the debug log names the watch's own steps: what a failed check of the load table
    shows besides the counts. A full backlog and a full buffer both log "need to rescan 1"; the
    backlog also logs its size first, so the two are told apart."""
    text = program.log.text()
    marks = ["RDC ", "rdc backlog of", "need to rescan 0", "watch armed", "update folder start",
             "scanning ", "rescan update db", "READ DIRECTORY CHANGE UPDATE", "DB_WAIT", "folder renames: reopen"]
    overflows = text.count("need to rescan 1") - text.count("rdc backlog of")
    return ", ".join(["%r %d" % (m, text.count(m)) for m in marks] + ["buffer overflows %d" % overflows])


def whole_scan_ended(program, folder, stop, bound):
    """Waits until a scan of the whole watched folder that begins after the call has ended (a
    rescan of the watch or an update walk), the bound has passed or stop is set; True when one
    ended."""
    begin = ("scanning %s..." % wine_path(folder)).lower()
    mark = len(program.log.text())
    deadline = time.monotonic() + bound
    while not stop.is_set() and time.monotonic() < deadline:
        text = program.log.text()
        # The log starts anew past its size bound.
        if len(text) < mark:
            mark = 0
        at = text.lower().find(begin, mark)
        if at >= 0 and text.find("scan completed in", at) >= 0:
            return True
        # The log is a file another process writes: look again shortly.
        time.sleep(0.05)
    return False


def expect(program, what, text, wanted, bound=STEP_BOUND):
    """The search shows wanted within the bound, held and then asked anew (a text the server has
    not held)."""
    start = time.monotonic()
    got = poll(lambda: program.server.search(text), wanted, bound)
    check(got == wanted, what, "search %r: %r, wanted %r" % (text, got, wanted))
    print("  %r shown after %.2f s" % (text, time.monotonic() - start), flush=True)
    fresh = program.server.search(text + " ")
    check(fresh == wanted, what + " (fresh search)", "search %r: %r, wanted %r" % (text + " ", fresh, wanted))


# ------------------------------------------------------------------------------------------------
# steps

def run_steps(base):
    top = os.path.join(base, "tree")
    # Folders that exist before the first start, so that after the restart the watch has seen
    # none of them opened.
    for n in range(30):
        write(os.path.join(top, "pre %02d" % n, "a", "b", "fill %02d.txt" % n), 3)
    write(os.path.join(top, "2020", "old", "deep", "keep.txt"), 5)
    write(os.path.join(top, "café", "x.txt"), 5)
    # A log folder to rotate, and names to hide or move out of sight (hidden items are left out, and
    # "drive_c" is in the run's exclude list).
    for n, size in ((1, 10), (2, 20), (4, 40)):
        write(os.path.join(top, "logs", "rot", "rotf%d.txt" % n), size)
    write(os.path.join(top, "hide", "plain.txt"), 8)
    for n in range(1, 4):
        write(os.path.join(top, "hide", "hideproj", "hidp%d.txt" % n), n)
    write(os.path.join(top, "hide", "mvf.txt"), 5)
    write(os.path.join(top, "hide", "mvdir", "mvdm.txt"), 6)
    write(os.path.join(top, "hide", "exf.txt"), 7)
    write(os.path.join(top, "hide", "exdir", "exdm.txt"), 8)
    write(os.path.join(top, "hide", "drive_c", "inside ex.txt"), 9)
    write(os.path.join(top, "hide", "exname.txt"), 10)
    write(os.path.join(top, "hide", "deep", "exgo", "exgm.txt"), 11)
    program = Program(base, top)
    # Names a rename can take out of the index: "*.bak" files, and folders named "drive_c".
    with open(program.ini, "ab") as f:
        f.write(b"exclude_files=*.bak\r\n")
    try:
        program.start()
        expect(program, "the first start indexes the tree", "keep.txt", files(("2020\\old\\deep", "keep.txt", 5)))
        check(program.exit() is not None, "-exit saves and ends")
        program.start()
        check("loaded " in program.log.text(), "the second start loads the saved index", program.log.text()[-3000:])
        expect(program, "the saved index", "keep.txt", files(("2020\\old\\deep", "keep.txt", 5)))

        # Each step: what it does on disk, then the searches that must show the disk. A folder is
        # made empty and found before anything goes into it: a folder that arrives whole is
        # rescanned, and a rescan running under a later step would hide what that step tests.
        def path(*parts):
            return os.path.join(top, *parts)

        def in_turn(*actions):
            return lambda: [action() for action in actions]

        steps = [
            ("a file added three folders down after a restart", in_turn(
                lambda: write(path("2020", "old", "deep", "new deep.txt"), 12),
                lambda: write(path("café", "new café.txt"), 6),
                lambda: write(path("pre 07", "a", "b", "new pre.txt"), 4)), [
                ("new deep", files(("2020\\old\\deep", "new deep.txt", 12))),
                ("new café", files(("café", "new café.txt", 6))),
                ("new pre", files(("pre 07\\a\\b", "new pre.txt", 4)))]),
            ("empty folders made", in_turn(lambda: os.mkdir(path("Backup")), lambda: os.mkdir(path("live"))), [
                ("Backup", folders(("", "Backup"))), ("live", folders(("", "live")))]),
            ("empty folders made in them", in_turn(lambda: os.mkdir(path("Backup", "ren")),
                                                   lambda: os.mkdir(path("live", "fold A"))), [
                ("ren", folders(("Backup", "ren"))), ("fold", folders(("live", "fold A")))]),
            ("a file in a new folder", lambda: write(path("Backup", "ren", "rr 0.txt"), 40), [
                ("rr ", files(("Backup\\ren", "rr 0.txt", 40)))]),
            ("a folder renamed", lambda: os.rename(path("Backup", "ren"), path("Backup", "ren named")), [
                ("rr ", files(("Backup\\ren named", "rr 0.txt", 40)))]),
            ("a file truncated and one added in a renamed folder", in_turn(
                lambda: truncate(path("Backup", "ren named", "rr 0.txt"), 4),
                lambda: write(path("Backup", "ren named", "rr 1.txt"), 7)), [
                ("rr ", files(("Backup\\ren named", "rr 0.txt", 4), ("Backup\\ren named", "rr 1.txt", 7)))]),
            ("a folder moved", lambda: os.rename(path("Backup", "ren named"), path("ren moved")), [
                ("rr ", files(("ren moved", "rr 0.txt", 4), ("ren moved", "rr 1.txt", 7)))]),
            ("a file truncated and one added in a moved folder", in_turn(
                lambda: truncate(path("ren moved", "rr 1.txt"), 2),
                lambda: write(path("ren moved", "rr 2.txt"), 9)), [
                ("rr ", files(("ren moved", "rr 0.txt", 4), ("ren moved", "rr 1.txt", 2),
                              ("ren moved", "rr 2.txt", 9)))]),
            ("three files in a folder", in_turn(*[
                (lambda n: lambda: write(path("live", "fold A", "abc%d.txt" % n), 10 + n))(n) for n in range(3)]), [
                ("abc", files(*[("live\\fold A", "abc%d.txt" % n, 10 + n) for n in range(3)]))]),
            ("A -> B -> C at once", in_turn(
                lambda: os.rename(path("live", "fold A"), path("live", "fold B")),
                lambda: os.rename(path("live", "fold B"), path("live", "fold C"))), [
                ("abc", files(*[("live\\fold C", "abc%d.txt" % n, 10 + n) for n in range(3)])),
                ("fold", folders(("live", "fold C")))]),
            ("a 100-byte file and a 5,000-byte temporary", in_turn(
                lambda: write(path("live", "safe.txt"), 100), lambda: write(path("live", "safe.txt.tmp"), 5000)), [
                ("safe.txt", files(("live", "safe.txt", 100), ("live", "safe.txt.tmp", 5000)))]),
            ("the temporary renamed over the file",
             lambda: os.rename(path("live", "safe.txt.tmp"), path("live", "safe.txt")), [
                 ("safe.txt", files(("live", "safe.txt", 5000)))]),
            ("two files of one size and a temporary", in_turn(
                lambda: write(path("live", "dupereadme one.md"), 1024),
                lambda: write(path("live", "dupereadme two.md"), 1024),
                lambda: write(path("live", "dupereadme one.md.tmp"), 777)), [
                ("dupereadme", files(("live", "dupereadme one.md", 1024), ("live", "dupereadme two.md", 1024),
                                     ("live", "dupereadme one.md.tmp", 777)))]),
            # Rotated as logs are: the folder renamed and a new one made under its name. What
            # changes in the renamed folder afterwards lands there, not in the new one.
            ("a log folder rotated", in_turn(
                lambda: os.rename(path("logs", "rot"), path("logs", "rot.old")),
                lambda: os.mkdir(path("logs", "rot")),
                lambda: write(path("logs", "rot", "rotf1.txt"), 5)), [
                ("rotf", files(("logs\\rot.old", "rotf1.txt", 10), ("logs\\rot.old", "rotf2.txt", 20),
                               ("logs\\rot.old", "rotf4.txt", 40), ("logs\\rot", "rotf1.txt", 5)))]),
            ("changes inside the rotated folder", in_turn(
                lambda: truncate(path("logs", "rot.old", "rotf2.txt"), 3),
                lambda: write(path("logs", "rot.old", "rotf3.txt"), 7),
                lambda: write(path("logs", "rot.old", "rotf1.txt"), 99),
                lambda: os.remove(path("logs", "rot.old", "rotf4.txt"))), [
                ("rotf", files(("logs\\rot.old", "rotf1.txt", 99), ("logs\\rot.old", "rotf2.txt", 3),
                               ("logs\\rot.old", "rotf3.txt", 7), ("logs\\rot", "rotf1.txt", 5)))]),
            ("a file added to the rotated folder later", lambda: write(path("logs", "rot.old", "rotf5.txt"), 1), [
                ("rotf5", files(("logs\\rot.old", "rotf5.txt", 1)))]),
            # Out of sight: renamed to a hidden name, moved into a hidden folder made now or into an
            # excluded one. The old names are gone from the disk and leave the index.
            ("names about to be hidden", lambda: None, [
                ("plain", files(("hide", "plain.txt", 8))),
                ("hidp", files(*[("hide\\hideproj", "hidp%d.txt" % n, n) for n in range(1, 4)])),
                ("mvf", files(("hide", "mvf.txt", 5))),
                ("mvd", files(("hide\\mvdir", "mvdm.txt", 6)) | folders(("hide", "mvdir"))),
                ("exf", files(("hide", "exf.txt", 7))),
                ("exd", files(("hide\\exdir", "exdm.txt", 8)) | folders(("hide", "exdir"))),
                ("inside ex", set()),
                ("exname", files(("hide", "exname.txt", 10))),
                ("exg", files(("hide\\deep\\exgo", "exgm.txt", 11)) | folders(("hide\\deep", "exgo")))]),
            ("a file renamed to a hidden name", lambda: os.rename(path("hide", "plain.txt"), path("hide", ".plain.txt")), [
                ("plain", set())]),
            ("a folder renamed to a hidden name",
             lambda: os.rename(path("hide", "hideproj"), path("hide", ".hideproj")), [
                 ("hidp", set()), ("hideproj", set())]),
            # The hidden folder is made a step ahead: a visible file made with it shows the watch
            # has taken the new folder in before anything moves there.
            ("a hidden folder made", in_turn(
                lambda: os.mkdir(path("hide", ".stash")), lambda: write(path("hide", "stashmark.txt"), 2)), [
                ("stashmark", files(("hide", "stashmark.txt", 2)))]),
            ("a file and a folder moved into a hidden folder made now", in_turn(
                lambda: os.rename(path("hide", "mvf.txt"), path("hide", ".stash", "mvf.txt")),
                lambda: os.rename(path("hide", "mvdir"), path("hide", ".stash", "mvdir"))), [
                ("mvf", set()), ("mvd", set())]),
            ("a file and a folder moved into an excluded folder", in_turn(
                lambda: os.rename(path("hide", "exf.txt"), path("hide", "drive_c", "exf.txt")),
                lambda: os.rename(path("hide", "exdir"), path("hide", "drive_c", "exdir"))), [
                ("exf", set()), ("exd", set())]),
            ("a file renamed to an excluded name",
             lambda: os.rename(path("hide", "exname.txt"), path("hide", "exname.bak")), [("exname", set())]),
            ("a folder renamed to an excluded name",
             lambda: os.rename(path("hide", "deep", "exgo"), path("hide", "deep", "drive_c")), [
                 ("exg", set()), ("inside ex", set())]),
        ]
        for what, action, checks in steps:
            action()
            for text, wanted in checks:
                expect(program, what, text, wanted)

        # A list held by the server (the same search asked again) follows the temporary saved over
        # one of its two same-size files.
        held = "sizedupe: dupereadme"
        both = files(("live", "dupereadme one.md", 1024), ("live", "dupereadme two.md", 1024))
        check(program.server.search(held) == both, "the held size-twin list", repr(program.server.search(held)))
        os.rename(path("live", "dupereadme one.md.tmp"), path("live", "dupereadme one.md"))
        got = poll(lambda: program.server.search(held), set(), STEP_BOUND)
        check(got == set(), "a held size-twin list drops a file saved over by a rename", repr(got))
        expect(program, "the file saved over shows its new size", "dupereadme",
               files(("live", "dupereadme one.md", 777), ("live", "dupereadme two.md", 1024)))
        check(program.exit() is not None, "-exit at the end")
    finally:
        program.close()


# ------------------------------------------------------------------------------------------------
# load

CHURN_RATE = 500  # changes a second
CHURN_SECONDS = 60
CLIENTS = 24
# Every this many changes a folder of files moves in whole: each brings a rescan of the whole tree
# while the stream goes on.
PACK_EVERY = 1000
# After the index first equals the disk, it is sampled this long: no name already gone may come
# back.
SETTLED_SECONDS = 15.0


class Stream:
    """Changes at a steady rate in a folder of its own, as busy programs make them: files
    written, grown, renamed and deleted among a pool of names; 5,000 files beside them never
    change."""

    def __init__(self, top, seed):
        self.top = top
        self.random = random.Random(seed)
        self.live = []
        self.serial = 0
        self.stop = threading.Event()
        self.count = 0

    def _name(self):
        self.serial += 1
        return os.path.join(self.top, "churn", "d%02d" % self.random.randrange(40), "chn%06d.txt" % self.serial)

    def pack(self):
        """A folder of three files made outside the watched tree and moved in whole."""
        self.serial += 1
        outside = os.path.join(os.path.dirname(self.top), "outside", "pk%06d" % self.serial)
        for k in range(3):
            write(os.path.join(outside, "chnpk%06d_%d.txt" % (self.serial, k)), 10 + k)
        os.rename(outside, os.path.join(self.top, "churn", "d%02d" % self.random.randrange(40),
                                        "pk%06d" % self.serial))

    def one(self):
        r = self.random.random()
        if self.count % PACK_EVERY == PACK_EVERY - 1:
            self.pack()
        elif r < 0.4 or len(self.live) < 200:
            path = self._name()
            write(path, self.random.randrange(1, 2000))
            self.live.append(path)
        elif r < 0.6:
            path = self.random.choice(self.live)
            with open(path, "ab") as f:
                f.write(b"y" * self.random.randrange(1, 500))
        elif r < 0.8:
            at = self.random.randrange(len(self.live))
            new = self._name()
            os.rename(self.live[at], new)
            self.live[at] = new
        else:
            at = self.random.randrange(len(self.live))
            os.remove(self.live[at])
            self.live[at] = self.live[-1]
            self.live.pop()
        self.count += 1

    def run(self, seconds, middle=None):
        """Changes at CHURN_RATE a second for seconds (or until stopped); middle() runs on its own
        thread once half of them are made."""
        start = time.monotonic()
        total = int(seconds * CHURN_RATE)
        for n in range(total):
            if self.stop.is_set():
                break
            if middle and n == total // 2:
                threading.Thread(target=middle, daemon=True).start()
            self.one()
            # The pace of the load itself: the next change is due at its place in the second.
            due = start + (n + 1) / CHURN_RATE
            ahead = due - time.monotonic()
            if ahead > 0:
                time.sleep(ahead)

    def disk(self):
        found = set()
        for d, _, names in os.walk(os.path.join(self.top, "churn")):
            rel = os.path.relpath(d, self.top).replace("/", "\\")
            for n in names:
                if n.startswith("chn"):
                    found.add((rel, n))
        return found


class Clients:
    """Clients that search without pause until stopped."""

    def __init__(self, port, count):
        self.stop = threading.Event()
        self.answers = 0
        self.threads = [threading.Thread(target=self._client, args=(port, n), daemon=True) for n in range(count)]
        for t in self.threads:
            t.start()

    def _client(self, port, n):
        texts = ["steady", "steady %d" % (n % 5), "chn0", "d1", "*.txt", "steady 0%d" % (n % 10)]
        k = 0
        while not self.stop.is_set():
            url = "http://127.0.0.1:%d/?s=%s&j=1&c=50" % (port, urllib.parse.quote(texts[k % len(texts)]))
            k += 1
            try:
                with urllib.request.urlopen(url, timeout=60) as reply:
                    reply.read()
                self.answers += 1
            except OSError:
                pass

    def end(self):
        self.stop.set()
        for t in self.threads:
            t.join(120)


def run_load(base):
    top = os.path.join(base, "tree")
    for n in range(5000):
        write(os.path.join(top, "steady", "s%02d" % (n % 50), "steady %04d.txt" % n), 10)
    for d in range(40):
        os.makedirs(os.path.join(top, "churn", "d%02d" % d))
    program = Program(base, top)
    # A stream this fast overflows the notification buffer now and then on a busy machine: the
    # folder's reports of that moment are lost, and the folder is made good only by a rescan, which
    # the folder's "Rescan on full buffer" asks for. Without it what the checks below wait for would
    # come only with the next rescan the backlog happens to bring.
    with open(program.ini, "ab") as f:
        f.write(b"folder_rescan_if_full_list=1\r\n")
    try:
        program.start()
        expect(program, "the first start indexes the tree", "steady 0042", files(("steady\\s42", "steady 0042.txt", 10)))
        stream = Stream(top, 81)

        def phase(what, clients):
            probe = "probeqq %s.txt" % what.split()[0]
            wanted_probe = files(("churn\\d07", probe, 3))
            seen = {}
            stream_ended = threading.Event()
            probe_done = threading.Event()
            # Asked once before the stream: without clients the server holds this search as a
            # window's open list holds its own, and answers it again from what it holds; only the
            # watch's applied changes bring the file into it.
            check(program.server.search(probe) == set(), "%s: the probe is not there before the stream" % what)

            # Written just after a scan of the whole folder has ended, so that only the reports
            # behind it or the next rescan bring it in, and polled until it shows or the stream ends:
            # a watch that keeps pace shows it while changes still come. How soon depends on the
            # machine (under a busy suite the rescans the stream brings take seconds each, and the
            # file may wait for two of them), so the seconds are told, not judged.
            def middle():
                seen["after scan"] = whole_scan_ended(program, top, stream_ended, CHURN_SECONDS / 4)
                write(os.path.join(top, "churn", "d07", probe), 3)
                made = time.monotonic()
                got = None
                while not stream_ended.is_set():
                    got = program.server.search(probe)
                    if got == wanted_probe:
                        seen["after"] = time.monotonic() - made
                        break
                    # The answer comes from another process: ask again shortly.
                    time.sleep(0.1)
                seen["got"] = got
                probe_done.set()

            load = Clients(program.server.port, CLIENTS) if clients else None
            stream.run(CHURN_SECONDS, middle)
            stream_ended.set()
            probe_done.wait(120)
            answers = load.answers if load else 0
            if load:
                load.end()
            check(seen.get("got") == wanted_probe,
                  "%s: a file made in the middle of the stream shows before the stream ends" % what,
                  "%r; log: %s" % (seen.get("got"), log_digest(program)))
            if "after" in seen:
                print("%s: the file made in the middle%s showed %.2f s after it was made" % (
                    what, " just after a whole scan" if seen.get("after scan") else "", seen["after"]), flush=True)
            wanted = stream.disk()

            def index():
                got = program.server.search("chn")
                return {(p, n) for p, n, _, _ in got} if got is not None else None

            ended = time.monotonic()
            got = poll(index, wanted, CATCH_UP_BOUND)
            equal_after = time.monotonic() - ended
            check(got == wanted, "%s: the index equals the disk within %.0f s of the stream's end" %
                  (what, CATCH_UP_BOUND),
                  "%d on disk, %d in the index, %d missing, %d extra; log: %s" % (
                      len(wanted), len(got or ()), len(wanted - (got or set())), len((got or set()) - wanted),
                      log_digest(program)))
            print("%s: the index equals the disk %.2f s after the stream" % (what, equal_after), flush=True)
            # Settled: no later answer differs from the disk, which no longer changes.
            differing = []
            samples = 0
            settled_end = time.monotonic() + SETTLED_SECONDS
            while got == wanted and time.monotonic() < settled_end:
                sample = index()
                samples += 1
                if sample != wanted:
                    differing.append((round(time.monotonic() - ended, 2), len((sample or set()) - wanted),
                                      len(wanted - (sample or set()))))
                # Another process answers: ask again shortly.
                time.sleep(0.25)
            check(got == wanted and not differing,
                  "%s: no name comes back or goes once the index equals the disk" % what,
                  "%d of %d samples differ (seconds after the stream, extra, missing): %r; log: %s" % (
                      len(differing), samples, differing[:10], log_digest(program)))
            print("%s: %d changes, %d answers to the clients; log: %s" % (what, stream.count, answers,
                                                                          log_digest(program)), flush=True)

        phase("quiet stream", False)
        phase("searched stream", True)

        # -exit while the changes of a busy stream are still queued.
        load = Clients(program.server.port, CLIENTS)
        feeder = threading.Thread(target=stream.run, args=(CHURN_SECONDS,), daemon=True)
        feeder.start()
        # A backlog: the first part of the stream made.
        while stream.count < 10 * CHURN_RATE and feeder.is_alive():
            time.sleep(0.1)
        took = program.exit()
        stream.stop.set()
        feeder.join(60)
        load.end()
        check(took is not None and took < EXIT_BOUND,
              "-exit during a backlog ends within %.0f s of the save" % EXIT_BOUND,
              "took %r; log tail:\n%s" % (took, program.log.text()[-2000:]))
    finally:
        program.close()


# ------------------------------------------------------------------------------------------------
# reopen

# How many folder renames the watch remembers; one more opens it anew.
REMEMBERED_RENAMES = 16
# Folders renamed to go past that: Wine now and then reports a folder rename as a removal and an
# addition (seen on a busy machine), and such a rename is not remembered. Twice the
# bound goes past it unless more than half of them come that way.
ROTATED = 2 * (REMEMBERED_RENAMES + 1)


def scan_after(program, folder, mark, bound=STEP_BOUND):
    """Waits until a scan of the whole watched folder that begins past the log offset mark has
    ended; True when one did within the bound."""
    begin = ("scanning %s..." % wine_path(folder)).lower()
    deadline = time.monotonic() + bound
    while time.monotonic() < deadline:
        text = program.log.text()
        at = text.lower().find(begin, mark)
        if at >= 0 and text.find("scan completed in", at) >= 0:
            return True
        # The log is a file another process writes: look again shortly.
        time.sleep(0.05)
    return False


def logged_at(program, line, mark, bound=STEP_BOUND):
    """The log offset just past the first whole line ending in line past mark (None: none within
    the bound, or mark None)."""
    if mark is None:
        return None
    pattern = re.compile(re.escape(line) + r"\r?\n")
    deadline = time.monotonic() + bound
    while True:
        found = pattern.search(program.log.text(), mark)
        if found or time.monotonic() >= deadline:
            return found.end() if found else None
        # The log is a file another process writes: look again shortly.
        time.sleep(0.05)


def run_reopen(base):
    one, two = os.path.join(base, "one"), os.path.join(base, "two")
    for d in (("c00", "rnq"), ("g00", "h005"), ("a", "b", "c", "d", "e", "f"), ("rot",)):
        os.makedirs(os.path.join(one, *d))
    for n in range(ROTATED):
        os.makedirs(os.path.join(one, "rot", "fr%02d" % n))
    os.makedirs(os.path.join(two, "x", "y", "z"))
    write(os.path.join(two, "x", "y", "z", "keep.txt"), 5)
    program = Program(base, one, also=(two,))
    try:
        program.start()
        expect(program, "the first start indexes both folders", "keep.txt", files(("two\\x\\y\\z", "keep.txt", 5)))
        one_w = wine_path(one)
        # Wine names a renamed folder by its old name only once the watch knows it: the walk after
        # the first arming, which opens every folder, has ended before anything is renamed.
        check(scan_after(program, one, logged_at(program, "watch armed on %s: rescan" % one_w, 0) or 0),
              "the walk after the first arming ends")

        def deep_files_listed(tag):
            # Two and six levels down in the first folder, at its top and deep in the second,
            # written once the watch's walk after its reopen has ended: only the watch lists them.
            made = [("one\\g00\\h005", "mid%s.txt" % tag, 2), ("one\\a\\b\\c\\d\\e\\f", "six%s.txt" % tag, 6),
                    ("one", "top%s.txt" % tag, 1), ("two\\x\\y\\z", "far%s.txt" % tag, 3)]
            for parent, name, size in made:
                write(os.path.join(base, *parent.split("\\"), name), size)
            for parent, name, size in made:
                expect(program, "%s in %s after the reopen" % (name, parent), name, files((parent, name, size)))

        # A folder renamed, then a file saved into it: reported below its old name, the report
        # opens the first folder's watch anew.
        os.rename(os.path.join(one, "c00", "rnq"), os.path.join(one, "c00", "rnw"))
        expect(program, "the renamed folder", "rnw", folders(("one\\c00", "rnw")))
        mark = len(program.log.text())
        write(os.path.join(one, "c00", "rnw", "inq.txt"), 4)
        expect(program, "the file saved into the renamed folder", "inq.txt", files(("one\\c00\\rnw", "inq.txt", 4)))
        reopened = logged_at(program, "rdc reopen %s" % one_w, mark)
        check(reopened is not None, "a report below the renamed folder's old name opens the watch anew",
              program.log.text()[mark:][-3000:])
        check(scan_after(program, one, reopened or mark), "the walk after the reopen ends")
        deep_files_listed("r1")

        # More folder renames than the watch remembers open it anew too.
        mark = len(program.log.text())
        for n in range(ROTATED):
            os.rename(os.path.join(one, "rot", "fr%02d" % n), os.path.join(one, "rot", "fs%02d" % n))
        expect(program, "the renamed folders", "fs1", folders(*[("one\\rot", "fs%02d" % n) for n in range(10, 20)]))
        reopened = logged_at(program, "rdc reopen %s" % one_w, logged_at(program, "folder renames: reopen %s" % one_w, mark))
        check(reopened is not None, "more folder renames than remembered open the watch anew",
              program.log.text()[mark:][-3000:])
        check(scan_after(program, one, reopened or mark), "the rescan after the reopen ends")
        deep_files_listed("r2")
        check(program.exit() is not None, "-exit at the end")
    finally:
        program.close()


def main():
    global SCRIPT, BUILD
    SCRIPT, BUILD, table = sys.argv[1:4]
    base = tempfile.mkdtemp(prefix="corvenlake-watch-")
    try:
        {"steps": run_steps, "load": run_load, "reopen": run_reopen}[table](base)
    finally:
        shutil.rmtree(base, ignore_errors=True)
    if failures:
        print("%d checks failed" % len(failures))
        return 1
    print("all checks passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
