#!/usr/bin/env python3
"""The ini step of scripts/run on copies of an ini, without Wine.

Argument: scripts/lib/run_steps.py. The folders= line is the program's list form of one folder:
quoted, '\\' and '"' escaped. Names the program reads as escapes when the backslash before them is
lost (a leading t, n or a), and names that a shell or printf could take apart (a quote, %, a space)
come out byte for byte, and a second run with the same folder leaves the file untouched.
"""
import contextlib
import io
import os
import shutil
import sys
import tempfile

# No bytecode files in the checkout.
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(sys.argv[1])))
import run_steps  # noqa: E402

failures = []


def check(condition, what, detail=""):
    if not condition:
        failures.append(what)
        print("FAILED: %s %s" % (what, detail), flush=True)


def run_step(*args):
    """What the step prints, run as scripts/run runs it, in this process: a Python start per call
    costs more than all the checks."""
    out = io.TextIOWrapper(io.BytesIO(), encoding="utf-8")
    with contextlib.redirect_stdout(out):
        code = run_steps.main(["run_steps.py"] + list(args))
    if code:
        raise RuntimeError("run_steps %s ended with %d" % (args, code))
    out.flush()
    return out.buffer.getvalue().decode("utf-8")


def step(ini, folder, build):
    return run_step("ini", ini, folder, build).strip()


def read(path):
    with open(path, "rb") as f:
        return f.read()


def stamp(path):
    st = os.stat(path)
    return st.st_ino, st.st_mtime_ns, st.st_size


def folders_lines(data):
    return [line for line in data.split(b"\r\n") if line.lstrip(b"\xef\xbb\xbf").startswith(b"folders=")]


def main():
    base = tempfile.mkdtemp(prefix="corvenlake-run-ini-")
    try:
        # The base as the program writes it: each '\' of the Windows path doubled.
        windows_base = ("Z:" + base.replace("/", "\\\\")).encode()
        build = os.path.join(base, "build")
        # (folder name, its part of the folders= line, byte for byte)
        cases = [
            ("tfolder", b"\\\\tfolder"),
            ("new", b"\\\\new"),
            ("back\\slash", b"\\\\back\\\\slash"),
            ('a "quoted" name', b'\\\\a \\"quoted\\" name'),
            ("100%d %s", b"\\\\100%d %s"),
            (" space ", b"\\\\ space "),
        ]
        for name, escaped in cases:
            folder = os.path.join(base, name)
            os.makedirs(folder)
            wanted = b'folders="' + windows_base + escaped + b'"'
            ini = os.path.join(base, "first.ini")
            if os.path.exists(ini):
                os.remove(ini)
            check(step(ini, folder, build) == "written", "a first ini is written", name)
            first = read(ini)
            check(folders_lines(first) == [wanted], "the first ini's line", "%r: %r" % (name, folders_lines(first)))
            before = stamp(ini)
            check(step(ini, folder, build) == "kept", "a second run keeps the ini", name)
            check(read(ini) == first and stamp(ini) == before, "a second run leaves the ini untouched", name)

            # An ini the program saved: a byte-order mark, the line among others, another folder.
            saved = os.path.join(base, "saved.ini")
            with open(saved, "wb") as f:
                f.write(b'\xef\xbb\xbf[Corvenlake]\r\nfilters_visible=1\r\nfolders="Z:\\\\elsewhere"\r\n'
                        b"http_server_port=8080\r\n")
            check(step(saved, folder, build) == "changed", "another folder changes the line", name)
            changed = read(saved)
            check(changed == b'\xef\xbb\xbf[Corvenlake]\r\nfilters_visible=1\r\n' + wanted +
                  b"\r\nhttp_server_port=8080\r\n", "only the folders line changes", "%r: %r" % (name, changed))
            before = stamp(saved)
            check(step(saved, folder, build) == "kept", "the changed ini is kept next time", name)
            check(read(saved) == changed and stamp(saved) == before, "the changed ini stays untouched", name)

        # The banner reads the folders back: the Linux path of a Z: folder. A '\\' in a Linux
        # name is a separator in its Windows path, as it is to Wine.
        for name, _ in cases:
            if "\\" in name:
                continue
            folder = os.path.join(base, name)
            ini = os.path.join(base, "back.ini")
            if os.path.exists(ini):
                os.remove(ini)
            step(ini, folder, build)
            listed = run_step("list", ini, "folders")
            check(listed == folder + "\n", "the folder reads back", "%r: %r" % (name, listed))
    finally:
        shutil.rmtree(base, ignore_errors=True)
    if failures:
        print("%d checks failed" % len(failures))
        return 1
    print("all checks passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
