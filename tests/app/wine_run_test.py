#!/usr/bin/env python3
"""cmake/wine-run, CTest's emulator, around a stand-in loader that ends as Wine's loader can end.

Argument: cmake/wine-run. Wine's server sends SIGKILL to a process whose Linux side has not finished
exiting about half a second after it asked to end; on a loaded machine the loader's status then
reads 137 for a program that ended with 0. The stand-in takes the place of the loader so that each
ending happens every time: killed after the test main wrote its exit code, killed before it, a
program that printed nothing, a program that passed.
"""
import os
import subprocess
import sys
import tempfile

WINE_RUN = sys.argv[1]

# The stand-in loader: $1 says how it ends. The test main's file name is a Z: path, and it writes
# the file in text mode: a line ending in CR LF.
LOADER = r"""#!/usr/bin/env bash
code_file=$(printf '%s' "${CORVENLAKE_EXIT_CODE_FILE#Z:}" | tr '\\' /)
case "$1" in
  killed-after-end) echo "[  PASSED  ] 1 test."; printf '0\r\n' > "$code_file"; kill -KILL $$ ;;
  killed-before-end) echo "[ RUN      ] Case.Name"; kill -KILL $$ ;;
  silent) echo "0024:err:module:import_dll Library x.dll not found" >&2; exit 3 ;;
  passes) echo "[  PASSED  ] 1 test."; echo "0024:err:ole:noise" >&2; echo "own line" >&2; echo 0 > "$code_file" ;;
  layout) echo "randomized $(( (0x$(cat /proc/self/personality) & 0x40000) == 0 ))"; echo 0 > "$code_file" ;;
esac
"""

# (how the loader ends, wanted status, lines wanted in the output, lines not wanted)
CASES = [
    ("killed-after-end", 0, ["wine-run: Wine's server killed the loader (SIGKILL) after the program had ended with 0"],
     []),
    ("killed-before-end", 137, ["wine-run: the loader ended with status 137; Wine and the program said on standard "
                                "error:"], ["killed the loader"]),
    ("silent", 3, ["wine-run: the loader ended with status 3 before the program printed anything; Wine said:",
                   "0024:err:module:import_dll Library x.dll not found"], []),
    ("passes", 0, ["[  PASSED  ] 1 test.", "own line"], ["0024:err:ole:noise"]),
    # The loader runs without address randomization wherever this machine allows it: with it, a
    # start now and then finds its heap where Wine must map the page it shares with the server.
    ("layout", 0, ["randomized %d" % (subprocess.run(["setarch", os.uname().machine, "-R", "true"],
                                                     stderr=subprocess.DEVNULL).returncode != 0)], []),
]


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
            lines = run.stdout.decode().splitlines()
            problems = []
            if run.returncode != status:
                problems.append("status %d, wanted %d" % (run.returncode, status))
            problems += ["no line %r" % line for line in wanted if line not in lines]
            problems += ["a line %r" % line for line in lines if any(u in line for u in unwanted)]
            leftovers = [name for name in os.listdir(base) if name != "loader"]
            if leftovers:
                problems.append("files left: %s" % leftovers)
            if problems:
                failures += 1
                print("FAILED %s: %s\n%s" % (how, "; ".join(problems), "\n".join(lines)))
    print("%d cases failed" % failures if failures else "all cases passed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
