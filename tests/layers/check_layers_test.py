#!/usr/bin/env python3
"""scripts/check-layers on a small tree: the fixture beside this file, whose engine file includes the
top in both include forms (the faults) beside includes within a layer and downward ones, and copies of it with one more
fault each (a folder in no layer, a path that steps up with "..", #include_next and a header named by a macro, and the
forms only a reading as the compiler's finds: headers of any suffix, comments and line continuations inside a
directive, the digraph of "#", #import, beside comments and literals that only look like an include, and an apostrophe
that is no digit separator before a comment's opening). The check must
exit non-zero and name exactly the faults, each with its file, line, header and both layers.

Argument: scripts/check-layers.
"""
import os
import shutil
import subprocess
import sys
import tempfile

check_layers = sys.argv[1]
fixture = os.path.join(os.path.dirname(os.path.abspath(__file__)), "fixture")
failures = []


def run(root):
    done = subprocess.run([sys.executable, check_layers, root], capture_output=True, text=True)
    return done.returncode, [line for line in done.stdout.splitlines() if not line.startswith("check-layers:")]


def check(name, root, expected_faults):
    code, faults = run(root)
    if code == 0 if expected_faults else code != 0:
        failures.append(name)
        print(f"FAILED: {name}: exit status {code}")
    if faults != expected_faults:
        failures.append(name)
        print(f"FAILED: {name}: named\n  " + "\n  ".join(faults) + "\nexpected\n  " + "\n  ".join(expected_faults))


upward = [
    "src/db/db_fixture.cpp:3: includes app/app.h: layer 3 engine includes the higher layer 6 top",
    "src/db/db_fixture.cpp:6: includes <app/app.h>: layer 3 engine includes the higher layer 6 top",
]
check("fixture", fixture, upward)

