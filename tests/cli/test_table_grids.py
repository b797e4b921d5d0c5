"""Every statistics table that has a grid of the same quantity adds up to
that grid: each zone's column, over the run, is the zone's mean of the
grid's values over the run, computed here with numpy from the written grids.

The runs write every table a row a step and every grid's mean over the run
(".mit", binary doubles), as the every-output case asks for them: the mean of
a column's rows is then the zone's mean of the ".mit" grid, for a table of
sums as for one of means, to half a unit of the table's printed digits.
Tables and grids are paired by the names the control file gives them; where
the example names one quantity twice differently, by what the reference
says each holds. The cells count as the docs say: a cell under glacier counts
in the soil's and the canopy's tables with its ice-free share (the rest with
nothing, mm over the subbasin), in the glacier's tables with its glacierized
share; the thaw depth is the soil's, where there is soil; a cell where a grid
holds no value (a standard grid of codes) is left out."""
import os
import re
import sys
import unittest

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import test_example_basin as basin  # noqa: E402
import test_every_output as every  # noqa: E402
import test_topmodel_basin as topmodel  # noqa: E402
import test_warm_start as warm  # noqa: E402

NODATA = -9999
DOUBLE_GRIDS = basin.replace("WriteAsciiGrids = 1\nWriteDoubleGrids = 0",
                             "WriteAsciiGrids = 0\nWriteDoubleGrids = 1")
TABLE_HEAD = "YY\tMM\tDD\tHH"
# One quantity under two names in the examples' control files.
SAME_QUANTITY = {
    "albedo.stat": "std_albedo",  # the snow's or the land use's albedo
    "sb1.stat": "sb05",  # the root zone's relative soil moisture
    "sb2.stat": "sb1",  # the soil water of the profile, mm
    # With groundwater flow the grid "baseflow" is the groundwater's rate
    # handed to the soil columns (m/s); the baseflow reaching the rivers,
    # which the table holds, is the exfiltration.
    "qb.stat": "gwex",
    "sr_storage.stat": "std_SurfStorSiltingUp",  # the surface storage, mm
    "qsg.txt": "g45",  # the snow melt on the glacier (dynamic glaciers)
    "snow_wo.txt": "snow_storage",  # the snow off the glacier
    "gmb1.txt": "gmb",  # the glacier's mass balance
}
# The TOPMODEL program's relative soil storage is the grid "soil_storage".
TOPMODEL_SAME_QUANTITY = {"sb.stat": "std_soil_storage"}
# Tables that are the sum of two, and their grid: the irrigation water from
# groundwater and from the rivers.
SUMMED = {("gw_irr.stat", "sw_irr.stat"): "irrig"}
# The glacier's tables, mm over the subbasin: a cell's glacierized share.
GLACIER_LABELS = ("glacier_melt_from_", "snow_melt_from_ice_areas", "WE_in_firn",
                  "glacier_mass_balance_[mm_per_subbasin]")


class Table:
    """A statistics table: its label, the zone codes of its columns, its rows
    (zone columns, then the total) and half a unit of its printed digits."""

    def __init__(self, path):
        with open(path) as f:
            lines = f.read().splitlines()
        self.label = lines[1]
        self.codes = [int(w.strip('"')) for w in lines[0].split("\t")[4:-1]]
        tokens = [line.split("\t")[4:] for line in lines[3:] if line]
        self.rows = np.array(tokens, float).reshape(len(tokens), len(self.codes) + 1)
        places = {len(t.split(".")[1]) if "." in t else 0 for row in tokens for t in row}
        if len(places) == 1:
            self.half = np.full_like(self.rows, 0.5 * 10.0 ** -places.pop())
        else:  # "%.6g"
            exponent = np.floor(np.log10(np.where(self.rows != 0, np.abs(self.rows), 1.0)))
            self.half = np.where(self.rows != 0, 0.5 * 10.0 ** (exponent - 5), 0.0)

    @staticmethod
    def at(path):
        with open(path, "rb") as f:
            return Table(path) if f.read(len(TABLE_HEAD)) == TABLE_HEAD.encode() else None


# The tables that count a cell under glacier with its ice-free share: the
# soil's, the canopy's, the real evapotranspiration's parts and the snow off
# the glacier.
ICE_FREE_LABELS = ("real_evaporation_submodel", "real_transpiration",
                   "snow_storage_in_mm_WITHOUT_GLACIERS_")
ICE_FREE_MODULES = ("_submodel:unsatzon_model", "_submodel:interception_model")


