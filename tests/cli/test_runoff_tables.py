"""The runoff tables of the soil, the surface routing and the silting-up add
up to their grids.

Each drop counts once: the month of a soil table (qd, qi, qb, qg.stat) is the
basin mean of its grid over its subbasin, and a surface routing table
(qdsr, qisr, qbsr, qgsr.stat) adds up to the same grids once the water its
flow-time zones and linear reservoirs still hold at the end (its block of the
state file) is added. The silting-up's table (qdsu.stat) adds up to its grid,
which holds on no cell more than the water that reached it, and is the same
with the surface routing on as off. No runoff table of a subbasin exceeds
its precipitation and the melt of its glacier's ice and firn. Checked on the
example's month and on a small basin made here: two valleys of a tilted
plane in four quadrants, heavy rain on clay and sealed grass, a glacier over
a river cell, no groundwater flow (the soil's own baseflow, in mm) and two
sub-steps a step.
"""
import glob
import math
import os
import re
import sys
import unittest

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import test_example_basin as example  # noqa: E402
from test_basin_balance import numbers, reservoir_minutes, state_blocks  # noqa: E402

SUBBASINS = (1, 2, 3, 4)
STEP_MINUTES = 60
# Half a unit of the last decimal of a table's row: the soil's runoff tables
# print six, the surface routing's five, the glacier's melt table five, the
# silting-up's four.
SOIL_TABLE, SURFACE_TABLE, GLACIER_TABLE, SILTING_TABLE = 5e-7, 5e-6, 5e-6, 5e-5


def table(run, name):
    """The rows of a statistics table, the subbasins' columns."""
    return example.read_statistics(os.path.join(run, "output", name))[:, :4]


def half_units(grid):
    """Per cell of an ASCII grid, which keeps six significant digits, half a
    unit of the last; a 0 is written exactly."""
    magnitude = np.floor(np.log10(np.where(grid != 0, np.abs(grid), 1.0)))
    return np.where(grid != 0, 0.5 * 10.0 ** (magnitude - 5), 0.0)


class Outputs:
    """The grids and tables a run wrote, read as ASCII or double grids."""

    def __init__(self, run, double):
        self.run, self.double = run, double
        self.zones = example.read_grid(os.path.join(run, "input", "zones.asc"))
        self.state_files = sorted(glob.glob(os.path.join(run, "output", "unsatzon_state.txt_*")))

    def grid(self, name):
        """The grid and how far its printed digits may leave it from the
        value."""
        path = os.path.join(self.run, "output", name)
        grid = example.read_double_grid(path) if self.double else example.read_grid(path)
        return grid, np.zeros_like(grid) if self.double else half_units(grid)

    def means(self, name):
        """Per subbasin, the grid's mean and how far its printed digits may
        leave it from the value."""
        grid, bound = self.grid(name)
        cells = [self.zones == z for z in SUBBASINS]
        return (np.array([grid[c].mean() for c in cells]),
                np.array([bound[c].mean() for c in cells]))

    def month(self, name):
        """Per subbasin, the table's sum of its rows and the bound of their
        printed digits."""
        rows = table(self.run, name)
        half = (SURFACE_TABLE if name.endswith("sr.stat") else
                SILTING_TABLE if name == "qdsu.stat" else SOIL_TABLE)
        return rows.sum(axis=0), np.full(4, half * len(rows))

    def surface_routing_held(self):
        """Per subbasin, the direct runoff and interflow the surface routing's
        flow-time zones and linear reservoirs hold, mm over the subbasin, from
        the [SurfaceRoutingModel] blocks of every process. A zone record sums
        each inner step's runoff times the inner steps over the cells; zone 1
        left in the step that wrote the block; a reservoir Q' = a Q + (1 - a) I
        holds a Q / (1 - a)."""
        cells = np.array([(self.zones == z).sum() for z in SUBBASINS])
        with open(os.path.join(self.run, example.CONTROL)) as f:
            text = f.read()
        substeps = re.search(r"^\[soil_surface_groundwater_substeps\]\n(\d+)", text, re.M)
        substeps = int(substeps.group(1)) if substeps else 1
        held = np.zeros((2, 4))
        for path in self.state_files:
            blocks = state_blocks(path)
            recession = reservoir_minutes(blocks["unsatzon_model"])
            lines = blocks["SurfaceRoutingModel"].splitlines()
            k = lines.index("0 (0=runoff, 1...9 = tracers)") + 1
            for s in range(4):
                zones = int(re.match(r"\d+ (\d+) \(zone", lines[k]).group(1))
                records = [numbers(line) for line in lines[k + 1:k + 1 + 2 * zones]]
                k += 1 + 2 * zones
                for kind in (0, 1):
                    waiting = sum(r[1] for r in records[2 + kind::2]) / cells[s] / substeps
                    a = math.exp(-STEP_MINUTES / recession[kind])
                    held[kind, s] += waiting + a / (1 - a) * numbers(lines[k + kind])[0]
                k += 2
        return held


