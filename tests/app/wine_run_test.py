#!/usr/bin/env python3
"""cmake/wine-run, CTest's emulator, around a stand-in loader that ends as Wine's loader can end,
and around Wine's loader itself with a probe built with the test main.

Arguments: cmake/wine-run, the probe (wine_run_probe.exe), and CTest's emulator command (which ends
in cmake/wine-run and Wine's loader). The test main writes its exit code to a file the script
names, a line there for each crash of any thread, and marks the process's end late in the loader's
shutdown, after the DLLs loaded since it started were detached. Wine's server sends SIGKILL to a
process whose Linux side has not finished exiting about half a second after it asked to end, and
Wine can crash (SIGSEGV) on its own while the process exits: after the mark the loader's 137 or
139 reads as the program's code. The stand-in takes the place of the loader so that each ending
happens every time: killed or crashed after the mark, after the code alone and before it, a crash
line before the code and after the mark, a program that ended with 0 without its code, a program
that printed nothing, a program that passed, a program that wrote its code and never marked its
end. The probe's cases end as a test program can end: passing, failing, writing through null or
losing their stack in a case, in a thread of a passing case, after the test
main wrote its code (in a static destructor, an exit handler, a thread the end waits for, a DLL's
detach, a fiber-local callback of a slot taken at the end), ending the process with 0 in the
middle of a case; each must keep its failure, and none may hang. The script also picks each case's
prefix when scripts/test spreads the cases over several Wine servers.
"""
import os
import signal
import subprocess
import sys
import tempfile

WINE_RUN = sys.argv[1]
PROBE = sys.argv[2]
EMULATOR = sys.argv[3:]

# The stand-in loader: $1 says how it ends. The test main's file name is a Z: path, and its lines
# end in LF or, written in text mode, in CR LF.
LOADER = r"""#!/usr/bin/env bash
code_file=$(printf '%s' "${CORVENLAKE_EXIT_CODE_FILE#Z:}" | tr '\\' /)
case "$1" in
  killed-after-end) echo "[  PASSED  ] 1 test."; printf '0\r\nended\r\n' > "$code_file"; kill -KILL $$ ;;
  killed-after-code) echo "[  PASSED  ] 1 test."; printf '0\n' > "$code_file"; kill -KILL $$ ;;
  killed-before-end) echo "[ RUN      ] Case.Name"; kill -KILL $$ ;;
  crashed-after-end) echo "[  PASSED  ] 1 test."; printf '1\nended\n' > "$code_file"; kill -SEGV $$ ;;
  crashed-after-code) echo "[  PASSED  ] 1 test."; printf '0\n' > "$code_file"; kill -SEGV $$ ;;
  crashed-before-end) echo "[ RUN      ] Case.Name"; kill -SEGV $$ ;;
  thread-crashed) printf '[ RUN      ] Case.Name'; printf 'crashed c0000005 in thread 0114 at 0000000140001542\r\n' > "$code_file"; exit 5 ;;
  thread-crashed-after-end) echo "[  PASSED  ] 1 test."; printf '0\ncrashed c00000fd in thread 0120 at 0000000140002000\nended\n' > "$code_file"; exit 0 ;;
  ended-without-code) echo "[ RUN      ] Case.Name"; exit 0 ;;
  ended-after-code-without-end) echo "[  PASSED  ] 1 test."; printf '0\r\n' > "$code_file"; exit 0 ;;
  failed-without-end) echo "[  FAILED  ] 1 test."; printf '1\n' > "$code_file"; exit 1 ;;
  ended-with-zero-after-a-failure) echo "[  FAILED  ] 1 test."; printf '1\nended\n' > "$code_file"; exit 0 ;;
  silent) echo "0024:err:module:import_dll Library x.dll not found" >&2; exit 3 ;;
  passes) echo "[  PASSED  ] 1 test."; echo "0024:err:ole:noise" >&2; echo "own line" >&2; printf '0\nended\n' > "$code_file" ;;
  prefix) echo "prefix $WINEPREFIX on ${DISPLAY:-no display}"; printf '0\nended\n' > "$code_file" ;;
  layout) echo "randomized $(( (0x$(cat /proc/self/personality) & 0x40000) == 0 ))"; printf '0\nended\n' > "$code_file" ;;
esac
"""

