#!/usr/bin/env python3
"""The program's memory under a long stream of changes in a watched folder, through the program as
scripts/run starts it: 5,000 files that never change beside a folder where files are written,
grown, renamed and deleted at 500 changes a second (the load table of tests/app/folder_watch_test.py),
a few clients searching meanwhile. Every minute it prints the resident and private (anonymous)
memory of the program's process and the files the stream keeps on disk; at the end the growth over
the last half of the run and whether the index equals the disk.

That stream makes more files than it deletes (about 100 more a second), so the index itself grows
with it. With "balanced" the stream deletes as often as it makes files, so the files on disk stay
about as many: the memory must then level off once the program has seen each kind of change.

Run by hand:  python3 bench/folder_watch_memory_bench.py scripts/run build [minutes] [clients] [balanced]
"""
import os
import shutil
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "app"))
import folder_watch_test as watch  # noqa: E402

SAMPLE_SECONDS = 60


class BalancedStream(watch.Stream):
    """The same changes, with as many deletions as new files once 2,000 files live."""

    def one(self):
        if len(self.live) >= 2000 and self.random.random() < 0.4:
            at = self.random.randrange(len(self.live))
            os.remove(self.live[at])
            self.live[at] = self.live[-1]
            self.live.pop()
            self.count += 1
        else:
            super().one()


def program_pid(prefix):
    """The pid of the program's process in the prefix: Corvenlake.exe under that WINEPREFIX."""
    for d in os.listdir("/proc"):
        if not d.isdigit():
            continue
        try:
            with open("/proc/%s/cmdline" % d, "rb") as f:
                cmd = f.read()
            if b"Corvenlake.exe" not in cmd or b"-exit" in cmd:
                continue
            with open("/proc/%s/environ" % d, "rb") as f:
                env = f.read().split(b"\0")
            if ("WINEPREFIX=" + prefix).encode() in env:
                with open("/proc/%s/comm" % d) as f:
                    if f.read().strip().lower().startswith("corvenlake"):
                        return int(d)
        except OSError:
            continue
    return None


def memory(pid):
    """(resident MB, anonymous resident MB) of a process, or None."""
    values = {}
    try:
        with open("/proc/%d/status" % pid) as f:
            for line in f:
                key, _, rest = line.partition(":")
                if key in ("VmRSS", "RssAnon"):
                    values[key] = int(rest.split()[0]) / 1024.0
    except OSError:
        return None
    return values.get("VmRSS", 0.0), values.get("RssAnon", 0.0)


def main():
    watch.SCRIPT, watch.BUILD = sys.argv[1:3]
    minutes = float(sys.argv[3]) if len(sys.argv) > 3 else 30.0
    clients = int(sys.argv[4]) if len(sys.argv) > 4 else 4
    balanced = len(sys.argv) > 5 and sys.argv[5] == "balanced"
    base = tempfile.mkdtemp(prefix="corvenlake-watch-memory-")
    top = os.path.join(base, "tree")
    for n in range(5000):
        watch.write(os.path.join(top, "steady", "s%02d" % (n % 50), "steady %04d.txt" % n), 10)
    for d in range(40):
        os.makedirs(os.path.join(top, "churn", "d%02d" % d))
    program = watch.Program(base, top)
    try:
        program.start()
        # The steady files and their folder "steady".
        watch.poll(lambda: len(program.server.search("steady") or ()), 5001, 300)
        pid = program_pid(program.prefix)
        if pid is None:
            print("the program's process was not found")
            return 1
        stream = (BalancedStream if balanced else watch.Stream)(top, 87)
        feeder = threading.Thread(target=stream.run, args=(minutes * 60,), daemon=True)
        load = watch.Clients(program.server.port, clients) if clients else None
        start = time.monotonic()
        feeder.start()
        samples = [(0.0, memory(pid))]
        print("minute 0: %.1f MB resident, %.1f MB anonymous" % samples[0][1], flush=True)
        while feeder.is_alive():
            feeder.join(SAMPLE_SECONDS - (time.monotonic() - start) % SAMPLE_SECONDS)
            at = (time.monotonic() - start) / 60.0
            got = memory(pid)
            if got is None:
                print("the program ended")
                return 1
            samples.append((at, got))
            print("minute %.1f: %.1f MB resident, %.1f MB anonymous, %d changes, %d files live" % (
                at, got[0], got[1], stream.count, len(stream.live)), flush=True)
        if load:
            load.end()

        def index():
            got = program.server.search("chn")
            return {(p, n) for p, n, _, _ in got} if got is not None else None

        wanted = stream.disk()
        got = watch.poll(index, wanted, watch.CATCH_UP_BOUND)
        after = memory(pid)
        half = [s for s in samples if s[0] >= samples[-1][0] / 2]
        print("%d changes in %.1f minutes; memory %.1f -> %.1f MB resident (%.1f -> %.1f anonymous); "
              "over the last half %+.1f MB resident, %+.1f MB anonymous; after the stream %.1f MB; "
              "the index %s the disk" % (
                  stream.count, samples[-1][0], samples[0][1][0], samples[-1][1][0], samples[0][1][1],
                  samples[-1][1][1], half[-1][1][0] - half[0][1][0], half[-1][1][1] - half[0][1][1],
                  after[0] if after else 0.0, "equals" if got == wanted else "differs from"), flush=True)
        program.exit()
    finally:
        program.close()
        shutil.rmtree(base, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
