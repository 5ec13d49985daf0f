#!/usr/bin/env python3
"""Writes src/base/unicode_fold_tables.cpp: the three code-point pair tables behind
every case- and diacritic-insensitive compare of the program, and the simple upper-case
table of the rename functions that change case.

The database keeps its name arrays in the order these tables define, saves them in
that order and loads them by position without sorting again. A table that differs in a
single pair therefore makes an older database load out of order, and the first change
that misses its record then throws the whole database away. So this script checks its
result against every fact we know about the tables and refuses to write anything on
the smallest difference: another Python or ICU may drift, and a near-copy is worse than
no file.

Sources: Python's unicodedata (Unicode 14.0 in Debian 12) for decompositions and general
categories, ICU (libicuuc, called through ctypes) for character ages and the simple
lower- and upper-case mappings.

    tools/gen_fold_tables.py            check, then write the table source
    tools/gen_fold_tables.py --check    check, then compare with the checked-in file
"""

import ctypes
import ctypes.util
import os
import re
import sys
import unicodedata

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
OUTPUT = os.path.join(ROOT, "src", "base", "unicode_fold_tables.cpp")

EXPECTED = {
    # name: (pairs, first key, last key)
    "unicode_lower_table": (977, 0x00C0, 0xFF3A),
    "unicode_fold_table": (3095, 0x00A0, 0xFFEE),
    "unicode_fold_lower_table": (3615, 0x00A0, 0xFFEE),
    "unicode_upper_table": (985, 0x00B5, 0xFF5A),
}

# Rows of the upper-case map; None: not a key (the full mapping of U+00DF is two letters).
UPPER_ROWS = [
    (0x00FF, 0x0178), (0x0131, 0x0049), (0x01C6, 0x01C4), (0x00DF, None), (0x00E4, 0x00C4),
    (0x03C2, 0x03A3), (0x017F, 0x0053), (0x2170, 0x2160), (0xFF41, 0xFF21),
]

# Characters the base-letter fold replaces by ASCII, whatever their decomposition says.
ASCII_REPLACEMENTS = {
    0x21: [0x00A1],
    0x22: [0x02BA, 0x030E, 0x201C, 0x201D, 0x201E],
    0x24: [0x00A4],
    0x27: [0x02B9, 0x02BC, 0x02C8, 0x2018, 0x2019, 0x2032],
    0x2C: [0x201A],
    0x2D: [0x00AD, 0x2010, 0x2013, 0x2014],
    0x2E: [0x00B7, 0x2022],
    0x3C: [0x00AB, 0x2039],
    0x3E: [0x00BB, 0x203A],
    0x5E: [0x02C4, 0x02C6, 0x0302],
    0x5F: [0x02CD, 0x0331, 0x0332],
    0x60: [0x02CB, 0x0300, 0x0340, 0x2035],
    0x7C: [0x00A6],
    0x7E: [0x0303],
    ord("A"): [0x00C6],
    ord("C"): [0x00A9],
    ord("R"): [0x00AE],
    ord("Y"): [0x00A5],
    ord("D"): [0x00D0, 0x0110, 0x0189],
    ord("F"): [0x0191],
    ord("G"): [0x01E4],
    ord("H"): [0x0126],
    ord("I"): [0x0197],
    ord("L"): [0x0141],
    ord("O"): [0x00D8, 0x0152, 0x019F],
    ord("T"): [0x0166, 0x01AE],
    ord("a"): [0x00E6],
    ord("b"): [0x0180],
    ord("c"): [0x00A2],
    ord("d"): [0x0111],
    ord("f"): [0x0192],
    ord("h"): [0x0127],
    ord("i"): [0x0131],
    ord("z"): [0x01B6],
    ord("g"): [0x01E5, 0x0261],
    ord("l"): [0x0142, 0x019A],
    ord("o"): [0x00F8, 0x0153],
    ord("t"): [0x0167, 0x01AB],
}

# Rows of the lower-case map that pin its source version and its edges.
LOWER_ROWS = [
    (0x0130, 0x0069), (0x212A, 0x006B), (0x212B, 0x00E5), (0x2126, 0x03C9),
    (0x1E9E, 0x00DF), (0x10A0, 0x2D00), (0x2160, 0x2170), (0x24B6, 0x24D0),
    (0xFF21, 0xFF41), (0x00C4, 0x00E4), (0x00D6, 0x00F6), (0x00DC, 0x00FC),
]

