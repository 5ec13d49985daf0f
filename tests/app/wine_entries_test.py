#!/usr/bin/env python3
"""Every test program CTest runs goes through cmake/wine-run, which alone tells a case that ended the
process or crashed after its code from one that passed: each CTest entry's command, as
`ctest -N --show-only=json-v1` lists it, is read.

An entry that names a test program (any executable it names but the program itself, Corvenlake.exe)
must run it through cmake/wine-run followed by Wine's loader, with its own environment before them
(`env TZ=... cmake/wine-run /usr/lib/wine/wine64 x_tests.exe`), or hand both, in that order, to the
script that runs it. Wine's loader right after anything but cmake/wine-run is refused where the
entry names a test program, or where CTest starts the loader itself; a script that gets the loader
and no test program runs the program, which has no test main to mark its end. A loader named inside
a shell script's text is refused: what it runs there cannot be read. A test program's name counts
wherever it stands in an argument, inside a shell script's text too ("$0/x_tests.exe"). A script
handed the build folder or its bin folder can find a test program there itself and start the loader
through a variable: it must be handed cmake/wine-run too, unless it is handed scripts/run, the
program's own runner, which runs only the program.

The rules are first tried on a table of commands, then applied to the build's entries.

Arguments: the build folder, cmake/wine-run (the emulator the entries must name).
"""
import json
import os
import re
import subprocess
import sys

BUILD, EMULATOR = sys.argv[1:3]

PROGRAM = "corvenlake.exe"
LOADER = re.compile(r"^wine(64)?$")
# The loader's name as a word inside a shell script's text.
LOADER_IN_TEXT = re.compile(r"(?:^|[\s/\"'])wine(?:64)?(?:$|[\s\"';])")
WINE_RUN = "cmake/wine-run"
# A program's name wherever it stands in an argument.
EXE_NAME = re.compile(r"[\w.+-]+\.exe\b", re.I)
RUNNER = "scripts/run"


def is_loader(argument):
    return bool(LOADER.match(os.path.basename(argument)))


def is_wine_run(argument):
    return argument.replace("\\", "/").endswith(WINE_RUN)


def folder(path):
    return os.path.abspath(path.replace("\\", "/"))


def faults_of(command, build):
    """What keeps the entry's test programs from cmake/wine-run; empty when nothing does. `build` is
    the build folder."""
    faults = []
    programs = [name for a in command for name in EXE_NAME.findall(a) if name.lower() != PROGRAM]
    build_folders = {folder(build), folder(os.path.join(build, "bin"))}
    handed = [a for a in command if folder(a.split("=", 1)[-1]) in build_folders]
    if handed and not any(is_wine_run(a) for a in command) and \
            not any(a.replace("\\", "/").endswith(RUNNER) for a in command):
        faults.append("hands a script the folder %s, where it can find a test program, without cmake/wine-run"
                      % handed[0])
    # What CTest starts: the command after `env` and its settings.
    first = 0
    if command and os.path.basename(command[0]) == "env":
        first = 1
        while first < len(command) and "=" in command[first] and not command[first].startswith("-"):
            first += 1
    wrapped = False
    for at, argument in enumerate(command):
        if is_loader(argument):
            if at > 0 and is_wine_run(command[at - 1]):
                wrapped = True
            elif at == first:
                faults.append("CTest starts Wine's loader itself, without cmake/wine-run before it")
            elif programs:
                faults.append("hands Wine's loader without cmake/wine-run before it to a script, with the test "
                              "program " + os.path.basename(programs[0]))
        elif not is_wine_run(argument) and LOADER_IN_TEXT.search(argument):
            faults.append("names Wine's loader inside a script's text, where what it runs cannot be read")
    if programs and not wrapped and not faults:
        faults.append("names the test program %s without cmake/wine-run and Wine's loader"
                      % os.path.basename(programs[0]))
    return faults


