"""The main job continued: days 1 to 3 in one run against days 1 and 2 and a
warm start of day 3 from what they wrote (the example's warm-start pair), on
one process and on two in both MPI builds, and with a lake. Every time-series
row and every grid of day 3 and the state at its end must be the same bit for
bit."""
import os
import re
import shutil
import struct
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import test_example_basin as basin  # noqa: E402

END = "23     # end hour\n15     # day"
START = "0      # start hour\n16     # day"
# Grids and stacks written every step under a time stamp, and under their
# own name at the end; tables row by row.
STEP_GRIDS = re.compile(r"^(\S+\.(?:asc|stack))( +#[^\n]*)?\n\d+", re.M)
STEP_TABLES = re.compile(r"^(\S+\.stat) ([1-9])0\d\d", re.M)
STAMPED = re.compile(r"_\d{8}\.\d{3,4}$")
TABLE = re.compile(r"\.(stat|sta|txt)$")


def every_step(text):
    text = STEP_GRIDS.sub(r"\1\2\n2", text)
    text = STEP_TABLES.sub(r"\1 \g<2>001", text)
    return text.replace("writecode = 3", "writecode = 2").replace("gridcode = 3", "gridcode = 2")


def lake(text):
    text = basin.edited((
        (basin.GROUNDWATER_ON, "[groundwater_flow]\n0\n"),
        ("0      # no ponding", "1      # ponding"),
        (basin.OUTLET_RESERVOIR, "")))(text)
    text = basin.replace(
        "L= 3000, Ac= 7.0)\nTG 1", "L= 3000, Ac= 7.0)\nSP 1 (file= lake_1.txt V0= 150000 "
        "C0= 0 0 0 0 0 0 0 0 0 dTmin= 300)\nTG 1")(text)
    for grid in ("lake_codes.asc lake_codes 0\n", "max_ponding_storage.asc max_ponding_storage 0\n"):
        text = basin.with_standard_grid(grid)(text)
    # The second half's lake starts from the ponding the first half left.
    readgrids = 1 if "1      # read mode: warm start" in text else 0
    return text + ("[lake_model]\n1      # switch\n1      # initialization: grids as read\n"
                   "0.08   # albedo of open water\n0.001  # roughness of open water, m\n"
                   f"{readgrids}      # readgrids\n")


# Irrigation by demand from the rivers: the grass of the lower valley while
# its root zone is drier than at 0.5 m suction (method 3), that of the west
# slope, stressed below 0.1 m, while it transpires less than 0.9 of its
# potential (method 4). Both keep irrigating through the split.
demand_irrigation = basin.edited((
    ("1 grass_river 1 2 20 3.45 4  1 2 6  1 3 6  1 12 8  1 22 8\n"
     "2 grass_well 1 1 20 3.45 4  1 2 4  1 3 4  1 14 6  1 24 6\n",
     "1 grass_river 3 2 0.5 0.05\n2 grass_well 4 2 0.9\n"),
    ("SoilTillage = 2 15; RootDist = 1; TReduWet = 0.9; HReduDry = 3.45;",
     "SoilTillage = 2 15; RootDist = 1; TReduWet = 0.9; HReduDry = 0.1;")))


class WarmStartTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()

    def tearDown(self):
        self.dir.cleanup()

    def job(self, name, control, edit):
        directory = os.path.join(self.dir.name, name)
        os.makedirs(os.path.join(directory, "output"))
        for part in ("input", "meteo"):
            shutil.copytree(os.path.join(basin.EXAMPLE, part), os.path.join(directory, part))
        shutil.copy(os.path.join(basin.EXAMPLE, basin.SPEED_FILE), directory)
        with open(os.path.join(basin.EXAMPLE, control)) as f:
            text = edit(every_step(f.read()))
        with open(os.path.join(directory, basin.CONTROL), "w") as f:
            f.write(text)
        return directory

    def run_job(self, directory, command):
        result = basin.run(directory, command + [basin.CONTROL])
        self.assertEqual(result.returncode, 0, result.stdout[-3000:] + result.stderr[-3000:])

    def continued(self, tag, command, variant=lambda text: text, last=3):
        """Days 1 to last in one run against days 1 to last - 1 and a warm
        start of the last."""
        days = lambda end: basin.replace(END, f"23     # end hour\n{end}     # day")
        whole = self.job(tag + "_whole", "basin_first_half.ctl", lambda t: variant(days(last)(t)))
        first = self.job(tag + "_first", "basin_first_half.ctl",
                         lambda t: variant(days(last - 1)(t)))
        second = self.job(tag + "_second", "basin_second_half.ctl", lambda t: variant(basin.replace(
            START, f"0      # start hour\n{last}     # day")(basin.replace(
                "23     # end hour\n31     # day", f"23     # end hour\n{last}     # day")(t))))
        for directory in (whole, first):
            self.run_job(directory, command)
        for name in os.listdir(os.path.join(first, "output")):
            if not TABLE.search(name) and not STAMPED.search(name):
                shutil.copy(os.path.join(first, "output", name), os.path.join(second, "input", name))
        self.run_job(second, command)
        self.assert_last_day_alike(whole, second, last)

    def assert_last_day_alike(self, whole, second, last):
        names = sorted(os.listdir(os.path.join(second, "output")))
        for name in names:
            with open(os.path.join(whole, "output", name), "rb") as f:
                expected = f.read()
            with open(os.path.join(second, "output", name), "rb") as f:
                actual = f.read()
            if TABLE.search(name):
                rows = {tuple(line.split(b"\t")[:4]): line for line in expected.splitlines()}
                for line in actual.splitlines()[3:]:
                    self.assertEqual(rows.get(tuple(line.split(b"\t")[:4])), line, name)
            elif STAMPED.search(name) and f"_202001{last:02d}" not in name:
                continue
            else:
                # Binary grids: the header's run clock aside, every value.
                self.assertEqual(expected[96:], actual[96:], name)

    def test_one_process(self):
        self.continued("single", [basin.KALMOVZO])

    def test_lakes_on_one_process(self):
        self.continued("lake", [basin.KALMOVZO], lake)

    def test_two_processes_of_open_mpi(self):
        self.continued_on_two_processes("kalmovzo")

    def test_two_processes_of_mpich(self):
        self.continued_on_two_processes("kalmompi")

    def test_a_nan_stored_solute_stops_the_warm_start(self):
        """A stored solute amount that is no number stops the warm start with
        22 naming the cell; before, it ran on into nan solute tables."""
        first = self.job("nan_first", "basin_first_half.ctl",
                         basin.replace(END, "23     # end hour\n1      # day"))
        second = self.job("nan_second", "basin_second_half.ctl", lambda t: basin.replace(
            START, "0      # start hour\n2      # day")(basin.replace(
                "23     # end hour\n31     # day", "23     # end hour\n2      # day")(t)))
        self.run_job(first, [basin.KALMOVZO])
        for name in os.listdir(os.path.join(first, "output")):
            if not TABLE.search(name) and not STAMPED.search(name):
                shutil.copy(os.path.join(first, "output", name), os.path.join(second, "input", name))
        stored = os.path.join(second, "input", "chlunsat.asc")
        with open(stored, "rb") as f:
            stack = bytearray(f.read())
        # Twelve header doubles, then every cell's levels 0..n.
        per_cell = int(struct.unpack_from("d", stack, 88)[0]) + 1
        values = struct.unpack_from(f"{(len(stack) - 96) // 8}d", stack, 96)
        cell = next(k for k, v in enumerate(values) if k % per_cell == 1 and v != -9999)
        struct.pack_into("d", stack, 96 + 8 * cell, float("nan"))
        with open(stored, "wb") as f:
            f.write(stack)
        result = basin.run(second, [basin.KALMOVZO, basin.CONTROL])
        self.assertEqual(result.returncode, 22, result.stdout[-3000:])
        self.assertRegex(result.stdout, r"impossible value in stack \./chlunsat\.asc, row \d+, "
                         r"column \d+, level 1: nan read, expected a finite number")

    # Irrigation by demand, one entry a build so that they run side by side.
    def test_irrigation_by_demand_carries_its_dry_spells_on_one_process(self):
        self.demand_continued("demand_single", [basin.KALMOVZO])

    def test_irrigation_by_demand_carries_its_dry_spells_on_two_processes_of_open_mpi(self):
        self.demand_continued_on_two_processes("kalmovzo")

    def test_irrigation_by_demand_carries_its_dry_spells_on_two_processes_of_mpich(self):
        self.demand_continued_on_two_processes("kalmompi")

    def demand_continued_on_two_processes(self, name):
        program, launcher = basin.LAUNCHERS[name]
        self.demand_continued("demand_" + name, launcher + ["-np", "2", program])

    def demand_continued(self, tag, command):
        self.continued(tag, command, demand_irrigation, last=2)
        self.assert_spells_carried(tag)

    def assert_spells_carried(self, tag):
        """Every process's state holds spells still going on."""
        output = os.path.join(self.dir.name, tag + "_first", "output")
        for name in os.listdir(output):
            if name.startswith("unsatzon_state.txt_"):
                with open(os.path.join(output, name)) as f:
                    block = f.read().split("[irrigation]\n", 1)[1].split("\n\n", 1)[0]
                amounts = [float(line.split()[0]) for line in block.splitlines()[1:]]
                self.assertGreater(max(amounts), 0, name)

    def continued_on_two_processes(self, name):
        program, launcher = basin.LAUNCHERS[name]
        self.continued(name, launcher + ["-np", "2", program])


if __name__ == "__main__":
    unittest.main()