class RunoffTables:
    """The checks of one run's runoff tables against its grids."""

    def __init__(self, test, outputs, groundwater):
        self.test, self.out = test, outputs
        # With groundwater flow the soil's baseflow is the groundwater's
        # exfiltration into the rivers; its grid "baseflow" is then the
        # groundwater's rate handed to the soil columns (m/s).
        self.baseflow_grid = "gwex.sum" if groundwater else "qb.sum"

    def assert_equal(self, label, value, expected, bound):
        self.test.assertTrue(np.all(np.abs(value - expected) <= bound * 1.0001 + 1e-12),
                             f"{label}: {value} against {expected} (bound {bound})")

    def assert_total(self, total, flows):
        """The total runoff table is its flows' tables with the glacier
        reservoirs' outflow."""
        rows = table(self.out.run, "glacier_melt.stat")
        parts = [self.out.month(n) for n in flows] + [
            (rows.sum(axis=0), np.full(4, GLACIER_TABLE * len(rows)))]
        month, printed = self.out.month(total)
        self.assert_equal(f"{total} and {', '.join(flows)} with the glacier's outflow", month,
                          sum(p[0] for p in parts), printed + sum(p[1] for p in parts))

    def assert_soil_tables_add_up(self):
        for name, grid in (("qd.stat", "qd.sum"), ("qi.stat", "qi.sum"),
                           ("qb.stat", self.baseflow_grid)):
            month, printed = self.out.month(name)
            mean, rounded = self.out.means(grid)
            self.assert_equal(f"{name} and the mean of {grid}", month, mean, printed + rounded)
        self.assert_total("qg.stat", ("qd.stat", "qi.stat", "qb.stat"))

    def assert_surface_routing_tables_add_up(self):
        held = self.out.surface_routing_held()
        for kind, (name, grid) in enumerate((("qdsr.stat", "qd.sum"), ("qisr.stat", "qi.sum"))):
            month, printed = self.out.month(name)
            mean, rounded = self.out.means(grid)
            self.assert_equal(f"{name} with what its zones and reservoirs hold, and {grid}",
                              month + held[kind], mean, printed + rounded)
        baseflow, printed = self.out.month("qbsr.stat")
        soil, soil_printed = self.out.month("qb.stat")
        self.assert_equal("qbsr.stat and qb.stat", baseflow, soil, printed + soil_printed)
        self.assert_total("qgsr.stat", ("qdsr.stat", "qisr.stat", "qbsr.stat"))

    def assert_no_table_exceeds_its_water(self):
        precipitation, _ = self.out.means("precipitation.sum")
        melt = self.out.means("ice_melt.sum")[0] + self.out.means("firn_melt.sum")[0]
        for name in ("qd.stat", "qi.stat", "qb.stat", "qg.stat", "qdsr.stat", "qisr.stat",
                     "qbsr.stat", "qgsr.stat"):
            month, _ = self.out.month(name)
            self.test.assertTrue(np.all(month <= precipitation + melt),
                                 f"{name}: {month} against precipitation {precipitation} "
                                 f"and glacier melt {melt}")

    def assert_sealed_runoff_adds_up(self):
        """The silting-up's table is its grid's mean, and no cell ran off more
        than the water that reached the ground there (throughfall and
        irrigation, after the snow)."""
        month, printed = self.out.month("qdsu.stat")
        mean, rounded = self.out.means("qdsu.sum")
        self.assert_equal("qdsu.stat and the mean of qdsu.sum", month, mean, printed + rounded)
        (runoff, off), (water, blur) = self.out.grid("qdsu.sum"), self.out.grid("throughfall.sum")
        inside = self.out.zones > 0
        excess = (runoff - water - off - blur)[inside]
        self.test.assertTrue(np.all(excess <= 1e-9 * (1 + water[inside])),
                             f"qdsu.sum above throughfall.sum by up to {excess.max()} mm")

    def assert_all(self):
        self.assert_soil_tables_add_up()
        self.assert_surface_routing_tables_add_up()
        self.assert_sealed_runoff_adds_up()
        self.assert_no_table_exceeds_its_water()


# --- a small basin of its own -------------------------------------------------

