#!/usr/bin/env python3
"""scripts/run as a person uses it: a first start, options handed to the running instance, Ctrl+C on
such a run, -exit, and a start right after the end, in a run folder and Wine prefix of its own.

Arguments: scripts/run, the build folder. DISPLAY comes from the caller. The indexed folder lies
outside the build folder (which the first ini leaves out); the home folder is another one, so a
banner that names it instead of the ini's folder shows. Each start serves on a spare port.
"""
import json
import os
import pwd
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import urllib.request

import program_run
from program_run import Log, free_port, set_port

SCRIPT, BUILD = sys.argv[1:3]
STEPS = os.path.join(os.path.dirname(os.path.abspath(SCRIPT)), "lib", "run_steps.py")
failures = []


def Run(env, args=()):
    return program_run.Run(SCRIPT, env, args)


def check(condition, what, detail=""):
    if not condition:
        failures.append(what)
        print("FAILED: %s %s" % (what, detail), flush=True)


def hold_closed_connection(port):
    """Leaves the port held only by a connection that closed: the side that closes first keeps
    its socket in TIME-WAIT for a minute, as a server that answered a request does."""
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.bind(("127.0.0.1", port))
    listener.listen(1)
    client = socket.create_connection(("127.0.0.1", port))
    server, _ = listener.accept()
    server.close()
    client.recv(1)
    client.close()
    listener.close()


def found(port, text):
    """The count of results of a search over HTTP; None when the server does not answer."""
    try:
        with urllib.request.urlopen("http://127.0.0.1:%d/?s=%s&j=1" % (port, text), timeout=60) as reply:
            return json.loads(reply.read())["totalResults"]
    except OSError:
        return None


# What a person may see besides the script's own lines: the build's short report (CMake's when
# it configures again).
OWN_LINE = re.compile(r"^(run: |     |Corvenlake on |  [a-zA-Z ]+: |ninja: no work to do|\[\d+/\d+\] |-- )")


