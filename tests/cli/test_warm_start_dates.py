"""A warm start whose run does not begin with the step after the state's end
runs (a spun-up state may be used so on purpose), with one WARNING that names
the state's date, the run's start and the steps left out or run twice; a run
that begins with the step after it gets none. The same on one to three
processes of both builds and in the TOPMODEL program. Before, such a run ended
with 0 without a word."""
import functools
import os
import re
import shutil
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import test_example_basin as basin  # noqa: E402
import test_topmodel_basin as topmodel  # noqa: E402
import test_warm_start as warm  # noqa: E402

WARNING = "warm start from the state at the end of the step of "
# The first piece's hours of 1 January and the pieces that follow it: the
# (day, hour) they start with and what the warning says (None: no warning).
FIRST_HOURS = ((1, 0), (1, 2))
HOURS_LATER = (
    ((1, 5), "1.1.2020 2 h in input/{state}: this run starts with the step of 1.1.2020 5 h, not "
             "with the step after the state's, that of 1.1.2020 3 h: it leaves out 2 h (2 steps), "
             "the steps of 1.1.2020 3 h to 1.1.2020 4 h. A run that continues the state starts "
             "with the step after it (1.1.2020 3 h)"),
    ((1, 1), "1.1.2020 2 h in input/{state}: this run starts with the step of 1.1.2020 1 h, not "
             "with the step after the state's, that of 1.1.2020 3 h: it runs 2 h (2 steps), the "
             "steps of 1.1.2020 1 h to 1.1.2020 2 h a second time"),
    ((1, 3), None),
)
# The case: from the state at the end of 2 January, a run of the 5th
# leaves out two days, one of the 2nd runs the 2nd again.
FIRST_DAYS = ((1, 0), (2, 23))
DAYS_LATER = (
    ((5, 0), "2.1.2020 23 h in input/{state}: this run starts with the step of 5.1.2020 0 h, "
             "not with the step after the state's, that of 3.1.2020 0 h: it leaves out 2 days "
             "(48 steps), the steps of 3.1.2020 0 h to 4.1.2020 23 h"),
    ((2, 0), "2.1.2020 23 h in input/{state}: this run starts with the step of 2.1.2020 0 h, "
             "not with the step after the state's, that of 3.1.2020 0 h: it runs 1 day (24 "
             "steps), the steps of 2.1.2020 0 h to 2.1.2020 23 h a second time"),
    ((3, 0), None),
)
WARNING_LINE = re.compile(r'<line level="(\d)" description= "warm start from the state')


def carry(earlier, later):
    """What the earlier run wrote, its tables aside, into the later's input."""
    for name in os.listdir(os.path.join(earlier, "output")):
        if warm.STATE_FILE.search(name) or not warm.TABLE.search(name):
            shutil.copy(os.path.join(earlier, "output", name), os.path.join(later, "input", name))


class WarmStartDatesTest(basin.InTemporaryDirectory):
    def assert_warned(self, result, directory, diagnostics, expected, state):
        self.assertEqual(result.returncode, 0, result.stdout[-3000:] + result.stderr)
        with open(os.path.join(directory, diagnostics)) as f:
            levels = WARNING_LINE.findall(f.read())
        if expected is None:
            self.assertNotIn(WARNING, result.stdout)
            self.assertEqual(levels, [])
            return
        self.assertEqual(result.stdout.count(WARNING), 1, result.stdout[-3000:])
        self.assertIn(WARNING + expected.format(state=state), result.stdout)
        # One entry of the log, a WARNING.
        self.assertEqual(levels, ["2"])

    def pieces(self, tag, make, run, first, later, diagnostics, state):
        """The first piece, then each later one continuing from it."""
        earlier = make(f"{tag}_first", first, False)
        result = run(earlier)
        self.assertEqual(result.returncode, 0, result.stdout[-3000:] + result.stderr)
        for (start, expected) in later:
            with self.subTest(job=tag, start=start):
                directory = make(f"{tag}_{start[0]}_{start[1]}", (start, start), True)
                carry(earlier, directory)
                self.assert_warned(run(directory), directory, diagnostics, expected, state)

    def example(self, tag, span, warm_start):
        """A piece of the example's warm-start pair."""
        directory = self.path(tag)
        control = "basin_second_half.ctl" if warm_start else "basin_first_half.ctl"
        os.makedirs(os.path.join(directory, "output"))
        for part in ("input", "meteo"):
            shutil.copytree(os.path.join(basin.EXAMPLE, part), os.path.join(directory, part))
        shutil.copy(os.path.join(basin.EXAMPLE, basin.SPEED_FILE), directory)
        with open(os.path.join(basin.EXAMPLE, control)) as f:
            text = warm.model_time(*span)(f.read())
        with open(os.path.join(directory, basin.CONTROL), "w") as f:
            f.write(text)
        return directory

    def test_hours_left_out_or_run_twice_on_one_to_three_processes(self):
        jobs = [("one", [basin.KALMOVZO])]
        for name, (program, launcher) in basin.LAUNCHERS.items():
            jobs += [(f"{name}{n}", launcher + ["-np", str(n), program]) for n in (2, 3)]
        for tag, command in jobs:
            self.pieces(tag, self.example,
                        lambda directory: basin.run(directory, command + [basin.CONTROL]),
                        FIRST_HOURS, HOURS_LATER, "Kalmo_Diag_0.xml", basin.STATE_FILE)

    def test_days_left_out_or_run_twice(self):
        self.pieces("days", self.example,
                    lambda directory: basin.run(directory, [basin.KALMOVZO, basin.CONTROL]),
                    FIRST_DAYS, DAYS_LATER, "Kalmo_Diag_0.xml", basin.STATE_FILE)

    def test_days_left_out_or_run_twice_by_the_topmodel_program(self):
        def make(name, span, warm_start):
            edits = topmodel.WARM_START_PAIR + (topmodel.READ_BACK if warm_start else ()) + (
                warm.model_time(*span),)
            return topmodel.copy_example(self.path(name), lambda text: functools.reduce(
                lambda t, edit: edit(t), edits, text))

        self.pieces("topmodel", make,
                    lambda directory: topmodel.run_program(directory, [topmodel.CONTROL]),
                    FIRST_DAYS, DAYS_LATER, "Kalmo_Diag.xml", topmodel.STATE)


if __name__ == "__main__":
    unittest.main()
