"""The last column of every statistics table, tot_average, is the mean of its
zone columns weighted by the shares its third header line gives: computed
here with numpy from the printed columns of every table that the example
basin's modules can write (every table a row a step, as the every-output
case asks for them), of the example with dynamic glaciers and of kalmovco's
TOPMODEL example. A table of concentrations leaves out the zones without
water, which print 0, and a standard grid's table the zones whose cells hold
no value.

The glacier's tables are mm over the subbasin, as its header's shares say:
the melt of its ice, firn and the snow on the ice, through the reservoirs,
is the outflow its table prints, and what the reservoirs still hold."""
import os
import sys
import unittest

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import test_example_basin as basin  # noqa: E402
import test_every_output as every  # noqa: E402
import test_topmodel_basin as topmodel  # noqa: E402
import test_warm_start as warm  # noqa: E402

HEAD = b"YY\tMM\tDD\tHH"
CONCENTRATION = "tracer concentration"
# A standard grid's table: a zone whose cells hold no value (no glacier, no
# lake) prints 0 and stays out of the total.
STANDARD_GRID = "_submodel:(default)"


def half_unit(x, decimals):
    """Half the last printed digit of each value: decimals places, or the
    sixth significant digit of "%.6g" (decimals None)."""
    if decimals is not None:
        return np.full_like(x, 0.5 * 10.0 ** -decimals)
    exponent = np.floor(np.log10(np.where(x != 0, np.abs(x), 1.0)))
    return np.where(x != 0, 0.5 * 10.0 ** (exponent - 5), 0.0)


def read_table(path):
    """The label, the zones' shares and the rows (zone columns, total) of a
    table with a column per zone and a total; None for any other file."""
    with open(path, "rb") as f:
        data = f.read()
    if not data.startswith(HEAD):
        return None
    lines = data.decode().splitlines()
    if lines[0].split("\t")[-1] != "tot_average":
        return None
    shares = np.array(lines[2].split("\t")[4:-1], float)
    if not len(shares):
        return None
    tokens = [line.split("\t")[4:] for line in lines[3:]]
    places = {len(t.split(".")[1]) if "." in t else 0 for row in tokens for t in row}
    decimals = places.pop() if len(places) == 1 else None
    return lines[1], shares, np.array(tokens, float).reshape(len(tokens), len(shares) + 1), decimals


def wrong_totals(path):
    """What is wrong with the table's totals, None when each is the
    share-weighted mean of its row within the printed digits."""
    label, shares, rows, decimals = read_table(path)
    if not len(rows):
        return "no rows"
    values, total = rows[:, :-1], rows[:, -1]
    # Each column's rounding and the shares' seventh decimal.
    slack = half_unit(total, decimals) + 1e-12
    weights = [np.broadcast_to(shares, values.shape)]
    if label.startswith(CONCENTRATION) or label.endswith(STANDARD_GRID):
        weights.append(np.where(values != 0, shares, 0.0))
    agrees = np.zeros(len(total), dtype=bool)
    for w in weights:
        sums = w.sum(axis=1)
        divisor = np.where(sums > 0, sums, 1.0)
        mean = np.where(sums > 0, (values * w).sum(axis=1) / divisor, 0.0)
        error = ((half_unit(values, decimals) * w).sum(axis=1)
                 + 0.5e-7 * np.abs(values).sum(axis=1)) / divisor
        agrees |= np.abs(total - mean) <= 1.01 * (slack + error)
    if agrees.all():
        return None
    i = int(np.argmin(agrees))
    return (f"{(~agrees).sum()} of {len(total)} rows, first {i + 1}: total {total[i]!r}, "
            f"the shares give {values[i] @ shares!r}")


def tables_of(directory):
    """Path of every table of the run with zone columns and a total."""
    folder = os.path.join(directory, "output")
    paths = (os.path.join(folder, name) for name in sorted(os.listdir(folder)))
    return [p for p in paths if os.path.isfile(p) and read_table(p)]


def dynamic_glaciers(text):
    """The example's first day with dynamic glaciers, every table a row a
    step; the glaciers change at the day's end, after its last row."""
    return basin.until_day(1)(every.written_codes(warm.dynamic_glaciers(text)))