ENV = ["env", "WINEPREFIX=/b/wineprefix", "TZ=Europe/Zurich"]
WR = "/s/cmake/wine-run"
WINE = "/usr/lib/wine/wine64"
# (what, the command, whether it is refused)
TABLE = [
    ("the emulator's form", ENV + [WR, WINE, "/b/bin/os_tests.exe", "--gtest_filter=A.*"], False),
    ("the loader alone", ENV + [WINE, "/b/bin/os_tests.exe", "--gtest_filter=A.*"], True),
    ("the loader alone, no env", [WINE, "/b/bin/os_tests.exe"], True),
    ("the loader alone on the program", ENV + [WINE, "/b/bin/Corvenlake.exe"], True),
    ("a script given both before the test program",
     ["sh", "/s/tests/support/full_disk_test.sh", "1m", "A.*", WR, WINE, "/b/bin/os_tests.exe"], False),
    ("a script given the emulator and the probe",
     ["python3", "/s/tests/app/wine_run_test.py", WR, "/b/bin/wine_run_probe.exe"] + ENV + [WR, WINE], False),
    ("a script given the loader and the program", ["python3", "/s/t.py", WINE, "/b/p", "/b/bin/Corvenlake.exe"],
     False),
    ("a script given the loader and a test program", ["python3", "/s/t.py", WINE, "/b/bin/net_tests.exe"], True),
    ("a script given a test program alone", ["python3", "/s/t.py", "/b/bin/net_tests.exe"], True),
    ("the loader in a shell script's text",
     ["sh", "-c", 'cp "$2" "$1/" && exec /usr/lib/wine/wine64 "$1/base_tests.exe"', "sh", "/b/l",
      "/b/bin/base_tests.exe"], True),
    ("a shell script given both",
     ["sh", "-c", 'cp "$2" "$1/" && exec "$3" "$4" "$1/base_tests.exe"', "sh", "/b/l", "/b/bin/base_tests.exe",
      WR, WINE], False),
    ("no Wine at all", ["python3", "/s/tests/layers/check_layers_test.py", "/s/scripts/check-layers"], False),
    ("a test program named inside a shell script's text",
     ["sh", "-c", 'exec "$1" "$0/x_tests.exe"', "/b/l", WINE], True),
    ("a test program named inside a shell script's text, with both", ["sh", "-c", 'exec "$1" "$2" "$0/x_tests.exe"',
                                                                       "/b/l", WR, WINE], False),
    ("a script handed the bin folder", ["sh", "/s/t.sh", "/b/bin/", WINE], True),
    ("a script handed the build folder", ["python3", "/s/t.py", "/b"], True),
    ("a script handed the build folder in a setting", ["env", "BUILD=/b", "python3", "/s/t.py"], True),
    ("a script handed the build folder and the emulator",
     ["python3", "/s/tests/app/wine_entries_test.py", "/b", WR], False),
    ("a script handed the build folder and the program's runner",
     ["python3", "/s/tests/app/run_script_test.py", "/s/scripts/run", "/b"], False),
]


def main():
    failures = 0
    for what, command, refused in TABLE:
        if bool(faults_of(command, "/b")) != refused:
            failures += 1
            print("FAILED rule %s: %s, wanted %s" % (what, faults_of(command, "/b") or "passed",
                                                    "refused" if refused else "passed"))
    listed = subprocess.run(["ctest", "--test-dir", BUILD, "-N", "--show-only=json-v1"], stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, text=True, timeout=300)
    if listed.returncode != 0:
        print("FAILED: ctest -N ended with %d: %s" % (listed.returncode, listed.stderr))
        return 1
    tests = json.loads(listed.stdout)["tests"]
    wrapped = 0
    for test in tests:
        faults = faults_of(test.get("command") or [], BUILD)
        if faults:
            failures += 1
            print("FAILED %s: %s\n  %s" % (test["name"], "; ".join(faults), " ".join(test["command"])))
        elif EMULATOR in (test.get("command") or []):
            wrapped += 1
    # The discovered cases alone are hundreds: a list read wrong would show here.
    if wrapped < 100:
        failures += 1
        print("FAILED: only %d of %d entries run through cmake/wine-run" % (wrapped, len(tests)))
    print("%d faults" % failures if failures else "%d entries, %d through cmake/wine-run" % (len(tests), wrapped))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
