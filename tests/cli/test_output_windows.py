"""The rows of the statistics tables and the day's, month's and year's sum
and mean grids against numpy aggregates of the same runs' step by step rows
and grids: runs that start at 0, 1, 12 and 23 o'clock, end within a day, cross
a month's end, a year's end, 29 February and 28 February, take steps of 3 and
24 hours, or stamp a step with the hour it ends. Every row's stamp, the number
of rows and every aggregate grid that is due, and none that is not.

The example's meteorological records are stamped anew for each case, so that
its hours fall on other days; the modules are switched off, the interpolated
inputs and their tables remain."""
import calendar
import datetime
import glob
import os
import re
import sys
import tempfile
import unittest

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import test_example_basin as basin  # noqa: E402

NODATA = -9999
MODULES = ("RegionalSuperposition", "radiation_correction", "evapotranspiration", "snow_model",
           "interception_model", "SiltingUpModel", "unsatzon_model", "SurfaceRoutingModel",
           "irrigation", "groundwater_flow", "routing_model", "special_output")
# The tables of three inputs: a mean of every zone, a sum of every zone, a
# mean of the whole basin (types 2, 4 and 1).
TABLES = (("temperature.stat", 2, "mean"), ("precipitation.stat", 4, "sum"),
          ("wind_speed.stat", 1, "mean"))
# The run of single steps writes each grid at every step under its time
# stamp with the day's mean (temperature) and sum (precipitation); the run
# of windows the month's mean and the year's sum.
STEP_GRIDS = {"temperature": 82, "precipitation": 42}
WINDOW_GRIDS = {"temperature": 72, "precipitation": 22}
STAMPED = re.compile(r"_(\d{4})(\d\d)(\d\d)\.(\d{3})$")
RECORD = re.compile(r"^\d{4} \d+ \d+ \d+ ")


class Case:
    def __init__(self, data, start, end, intervals, step=1, stamped_at_end=False):
        """data: the date of the first record; start and end: the run's first
        and last step as stamped; intervals: the steps of a row of each table."""
        self.data, self.start, self.end = (datetime.datetime.fromisoformat(t)
                                           for t in (data, start, end))
        self.intervals, self.step, self.stamped_at_end = intervals, step, stamped_at_end

    def step_ends_day(self, hour):
        """The step stamped hour is the day's last: it ends at 24 o'clock."""
        return hour + (0 if self.stamped_at_end else self.step) == 24


def stamp_records(directory, case):
    """Each station file's records dated anew from case.data on, a record a step."""
    for name in os.listdir(os.path.join(directory, "meteo")):
        path = os.path.join(directory, "meteo", name)
        with open(path) as f:
            lines = f.read().splitlines()
        k = 0
        for i, line in enumerate(lines):
            if not RECORD.match(line):
                continue
            begins = case.data + datetime.timedelta(hours=case.step * k)
            hour = begins.hour
            if case.stamped_at_end:
                hour = (begins + datetime.timedelta(hours=case.step)).hour or 24
            lines[i] = f"{begins.year} {begins.month} {begins.day} {hour} " + line.split(None, 4)[4]
            k += 1
        with open(path, "w") as f:
            f.write("\n".join(lines) + "\n")


def control(case, codes, grids):
    """The edit of the control file for the case, the tables' codes and the
    grids' write codes."""
    def edit(text):
        start, end = case.start, case.end
        text = re.sub(r"\[model_time\]\n(?:[^\n]*\n){8}",
                      f"[model_time]\n{start.hour}\n{start.day}\n{start.month}\n{start.year}\n"
                      f"{end.hour}\n{end.day}\n{end.month}\n{end.year}\n", text)
        minutes = 60 * case.step
        text = basin.replace("$set $time = 60", f"$set $time = {minutes}")(text)
        if case.stamped_at_end:
            text = basin.replace("$time  # min_to_int_end", "0  # min_to_int_end")(text)
        for (name, _, _), code in zip(TABLES, codes):
            text = re.sub(re.escape(name) + r" \d{4}\b", f"{name} {code}", text)
        text = re.sub(r"(temperature\.asc +# result grid\n)\d+", rf"\g<1>{grids['temperature']}",
                      text)
        text = re.sub(r"(precipitation\.asc\n)\d+", rf"\g<1>{grids['precipitation']}", text)
        for module in MODULES:
            text = re.sub(r"(\[" + module + r"\]\n)[^\n]*\n", r"\g<1>0\n", text)
        return text
    return edit