def share(label):
    """How much of a cell under glacier (its glacierized share g) counts in
    the table: a function of g, nan where the cell is left out."""
    if label.startswith(GLACIER_LABELS):
        return lambda g: g
    if label.startswith("soil thaw depth"):
        return lambda g: np.where(g < 1, 1.0, np.nan)
    if label.endswith(ICE_FREE_MODULES) or label.startswith(ICE_FREE_LABELS):
        return lambda g: 1 - g
    return lambda g: np.ones_like(g)


class Run:
    """The grids and tables a run wrote, the zones and the glacier share."""

    def __init__(self, directory, glacier_grid=None):
        self.output = os.path.join(directory, "output")
        path = lambda name: os.path.join(directory, "input", name)  # noqa: E731
        self.zones = basin.read_grid(path("zones.asc"))
        self.glacier = np.zeros_like(self.zones)
        if glacier_grid:
            self.glacier = basin.read_grid(path(glacier_grid)).clip(0, 1)
        # The relative cell areas the tables weigh the cells by.
        self.weight = basin.read_double_grid(os.path.join(self.output, "zones.$rca"))

    def table(self, name):
        return Table(os.path.join(self.output, name))

    def grid(self, stem):
        return basin.read_double_grid(os.path.join(self.output, stem + ".mit"))

    def zone_means(self, grid, codes, counted):
        """Per zone, the mean of the grid's values over its cells, each cell
        counted with counted(glacier share) of its value, left out where it
        holds none. grid: the stem of a ".mit" grid, or the values."""
        grid = self.grid(grid) if isinstance(grid, str) else grid
        part = counted(self.glacier)
        means = []
        for code in codes:
            cells = (self.zones == code) & (grid != NODATA) & ~np.isnan(part)
            w = self.weight[cells]
            means.append((grid[cells] * part[cells] * w).sum() / w.sum() if cells.any() else 0.0)
        return np.array(means)

    def pairs(self, same_quantity):
        """Each table with a zone column per zone and the stem of its grid:
        the grid of its own name, or of the other name of its quantity. The
        solutes' tables give the concentration of the water leaving a store,
        their grids the store: no pair."""
        found = {}
        for name in sorted(os.listdir(self.output)):
            path = os.path.join(self.output, name)
            stem = same_quantity.get(name, os.path.splitext(name)[0])
            if stem is None or not os.path.exists(os.path.join(self.output, stem + ".mit")):
                continue
            table = Table.at(path)
            if table and table.codes and not table.label.startswith("tracer concentration"):
                found[name] = stem
        return found


