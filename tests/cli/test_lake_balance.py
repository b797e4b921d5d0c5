"""A lake's result line closes its balance in the steps that strain it.

The small basin of test_runoff_tables (two valleys of a tilted plane, sealed
grass on the west half, the example's storms three times as strong) with a
lake of four cells of one ground level, 1 m deep at its top, beside a river:
in subbasin 1 at the outlet of the description of TG 1, or in subbasin 2 at
that of TG 2. A lake filled to its top in rain, with and without the surface
routing, and withdrawals beyond what a lake holds once the step's losses are
taken: irrigation drawing it empty and an abstraction that takes all it is
offered. Err stays at round-off in every line whose steps keep the lake's
cells covered, and the lake's terms are what the other outputs say: its rain
the water input of its cells, its abstraction the abstraction's own file.
"""
import os
import sys
import unittest

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import test_example_basin as example  # noqa: E402
import test_runoff_tables as small  # noqa: E402

DAYS = 4
CELL_M2 = 200.0 * 200.0
# Rows and columns (from 1) of the lake in each subbasin, beside the river.
LAKE_CELLS = {1: [(10, 5), (10, 6), (11, 5), (11, 6)], 2: [(10, 9), (10, 10), (11, 9), (11, 10)]}
TOP_VOLUME = 4 * CELL_M2 * 1.0
RESULT_FILE = {1: "reservoir_1.txt", 2: "lake_1.txt"}
# Release rules of the example's reservoir that release nothing.
CLOSED = ("100000 0.2 0.3 0.25\n400000 1.5 2.5 2", "100000 0 0 0\n400000 0 0 0")
# An abstraction that takes all the outlet's storage offers it.
GREEDY = (example.OUTLET_ABSTRACTION, "AL 2 (modus= extern abstraction_2.txt 0 1 100 m3/s)\n")
LAKE_SECTION = ("[lake_model]\n1      # switch\n1      # initialization: grids as read\n"
                "0.08   # albedo of open water\n0.001  # roughness of open water, m\n"
                "0      # readgrids\n")


def lake_control(zone, volume, changes):
    """The small basin's control file with lake 1 in the subbasin: in 1 the
    example's outlet reservoir becomes the lake, in 2 the lake variant's
    entry stands after OL 4."""
    def edit(text):
        days = ("23     # end hour\n31     # day", f"23     # end hour\n{DAYS}     # day")
        changes_of_the_basin = small.SMALL_BASIN_CHANGES
        text = example.edited(changes_of_the_basin[:1] + (days,) + changes_of_the_basin[2:])(text)
        if zone == 2:
            text = example.with_lake(text)
            text = text[:text.rindex("[lake_model]")]
        else:
            text = example.replace("0      # no ponding", "1      # ponding")(text)
            for grid in ("lake_codes.asc lake_codes 0\n",
                         "max_ponding_storage.asc max_ponding_storage 0\n"):
                text = example.with_standard_grid(grid)(text)
        text = example.replace("V0= 150000", f"V0= {volume:g}")(text)
        return example.edited(changes)(text) + LAKE_SECTION
    return edit


def make_lake_basin(directory, zone, irrigated=False):
    """The small basin's grids with the lake: its cells lowered to their
    lowest ground, their maximum ponding 1 m; with irrigated, the other
    cells of the lake's subbasin draw surface water (the example's entry 1,
    which the lake serves first)."""
    small.make_small_basin(directory)
    grid = lambda name: os.path.join(directory, "input", name)  # noqa: E731
    dem, zones = example.read_grid(grid("dem.asc")), example.read_grid(grid("zones.asc"))
    rows, columns = np.array(LAKE_CELLS[zone]).T - 1
    lakes = np.full(dem.shape, float(small.NODATA))
    lakes[rows, columns] = 1
    dem[rows, columns] = dem[rows, columns].min()
    inside = zones > 0
    codes = np.where(inside, 0.0, small.NODATA)
    if irrigated:
        codes[(zones == zone) & (lakes != 1)] = 1
    for name, values in (("dem.asc", dem), ("lake_codes.asc", lakes),
                         ("max_ponding_storage.asc", np.where(inside, (lakes == 1) * 1.0,
                                                              small.NODATA)),
                         ("irrigation_codes.asc", codes)):
        small.write_ascii(grid(name), values)
    return lakes == 1


def lake_lines(directory, zone):
    """The lake's result lines: the columns by their heads."""
    with open(os.path.join(directory, "output", RESULT_FILE[zone])) as f:
        lines = f.read().splitlines()
    head = lines[0].split("\t")
    rows = np.array([line.split("\t") for line in lines[3:]], float)
    return {name: rows[:, k] for k, name in enumerate(head) if k < rows.shape[1]}


