"""What the example's readers make of codes, words and units as a user
writes them, through the programs: a land-use code given twice stops the
set-up naming both lines of the file the user wrote, on every process; a word
where the routing expects a code is named as it stands; "none" for the
observed discharges says nothing, while a file named and missing is a
WARNING; and a lake's maximum ponding written in mm is refused showing the
file's value in the file's unit, m.
"""
import os
import re
import sys
import unittest

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import test_example_basin as basin  # noqa: E402

# The first hours of the first day keep the runs short.
FIRST_HOURS = basin.replace("23     # end hour\n31     # day", "2     # end hour\n1     # day")
GRASS = "20 grass { method = VariableDayCount; SoilTillage = 2 15;"
NO_OBSERVED = "none             # no observed discharges\n"


def then(*edits):
    def apply(text):
        for edit in edits:
            text = edit(text)
        return text
    return apply


class TableCodesTest(basin.InTemporaryDirectory):
    def output(self, result):
        return result.stdout + result.stderr

    def assert_ran(self, result):
        self.assertEqual(result.returncode, 0, self.output(result)[-3000:])
        self.assertIn("reached end of simulation sucessfully", result.stdout)

    def test_a_land_use_code_given_twice_names_both_lines_on_every_process(self):
        """The example's grass entry copied under the forest's code 10 with
        its own values: its cells took the later entry without a word."""
        def edit(text):
            start = text.index(GRASS)
            grass = text[start:text.index("\n", start) + 1]
            text = basin.replace("[landuse_table]\n2\n", "[landuse_table]\n3\n")(text)
            return basin.replace(grass, grass + "10" + grass[2:])(text)
        for program, processes in (("kalmovzo", 1), ("kalmompi", 2), ("kalmovzo", 3)):
            with self.subTest(program=program, processes=processes):
                directory = basin.copy_example(self.path(f"{program}{processes}"),
                                               then(FIRST_HOURS, edit), soil=True)
                forest = basin.user_line(directory, "10 forest")
                copy = basin.user_line(directory, "10 grass")
                executable, launcher = basin.LAUNCHERS[program]
                result = basin.run(directory, launcher + ["-np", str(processes), executable,
                                                          basin.CONTROL])
                self.assertEqual(result.returncode, 29, self.output(result)[-3000:])
                self.assertIn(f"land use 10 given twice in basin.ctl, [landuse_table] (lines "
                              f"{forest} and {copy}) with other values", self.output(result))

    def test_a_word_for_a_routing_code_is_named_as_it_stands(self):
        """"TG two" was refused as a subbasin code 0 ("TG 0" read)."""
        directory = basin.copy_example(self.path("tg_two"), then(
            FIRST_HOURS, basin.replace("TG 2 (AE= 15.72", "TG two (AE= 15.72")), soil=True)
        result = basin.run(directory, [basin.KALMOVZO, basin.CONTROL])
        self.assertEqual(result.returncode, 38, self.output(result)[-3000:])
        line = basin.user_line(directory, "TG two")
        self.assertIn(f"basin.ctl, line {line}, section [routing_model], routing description 1, "
                      "TG code: two read, expected a whole number", self.output(result))
        self.assertNotIn("TG 0", self.output(result))

    def test_no_observed_discharges_say_nothing_and_a_missing_file_warns(self):
        """The example's "none" printed "error opening none" as if a file
        had been missed; a file named and missing is told at WARNING level."""
        directory = basin.copy_example(self.path("none"), FIRST_HOURS, soil=True)
        result = basin.run(directory, [basin.KALMOVZO, basin.CONTROL])
        self.assert_ran(result)
        self.assertNotIn("error opening", self.output(result))
        self.assertNotIn("without comparison", self.output(result))
        directory = basin.copy_example(self.path("missing"), then(
            FIRST_HOURS, basin.replace(NO_OBSERVED, "gauges.txt\n")), soil=True)
        result = basin.run(directory, [basin.KALMOVZO, basin.CONTROL])
        self.assert_ran(result)
        self.assertIn("error opening the observed-discharge file gauges.txt (No such file or "
                      "directory)\nRouting will be done without comparison to observed discharge "
                      "data!", self.output(result))
        # At WARNING level, in the diagnostics log.
        logs = [name for name in os.listdir(directory) if re.match(r"Kalmo_Diag.*\.xml$", name)]
        self.assertTrue(logs, os.listdir(directory))
        with open(os.path.join(directory, logs[0])) as f:
            self.assertIn('level="2" description= "error opening the observed-discharge file '
                          'gauges.txt', f.read())

    def test_a_lake_ponding_written_in_mm_shows_the_files_value_in_m(self):
        """The grid gives the depth of water in m: written in mm, the lake's
        tops differ, and the refusal shows the cell's value as the file holds
        it, where "/ 1000" stood beside a value a thousand times larger."""
        directory = basin.copy_example(self.path("lake_mm"), then(
            basin.lake_variant,
            basin.replace("23     # end hour\n3     # day", "2     # end hour\n1     # day")),
            soil=True)
        path = os.path.join(directory, "input", "max_ponding_storage.asc")
        with open(path) as f:
            lines = f.read().splitlines()
        ponds = np.loadtxt(path, skiprows=6)
        in_mm = np.where(ponds == -9999, ponds, ponds * 1000)
        with open(path, "w") as f:
            f.write("\n".join(lines[:6]) + "\n")
            np.savetxt(f, in_mm, fmt="%.3f")
        result = basin.run(directory, [basin.KALMOVZO, basin.CONTROL])
        self.assertEqual(result.returncode, 213, self.output(result)[-3000:])
        found = re.search(r"at row (\d+), col (\d+): \[elevation_model\] \(file [^)]*\) "
                          r"([-\d.e+]+) m \+ max_ponding_storage \(file [^)]*\) ([-\d.e+]+) m = "
                          r"([-\d.e+]+) m read", self.output(result))
        self.assertIsNotNone(found, self.output(result)[-3000:])
        row, column = int(found.group(1)), int(found.group(2))
        dem = np.loadtxt(os.path.join(directory, "input", "dem.asc"), skiprows=6)
        self.assertAlmostEqual(float(found.group(4)), in_mm[row - 1, column - 1],
                               delta=1e-5 * in_mm[row - 1, column - 1])
        self.assertAlmostEqual(float(found.group(3)), dem[row - 1, column - 1], delta=1e-3)
        self.assertAlmostEqual(float(found.group(5)),
                               dem[row - 1, column - 1] + in_mm[row - 1, column - 1],
                               delta=1e-5 * in_mm[row - 1, column - 1])


if __name__ == "__main__":
    unittest.main()
