"""Sections and keywords of the control file that no reader knows.

A section head typed otherwise is named once at the end of the set-up with
the section it resembles, on one process and on three, while the sections of
the other program in a control file that serves both are not; an output
keyword typed otherwise stops the set-up.
"""
import os
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import test_example_basin as basin  # noqa: E402
import test_topmodel_basin as topmodel  # noqa: E402

UNREAD = "nothing reads these sections of the control file"
# The first hours of the first day keep the runs short.
FIRST_HOURS = basin.replace("23     # end hour\n31     # day", "2     # end hour\n1     # day")


def appended(text):
    def edit(control):
        return control + text
    return edit


def line_of(directory, control, head):
    with open(os.path.join(directory, control)) as f:
        lines = f.read().splitlines()
    return lines.index(head) + 1


class ControlFileNamesTest(basin.InTemporaryDirectory):
    def assert_named_once(self, result, named, not_named):
        output = result.stdout + result.stderr
        self.assertEqual(result.returncode, 0, output[-3000:])
        self.assertEqual(output.count(UNREAD), 1, output[-3000:])
        for text in named:
            self.assertIn(text, output)
        for head in not_named:
            self.assertNotIn(head + " (", output)

    def test_a_misspelt_head_is_named_once_but_not_the_topmodel_sections(self):
        def edit(text):
            text = basin.replace("[LayeredSnowModel]", "[LayeredSnowmodel]")(FIRST_HOURS(text))
            # The TOPMODEL program's sections of a control file that serves both.
            return appended("\n[soil_model]\n1\n$time\n[infiltration_model]\n1\n$time\n")(text)
        for program, processes in (("kalmovzo", 1), ("kalmompi", 3)):
            directory = basin.copy_example(self.path(f"{program}_{processes}"), edit, soil=True)
            executable, launcher = basin.LAUNCHERS[program]
            result = basin.run(directory, launcher + ["-np", str(processes), executable,
                                                      basin.CONTROL])
            line = line_of(directory, basin.CONTROL, "[LayeredSnowmodel]")
            self.assert_named_once(
                result, [f"[LayeredSnowmodel] (line {line}): did you mean [LayeredSnowModel]?"],
                ["[soil_model]", "[infiltration_model]"])

    def test_kalmovco_names_a_misspelt_head_but_not_the_richards_sections(self):
        directory = topmodel.copy_example(
            self.path("topmodel"), topmodel.ending(1, 2),
            appended("\n[unsatzon_model]\n1\n$time\n[heat_transfer]\n0\n[SpinUp]\n0\n"
                     "[ExternalCoupeling]\n0\n"))
        result = basin.run(directory, [topmodel.KALMOVCO, topmodel.CONTROL])
        line = line_of(directory, topmodel.CONTROL, "[ExternalCoupeling]")
        self.assert_named_once(
            result, [f"[ExternalCoupeling] (line {line}): did you mean [ExternalCoupling]?"],
            ["[unsatzon_model]", "[heat_transfer]", "[SpinUp]"])

    def test_the_examples_read_every_section_they_hold(self):
        directory = basin.copy_example(self.path("richards"), FIRST_HOURS, soil=True)
        result = basin.run(directory, [basin.KALMOVZO, basin.CONTROL])
        self.assertEqual(result.returncode, 0, result.stdout[-3000:])
        self.assertNotIn(UNREAD, result.stdout)
        directory = topmodel.copy_example(self.path("topmodel"), topmodel.ending(1, 2))
        result = basin.run(directory, [topmodel.KALMOVCO, topmodel.CONTROL])
        self.assertEqual(result.returncode, 0, result.stdout[-3000:])
        self.assertNotIn(UNREAD, result.stdout)

    def test_an_unknown_output_keyword_stops_the_set_up(self):
        # Passed over, it left the grids binary under their .asc names.
        directory = basin.copy_example(
            self.path("ascii"),
            basin.replace("WriteAsciiGrids = 1", "WriteAsciiGrid = 1"))
        result = basin.run(directory, [basin.KALMOVZO, basin.CONTROL])
        self.assertEqual(result.returncode, 17, result.stdout[-3000:])
        self.assertIn("basin.ctl, section [output_interval]: \"WriteAsciiGrid\" "
                      "read, expected WriteAsciiGrids, WriteDoubleGrids, InitialStateDirectory or "
                      "DefaultOutputDirectory; did you mean WriteAsciiGrids?", result.stdout)
        self.assertEqual(os.listdir(os.path.join(directory, "output")), [])


if __name__ == "__main__":
    unittest.main()
