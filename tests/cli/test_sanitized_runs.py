"""The programs of the checked build (KALMO_ADDRESS_SANITIZER) with the
sanitizer's leak report on: a run refused at any point of its set-up, or
failed in a step, ends with its own code and no leak report (nor one of
undefined behaviour), and so do the
example's first day and kalmovco's, on one process and on two of either MPI
build. Before, a refused run left every grid and stack of its objects
behind, and the report ended it with 1 in place of its code. Programs built
without the sanitizer skip the cases."""
import os
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import test_example_basin as basin  # noqa: E402
import test_memory_check  # noqa: E402
import test_topmodel_basin as topmodel  # noqa: E402

# Set here, whatever the caller's: the report is what the cases look for.
SANITIZER = "detect_leaks=1:allocator_may_return_null=1"
REPORTS = ("LeakSanitizer", "ERROR: AddressSanitizer", "runtime error:")


def edit_file(directory, name, old, new):
    path = os.path.join(directory, name)
    with open(path) as f:
        text = f.read()
    assert old in text, (name, old)
    with open(path, "w") as f:
        f.write(text.replace(old, new, 1))


# Where a run of the example stops: the file edited, the edit and the code.
REFUSALS = (
    ("a zone code 2.5, once the zone grid is read", "input/zones.asc", " 4 ", " 2.5 ", 22),
    ("an interval refused by a sub-model's section head", basin.CONTROL,
     "[interception_model]\n1\n$time\n", "[interception_model]\n1\nx\n", 17),
    ("a value refused through a sub-model's error word", basin.CONTROL,
     "0.5    # T0R: rain/snow threshold", "x      # T0R: rain/snow threshold", 17),
    ("a value refused after most sub-models were built", basin.CONTROL,
     "0                # leading steps left out", "x                # leading steps left out", 17),
    ("a station year 2147483647, refused in the first step", "meteo/temperature.txt",
     "\n2020 1 1 2 ", "\n2147483647 1 1 2 ", 19),
)


class SanitizedRunTest(basin.InTemporaryDirectory):
    def setUp(self):
        super().setUp()
        for program in (basin.KALMOVZO, basin.KALMOMPI, topmodel.KALMOVCO):
            if not test_memory_check.sanitized(program):
                self.skipTest(f"{os.path.basename(program)} is built without the sanitizer")

    def assert_ends(self, directory, command, code):
        env = dict(basin.environment(1), ASAN_OPTIONS=SANITIZER)
        result = subprocess.run(command, cwd=directory, capture_output=True, text=True,
                                timeout=900, env=env)
        output = result.stdout + result.stderr
        for report in REPORTS:
            self.assertNotIn(report, output, output[-6000:])
        self.assertEqual(result.returncode, code, output[-3000:])

    def test_a_run_refused_anywhere_ends_with_its_code_and_no_leak(self):
        for k, (what, name, old, new, code) in enumerate(REFUSALS):
            with self.subTest(case=what):
                directory = basin.copy_example(self.path(f"refusal{k}"), basin.until_day(1),
                                               soil=True)
                edit_file(directory, name, old, new)
                self.assert_ends(directory, [basin.KALMOVZO, basin.CONTROL], code)
        directory = topmodel.copy_example(self.path("topmodel"), topmodel.ending(1))
        edit_file(directory, "input/zones.asc", " 4 ", " 2.5 ")
        with self.subTest(case="kalmovco, a zone code 2.5"):
            self.assert_ends(directory, [topmodel.KALMOVCO, topmodel.CONTROL], 22)

    def test_the_examples_first_day_ends_with_0_and_no_leak(self):
        for tag, launcher in (("one process", None), ("Open MPI", "kalmovzo"),
                              ("MPICH", "kalmompi")):
            with self.subTest(case=tag):
                directory = basin.copy_example(self.path(tag.replace(" ", "_")),
                                               basin.until_day(1), soil=True)
                if launcher:
                    program, job = basin.LAUNCHERS[launcher]
                    command = job + ["-np", "2", program, basin.CONTROL]
                else:
                    command = [basin.KALMOVZO, basin.CONTROL]
                self.assert_ends(directory, command, 0)
        with self.subTest(case="kalmovco"):
            directory = topmodel.copy_example(self.path("topmodel_day"), topmodel.ending(1))
            self.assert_ends(directory, [topmodel.KALMOVCO, topmodel.CONTROL], 0)


if __name__ == "__main__":
    unittest.main()