ROWS, COLUMNS = 12, 14
NODATA = -9999
RIVER_COLUMNS = (4, 11)
# The example's storms three times as strong.
RAIN_FACTOR = 3.0
DAYS = 12


def small_basin_grids(rng):
    """Two valleys of a plane falling to the south, in four quadrants (1
    south-west, 2 south-east, 3 north-west, 4 north-east), the corners left
    out; grass on the west half, forest on the east, clay in the south and
    sandy loam in the north; a river along each valley; ice on the top two
    rows of the north-east valley, its river cells too."""
    rows, cols = np.mgrid[1:ROWS + 1, 1:COLUMNS + 1]
    inside = ~(((rows == 1) | (rows == ROWS)) & ((cols == 1) | (cols == COLUMNS)))
    north, west = rows <= ROWS // 2, cols <= COLUMNS // 2
    zones = np.select([~north & west, ~north & ~west, north & west, north & ~west], [1, 2, 3, 4])
    valley = np.minimum(*(np.abs(cols - c) for c in RIVER_COLUMNS))
    dem = 600.0 + 25.0 * (ROWS - rows) + 10.0 * valley + rng.normal(0.0, 1.0, rows.shape)
    rivers = inside & (valley == 0)
    basin = lambda values: np.where(inside, values, NODATA)  # noqa: E731
    grids = {
        "zones.asc": basin(zones),
        "dem.asc": basin(dem),
        "landuse.asc": basin(np.where(west, 20, 10)),
        "soils.asc": basin(np.where(north, 17, 18)),
        "irrigation_codes.asc": basin(0),
        "aquifer_thickness_1.asc": basin(2.0),
        "gw_k_x_1.asc": basin(5e-5),
        "gw_k_y_1.asc": basin(5e-5),
        "gw_storage_coeff_1.asc": basin(0.1),
        "gw_boundary_fix_h_1.asc": np.where(inside & (rows == ROWS - 1) & rivers, dem - 1.0,
                                            NODATA),
        "gw_boundary_fix_q_1.asc": basin(0.0),
        "river_depth.asc": basin(np.where(rivers, 1.5, 0.0)),
        "river_width.asc": basin(np.where(rivers, 5.0, 0.0)),
        "kolmation.asc": basin(np.where(rivers, 1e-5, 0.0)),
        "river_links.asc": np.where(rivers, zones, NODATA),
        "SurfStorSiltingUp.asc": basin(0.0),
        "ice_firn.asc": np.where(inside & (zones == 4) & (rows <= 2) & (cols >= 9), 1, NODATA),
    }
    grids["flow_times.asc"] = flow_times(grids["zones.asc"], grids["dem.asc"])
    for k, share in enumerate(example_slide_shares(grids["dem.asc"], inside), start=1):
        grids[f"slidefraction{k}.asc"] = share
    return grids


def flow_times(zones, dem, speed=0.15, cell=200.0):
    """Seconds from each cell to its subbasin's lowest cell at a surface flow
    speed, half a cell more."""
    rows, cols = np.mgrid[0:ROWS, 0:COLUMNS]
    times = np.full(zones.shape, float(NODATA))
    for code in SUBBASINS:
        inside = zones == code
        r0, c0 = np.unravel_index(np.argmin(np.where(inside, dem, np.inf)), zones.shape)
        times[inside] = (cell * np.hypot(rows - r0, cols - c0) + cell / 2)[inside] / speed
    return times


def example_slide_shares(dem, inside):
    """The snow slides' shares towards the lower neighbours north, west, east
    and south, by their drops."""
    padded = np.pad(np.where(inside, dem, np.inf), 1, constant_values=np.inf)
    drops = [np.clip(dem - padded[1 + dr:1 + dr + ROWS, 1 + dc:1 + dc + COLUMNS], 0.0, None)
             for dr, dc in ((-1, 0), (0, -1), (0, 1), (1, 0))]
    total = sum(drops)
    return [np.where(inside, np.divide(d, total, out=np.zeros_like(d), where=total > 0), NODATA)
            for d in drops]


def write_ascii(path, values):
    with open(path, "w") as f:
        f.write(f"ncols {COLUMNS}\nnrows {ROWS}\nxllcorner 601000\nyllcorner 201000\n"
                f"cellsize 200\nnodata_value {NODATA}\n")
        for row in values:
            f.write(" ".join(f"{v:.10g}" for v in row) + "\n")