class TableGridsTest(basin.InTemporaryDirectory):
    def assert_adds_up(self, run, name, table, grid, rows=None, tables=1):
        """grid: the stem of the ".mit" grid, or its values; rows: the zone
        columns of tables of table's kind taken together, when they are not
        its own."""
        rows = table.rows[:, :-1] if rows is None else rows
        expected = run.zone_means(grid, table.codes, share(table.label))
        bound = tables * table.half[:, :-1].mean(axis=0) * 1.01 + 1e-12
        self.assertTrue(np.all(np.abs(rows.mean(axis=0) - expected) <= bound),
                        f"{name} against the mean of its grid over each zone: "
                        f"{rows.mean(axis=0)} against {expected}")

    def assert_tables_add_up(self, run, same_quantity, expected):
        pairs = run.pairs(same_quantity)
        for name, stem in pairs.items():
            with self.subTest(table=name, grid=stem):
                self.assert_adds_up(run, name, run.table(name), stem)
        self.assertGreaterEqual(set(pairs), set(expected))
        return pairs

    def test_every_table_of_the_example_adds_up_to_its_grid(self):
        """The snow's albedo was written twice a step, so that its mean was
        the last step's; the standard grids' tables averaged -9999 where a
        grid has no value, and the means of a grid with an outname took
        another name; the soil's thaw depth table printed 0; the firn's melt
        table held the snow melt on the firn as well."""
        directory = basin.copy_example(self.path("every"), every.every_output, soil=True)
        basin.move_lake(directory, every.LAKE_CELLS)
        result = basin.run(directory, [basin.KALMOVZO, basin.CONTROL], threads=2)
        self.assertEqual(result.returncode, 0, result.stdout[-3000:] + result.stderr[-3000:])
        run = Run(directory, "ice_firn.asc")
        pairs = self.assert_tables_add_up(run, SAME_QUANTITY, (
            "albedo.stat", "std_albedo.stat", "std_ice_firn.stat", "std_lake_codes.stat",
            "thaw.stat", "firn_melt.stat", "ice_melt.stat", "snow_melt.stat", "throughfall.stat",
            "qd.stat", "qi.stat", "qb.stat", "qdsu.stat", "gwstand.stat", "sb1.stat", "sb2.stat",
            "sr_storage.stat", "real_transpiration.stat"))
        self.assertGreaterEqual(len(pairs), 60)
        for names, stem in SUMMED.items():
            tables = [run.table(n) for n in names]
            rows = sum(t.rows[:, :-1] for t in tables)
            self.assert_adds_up(run, " and ".join(names), tables[0], stem, rows, len(tables))
        # A table of the basin's total alone.
        wind = run.table("wind_speed.stat").rows[:, 0].mean()
        grid = run.grid("wind_speed")
        self.assertAlmostEqual(wind, grid[run.zones > 0].mean(), delta=0.5e-5)

    def test_two_sub_steps_and_two_vegetation_layers_add_up_to_their_grids(self):
        """The tables of states (the groundwater's level, the soil's water,
        the root depth, the ponds, the thaw depth, the surface storage) hold
        the step's end, as their grids: they took the mean of the sub-steps."""
        directory = basin.copy_example(self.path("sub_steps"), lambda text: basin.edited((
            ("[special_output]\n", "[soil_surface_groundwater_substeps]\n2\n[special_output]\n"),
            ("[soil_table]\n", "[multilayer_landuse]\n2\n"
             "10 forest_grass { Landuse_Layers = 10, 20; }\n"
             "20 grass { Landuse_Layers = 20, -9999; }\n[soil_table]\n")))(
                 every.every_output(text)), soil=True)
        basin.move_lake(directory, every.LAKE_CELLS)
        result = basin.run(directory, [basin.KALMOVZO, basin.CONTROL], threads=2)
        self.assertEqual(result.returncode, 0, result.stdout[-3000:] + result.stderr[-3000:])
        self.assert_tables_add_up(Run(directory, "ice_firn.asc"), SAME_QUANTITY, (
            "gwstand.stat", "sb1.stat", "sb2.stat", "root.stat", "pond.stat", "thaw.stat",
            "sr_storage.stat", "gwn.stat", "qd.stat", "throughfall_Layer_2.stat",
            "real_transpiration_Layer_2.stat"))

    def test_the_canopys_solute_tables_give_the_throughfalls_concentration(self):
        """Interception before snow, of rain at 2 mg/l of chloride and 0.5 of
        oxygen-18 everywhere, every table a row a step: the chloride the
        throughfall carried, its table's concentration times its throughfall
        over the run, is the chloride that reached the canopy less what its
        store holds at the end; the oxygen-18 of the throughfall is the
        rain's. The tables gave the store's chloride, an amount, and the
        oxygen-18 of the store, weighted by its water."""
        edit = basin.edited((
            ("23     # end hour\n31     # day", "23     # end hour\n4     # day"),
            ("$time\n1      # method\nthroughfall.asc", "$time\n11     # method\nthroughfall.asc"),
            ("throughfall.stat 4024", "throughfall.stat 4001")))
        directory = basin.copy_example(self.path("canopy"), lambda text: DOUBLE_GRIDS(edit(
            text).replace("statcode = 2024 gridcode = 0", "statcode = 2001 gridcode = 3")))
        result = basin.run(directory, [basin.KALMOVZO, basin.CONTROL])
        self.assertEqual(result.returncode, 0, result.stdout[-3000:] + result.stderr[-3000:])
        run = Run(directory, "ice_firn.asc")
        output = lambda name: os.path.join(directory, "output", name)  # noqa: E731
        throughfall = run.table("throughfall.stat")
        rain = basin.read_double_grid(output("precipitation.sum"))
        store = basin.read_double_grid(output("chlinter.asc"))
        chloride, oxygen = run.table("chlinter.sta"), run.table("oxyinter.sta")
        for k, code in enumerate(chloride.codes):
            cells = run.zones == code
            c, tf = chloride.rows[:, k], throughfall.rows[:, k]
            carried = (c * tf).sum() * cells.sum()
            arrived = 2.0 * rain[cells & (run.glacier < 1)].sum() - store[cells].sum()
            bound = cells.sum() * (c * throughfall.half[:, k] + tf * chloride.half[:, k]).sum()
            self.assertGreater(arrived, 100)
            self.assertLessEqual(abs(carried - arrived), 1.01 * bound + 1e-9,
                                 f"subbasin {code}: chloride {carried} against {arrived}")
            wet = tf > 0
            self.assertTrue(wet.any())
            np.testing.assert_allclose(oxygen.rows[wet, k], 0.5, rtol=1e-6)
            self.assertTrue(np.all((oxygen.rows[:, k] == 0) | (np.abs(oxygen.rows[:, k] - 0.5)
                                                               < 1e-6)))

    def test_every_table_of_dynamic_glaciers_adds_up_to_its_grid(self):
        """Glaciers of whole and of partly glacierized cells: the tables of
        the firn's, the ice's and the snow's melt on the glacier are their
        grids over the subbasins, weighted by the glacierized shares."""
        # Three days, the glaciers' year evaluated at its end only.
        edit = lambda text: DOUBLE_GRIDS(basin.until_day(3)(every.written_codes(  # noqa: E731
            basin.replace("\n1 1\n28.5", "\n31 12\n28.5")(warm.dynamic_glaciers(text)))))
        directory = basin.copy_example(self.path("dynamic"), edit, soil=True)
        warm.glacier_grids(directory)
        result = basin.run(directory, [basin.KALMOVZO, basin.CONTROL])
        self.assertEqual(result.returncode, 0, result.stdout[-3000:] + result.stderr[-3000:])
        run = Run(directory, "glacierized.asc")
        # Without surface routing the soil's direct runoff and interflow are
        # the subbasins' after their flow-time zones and reservoirs; the
        # evapotranspiration's total counts the snow evaporation on the
        # glacier ("g51") as well.
        same = dict(SAME_QUANTITY, **{n: None for n in ("qd.stat", "qi.stat",
                                                      "real_transpiration.stat")})
        self.assert_tables_add_up(run, same, (
            "firn_melt.stat", "ice_melt.stat", "qsg.txt", "snow_wo.txt", "gmb1.txt",
            "interception_storage.stat", "gwstand.stat", "thaw.stat", "real_evaporation.stat"))
        self.assertGreater(run.table("qsg.txt").rows[:, 3].max(), 0.01)
        total = (1 - run.glacier) * run.grid("real_transpiration") + run.glacier * run.grid("g51")
        self.assert_adds_up(run, "real_transpiration.stat", run.table("real_transpiration.stat"),
                            total)

    def test_every_table_of_the_topmodel_program_adds_up_to_its_grid(self):
        """The soil store's table took the store before the step's
        evapotranspiration drew on it. The direct runoff's table is the
        routed runoff: with what its flow-time zones and reservoir hold at
        the end it is its grid "directflow"; the interflow's table holds the
        base flows as well; the deficit's is the subbasins' mean deficit
        (SDmean), not a mean of the cells' grid."""
        directory = topmodel.copy_example(self.path("topmodel"), every.topmodel_every_output)
        result = topmodel.run_program(directory, [topmodel.CONTROL])
        self.assertEqual(result.returncode, 0, result.stdout[-3000:] + result.stderr[-3000:])
        run = Run(directory)
        same = dict(TOPMODEL_SAME_QUANTITY, **{n: None for n in ("qd.stat", "qi.stat", "sd.stat")})
        pairs = self.assert_tables_add_up(run, same, (
            "sb.stat", "sif.stat", "suz.stat", "snow_melt.stat", "throughfall.stat"))
        self.assertGreaterEqual(len(pairs), 25)
        interflow = run.table("qi.stat").rows[:, :-1] - run.table("qb.stat").rows[:, :-1]
        self.assert_adds_up(run, "qi.stat less qb.stat", run.table("qi.stat"), "qi", interflow, 2)
        self.assert_direct_runoff_adds_up(run, directory)

    def assert_direct_runoff_adds_up(self, run, directory):
        """Per subbasin, the direct runoff table's sum, what its flow-time
        zones hold (zone k's sum of the cells' runoff, over the subbasin's
        weight) and its reservoir (Q' = a Q + (1 - a) I holds a Q / (1 - a))
        is the grid's sum over the run."""
        table = run.table("qd.stat")
        with open(os.path.join(directory, "output", topmodel.STATE)) as f:
            block = f.read().split("[soil_model]")[1]
        minutes = [float(w) for w in re.search(r"^(.*)\(k_ELS_QD:", block, re.M).group(1).split()]
        held = []
        for s, code in enumerate(table.codes):
            zones = re.search(rf"^{s + 1} (\d+) \(zone", block, re.M)
            lines = block[zones.end():].splitlines()[1:int(zones.group(1)) + 2]
            records = [[float(w) for w in line.split()[:5]] for line in lines[:-1]]
            outflow = float(lines[-1].split()[0])
            a = np.exp(-60.0 / minutes[s])
            held.append(sum(r[1] for r in records[1:]) / records[0][4] + a / (1 - a) * outflow)
        steps = len(table.rows)
        grid = steps * run.zone_means("qd", table.codes, share(""))
        month = table.rows[:, :-1].sum(axis=0) + np.array(held)
        bound = table.half[:, :-1].sum(axis=0) * 1.01 + 1e-9
        self.assertGreater(grid.max(), 0.05)
        self.assertTrue(np.all(np.abs(month - grid) <= bound),
                        f"qd.stat with what its zones and reservoir hold: {month} against "
                        f"the grid's sums {grid}")


if __name__ == "__main__":
    unittest.main()
