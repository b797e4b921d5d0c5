"""Basins of every shape divided among processes: the example basin, every
module on, cut to a window of one, two, three or five columns (the three of
them with two rows of no valid cell between its parts) and to two rows (on
three processes, more than its rows), whose rows the division splits
between processes. Each runs two days on one
process and on two and three of both MPI builds, and every output is the
same bytes as on one process; "MPIRegions_0" shows the cells divided in row
order, the highest rank first. Before, a grid of three to five columns
stopped on two processes with 120 "to much strips to be stored in a grid
row", and one of six or seven columns on three.

And a grid refusal names the same cell on any number of processes: a
parameter grid with two values out of range, one in the top rows that the
highest rank owns and one in the bottom rows of process 0, stops every run
with 22 naming the first. Before, process 0 named its own, the later one."""
import glob
import os
import re
import sys
import unittest

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import test_example_basin as basin  # noqa: E402
import test_every_output as every  # noqa: E402

DAYS = 2
# (name, first and last row, first and last column from 1, the zone grid's
# changes in the window: (row, first and last column, the zone there), -9999
# taking the cells out of the basin). Each window holds the four subbasins.
SHAPES = [
    ("one_column", (1, 30), (20, 20), ()),
    ("two_columns", (1, 30), (20, 21), ()),
    ("three_columns_in_two_parts", (1, 30), (19, 21),
     ((12, 1, 3, -9999), (13, 1, 3, -9999))),
    ("five_columns", (1, 30), (18, 22), ()),
    ("two_rows", (20, 21), (1, 40), ((1, 30, 38, 4),)),
]


def cut_grid(path, rows, columns, changes=()):
    """The ASCII grid at path cut to the window, its corner moved with it,
    and the changes (row, first and last column in the window, value) made
    in it."""
    with open(path) as f:
        header = [next(f).split() for _ in range(6)]
    keys = {key.lower(): float(value) for key, value in header}
    values = np.loadtxt(path, skiprows=6, ndmin=2)
    window = values[rows[0] - 1:rows[1], columns[0] - 1:columns[1]].copy()
    for row, first, last, value in changes:
        window[row - 1, first - 1:last] = value
    xll = keys["xllcorner"] + (columns[0] - 1) * keys["cellsize"]
    yll = keys["yllcorner"] + (values.shape[0] - rows[1]) * keys["cellsize"]
    with open(path, "w") as f:
        f.write(f"ncols {window.shape[1]}\nnrows {window.shape[0]}\nxllcorner {xll:.1f}\n"
                f"yllcorner {yll:.1f}\ncellsize {keys['cellsize']:g}\n"
                f"nodata_value {keys['nodata_value']:g}\n")
        for row in window:
            f.write(" ".join(f"{v:.9g}" for v in row) + "\n")


def two_days_without_control_points(text):
    """Two days, written as binary doubles, and no control point, whose cell
    a window may leave out; the flow times, whose outlets it may leave out
    too, not taken."""
    return basin.edited((
        (basin.FLOW_TIMES, "flow_times.asc unused_flow_times 0"),
        ("WriteAsciiGrids = 1\nWriteDoubleGrids = 0", "WriteAsciiGrids = 0\nWriteDoubleGrids = 1"),
        ("23     # end hour\n31     # day", f"23     # end hour\n{DAYS}     # day"),
        ("20 25  # control point: row, column", "0 0  # control point: row, column"),
        ("25 20  # control point: row and column", "0 0  # control point: row and column")))(text)


class NarrowBasinsTest(basin.InTemporaryDirectory):
    def basin_of_shape(self, tag, shape, edit=two_days_without_control_points):
        _, rows, columns, zone_changes = shape
        directory = basin.copy_example(self.path(tag), edit, soil=True)
        for path in glob.glob(os.path.join(directory, "input", "*.asc")):
            cut_grid(path, rows, columns, zone_changes if path.endswith("zones.asc") else ())
        return directory

    def run_basin(self, directory, command):
        result = basin.run(directory, command + [basin.CONTROL])
        self.assertEqual(result.returncode, 0, result.stdout[-3000:] + result.stderr[-3000:])
        self.assertIn("reached end of simulation sucessfully", result.stdout)

    def assert_same_outputs(self, reference, directory, tag):
        expected, actual = every.results(reference), every.results(directory)
        names = sorted(n for n in expected if not every.PER_PROCESS.match(n))
        self.assertEqual(names, sorted(n for n in actual if not every.PER_PROCESS.match(n)), tag)
        differences = []
        for name in names:
            if name == basin.STATE_FILE:
                # Each process writes the blocks of its own cells.
                if every.state_blocks(expected[name].decode()) != \
                        every.state_blocks(actual[name].decode()):
                    differences.append(f"{name}: the blocks process 0 holds whole")
            elif expected[name] != actual[name]:
                differences.append(every.first_difference(name, expected[name], actual[name]))
        self.assertEqual(differences, [], f"{tag} against one process")

    def shape_alike_on_processes(self, shape):
        name = shape[0]
        reference = self.basin_of_shape(f"{name}_single", shape)
        self.run_basin(reference, [basin.KALMOVZO])
        zones = np.loadtxt(os.path.join(reference, "input", "zones.asc"), skiprows=6, ndmin=2)
        for launcher_name, (program, launcher) in basin.LAUNCHERS.items():
            for processes in (2, 3):
                tag = f"{name}_{launcher_name}{processes}"
                with self.subTest(run=tag):
                    directory = self.basin_of_shape(tag, shape)
                    self.run_basin(directory, launcher + ["-np", str(processes), program])
                    owners = basin.read_double_grid(
                        os.path.join(directory, "output", "MPIRegions_0"))
                    np.testing.assert_array_equal(owners, every.division(processes, zones))
                    self.assert_same_outputs(reference, directory, tag)

    def test_one_column(self):
        self.shape_alike_on_processes(SHAPES[0])

    def test_two_columns(self):
        self.shape_alike_on_processes(SHAPES[1])

    def test_three_columns_in_two_parts(self):
        self.shape_alike_on_processes(SHAPES[2])

    def test_five_columns(self):
        self.shape_alike_on_processes(SHAPES[3])

    def test_two_rows_on_three_processes(self):
        self.shape_alike_on_processes(SHAPES[4])

    def test_a_grid_refusal_names_the_first_cell_on_any_number_of_processes(self):
        """River depths of -1 m at row 2, column 17 (the highest rank's) and
        at row 29, column 18 (process 0's)."""
        def refused(tag):
            directory = basin.copy_example(self.path(tag), two_days_without_control_points,
                                           soil=True)
            path = os.path.join(directory, "input", "river_depth.asc")
            depth = basin.read_grid(path)
            depth[1, 16] = depth[28, 17] = -1
            basin.write_grid(path, depth)
            return directory
        message = re.compile(r"impossible value in grid \S*river_depth\.asc "
                             r"\(river_depth\), row 2, column 17: -1 read")
        runs = [("single", [basin.KALMOVZO])]
        for launcher_name, (program, launcher) in basin.LAUNCHERS.items():
            runs += [(f"{launcher_name}{n}", launcher + ["-np", str(n), program]) for n in (2, 3)]
        for tag, command in runs:
            with self.subTest(run=tag):
                result = basin.run(refused(tag), command + [basin.CONTROL])
                self.assertEqual(result.returncode, 22, result.stdout[-3000:])
                self.assertRegex(result.stdout, message)


if __name__ == "__main__":
    unittest.main()
