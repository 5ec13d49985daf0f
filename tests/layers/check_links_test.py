#!/usr/bin/env python3
"""scripts/check-layers --objects on objects built here: a tree of tiny C files, each compiled by the
cross compiler into an object folder laid out as the build lays out the library's. The check must
exit non-zero and name exactly the use of a symbol that only a higher layer defines, with both
files and both layers, and the use of a record the top fills by a layer below the record's header;
a use downward, a use within a layer, a symbol a lower layer defines too and the record's use at its
header's layer pass. A weak reference is a use: the runtime's weak reference to the top is named, and
so is a plain call of the same symbol beside it, in C and in C++ (named as the source spells it); a
weak definition in the runtime that the top overrides is a definition there, and its users pass.

Arguments: scripts/check-layers, the C compiler.
"""
import os
import subprocess
import sys
import tempfile

check_layers, compiler = sys.argv[1], sys.argv[2]
failures = []

# The files of the tree: the runtime calls the top, which calls the runtime back; the engine uses a
# function that the engine and the top both define; the interface reads a record the top fills, and
# so does the engine, below the record's layer.
SOURCES = {
    "src/base/mem.c": "int top_answer(void);\nint base_helper(void) { return 1; }\n"
                      "int mem_use(void) { return top_answer(); }\n",
    "src/os/os_file.c": "int base_helper(void);\nint os_use(void) { return base_helper(); }\n",
    "src/db/db.c": "int either(void) { return 2; }\n",
    "src/query/query.c": "int either(void);\nint query_use(void) { return either(); }\n",
    "src/window/ui.c": "extern const int ui_hooks;\nint ui_use(void) { return ui_hooks; }\n",
    "src/db/db_hook.c": "extern const int ui_hooks;\nint db_hook_use(void) { return ui_hooks; }\n",
    "src/app/app.c": "int base_helper(void);\nconst int ui_hooks = 3;\nint either(void) { return 4; }\n"
                     "int top_answer(void) { return base_helper(); }\n",
}
UPWARD = ("src/base/mem.c: uses top_answer, defined only in src/app/app.c: layer 1 runtime uses the "
          "higher layer 6 top")
# The engine declared the interface's record itself: the record is handed to its own layer and above.
HANDED_BELOW = ("src/db/db_hook.c: uses ui_hooks, handed through window/ui_hooks.h: layer 3 engine uses the higher "
                "layer 5 interface")


def build(root, sources):
    for name, text in sources.items():
        source = os.path.join(root, name)
        os.makedirs(os.path.dirname(source), exist_ok=True)
        with open(source, "w") as out:
            out.write(text)
        target = os.path.join(root, "objects", name + ".obj")
        os.makedirs(os.path.dirname(target), exist_ok=True)
        subprocess.run([compiler, "-c", source, "-o", target], check=True)


def check(name, root, expected_faults):
    done = subprocess.run([sys.executable, check_layers, "--objects", os.path.join(root, "objects"), root],
                          capture_output=True, text=True)
    faults = [line for line in done.stdout.splitlines() if not line.startswith("check-layers:")]
    if (done.returncode == 0) != (not expected_faults):
        failures.append(name)
        print(f"FAILED: {name}: exit status {done.returncode} {done.stderr}")
    if faults != expected_faults:
        failures.append(name)
        print(f"FAILED: {name}: named\n  " + "\n  ".join(faults) + "\nexpected\n  " + "\n  ".join(expected_faults))


with tempfile.TemporaryDirectory() as root:
    build(root, SOURCES)
    check("upward use", root, [UPWARD, HANDED_BELOW])
    # The object of a source file that is gone (moved or deleted) is no longer the library's.
    os.rename(os.path.join(root, "src/base/mem.c"), os.path.join(root, "src/base/mem.c.moved"))
    check("stale object", root, [HANDED_BELOW])
    # The faults mended: the runtime no longer calls the top, the engine no longer reads the record.
    build(root, {"src/base/mem.c": "int base_helper(void) { return 1; }\n",
                 "src/db/db_hook.c": "int db_hook_use(void) { return 0; }\n"})
    check("mended", root, [])

# The weak kinds, each beside a plain use of the same symbol.
WEAK_SOURCES = {
    "src/base/exit_hook.c": "void app_exit(void) __attribute__((weak));\n"
                            "void exit_hook(void) { if (app_exit) app_exit(); }\n",
    "src/os/os_exit.c": "void app_exit(void);\nvoid os_exit(void) { app_exit(); }\n",
    "src/base/quit_hook.cpp": "namespace top { void quit(int) __attribute__((weak)); }\n"
                              "void quit_hook() { if (top::quit) top::quit(1); }\n",
    "src/base/log_default.c": "void log_sink(void) __attribute__((weak));\nvoid log_sink(void) {}\n",
    "src/os/os_log.c": "void log_sink(void);\nvoid os_log(void) { log_sink(); }\n",
    "src/app/app_exit.c": "void app_exit(void) {}\nvoid log_sink(void) {}\n",
    "src/app/app_quit.cpp": "namespace top { void quit(int) {} }\n",
}
WEAK_UPWARD = [
    "src/base/exit_hook.c: uses app_exit, defined only in src/app/app_exit.c: layer 1 runtime uses the higher "
    "layer 6 top",
    "src/os/os_exit.c: uses app_exit, defined only in src/app/app_exit.c: layer 1 runtime uses the higher layer 6 top",
    "src/base/quit_hook.cpp: uses top::quit(int), defined only in src/app/app_quit.cpp: layer 1 runtime uses the "
    "higher layer 6 top",
]
with tempfile.TemporaryDirectory() as root:
    build(root, WEAK_SOURCES)
    check("weak references", root, WEAK_UPWARD)

if failures:
    sys.exit(1)
print("check-layers --objects names exactly the upward uses")