# Rows of the two base-letter maps: code point, fold, fold-lower (None: not a key).
FOLD_ROWS = [
    (0x00A0, 0x0020, 0x0020), (0x00C0, ord("A"), ord("a")), (0x00E9, ord("e"), ord("e")),
    (0x00C6, ord("A"), ord("a")), (0x00D0, ord("D"), 0x00F0), (0x00F0, None, None),
    (0x00DF, None, None), (0x0130, ord("I"), ord("i")), (0x0131, ord("i"), ord("i")),
    (0x01B5, None, ord("z")), (0x01C4, 0x01F1, 0x01F3), (0x03D2, 0x03A5, 0x03C5),
    (0x03F9, 0x03A3, 0x03C2), (0x0400, 0x0415, 0x0435), (0x0CC0, 0x0CD5, 0x0CD5),
    (0x2160, ord("I"), ord("i")), (0x2460, ord("1"), ord("1")), (0x2F00, 0x4E00, 0x4E00),
    (0xAC00, 0x326E, 0x326E), (0xFB01, None, None), (0xFEF5, 0xFEFB, 0xFEFB),
    (0xFF21, ord("A"), ord("a")), (0xFFEE, 0x25CB, 0x25CB),
    (0x00C4, ord("A"), ord("a")), (0x00D6, ord("O"), ord("o")), (0x00DC, ord("U"), ord("u")),
    (0x01E2, ord("A"), ord("a")), (0x01FC, ord("A"), ord("a")), (0x2011, 0x002D, 0x002D),
    (0xFFE5, ord("Y"), ord("y")), (0xFDD0, 0xFDCF, 0xFDCF), (0xFDEF, 0xFDCF, 0xFDCF),
]


class Failure(Exception):
    pass


def load_icu():
    """Finds libicuuc and the version suffix its exported names carry (u_charAge_72)."""
    name = ctypes.util.find_library("icuuc")
    candidates = [name] if name else []
    candidates += ["libicuuc.so"]
    lib = None
    for candidate in candidates:
        try:
            lib = ctypes.CDLL(candidate)
            break
        except OSError:
            continue
    if lib is None:
        raise Failure("libicuuc not found (install Debian's libicu72)")
    suffixes = [""]
    match = re.search(r"\.so\.(\d+)", name or "")
    if match:
        suffixes.insert(0, "_" + match.group(1))
    suffixes += ["_%d" % v for v in range(99, 3, -1)]
    for suffix in suffixes:
        try:
            char_age = getattr(lib, "u_charAge" + suffix)
            to_lower = getattr(lib, "u_tolower" + suffix)
        except AttributeError:
            continue
        char_age.argtypes = [ctypes.c_int32, ctypes.c_uint8 * 4]
        char_age.restype = None
        to_lower.argtypes = [ctypes.c_int32]
        to_lower.restype = ctypes.c_int32
        to_upper = getattr(lib, "u_toupper" + suffix)
        to_upper.argtypes = [ctypes.c_int32]
        to_upper.restype = ctypes.c_int32
        return char_age, to_lower, to_upper
    raise Failure("libicuuc exports no u_charAge")


def build_tables():
    char_age, icu_tolower, icu_toupper = load_icu()

    version = (ctypes.c_uint8 * 4)()
    ages = []
    for cp in range(0x10000):
        char_age(cp, version)
        ages.append((version[0], version[1], version[2], version[3]))

    def assigned_in(cp, major, minor):
        age = ages[cp]
        return age != (0, 0, 0, 0) and (age[0], age[1]) <= (major, minor)

    def is_surrogate(cp):
        return 0xD800 <= cp <= 0xDFFF

    # Rule 1: simple lower case of 6.1. ICU is newer: a pair counts only when both sides
    # were assigned in 6.1, which drops what later versions added (the Cherokee pairs).
    lower = {}
    for cp in range(0x80, 0x10000):
        if is_surrogate(cp):
            continue
        target = icu_tolower(cp)
        if target != cp and assigned_in(cp, 6, 1) and target < 0x10000 and assigned_in(target, 6, 1):
            lower[cp] = target

    # The simple upper case of 6.1 by the same rule, for the rename functions that change case.
    upper = {}
    for cp in range(0x80, 0x10000):
        if is_surrogate(cp):
            continue
        target = icu_toupper(cp)
        if target != cp and assigned_in(cp, 6, 1) and target < 0x10000 and assigned_in(target, 6, 1):
            upper[cp] = target

    # Rule 2: base character keeping case, from the compatibility decompositions of 5.1
    # without their nonspacing marks.
    nfkd = {}
    for cp in range(0x10000):
        if is_surrogate(cp) or not assigned_in(cp, 5, 1):
            continue
        nfkd[cp] = unicodedata.normalize("NFKD", chr(cp))
    lowest_with_nfkd = {}
    for cp in sorted(nfkd):
        lowest_with_nfkd.setdefault(nfkd[cp], cp)

    replacement = {}
    for ascii_char, code_points in ASCII_REPLACEMENTS.items():
        for cp in code_points:
            if cp in replacement:
                raise Failure("U+%04X listed twice among the ASCII replacements" % cp)
            replacement[cp] = ascii_char
    if len(replacement) != 69:
        raise Failure("ASCII replacement list has %d entries, not 69" % len(replacement))

    fold = {}
    for cp in range(0x80, 0x10000):
        if 0xFDD0 <= cp <= 0xFDEF:
            fold[cp] = 0xFDCF
            continue
        if cp not in nfkd:
            continue
        k = "".join(ch for ch in nfkd[cp] if unicodedata.category(ch) != "Mn")
        candidate = None
        if len(k) == 1:
            candidate = ord(k)
        elif len(k) > 1:
            candidate = lowest_with_nfkd.get(k)
        if candidate is not None and candidate > 0xFFFF:
            candidate = None
        result = candidate if candidate is not None else cp
        result = replacement.get(result, result)
        if result != cp:
            fold[cp] = result

    # Rule 3: lower(fold(lower(c))), lower extended by A..Z.
    def lower_ext(cp):
        if ord("A") <= cp <= ord("Z"):
            return cp + 32
        return lower.get(cp, cp)

    fold_lower = {}
    for cp in range(0x80, 0x10000):
        result = lower_ext(fold.get(lower_ext(cp), lower_ext(cp)))
        if result != cp:
            fold_lower[cp] = result

    return {
        "unicode_lower_table": lower,
        "unicode_fold_table": fold,
        "unicode_fold_lower_table": fold_lower,
        "unicode_upper_table": upper,
    }