FAILED_WITH = "wine-run: the loader ended with status %d; Wine and the program said on standard error:"
CRASHED_AFTER_CODE = ("wine-run: the loader ended with status 139 after the test main wrote its code (0) and before "
                      "the program marked its end: an exit handler, a static destructor, a thread or a DLL's detach "
                      "of the program crashed")
NEVER_MARKED_ITS_END = ("wine-run: the test main wrote its code (%d), and the program never marked its end: it did "
                        "not end the normal way (it was ended after the code, in an exit handler, a static destructor, "
                        "a thread or a DLL's detach)")
LOST_ITS_STACK_BEFORE_CODE = ("wine-run: the loader ended with status 139 (SIGSEGV) before the test main wrote its code: "
                              "a fault that lost its stack, in a case or a thread of the program")
# The test main's line for a crash, the thread and the address left out (a line wanted is a prefix).
CRASHED = "wine-run: the program crashed: exception c0000005 in thread "
ENDED_WITHOUT_CODE = ("wine-run: the program ended with 0 before its test main wrote its code: a case ended the "
                      "process (or Wine ended a crashed one with 0), and the cases after it never ran")

# (how the stand-in ends, wanted status, lines wanted in the output, lines not wanted)
CASES = [
    ("killed-after-end", 0, ["wine-run: Wine's server killed the loader (SIGKILL) after the program had marked its "
                             "end; it had ended with 0"], []),
    ("killed-after-code", 137, ["wine-run: the loader ended with status 137 after the test main wrote its code (0) and "
                                "before the program marked its end: the loader was killed while the program's exit "
                                "handlers, static destructors, threads or DLLs ran", FAILED_WITH % 137], ["marked its end;"]),
    ("killed-before-end", 137, [FAILED_WITH % 137], ["killed the loader"]),
    ("crashed-after-end", 1, ["wine-run: Wine crashed (SIGSEGV) after the program had marked its end; it had ended "
                              "with 1"], []),
    ("crashed-after-code", 139, [CRASHED_AFTER_CODE, FAILED_WITH % 139], ["marked its end;"]),
    ("crashed-before-end", 139, [LOST_ITS_STACK_BEFORE_CODE, FAILED_WITH % 139], ["Wine crashed"]),
    # Ended in the middle of a line: the script's own lines start on lines of their own.
    ("thread-crashed", 5, ["[ RUN      ] Case.Name", "wine-run: the program crashed: exception c0000005 in thread 0114 "
                           "at 0000000140001542", FAILED_WITH % 5], []),
    ("thread-crashed-after-end", 1, ["wine-run: the program crashed: exception c00000fd in thread 0120 at "
                                     "0000000140002000", FAILED_WITH % 0], []),
    ("ended-without-code", 1, [ENDED_WITHOUT_CODE, FAILED_WITH % 0], []),
    ("ended-after-code-without-end", 1, [NEVER_MARKED_ITS_END % 0, FAILED_WITH % 0], []),
    ("failed-without-end", 1, [NEVER_MARKED_ITS_END % 1, FAILED_WITH % 1], []),
    ("ended-with-zero-after-a-failure", 1, ["wine-run: the loader ended with 0 after the test main had ended with 1",
                                            FAILED_WITH % 0], []),
    ("silent", 3, ["wine-run: the loader ended with status 3 before the program printed anything; Wine said:",
                   "0024:err:module:import_dll Library x.dll not found"], []),
    ("passes", 0, ["[  PASSED  ] 1 test.", "own line"], ["0024:err:ole:noise", "wine-run:"]),
    # The loader runs without address randomization wherever this machine allows it: with it, a
    # start now and then finds its heap where Wine must map the page it shares with the server.
    ("layout", 0, ["randomized %d" % (subprocess.run(["setarch", os.uname().machine, "-R", "true"],
                                                     stderr=subprocess.DEVNULL).returncode != 0)], []),
]