def make_small_basin(directory):
    """The small basin's grids in place of the example's, its rain stronger."""
    for name, values in small_basin_grids(np.random.default_rng(2024)).items():
        write_ascii(os.path.join(directory, "input", name), values)
    path = os.path.join(directory, "meteo", "precipitation.txt")
    with open(path) as f:
        lines = f.read().splitlines()
    head = 5
    for k in range(head, len(lines)):
        words = lines[k].split()
        lines[k] = " ".join(words[:4] + [f"{RAIN_FACTOR * float(w):.2f}" for w in words[4:]])
    with open(path, "w") as f:
        f.write("\n".join(lines) + "\n")


SMALL_BASIN_CHANGES = (
    ("WriteAsciiGrids = 1\nWriteDoubleGrids = 0", "WriteAsciiGrids = 0\nWriteDoubleGrids = 1"),
    ("23     # end hour\n31     # day", f"23     # end hour\n{DAYS}     # day"),
    (example.GROUNDWATER_ON, "[groundwater_flow]\n0\n"),
    ("[special_output]\n0", "[soil_surface_groundwater_substeps]\n2\n[special_output]\n0"),
    ("20 25  # control point", "6 5  # control point"),
    ("25 20  # control point", "5 6  # control point"),
)


class RunoffTablesTest(example.InTemporaryDirectory):
    def test_the_example_months_tables_add_up_to_their_grids(self):
        """The example's month (a job of two, ASCII grids): the soil's direct
        runoff table counted the ponded water the surface routing left on the
        slopes again every step it ran off anew, 40.4 mm against the 4.23 mm
        of its grid, and the first steps' flow-time weights diluted the
        soil's interflow table."""
        reference, _ = example.reference_month(self, soil=True)
        RunoffTables(self, Outputs(reference, double=False), groundwater=True).assert_all()

    def small_basin(self, tag, command, threads=1, changes=()):
        directory = example.copy_example(self.path(tag),
                                         example.edited(SMALL_BASIN_CHANGES + changes), soil=True)
        make_small_basin(directory)
        result = example.run(directory, command + [example.CONTROL], threads=threads)
        self.assertEqual(result.returncode, 0, result.stdout[-3000:] + result.stderr[-3000:])
        return directory

    def test_a_small_basin_with_two_sub_steps_adds_up_alike_on_processes(self):
        directory = self.small_basin("alone", [example.KALMOVZO], threads=2)
        outputs = Outputs(directory, double=True)
        # The rain ran off the sealed grass and the clay, and water waited in
        # the surface routing's zones and reservoirs at the end.
        self.assertGreater(outputs.month("qdsr.stat")[0].min(), 0.1)
        self.assertGreater(outputs.surface_routing_held()[0].sum(), 0.01)
        RunoffTables(self, outputs, groundwater=False).assert_all()
        # The runoff of each sub-step is summed alike on any division.
        for build, (program, launcher) in example.LAUNCHERS.items():
            for processes in (2, 3):
                with self.subTest(build=build, processes=processes):
                    other = self.small_basin(f"{build}{processes}",
                                             launcher + ["-np", str(processes), program])
                    for name in example.RUNOFF_TABLES + ("qd.sum", "qi.sum", "qb.sum"):
                        with open(os.path.join(directory, "output", name), "rb") as f:
                            expected = f.read()
                        with open(os.path.join(other, "output", name), "rb") as f:
                            self.assertEqual(f.read(), expected, name)

    def test_the_sealed_surfaces_runoff_is_the_same_with_the_surface_routing_on_or_off(self):
        """The silting-up's direct runoff is the water of the step that the
        sealed surfaces did not let in, each drop once: with the surface
        routing on, the water it left on a sealed cell joins the next step's
        there and runs off again, and counting it anew each time the table
        gave 58.3 mm in subbasin 1 against 15.0 mm with the routing off. The
        snow melts a little otherwise beside the routing's water, so the two
        runs agree within a per mille."""
        on = Outputs(self.small_basin("routed", [example.KALMOVZO]), double=True)
        off = Outputs(self.small_basin("unrouted", [example.KALMOVZO], changes=(
            (example.SURFACE_ROUTING_ON, "[SurfaceRoutingModel]\n0\n"),)), double=True)
        # Both sealed quadrants (grass, west) ran off part of their rain.
        self.assertGreater(on.month("qdsu.stat")[0][[0, 2]].min(), 1.0)
        for outputs in (on, off):
            RunoffTables(self, outputs, groundwater=False).assert_sealed_runoff_adds_up()
        np.testing.assert_allclose(on.means("qdsu.sum")[0], off.means("qdsu.sum")[0],
                                   rtol=1e-3, atol=1e-9)


if __name__ == "__main__":
    unittest.main()