def read_table(path):
    """The rows of a table: (year, month, day, hour) and the values."""
    with open(path) as f:
        lines = f.read().splitlines()[3:]
    return [(tuple(int(v) for v in line.split("\t")[:4]),
             np.array([float(v) for v in line.split("\t")[4:]])) for line in lines]


def stamp(path):
    return tuple(int(v) for v in STAMPED.search(path).groups())


def step_grids(output, base):
    """The grids written at every step, in the order of their steps."""
    paths = sorted((p for p in glob.glob(os.path.join(output, base + "_*")) if STAMPED.search(p)),
                   key=stamp)
    return [(stamp(p), basin.read_grid(p)) for p in paths]


def aggregate_name(base, period, mean, last):
    year, month, day, _ = last
    yy = year % 100
    return {"day": f"{base}_{yy:02d}{month:02d}.{day:02d}{'m' if mean else 's'}",
            "month": f"{base}_{yy:02d}{month:02d}.{'mit' if mean else 'sum'}",
            "year": f"{base}_{yy:02d}00.{'mit' if mean else 'sum'}"}[period]


def expected_aggregates(case, steps, base, write_code):
    """The day's, month's or year's sum or mean grids that numpy makes of
    the step grids: one for each period whose last step the run reached."""
    tens = write_code // 10
    mean = tens >= 5
    period = {2: "year", 3: "month", 4: "day"}[tens - 4 if mean else tens]

    def ends_period(last):
        year, month, day, hour = last
        if not case.step_ends_day(hour):
            return False
        return (period == "day" or period == "month" and day == calendar.monthrange(year, month)[1]
                or period == "year" and (month, day) == (12, 31))

    keys = {"day": 3, "month": 2, "year": 1}[period]
    periods = {}
    for when, values in steps:
        periods.setdefault(when[:keys], []).append((when, values))
    expected = {}
    for members in periods.values():
        last = members[-1][0]
        if ends_period(last):
            values = np.array([v for _, v in members])
            expected[aggregate_name(base, period, mean, last)] = (
                values.mean(0) if mean else values.sum(0), np.abs(values).sum(0) / (
                    len(members) if mean else 1))
    return expected, period


class OutputWindowsTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()

    def tearDown(self):
        self.dir.cleanup()

    def run_case(self, tag, case, codes, grids):
        directory = os.path.join(self.dir.name, tag)
        basin.copy_example(directory, control(case, codes, grids))
        stamp_records(directory, case)
        result = basin.run(directory, [basin.KALMOVZO, basin.CONTROL])
        self.assertEqual(result.returncode, 0, result.stdout[-3000:] + result.stderr[-3000:])
        return os.path.join(directory, "output")

    def check(self, cases):
        for tag, case in cases.items():
            with self.subTest(tag):
                steps = self.run_case(tag + "_steps", case, [t * 1000 + 1 for _, t, _ in TABLES],
                                      STEP_GRIDS)
                windows = self.run_case(tag + "_windows", case,
                                        [t * 1000 + n for (_, t, _), n in
                                         zip(TABLES, case.intervals)], WINDOW_GRIDS)
                self.check_tables(case, steps, windows)
                for output, grids in ((steps, STEP_GRIDS), (windows, WINDOW_GRIDS)):
                    for base, code in grids.items():
                        self.check_aggregates(case, output, base, code)

    def check_tables(self, case, steps, windows):
        """Each row of interval n: the mean or sum of the n single-step rows
        it closes, stamped with the last of them, for every n steps counted
        from the run's first step; steps left at the end give no row."""
        for (name, _, kind), n in zip(TABLES, case.intervals):
            single = read_table(os.path.join(steps, name))
            self.assertEqual([single[0][0], single[-1][0]],
                             [(t.year, t.month, t.day, t.hour) for t in (case.start, case.end)],
                             f"{name}: the first and last step")
            rows = read_table(os.path.join(windows, name))
            expected = []
            for k in range(n, len(single) + 1, n):
                values = np.array([v for _, v in single[k - n:k]])
                expected.append((single[k - 1][0], values.mean(0) if kind == "mean"
                                 else values.sum(0)))
            self.assertEqual([when for when, _ in rows], [when for when, _ in expected],
                             f"{name} every {n} steps")
            # Five decimals printed: each single row and the row itself rounded.
            tolerance = 1e-5 * (n + 1) if kind == "sum" else 2e-5
            for (when, got), (_, want) in zip(rows, expected):
                np.testing.assert_allclose(got, want, rtol=0, atol=tolerance,
                                           err_msg=f"{name} every {n} steps, row {when}")

    def check_aggregates(self, case, output, base, code):
        steps = step_grids(output, base)
        expected, period = expected_aggregates(case, steps, base, code)
        pattern = {"day": "_????.??[ms]", "month": "_????.[ms][iu][tm]",
                   "year": "_??00.[ms][iu][tm]"}[period]
        written = {os.path.basename(p) for p in glob.glob(os.path.join(output, base + pattern))}
        if period == "month":
            written = {w for w in written if not re.search(r"_\d\d00\.", w)}
        self.assertEqual(written, set(expected), f"{base}, the {period}'s aggregates")
        outside = steps[0][1] == NODATA
        for name, (want, magnitude) in expected.items():
            got = basin.read_grid(os.path.join(output, name))
            self.assertTrue(np.all(got[outside] == NODATA), name)
            # Six digits a value, in the step grids and in the aggregate.
            tolerance = 6e-6 * (magnitude + np.abs(want)) + 1e-9
            self.assertTrue(np.all(np.abs(got - want)[~outside] <= tolerance[~outside]),
                            f"{name}: up to {np.abs(got - want)[~outside].max()} from numpy")

    def test_runs_from_any_hour_and_within_a_day(self):
        january = "2020-01-01T00"
        self.check({
            # The interval of 100 steps is longer than the run: the header alone.
            "from 0 to 13 o'clock": Case(january, "2020-01-01T00", "2020-01-03T13", (2, 24, 100)),
            "from 1 o'clock": Case(january, "2020-01-01T01", "2020-01-03T23", (6, 2, 24)),
            "from 12 o'clock": Case(january, "2020-01-01T12", "2020-01-04T11", (24, 6, 2)),
            # Rows of 24 steps close at 22 o'clock; the days' grids at 23.
            "from 23 o'clock": Case(january, "2020-01-01T23", "2020-01-04T03", (24, 5, 7)),
        })

    def test_ends_of_a_month_a_year_and_february(self):
        self.check({
            "a month's end": Case("2020-01-20T00", "2020-01-30T05", "2020-02-01T20", (24, 6, 2)),
            "a year's end": Case("2019-12-20T00", "2019-12-30T23", "2020-01-01T10", (2, 24, 6)),
            "29 February": Case("2020-02-20T00", "2020-02-28T12", "2020-03-01T05", (6, 24, 2)),
            "28 February": Case("2019-02-20T00", "2019-02-27T12", "2019-03-01T05", (6, 2, 24)),
        })

    def test_steps_of_hours_and_days_and_stamped_at_their_end(self):
        self.check({
            "3 hours over a year's end": Case("2019-12-20T00", "2019-12-29T03", "2020-01-02T12",
                                              (2, 8, 3), step=3),
            "a day over two Februaries": Case("2019-01-20T00", "2019-01-25T00", "2020-03-05T00",
                                              (7, 30, 2), step=24),
            "stamped with the hour they end": Case("2020-01-20T00", "2020-01-30T01",
                                                   "2020-02-01T13", (24, 6, 2),
                                                   stamped_at_end=True),
        })


if __name__ == "__main__":
    unittest.main()
