"""Grids of the example's control file that a run could not use as written:
an identifier another provider holds (the interpolation of an input, a
module, another grid line), a periodic grid whose reading never comes, and
more standard grids than the table of grids holds beside the run's others.
Each stops the set-up with its code and a message naming the line. Before,
a standard grid `temperature` ran, the modules took its 5 degrees while the
interpolated temperature was written; `periodicity = 1 D 0` ran without
opening one dated file; and a full table named neither the section nor how
many grids fit."""
import os
import re
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import test_example_basin as basin  # noqa: E402
import test_topmodel_basin as topmodel  # noqa: E402


def with_variable_grid(block):
    """One variable grid more, first in the list."""
    def edit(text):
        match = re.search(r"\[variable_grids\]\n(\d+)", text)
        assert match, "[variable_grids]"
        return (text[:match.start()] + f"[variable_grids]\n{int(match.group(1)) + 1}\n" + block
                + text[match.end() + 1:])
    return edit


def line_number(directory, control, start):
    """The first line of the control file that begins with start."""
    with open(os.path.join(directory, control)) as f:
        for number, line in enumerate(f, 1):
            if line.startswith(start):
                return number
    raise AssertionError(start)


def line_place(directory, control, start, section):
    """As a refusal names a line of the control file."""
    return (f"control file {control}, line {line_number(directory, control, start)}, "
            f"section {section}")


def with_made_grids(count):
    """count standard grids more, first in the list, each made from a value
    under an identifier of its own."""
    def edit(text):
        match = re.search(r"\[standard_grids\]\n(\d+)\n", text)
        assert match, "[standard_grids]"
        lines = "".join(f"made{k} made{k} 0 readcode = 0 defaultValue = 1\n" for k in range(count))
        return (text[:match.start()] + f"[standard_grids]\n{int(match.group(1)) + count}\n"
                + lines + text[match.end():])
    return edit


class GridProvidersTest(basin.InTemporaryDirectory):
    def refused(self, program, control, directory):
        result = basin.run(directory, [program, control], timeout=600)
        return result.returncode, result.stdout + result.stderr

    def test_an_identifier_of_two_providers_stops_the_set_up_naming_both(self):
        interpolated = ("the interpolation of [temperature]", None)
        cases = [
            ("standard grid beside the interpolation", "kalmovzo",
             basin.with_standard_grid("const_t temperature 0 readcode = 0 defaultValue = 5\n"),
             "temperature", ("const_t temperature", "[standard_grids]"), interpolated),
            ("the same in the TOPMODEL program", "kalmovco",
             basin.with_standard_grid("const_t temperature 0 readcode = 0 defaultValue = 5\n"),
             "temperature", ("const_t temperature", "[standard_grids]"), interpolated),
            ("variable grid beside a module's grid", "kalmovzo",
             with_variable_grid("tf.asc throughfall1 0 0\n0\n0\n"),
             "throughfall1", ("tf.asc throughfall1", "[variable_grids]"),
             ("module interception_model", None)),
            ("variable grid beside the interpolation", "kalmovzo",
             with_variable_grid("p.asc precipitation 0 0\n0\n0\n"),
             "precipitation", ("p.asc precipitation", "[variable_grids]"),
             ("the interpolation of [precipitation]", None)),
        ]
        for name, program, edit, identifier, first, second in cases:
            with self.subTest(name):
                directory = self.path(name.replace(" ", "_"))
                if program == "kalmovco":
                    control = topmodel.CONTROL
                    topmodel.copy_example(directory, edit)
                    command = topmodel.KALMOVCO
                else:
                    control = basin.CONTROL
                    basin.copy_example(directory, edit)
                    command = basin.KALMOVZO
                code, console = self.refused(command, control, directory)
                self.assertEqual(code, 17, console)

                def place(provider):
                    text, section = provider
                    return line_place(directory, control, text, section) if section else text
                self.assertIn(f'grid identifier "{identifier}" has two providers, '
                              f"{place(first)} and {place(second)}: ", console)

    def test_a_periodic_reading_that_never_comes_stops_the_set_up(self):
        for periodicity, read in (("1 D 0", "step M: 0 read, expected 1 to 24"),
                                  ("1 D 25", "step M: 25 read, expected 1 to 24"),
                                  ("1 W 0", "unit U: W read, expected a unit of the letter D")):
            with self.subTest(periodicity):
                directory = basin.copy_example(
                    self.path(periodicity.replace(" ", "_")),
                    basin.replace("\nkolmation.asc kolmation 0\n",
                                  f"\nkolmation.asc kolmation 0 periodicity = {periodicity}\n"))
                code, console = self.refused(basin.KALMOVZO, basin.CONTROL, directory)
                self.assertEqual(code, 17, console)
                place = line_place(directory, basin.CONTROL, "kolmation.asc", "[standard_grids]")
                grid = (line_number(directory, basin.CONTROL, "kolmation.asc")
                        - line_number(directory, basin.CONTROL, "[standard_grids]") - 1)
                self.assertIn(f"impossible value in {place}, periodicity of grid {grid}, {read}",
                              console)

    def test_a_full_table_of_grids_says_who_holds_it_and_how_many_standard_grids_fit(self):
        # Every module on: the table runs full as the unsaturated zone sets up.
        directory = basin.copy_example(self.path("full"), with_made_grids(900), soil=True)
        code, console = self.refused(basin.KALMOVZO, basin.CONTROL, directory)
        self.assertEqual(code, 12, console)
        found = re.search(r"the table of grids is full: its 999 entries hold 2 the zone grid and "
                          r"the elevation model, (\d+) grids of \[standard_grids\], (.*); beside "
                          r"the run's other grids \[standard_grids\] may give at most (\d+) grids",
                          console)
        self.assertTrue(found, console)
        standard, others, most = int(found.group(1)), found.group(2), int(found.group(3))
        # The example's own 21 lines and the 900 made ones.
        self.assertEqual(standard, 921, console)
        self.assertEqual(most, standard - 1)
        self.assertIn("grids of [variable_grids]", others)
        self.assertIn("interpolated grids", others)

    def test_the_reference_gives_the_real_limit_of_the_example(self):
        # The count's row names how many standard grids the example holds
        # with every module on: that many run, one more is refused.
        reference = os.path.join(os.environ["KALMO_SOURCE_DIR"], "docs", "reference", "run.md")
        with open(reference) as f:
            limit = int(re.search(r"the real limit is 997 less what the run's other grids take, "
                                  r"(\d+) for the example basin", f.read()).group(1))
        with open(os.path.join(basin.EXAMPLE, basin.CONTROL)) as f:
            own = int(re.search(r"\[standard_grids\]\n(\d+)", f.read()).group(1))
        for count, code in ((limit, 0), (limit + 1, 12)):
            with self.subTest(count):
                directory = basin.copy_example(
                    self.path(str(count)),
                    lambda text, n=count - own: with_made_grids(n)(
                        basin.replace("23     # end hour\n31     # day",
                                      "1     # end hour\n1     # day")(text)),
                    soil=True)
                result, console = self.refused(basin.KALMOVZO, basin.CONTROL, directory)
                self.assertEqual(result, code, console)


if __name__ == "__main__":
    unittest.main()