# (the probe's cases, wanted status (None: any failure), lines wanted, lines not wanted)
PROBE_CASES = [
    ("Passes", 0, ["[  PASSED  ] 1 test."], ["wine-run:"]),
    ("Fails", 1, ["[  FAILED  ] WineRunProbe.Fails", FAILED_WITH % 1], []),
    ("WritesThroughNull", 5, ["[ RUN      ] WineRunProbe.WritesThroughNull", CRASHED], ["[  PASSED  ]"]),
    ("LosesItsStackInAStaticDestructor", 139, ["[  PASSED  ] 1 test.", CRASHED_AFTER_CODE], ["marked its end;"]),
    ("LosesItsStackInAnExitHandler", 139, ["[  PASSED  ] 1 test.", CRASHED_AFTER_CODE], ["marked its end;"]),
    ("WritesThroughNullInAStaticDestructor", 5, ["[  PASSED  ] 1 test.", CRASHED], ["marked its end;"]),
    ("WritesThroughNullInAnExitHandler", 5, ["[  PASSED  ] 1 test.", CRASHED], ["marked its end;"]),
    ("LosesItsStackInAThreadTheEndWaitsFor", 139, ["[  PASSED  ] 1 test.", CRASHED_AFTER_CODE],
     ["marked its end;"]),
    ("EndsTheProcessWithZeroMidCase:WineRunProbe.Passes", 1, [ENDED_WITHOUT_CODE],
     ["[ RUN      ] WineRunProbe.Passes"]),
    # A worker of a passing case crashes: each time, at once, and with its line.
    ("WritesThroughNullInAThread", 5, [CRASHED], ["[  PASSED  ]"]),
    ("LosesItsStackInAThread", 139, [LOST_ITS_STACK_BEFORE_CODE], ["[  PASSED  ]"]),
    # The program's own code in the loader's shutdown: a DLL's detach, a fiber-local slot taken by an
    # exit handler. Wine's loader swallows the null write in the detach; the test main records it.
    ("WritesThroughNullInADllsDetach", 5, ["[  PASSED  ] 1 test.", CRASHED], ["marked its end;"]),
    ("LosesItsStackInADllsDetach", 139, ["[  PASSED  ] 1 test.", CRASHED_AFTER_CODE], ["marked its end;"]),
    ("WritesThroughNullInALateFiberLocalCallback", 5, ["[  PASSED  ] 1 test.", CRASHED], ["marked its end;"]),
    ("LosesItsStackInALateFiberLocalCallback", 139, ["[  PASSED  ] 1 test.", CRASHED_AFTER_CODE],
     ["marked its end;"]),
]


def problems_of(run, status, wanted, unwanted):
    lines = run.stdout.decode(errors="replace").splitlines()
    problems = []
    if status is None and run.returncode == 0:
        problems.append("status 0, wanted a failure")
    elif status is not None and run.returncode != status:
        problems.append("status %d, wanted %d" % (run.returncode, status))
    problems += ["no line %r" % line for line in wanted if not any(got.startswith(line) for got in lines)]
    problems += ["a line %r" % line for line in lines if any(u in line for u in unwanted)]
    return problems, lines


def prefixes_taken(loader, base, shards, names, extra_env=None):
    """The prefix and display each command line ran in, with scripts/test's spread over `shards`
    prefixes."""
    env = dict(os.environ, TMPDIR=base, WINEPREFIX=os.path.join(base, "p"), DISPLAY=":1")
    env.pop("CORVENLAKE_WINE_SHARDS", None)
    env.pop("CORVENLAKE_DESKTOP_CASE", None)
    env.pop("CORVENLAKE_DESKTOP_DISPLAY", None)
    if shards:
        env["CORVENLAKE_WINE_SHARDS"] = str(shards)
    env.update(extra_env or {})
    taken = {}
    for name in names:
        run = subprocess.run([WINE_RUN, loader, "prefix", "--gtest_filter=" + name], stdout=subprocess.PIPE,
                             env=env, timeout=60)
        prefix, display = run.stdout.decode().split("prefix ", 1)[1].strip().split(" on ")
        taken[name] = prefix if display == ":1" else prefix + " on " + display
    return taken