def check_tables(tables):
    problems = []
    for name, (count, first, last) in EXPECTED.items():
        keys = sorted(tables[name])
        if len(keys) != count:
            problems.append("%s: %d pairs, expected %d" % (name, len(keys), count))
        if keys and (keys[0] != first or keys[-1] != last):
            problems.append("%s: keys U+%04X..U+%04X, expected U+%04X..U+%04X"
                            % (name, keys[0], keys[-1], first, last))
        for key, value in tables[name].items():
            if not (0x80 <= key <= 0xFFFF) or not (0 <= value <= 0xFFFF) or key == value:
                problems.append("%s: bad pair U+%04X -> U+%04X" % (name, key, value))
    lower = tables["unicode_lower_table"]
    for cp, expected in LOWER_ROWS:
        if lower.get(cp) != expected:
            problems.append("lower: U+%04X -> %s, expected U+%04X"
                            % (cp, "none" if cp not in lower else "U+%04X" % lower[cp], expected))
    upper = tables["unicode_upper_table"]
    for cp, expected in UPPER_ROWS:
        if upper.get(cp) != expected:
            problems.append("upper: U+%04X -> %s, expected %s" % (
                cp, "none" if cp not in upper else "U+%04X" % upper[cp],
                "none" if expected is None else "U+%04X" % expected))
    for cp in range(0x13A0, 0x13F5):
        if cp in lower:
            problems.append("lower: Cherokee U+%04X is a key" % cp)
    for name, column in (("unicode_fold_table", 1), ("unicode_fold_lower_table", 2)):
        table = tables[name]
        for row in FOLD_ROWS:
            cp, expected = row[0], row[column]
            if table.get(cp) != expected:
                problems.append("%s: U+%04X -> %s, expected %s" % (
                    name, cp, "none" if cp not in table else "U+%04X" % table[cp],
                    "none" if expected is None else "U+%04X" % expected))
    if problems:
        raise Failure("\n".join(problems))


def render(tables):
    lines = [
        "// generated by tools/gen_fold_tables.py, do not edit",
        "#include \"base/unicode_fold_tables.h\"",
        "",
    ]
    for name in ("unicode_lower_table", "unicode_fold_table", "unicode_fold_lower_table",
                 "unicode_upper_table"):
        keys = sorted(tables[name])
        for part, values in (("keys", keys), ("values", [tables[name][k] for k in keys])):
            lines.append("constexpr uint16_t %s_%s[%s_count] = {" % (name, part, name))
            for i in range(0, len(values), 12):
                lines.append("    " + " ".join("0x%04X," % v for v in values[i:i + 12]))
            lines.append("};")
            lines.append("")
    return "\n".join(lines[:-1]) + "\n"


def main(argv):
    arguments = argv[1:]
    if arguments not in ([], ["--check"]):
        print("usage: gen_fold_tables.py [--check]", file=sys.stderr)
        return 2
    check_only = arguments == ["--check"]
    try:
        tables = build_tables()
        check_tables(tables)
    except Failure as failure:
        print("gen_fold_tables: refusing to write:\n%s" % failure, file=sys.stderr)
        return 1
    text = render(tables)
    if check_only:
        try:
            with open(OUTPUT, "r", encoding="ascii", newline="") as f:
                current = f.read()
        except OSError as error:
            print("gen_fold_tables: %s" % error, file=sys.stderr)
            return 1
        if current != text:
            print("gen_fold_tables: %s differs from the generated tables" % OUTPUT, file=sys.stderr)
            return 1
        print("gen_fold_tables: %s is up to date" % OUTPUT)
        return 0
    with open(OUTPUT, "w", encoding="ascii", newline="") as f:
        f.write(text)
    print("gen_fold_tables: wrote %s" % OUTPUT)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
