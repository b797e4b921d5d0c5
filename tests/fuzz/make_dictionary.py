#!/usr/bin/env python3
"""The words a reader parses, as a libFuzzer dictionary.

    tests/fuzz/make_dictionary.py TARGET > TARGET.dict
    tests/fuzz/make_dictionary.py --check

A mutation that writes "ncols" or "[soil_table]" whole reaches the reader's
deeper paths far sooner than one that must find it byte by byte. The words
are taken from the readers' own sources (their string literals) and, for the
control file, from the reference of its sections, so that a key added to a
reader is in its dictionary at the next run. --check makes every target's
dictionary and fails when a target has no seed corpus or too few words.
"""
import pathlib
import re
import sys

ROOT = pathlib.Path(__file__).resolve().parents[2]

# Number forms at the one number reader's edges, and the separators every
# text reader meets.
NUMBERS = ["0", "-0", "1", "-1", "1.", ".5", "1.0e3", "1e309", "-1e309", "1e-320", "nan",
           "inf", "-9999", "2147483648", "9223372036854775808", "0,5", "150,000", "0x10",
           "2.5", "1.5mm", "24", "31", "29", "366"]
SEPARATORS = [" ", "\t", "\n", "\r\n", "=", ";", "#", "\xef\xbb\xbf"]

# Per target: the sources whose literals are its words, and whether the
# reference's keys belong to it.
TARGETS = {
    "grid": (["framework/ascii_header.cpp", "framework/grid_reading.cpp"], False),
    "stack": (["framework/ascii_header.cpp", "framework/stack_reading.cpp"], False),
    "gif": ([], False),
    "station": (["meteo/station_file.cpp", "meteo/record_block_file.cpp"], False),
    "control_file": (["application/known_sections.cpp", "application/control_file_symbols.cpp",
                      "framework/section_search.cpp", "framework/control_file.cpp"], True),
    "tables": (["tables/*.cpp"], True),
    "descriptions": (["routing/description_*.cpp", "routing/description_text.cpp",
                      "surface/siltingup_settings.cpp", "surface/expression_parser.cpp"], False),
}

# What a GIF decoder parses: signatures, block introducers and the trailer.
GIF_WORDS = ["GIF87a", "GIF89a", "!\xf9\x04", "!\xff\x0bNETSCAPE2.0", ",", ";", "\x00",
             "\x80", "\xff\xff"]

LITERAL = re.compile(r'"((?:[^"\\\n]|\\.){1,40})"')
WORD = re.compile(r"^[\[\]$A-Za-z_][\[\]A-Za-z0-9_ .<>=-]*$")
BACKTICKED = re.compile(r"`([^`\n]{1,40})`")


def literals(pattern):
    for path in sorted(ROOT.glob(pattern)):
        for text in LITERAL.findall(path.read_text(errors="replace")):
            if WORD.match(text) and "%" not in text:
                yield text


def reference_words():
    for path in sorted((ROOT / "docs/reference").glob("*.md")):
        for text in BACKTICKED.findall(path.read_text()):
            if WORD.match(text):
                yield text


def words(target):
    sources, reference = TARGETS[target]
    found = list(GIF_WORDS) if target == "gif" else NUMBERS + SEPARATORS
    for pattern in sources:
        found.extend(literals(pattern))
    if reference:
        found.extend(reference_words())
    if target == "control_file":
        found.extend(["$set ", "$set $a = ", "{", "}", "[", "]"])
    return list(dict.fromkeys(found))


def escaped(word):
    out = []
    for byte in word.encode("latin-1", errors="replace"):
        ch = chr(byte)
        if ch in '"\\':
            out.append("\\" + ch)
        elif 32 <= byte < 127:
            out.append(ch)
        else:
            out.append("\\x%02X" % byte)
    return '"' + "".join(out) + '"'


def check():
    failed = False
    for target in TARGETS:
        corpus = ROOT / "tests/fuzz/corpus" / target
        found = words(target)
        if not corpus.is_dir() or not any(corpus.iterdir()):
            print(f"{target}: no seed corpus in {corpus}")
            failed = True
        if len(found) < 8:
            print(f"{target}: only {len(found)} words")
            failed = True
    harnesses = re.search(r"set\(KALMO_FUZZ_HARNESSES ([^)]*)\)",
                          (ROOT / "tests/fuzz/CMakeLists.txt").read_text()).group(1).split()
    for harness in sorted(set(harnesses) ^ set(TARGETS)):
        print(f"{harness}: a harness without a dictionary or a dictionary without a harness")
        failed = True
    return 1 if failed else 0


def main(argv):
    if argv[1:] == ["--check"]:
        return check()
    if len(argv) != 2 or argv[1] not in TARGETS:
        print("usage: make_dictionary.py " + "|".join(TARGETS) + " | --check", file=sys.stderr)
        return 2
    for word in words(argv[1]):
        print(escaped(word))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