def shard_problems(loader, base):
    """Cases spread over every prefix, each case always in the same one; a missing one is never used.
    A case that needs the desktop to itself runs in the desktop prefix on the desktop display."""
    names = ["Suite.Case%d" % i for i in range(24)]
    main_prefix = os.path.join(base, "p")
    shards = [main_prefix, main_prefix + "-1", main_prefix + "-2"]
    for shard in shards:
        os.mkdir(shard)
    problems = []
    first = prefixes_taken(loader, base, 3, names)
    if set(first.values()) != set(shards):
        problems.append("prefixes taken %s, wanted all of %s" % (sorted(set(first.values())), shards))
    if prefixes_taken(loader, base, 3, names[:6]) != {n: first[n] for n in names[:6]}:
        problems.append("a case ran in another prefix the second time")
    desktop = {"CORVENLAKE_DESKTOP_CASE": "1", "CORVENLAKE_DESKTOP_DISPLAY": ":7"}
    if prefixes_taken(loader, base, 3, names[:6], desktop) != {n: first[n] for n in names[:6]}:
        problems.append("a desktop case left its prefix while there is no desktop prefix")
    os.mkdir(main_prefix + "-desktop")
    if set(prefixes_taken(loader, base, 3, names[:6], desktop).values()) != {main_prefix + "-desktop on :7"}:
        problems.append("a desktop case ran outside the desktop prefix and display")
    if prefixes_taken(loader, base, 3, names[:6], {"CORVENLAKE_DESKTOP_DISPLAY": ":7"}) != \
            {n: first[n] for n in names[:6]}:
        problems.append("another case ran in the desktop prefix or display")
    os.rmdir(main_prefix + "-desktop")
    os.rmdir(shards[2])
    without_last = prefixes_taken(loader, base, 3, names)
    if any(without_last[n] != (main_prefix if first[n] == shards[2] else first[n]) for n in names):
        problems.append("with the third prefix missing: %s" % without_last)
    if set(prefixes_taken(loader, base, 0, names[:6]).values()) != {main_prefix}:
        problems.append("without the spread a case left the prefix it was given")
    for shard in shards[:2]:
        os.rmdir(shard)
    return problems


def main():
    failures = 0
    with tempfile.TemporaryDirectory(prefix="corvenlake-wine-run-") as base:
        loader = os.path.join(base, "loader")
        with open(loader, "w") as f:
            f.write(LOADER)
        os.chmod(loader, 0o755)
        for how, status, wanted, unwanted in CASES:
            run = subprocess.run([WINE_RUN, loader, how], stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                 env=dict(os.environ, TMPDIR=base), timeout=60)
            problems, lines = problems_of(run, status, wanted, unwanted)
            leftovers = [name for name in os.listdir(base) if name != "loader"]
            if leftovers:
                problems.append("files left: %s" % leftovers)
            if problems:
                failures += 1
                print("FAILED %s: %s\n%s" % (how, "; ".join(problems), "\n".join(lines)))
        problems = shard_problems(loader, base)
        if problems:
            failures += 1
            print("FAILED prefixes: %s" % "; ".join(problems))
    # The probe under Wine, through the emulator as CTest runs a case.
    for cases, status, wanted, unwanted in PROBE_CASES:
        # A run that hangs is ended with everything it started, Wine's loader too (it holds the pipe).
        run = subprocess.Popen(EMULATOR + [PROBE, "--gtest_filter=WineRunProbe." + cases], stdout=subprocess.PIPE,
                               stderr=subprocess.STDOUT, start_new_session=True)
        try:
            run.stdout, _ = run.communicate(timeout=120)
        except subprocess.TimeoutExpired:
            os.killpg(run.pid, signal.SIGKILL)
            failures += 1
            print("FAILED probe %s: hung\n%s" % (cases, run.communicate()[0].decode(errors="replace")))
            continue
        problems, lines = problems_of(run, status, wanted, unwanted)
        if problems:
            failures += 1
            print("FAILED probe %s: %s\n%s" % (cases, "; ".join(problems), "\n".join(lines)))
    print("%d cases failed" % failures if failures else "all cases passed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