class LakeBalanceTest(example.InTemporaryDirectory):
    def lake_run(self, tag, zone, volume, changes=(), irrigated=False, command=None):
        directory = example.copy_example(self.path(tag), lake_control(zone, volume, changes),
                                         soil=True)
        lakes = make_lake_basin(directory, zone, irrigated)
        result = example.run(directory, (command or [example.KALMOVZO]) + [example.CONTROL])
        self.assertEqual(result.returncode, 0, result.stdout[-3000:] + result.stderr[-3000:])
        return directory, lakes

    def assert_err_at_round_off(self, line, rows):
        volume, err = line["V[m3]"], line["Err[m3]"]
        bad = rows & (np.abs(err) > 1e-6 * (1 + volume))
        self.assertFalse(bad.any(), f"Err {err[bad]} m3 in lines {np.flatnonzero(bad)}")

    def test_a_lake_filled_to_its_top_in_rain_closes_on_processes(self):
        """The lake starts full and releases nothing, so what the rain and the
        inflow bring overflows with the release. Rain reaching its cells
        raises it above its top for the routing to let out: the soil ran it
        off its cells, and it came back as the lake's inflow, while the line
        counted it as rain too (Err -4546 m3 over the four days without the
        surface routing; with it, the water run off went round through the
        surface routing's storage into the lake's rain again, 298747 m3 of
        rain against 12252). The same outputs on one to three processes of
        both builds."""
        for surface in (True, False):
            with self.subTest(surface_routing=surface):
                changes = ((example.OUTLET_ABSTRACTION, ""), CLOSED)
                if not surface:
                    changes += ((example.SURFACE_ROUTING_ON, "[SurfaceRoutingModel]\n0\n"),)
                tag = "full" if surface else "full_unrouted"
                directory, lakes = self.lake_run(tag, 1, TOP_VOLUME, changes)
                line = lake_lines(directory, 1)
                self.assert_err_at_round_off(line, np.ones_like(line["V[m3]"], bool))
                np.testing.assert_allclose(line["V[m3]"], TOP_VOLUME, rtol=1e-6)
                rain = example.read_double_grid(
                    os.path.join(directory, "output", "throughfall.sum"))[lakes].sum()
                self.assertGreater(rain, 100)
                if surface:
                    # The surface routing brought the slopes' water in too.
                    self.assertGreater(line["PREC[m3]"].sum(), rain * CELL_M2 / 1000)
                else:
                    self.assertAlmostEqual(line["PREC[m3]"].sum(), rain * CELL_M2 / 1000,
                                           delta=1e-4 * rain * CELL_M2 / 1000)
                inflow = (line["Qin[m3]"] + line["PREC[m3]"] + line["QGW[m3]"]
                          - line["ETR[m3]"]).sum()
                self.assertAlmostEqual(line["Qout[m3]"].sum(), inflow, delta=1e-5 * inflow)
        reference = self.path("full")
        for build, (program, launcher) in example.LAUNCHERS.items():
            for processes in (2, 3):
                with self.subTest(build=build, processes=processes):
                    directory, _ = self.lake_run(f"full_{build}{processes}", 1, TOP_VOLUME,
                                                 ((example.OUTLET_ABSTRACTION, ""), CLOSED),
                                                 command=launcher + ["-np", str(processes),
                                                                     program])
                    self.assert_same_outputs(reference, directory)

    assert_same_state = example.ExampleBasinTest.assert_same_state

    def assert_same_outputs(self, reference, directory):
        """Every output but what each process writes of its own cells: the
        same bytes, the state file's shared blocks and the tables that sum
        each process's part to their printed digits (as the example's cases
        compare them)."""
        def names_of(run):
            return sorted(name for name in os.listdir(os.path.join(run, "output"))
                          if name != "MPIRegions_0" and not example.STATE_OF_OTHER_PROCESS.match(name)
                          and not example.PER_PROCESS.match(name))
        names = names_of(reference)
        self.assertEqual(names, names_of(directory))
        for name in names:
            expected, actual = (open(os.path.join(run, "output", name), "rb").read()
                                for run in (reference, directory))
            if name == example.STATE_FILE:
                self.assert_same_state(expected.decode(), actual.decode())
            elif name.endswith(".stat") and name not in example.RUNOFF_TABLES:
                pairs = list(zip(expected.split(), actual.split()))
                self.assertEqual(len(expected.split()), len(actual.split()), name)
                for a, b in pairs:
                    self.assertTrue(example.numbers_agree(a.decode(), b.decode()),
                                    f"{name}: {a} against {b}")
            else:
                self.assertEqual(expected, actual, name)

    def test_withdrawals_beyond_a_lakes_water_take_what_it_holds(self):
        """Irrigation and abstractions draw on the lake at the routing, after
        the soil took the step's evaporation and seepage from its ponds.
        Irrigation, offered the whole lake of the hour before, had given its
        cells that water already: the lake gives what it holds and owes the
        rest, and Err showed the difference (3.2, 2.9 and 4.5 m3 in three
        hours). The abstraction takes what the lake holds (it was offered the
        hour before's, and the lake and its file both reported that, Err
        showing 900 m3 over the four days)."""
        # Irrigation of subbasin 2 from the lake, which starts at 500 m3.
        directory, _ = self.lake_run("irrigated", 2, 500, (CLOSED,), irrigated=True)
        line = lake_lines(directory, 2)
        self.assertGreater(line["Irrig[m3]"].sum(), 1000)
        covered = line["A[m2]"] > 0
        steady = np.concatenate([[False], covered[1:] & covered[:-1]])
        self.assertGreater(steady.sum(), 48)
        self.assert_err_at_round_off(line, steady)
        # The abstraction at the outlet of TG 1 takes all of the lake there.
        directory, _ = self.lake_run("abstracted", 1, 20000, (GREEDY, CLOSED))
        line = lake_lines(directory, 1)
        self.assert_err_at_round_off(line, np.ones_like(line["V[m3]"], bool))
        with open(os.path.join(directory, "output", "abstraction_2.txt")) as f:
            taken = np.array([row.split("\t")[4] for row in f.read().splitlines()[3:]], float)
        self.assertGreater(taken.sum() * 3600, 1e5)
        # Six digits printed of each.
        np.testing.assert_allclose(taken * 3600, line["Abstr[m3]"], rtol=2e-5, atol=1e-6)


if __name__ == "__main__":
    unittest.main()
