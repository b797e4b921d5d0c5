#!/usr/bin/python3
"""Renews the examples' pinned results (tests/pinned/) from a build.

  tests/tools/renew_pinned_results.py [BUILD_DIR]

Runs the example month, its lake variant and kalmovco's TOPMODEL month with
the programs of BUILD_DIR (default: build), as the cli test
tests/cli/test_pinned_results.py runs them, prints each pinned file that
changed and by how much, and stores the new references of those; files that
agree within the test's tolerance keep their bytes. Nothing is stored unless
every run ends well and writes every pinned file.
"""
import os
import shutil
import sys
import tempfile

SOURCE = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


def main():
    build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(SOURCE, "build"))
    for variable, program in (("KALMOVZO", "kalmovzo"), ("KALMOMPI", "kalmompi"),
                              ("KALMOVCO", "kalmovco")):
        os.environ[variable] = os.path.join(build, program)
    os.environ["KALMO_SOURCE_DIR"] = SOURCE
    sys.path.insert(0, os.path.join(SOURCE, "tests", "cli"))
    import test_pinned_results as pinned

    with tempfile.TemporaryDirectory() as work:
        for name, files in pinned.EXAMPLES.items():
            directory = os.path.join(work, name)
            result = pinned.run_example(name, directory)
            missing = [f for f in files
                       if not os.path.exists(os.path.join(directory, "output", f))]
            if result.returncode != 0 or missing:
                print(f"{name}: the run ended with {result.returncode}"
                      + (f" without {', '.join(missing)}" if missing else "")
                      + "; nothing renewed\n" + result.stdout[-3000:] + result.stderr[-3000:])
                return 1
        renewed = 0
        for name, files in pinned.EXAMPLES.items():
            found = pinned.differences(name, os.path.join(work, name))
            stored = os.path.join(pinned.PINNED, name)
            os.makedirs(stored, exist_ok=True)
            # Files that agree within the tolerance keep their bytes.
            for file, change in found.items():
                print(f"{name}/{file}: {change}")
                shutil.copyfile(os.path.join(work, name, "output", file),
                                os.path.join(stored, file))
            for file in sorted(set(os.listdir(stored)) - set(files)):
                print(f"{name}/{file}: no longer pinned, removed")
                os.remove(os.path.join(stored, file))
                renewed += 1
            renewed += len(found)
    print(f"{renewed} pinned files renewed" if renewed else "no pinned result changed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