class TableTotalsTest(basin.InTemporaryDirectory):
    def assert_totals(self, directory, at_least):
        tables = tables_of(directory)
        self.assertGreaterEqual(len(tables), at_least)
        wrong = {os.path.basename(p): w for p in tables if (w := wrong_totals(p))}
        if wrong:
            self.fail("totals that are not the share-weighted mean of their row:\n" + "".join(
                f"  {name}: {what}\n" for name, what in sorted(wrong.items())))
        return {os.path.basename(p) for p in tables}

    def test_every_table_of_the_example_basin(self):
        directory = basin.copy_example(self.path("every"), every.every_output, soil=True)
        basin.move_lake(directory, every.LAKE_CELLS)
        result = basin.run(directory, [basin.KALMOVZO, basin.CONTROL], threads=2)
        self.assertEqual(result.returncode, 0, result.stdout[-3000:] + result.stderr[-3000:])
        names = self.assert_totals(directory, 100)
        for name in ("glacier_melt.stat", "ice_melt.stat", "qg.stat", "chlrouti.sta",
                     "chlsnow_.sta", "triunsat.sta", "triSurfa.sta", "trigrou1.sta"):
            self.assertIn(name, names)
        self.assert_glacier_tables_add_up(directory)

    def assert_glacier_tables_add_up(self, directory):
        """Per subbasin, the melt tables' sum over the run is the outflow
        table's and what the reservoirs hold at its end (they start empty),
        mm over the subbasin: a discrete reservoir Q' = a Q + (1 - a) I,
        Q in mm over the glacierized area, holds a Q' / (1 - a)."""
        def table(name):
            return read_table(os.path.join(directory, "output", name))[2][:, :-1]
        zones = basin.read_grid(os.path.join(directory, "input", "zones.asc"))
        glacier = basin.read_grid(os.path.join(directory, "input", "ice_firn.asc")) > 0
        share = np.array([(glacier & (zones == z)).sum() / (zones == z).sum()
                          for z in (1, 2, 3, 4)])
        melt = sum(table(name) for name in basin.GLACIER_MELT_TABLES)
        outflow = table("glacier_melt.stat")
        held = share * basin.glacier_reservoirs(
            os.path.join(directory, "output", basin.STATE_FILE))
        self.assertGreater(melt[:, 3].sum(), 0.1)
        # Five decimals a value, four values a row.
        np.testing.assert_allclose(melt.sum(axis=0), outflow.sum(axis=0) + held,
                                   rtol=0, atol=len(melt) * 4 * 0.5e-5)

    def test_every_table_of_dynamic_glaciers(self):
        """On three processes, whose sums the tables combine; the table over
        the glaciers' parts gives each subbasin's share of their area."""
        directory = basin.copy_example(self.path("dynamic"), dynamic_glaciers, soil=True)
        warm.glacier_grids(directory)
        program, launcher = basin.LAUNCHERS["kalmovzo"]
        result = basin.run(directory, launcher + ["-np", "3", program, basin.CONTROL])
        self.assertEqual(result.returncode, 0, result.stdout[-3000:] + result.stderr[-3000:])
        names = self.assert_totals(directory, 50)
        for name in ("we.txt", "gmb1.txt", "gmb2.txt", "glacier_melt.stat"):
            self.assertIn(name, names)
        zones = basin.read_grid(os.path.join(directory, "input", "zones.asc"))
        fraction = basin.read_grid(os.path.join(directory, "input", "glacierized.asc"))
        area = np.array([fraction[zones == z].clip(0, 1).sum() for z in (1, 2, 3, 4)])
        shares = read_table(os.path.join(directory, "output", "gmb2.txt"))[1]
        np.testing.assert_allclose(shares, area / area.sum(), atol=0.6e-7)

    def test_every_table_of_the_topmodel_example(self):
        directory = topmodel.copy_example(self.path("topmodel"), every.topmodel_every_output)
        result = topmodel.run_program(directory, [topmodel.CONTROL])
        self.assertEqual(result.returncode, 0, result.stdout[-3000:] + result.stderr[-3000:])
        names = self.assert_totals(directory, 40)
        for name in ("qd.stat", "qg.stat", "sd.stat", "qbb.stat"):
            self.assertIn(name, names)


if __name__ == "__main__":
    unittest.main()
