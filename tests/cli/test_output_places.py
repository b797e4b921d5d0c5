"""The grids the set-up makes from input files (cell sizes and coordinates
from the zone grid, slope and aspect from the elevation model, the region
weights, kalmovco's soil grids) go into the output folder under the stem of
the source file's own name, whatever folder the control file names the
source in: one beside the input folder ("../input/dem.asc") or an absolute
one. They are the bytes a run with the plain names writes, and the input
folder keeps its files as they were. Before, they were written beside their
sources, into the user's data, where a second run sharing the folder
overwrote them, and output/ lacked them. On one process and on two of both
builds, and by the TOPMODEL program."""
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import test_example_basin as basin  # noqa: E402
import test_topmodel_basin as topmodel  # noqa: E402

# What the set-up makes from the zone grid and the elevation model.
MADE = ("zones.$csx", "zones.$csy", "zones.$rca", "zones.$cx", "zones.$cy", "zones.$w1",
        "dem.$sl", "dem.$ex")
# kalmovco's soil grids from the soil types.
TOPMODEL_MADE = ("soils.$fk", "soils.$k", "soils.$na")

# What a standard grid and a variable grid read from files write by their
# write codes: the grid itself, a sum and a minimum of the run.
WRITTEN = ("river_depth.asc", "river_depth.sum", "river_depth.min", "slidefraction1.asc")


def written_by_write_codes(folder):
    """The river depths and the first snow slide shares read from folder,
    each written by a write code."""
    return basin.edited((
        ("\nriver_depth.asc river_depth 0\n",
         f"\n{folder}river_depth.asc river_depth 0 writecode = 111\n"),
        ("\nslidefraction1.asc slidefraction1 0 0\n0\n",
         f"\n{folder}slidefraction1.asc slidefraction1 0 0\n1\n")))


def elsewhere(directory):
    """The zone grid named from beside the input folder, the elevation model
    by its absolute path."""
    return basin.edited((
        ("[zone_grid]\nzones.asc", "[zone_grid]\n../input/zones.asc"),
        ("[elevation_model]\ndem.asc",
         "[elevation_model]\n" + os.path.join(directory, "input", "dem.asc"))))


def contents(folder):
    files = {}
    for name in os.listdir(folder):
        with open(os.path.join(folder, name), "rb") as f:
            files[name] = f.read()
    return files


class OutputPlacesTest(basin.InTemporaryDirectory):
    def assert_made_in_the_output_folder(self, reference, directory, made):
        """The grids made lie in output/ as the plain names' run wrote them;
        input/ holds what the example's does."""
        expected = contents(os.path.join(reference, "output"))
        written = contents(os.path.join(directory, "output"))
        for name in made:
            self.assertTrue(name in written, f"{name} is not in output/")
            self.assertEqual(written[name], expected[name], name)
        self.assertEqual(contents(os.path.join(directory, "input")),
                         contents(os.path.join(reference, "input")))

    def test_grids_made_from_inputs_of_other_folders_go_to_the_output_folder(self):
        jobs = [("one", [basin.KALMOVZO])]
        for name, (program, launcher) in basin.LAUNCHERS.items():
            jobs.append((f"{name}2", launcher + ["-np", "2", program]))
        for tag, command in jobs:
            with self.subTest(job=tag):
                reference = basin.copy_example(self.path(tag, "plain"), basin.until_day(1))
                directory = self.path(tag, "elsewhere")
                basin.copy_example(directory, lambda text: elsewhere(directory)(
                    basin.until_day(1)(text)))
                for run in (reference, directory):
                    result = basin.run(run, command + [basin.CONTROL])
                    self.assertEqual(result.returncode, 0, result.stdout[-3000:] + result.stderr)
                self.assert_made_in_the_output_folder(reference, directory, MADE)

    def test_grids_read_from_other_folders_are_written_into_the_output_folder(self):
        """Before, a standard or variable grid given as ../input/river_depth.asc
        with a write code was written to output/../input/, over the input the
        run had read, and so were its sums and extremes."""
        def run(directory):
            result = basin.run(directory, [basin.KALMOVZO, basin.CONTROL])
            self.assertEqual(result.returncode, 0, result.stdout[-3000:] + result.stderr)

        reference = self.path("plain")
        basin.copy_example(reference, lambda text: written_by_write_codes("")(
            basin.until_day(1)(text)))
        run(reference)
        for tag in ("beside", "absolute"):
            with self.subTest(folder=tag):
                directory = self.path(tag)
                folder = "../input/" if tag == "beside" else os.path.join(directory, "input/")
                basin.copy_example(directory, lambda text: written_by_write_codes(folder)(
                    basin.until_day(1)(text)))
                run(directory)
                self.assert_made_in_the_output_folder(reference, directory, WRITTEN)

    def test_soil_grids_of_the_topmodel_program_go_to_the_output_folder(self):
        reference = topmodel.copy_example(self.path("plain"), topmodel.ending(1))
        directory = self.path("elsewhere")
        topmodel.copy_example(directory, topmodel.ending(1), elsewhere(directory),
                              basin.replace("\nsoils.asc soil_types", "\n../input/soils.asc "
                                            "soil_types"))
        for run in (reference, directory):
            result = topmodel.run_program(run, [topmodel.CONTROL])
            self.assertEqual(result.returncode, 0, result.stdout[-3000:] + result.stderr)
        self.assert_made_in_the_output_folder(reference, directory,
                                              TOPMODEL_MADE + ("dem.$sl", "dem.$ex"))


if __name__ == "__main__":
    unittest.main()