def main():
    base = tempfile.mkdtemp(prefix="corvenlake-run-script-")
    run_dir = os.path.join(base, "run")
    prefix = run_dir + "-prefix"
    folder = os.path.join(base, "tfolder")
    home = os.path.join(base, "home")
    for path in (os.path.join(folder, "sub"), home, run_dir):
        os.makedirs(path)
    with open(os.path.join(folder, "a.txt"), "wb") as f:
        f.write(b"12345")
    with open(os.path.join(folder, "sub", "b.txt"), "wb") as f:
        f.write(b"b")
    env = dict(os.environ, CORVENLAKE_RUN_DIR=run_dir, CORVENLAKE_BUILD_DIR=BUILD, HOME=home)
    env.pop("CORVENLAKE_INDEX", None)
    env.pop("WINEPREFIX", None)
    ini = os.path.join(run_dir, "Corvenlake.ini")
    log = Log(os.path.join(prefix, "drive_c", "users", pwd.getpwuid(os.getuid()).pw_name, "Temp",
                           "Corvenlake Debug Log.txt"))
    runs = []
    try:
        # The ini of a first run on the folder, on a spare port that a closed connection holds.
        subprocess.run([sys.executable, STEPS, "ini", ini, folder, BUILD], check=True, stdout=subprocess.DEVNULL)
        port = free_port()
        set_port(ini, port)
        hold_closed_connection(port)

        # A first start: the prefix is set up, the closed connection waited out, the banner names
        # the ini's folder and the server's JSON search; no line of Wine's.
        first = Run(env)
        runs.append(first)
        json_line = first.wait_for(r"^  JSON: +(\S+)$")
        check(json_line is not None, "the first start shows its JSON search", first.text())
        check("run: setting up the Wine prefix, first run only, about 15 s" in first.lines, "the set-up line",
              first.text())
        check("run: waiting up to 60 s for closed connections on port %d" % port in first.lines,
              "the start waits for closed connections", first.text())
        check("Corvenlake on %s" % folder in first.lines, "the banner names the ini's folder", first.text())
        check(all(OWN_LINE.match(line) for line in first.lines), "no line of Wine's", first.text())
        if json_line is None:
            return
        check(log.wait_for("success "), "the first start builds the index", log.text())
        url = json_line.group(1).replace("<text>", "a.txt")
        reply = subprocess.run(["curl", "-s", "--max-time", "60", url], stdout=subprocess.PIPE, timeout=90).stdout
        results = json.loads(reply)["results"] if reply else []
        check(len(results) == 1, "the JSON search finds the file", reply)
        if results:
            check(results[0].get("path") == "Z:" + folder.replace("/", "\\"), "a path", reply)
            check(results[0].get("size") == "5", "a size", reply)
            check(re.fullmatch(r"\d{18}", results[0].get("date_modified", "")) is not None, "a date", reply)

        # An option the program does not know opens its Command Line Options window in the run
        # that hands it over; Ctrl+C there ends that run only.
        unknown = Run(env, ["-serch", "foo"])
        runs.append(unknown)
        check(unknown.wait_for("Command Line Options window") is not None, "a waiting run says why", unknown.text())
        unknown.interrupt()
        check(unknown.end(60) == 130, "Ctrl+C ends the handing run", unknown.text())
        check(unknown.lines == ["run: Corvenlake is running; handed it: -serch foo",
                                "run: still waiting: an option it does not know opens its Command Line Options "
                                "window: close it, or Ctrl+C"], "the handing run's lines", unknown.text())
        check(first.proc.poll() is None, "the starting run goes on")
        check(found(port, "a.txt") == 1, "the instance still answers")
        check(re.search(r"cl: .*-exit", log.text()) is None, "the instance was asked nothing", log.text())

        # -exit is handed over in one line, and the run returns once the instance ended.
        ending = Run(env, ["-exit"])
        runs.append(ending)
        check(ending.end() == 0, "the ending run", ending.text())
        check(ending.lines == ["run: Corvenlake is running; handed it: -exit"], "the ending run's one line",
              ending.text())
        check(first.proc.poll() == 0, "the starting run ended with the instance", first.text())

        # A start right after, with the same folder chosen again: the saved index loads, nothing
        # rebuilds it.
        port = free_port()
        set_port(ini, port)
        second = Run(dict(env, CORVENLAKE_INDEX=folder))
        runs.append(second)
        check(second.wait_for(r"^  JSON: ") is not None, "the second start", second.text())
        # The start began the log anew before its server listened.
        log.offset = 0
        check(log.wait_for("enter main loop"), "the second start's log", log.text())
        check(re.search(r"loaded [1-9]\d* folders, [1-9]\d* files", log.text()) is not None,
              "the second start loads the index", log.text())
        check("rebuild" not in log.text(), "the second start does not rebuild", log.text())
        check(not any(line.startswith("run: setting up") or line.startswith("run: the ini now")
                      for line in second.lines), "the second start sets nothing up", second.text())

        # A folder that a start would refuse is refused while it runs too, at once and in the start's
        # words, and the options go nowhere.
        missing = os.path.join(base, "missing")
        for bad, message in (("/", "run: refusing to index / (the whole Linux tree, /proc and /sys included); "
                                   "set CORVENLAKE_INDEX to a folder"),
                             (missing, "run: %s is not a folder" % missing)):
            refused = Run(dict(env, CORVENLAKE_INDEX=bad), ["-exit"])
            runs.append(refused)
            check(refused.end() == 2, "a refused folder ends the handing run with 2", refused.text())
            check(refused.lines == [message], "the refusal of %s" % bad, refused.text())
            check(second.proc.poll() is None, "the instance was handed nothing", second.text())

        # Another folder named while it runs takes effect at the next start.
        ending = Run(dict(env, CORVENLAKE_INDEX=home), ["-exit"])
        runs.append(ending)
        check(ending.end() == 0, "the second ending run", ending.text())
        check(ending.lines == ["run: Corvenlake is running; handed it: -exit",
                               "run: CORVENLAKE_INDEX=%s takes effect at the next start, not in the running "
                               "Corvenlake" % home], "the note on another folder", ending.text())
        check(second.end() == 0, "the second starting run ended", second.text())

        # Another program listening on the port: the run says so and starts nothing.
        listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        listener.bind(("127.0.0.1", 0))
        listener.listen(1)
        port = listener.getsockname()[1]
        set_port(ini, port)
        taken = Run(env)
        runs.append(taken)
        code = taken.end()
        listener.close()
        check(code == 1, "a taken port ends the run", taken.text())
        check("run: port %d on 127.0.0.1 is taken by another program; nothing was started." % port in taken.lines,
              "the taken port's message", taken.text())
        check(any(line.endswith(": http_server_port=%d" % port) for line in taken.lines), "the line to change",
              taken.text())
        check("Errno" not in taken.text(), "no raw error", taken.text())
        check(not os.path.exists(os.path.join(run_dir, "run.pid")), "nothing was started")
    finally:
        for run in runs:
            if run.proc.poll() is None:
                os.killpg(run.proc.pid, signal.SIGKILL)
                run.proc.wait()
        subprocess.run(["wineserver", "-k"], env=dict(os.environ, WINEPREFIX=prefix), stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)
        shutil.rmtree(base, ignore_errors=True)
    if failures:
        print("%d checks failed" % len(failures))
        return 1
    print("all checks passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