with tempfile.TemporaryDirectory() as temp:
    # A folder the table does not know, and a file that includes it.
    tree = os.path.join(temp, "unknown_folder")
    shutil.copytree(fixture, tree)
    os.makedirs(os.path.join(tree, "src", "extras"))
    with open(os.path.join(tree, "src", "base", "mem.cpp"), "w") as out:
        out.write('#include "base/mem.h"\n#include "extras/extra.h"\n')
    check("unknown folder", tree, [
        "src/extras/: folder is in no layer (add it to LAYERS in scripts/check-layers)",
        "src/base/mem.cpp:2: includes extras/extra.h: folder extras/ is in no layer",
        *upward,
    ])

    # A path that steps up out of a lower layer's folder into the top, in both forms.
    tree = os.path.join(temp, "steps_up")
    shutil.copytree(fixture, tree)
    with open(os.path.join(tree, "src", "base", "mem.cpp"), "w") as out:
        out.write('#include "base/mem.h"\n#include "base/../app/app.h"\n#include <base/../app/app.h>\n')
    check("steps up", tree, [
        'src/base/mem.cpp:2: includes base/../app/app.h: a path that steps up with ".." hides the layer it reaches',
        'src/base/mem.cpp:3: includes <base/../app/app.h>: a path that steps up with ".." hides the layer it '
        'reaches',
        *upward,
    ])

    # #include_next reaches the top in both forms; a macro hides which header it names.
    tree = os.path.join(temp, "hidden_forms")
    shutil.copytree(fixture, tree)
    with open(os.path.join(tree, "src", "base", "mem.cpp"), "w") as out:
        out.write('#include_next "app/app.h"\n# include_next <app/app.h>\n#define TOP "app/app.h"\n#include TOP\n')
    check("hidden forms", tree, [
        "src/base/mem.cpp:1: includes app/app.h: layer 1 runtime includes the higher layer 6 top",
        "src/base/mem.cpp:2: includes <app/app.h>: layer 1 runtime includes the higher layer 6 top",
        "src/base/mem.cpp:4: includes through the macro TOP: a header named by a macro hides the layer it reaches",
        *upward,
    ])

    # Read as the compiler reads it: every file of src/ whatever its suffix, each directive after its
    # comments and line continuations are taken out, the digraph of "#" and #import; comments and
    # literals that only look like an include are none. A directive it cannot read is refused.
    tree = os.path.join(temp, "compilers_reading")
    shutil.copytree(fixture, tree)
    db = os.path.join(tree, "src", "db")
    with open(os.path.join(db, "up.hpp"), "w") as out:
        out.write('#include "app/app.h"\n')
    with open(os.path.join(db, "up.inl"), "w") as out:
        out.write('#pragma once\n#include <app/app.h>\n')
    with open(os.path.join(db, "forms.cpp"), "w", newline="") as out:
        out.write('#include /**/ "app/app.h"\n'
                  '#include \\\n"app/app.h"\n'
                  '%:include "app/app.h"\n'
                  '#import "app/app.h"\n'
                  '/* a comment\n   before */ # include_next <app/app.h>\n'
                  '#incl\\\r\nude "app/app.h"\n'
                  '// #include "app/app.h" in a comment\n'
                  '/* #include "app/app.h"\n#include "app/app.h" */\n'
                  'const char *text = "/*"; const char quote = \'"\'; int n = 1\'000;\n'
                  '#include "app/app.h"\n'
                  'const char *raw = R"(\n#include "app/app.h"\n)";\n'
                  '#include "app/app.h" /* after it */ // and after that\n'
                  '#include = "app/app.h"\n'
                  '#inclde "app/app.h"\n')
    top = "layer 3 engine includes the higher layer 6 top"
    check("compiler's reading", tree, [
        *upward,
        f"src/db/forms.cpp:1: includes app/app.h: {top}",
        f"src/db/forms.cpp:2: includes app/app.h: {top}",
        f"src/db/forms.cpp:4: includes app/app.h: {top}",
        f"src/db/forms.cpp:5: includes app/app.h: {top}",
        f"src/db/forms.cpp:6: includes <app/app.h>: {top}",
        f"src/db/forms.cpp:8: includes app/app.h: {top}",
        f"src/db/forms.cpp:14: includes app/app.h: {top}",
        f"src/db/forms.cpp:18: includes app/app.h: {top}",
        'src/db/forms.cpp:19: a directive the check cannot read: #include = "app/app.h"',
        'src/db/forms.cpp:20: a directive the check cannot read: #inclde "app/app.h"',
        f"src/db/up.hpp:1: includes app/app.h: {top}",
        f"src/db/up.inl:2: includes <app/app.h>: {top}",
    ])

    # An apostrophe is a digit separator only inside a number; elsewhere it opens a character
    # literal that ends at its closing quote or the line's end, so a comment's opening after one
    # (right after a keyword, in the prose of an #if 0 block) hides nothing. Inside a number a
    # separator ends no literal, and a comment after it still hides what it holds.
    tree = os.path.join(temp, "apostrophes")
    shutil.copytree(fixture, tree)
    with open(os.path.join(tree, "src", "db", "quotes.cpp"), "w") as out:
        out.write("char r() { return'/*'; }\n"
                  '#include "app/app.h"\n'
                  "#if 0\n"
                  "the watch's buffer, /* its note\n"
                  "#endif\n"
                  '#include "app/app.h"\n'
                  "int n = 0x1'F'0 + 1'000 + .5'0; /* a comment\n"
                  '#include "app/app.h"\n'
                  "*/\n")
    check("apostrophes", tree, [
        *upward,
        f"src/db/quotes.cpp:2: includes app/app.h: {top}",
        f"src/db/quotes.cpp:6: includes app/app.h: {top}",
    ])

    # The fault mended: the tree passes.
    tree = os.path.join(temp, "mended")
    shutil.copytree(fixture, tree)
    with open(os.path.join(tree, "src", "db", "db_fixture.cpp"), "w") as out:
        out.write('#include "base/mem.h"\n#include <query/query.h>\n')
    check("mended", tree, [])

if failures:
    sys.exit(1)
print("check-layers names exactly the upward includes")
