"""The main job continued: days 1 to 3 in one run against days 1 and 2 and a
warm start of day 3 from what they wrote (the example's warm-start pair), on
one process and on two in both MPI builds, with a lake, and with dynamic
glaciers on one to three processes. Every time-series
row and every grid of day 3 and the state at its end must be the same bit for
bit. Then runs split at any hour into three pieces: at a daylight hour and
at night, with daily and monthly windows open across the splits, and by the
shipped pair as it comes; a day split at each of its 24 hours; a state file
of another number of processes, or of an older version."""
import contextlib
import functools
import itertools
import os
import random
import re
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import unittest
from concurrent.futures import ThreadPoolExecutor

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import test_example_basin as basin  # noqa: E402
import test_topmodel_basin as topmodel  # noqa: E402
from named_points import state, tagged, until  # noqa: E402

END = "23     # end hour\n15     # day"
START = "0      # start hour\n16     # day"
# Grids and stacks written every step under a time stamp, and under their
# own name at the end; tables row by row.
STEP_GRIDS = re.compile(r"^(\S+\.(?:asc|stack))( +#[^\n]*)?\n\d+", re.M)
STEP_TABLES = re.compile(r"^(\S+\.stat) ([1-9])0\d\d", re.M)
STAMPED = re.compile(r"_\d{8}\.\d{3,4}$")
TABLE = re.compile(r"\.(stat|sta|txt)$")
STATE_FILE = re.compile(r"^(unsatzon_state\.txt_\d+|topmodel_state\.txt)$")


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


def dynamic_glaciers(text):
    """The example's glacier and a second one of cells of 0.6 on the lowest
    rows as dynamic glaciers (method 11), their year evaluated at the end of
    1 January; the grids that carry them are written at the end of a run and
    read by the warm start. The silting-up and the surface routing, which
    refuse glaciers, are off."""
    warm = "1      # read mode: warm start" in text
    for old, new in (("[SiltingUpModel]\n1\n", "[SiltingUpModel]\n0\n"),
                     (basin.SURFACE_ROUTING_ON, "[SurfaceRoutingModel]\n0\n"),
                     ("ice_firn.asc ice_firn 0\n",
                      "glacier_codes.asc GlacierCodes 0 writecode = 3\n"),
                     ("1      # glacier method: temperature index", "11     # glacier method")):
        text = basin.replace(old, new)(text)
    text = basin.with_standard_grid("glacierized.asc GlacierizedCells 0 writecode = 3\n")(text)
    # Snow on the glaciers, as the state grids: solid, liquid, total; the
    # evaluation on 1 January.
    written = "".join(f"g{k}.asc\n{3 if k < 45 else 0}\n" for k in range(39, 53, 2))
    dynamic = (f"qsg.txt 0\n{1 if warm else 0}\n2 2800 0.5\n1 1\n28.5 1.36 3 1\nfirnstack.asc\n3\n"
               "we.txt 0\ngmb.asc\n3\ngmbold.asc\n3\ngmb1.txt 0\ngmb2.txt 0\n1\nsnow_wo.txt 0\n"
               f"{written}30 0.5\n")
    end = re.search(r"^glacier_melt\.stat \d+[^\n]*\n", text, re.M).end()
    return text[:end] + dynamic + text[end:]


def glacier_grids(directory):
    """The grids of dynamic_glaciers: glacier 5 on the example's glacier
    cells, glacier 7 on rows 25 and 26, columns 13 to 16."""
    path = lambda name: os.path.join(directory, "input", name)  # noqa: E731
    zones = basin.read_grid(path("zones.asc"))
    ice = basin.read_grid(path("ice_firn.asc")) != -9999
    fraction = np.where(zones != -9999, 0.0, -9999.0)
    codes = np.full_like(zones, -9999.0)
    fraction[ice], codes[ice] = 1.0, 5
    fraction[24:26, 12:16], codes[24:26, 12:16] = 0.6, 7
    for name, values in (("glacierized.asc", fraction), ("glacier_codes.asc", codes)):
        shutil.copy(path("zones.asc"), path(name))
        basin.write_grid(path(name), values)


def files_as_they_are(directory):
    """Every file's bytes and time of its last change."""
    found = {}
    for root, _, names in os.walk(directory):
        for name in names:
            path = os.path.join(root, name)
            with open(path, "rb") as f:
                found[os.path.relpath(path, directory)] = (os.stat(path).st_mtime_ns, f.read())
    return found


def divided_jobs():
    """Both builds on two processes, Open MPI on three as well. MPICH's waiting
    processes poll without yielding: three of them on a two-core machine took
    about 10 s a step through the every-step grids' shared writes."""
    jobs = []
    for name, (program, launcher) in basin.LAUNCHERS.items():
        for processes in (2, 3) if name == "kalmovzo" else (2,):
            jobs.append((f"{name}{processes}", launcher + ["-np", str(processes), program]))
    return jobs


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


MODEL_TIME = re.compile(r"\[model_time\]\n(?:[^\n]*\n){8}")
# The last day of January in three pieces: split at 03:00, at night, and at
# 13:00, a daylight hour. The day's rows and the month's sums end with it.
SPAN = ((31, 0), (31, 23))
SPLITS = ((31, 3), (31, 13))
# Grids with windows of their own besides every step's grid: sums and
# means of the day and of the month.
WINDOWS = {"precipitation.asc": "32", "temperature.asc": "72", "qd.asc": "42",
           "sb05.asc": "82", "pot_transpiration.asc": "42"}
# A standard grid read again at the first step of every day from a dated
# file, and kept until the next.
PERIODIC = "pgrid pgrid 0 readcode = 0 defaultValue = 1 periodicity = 1 D 1 writecode = 2\n"
PERIODIC_FILE = ("dem.asc", "pgrid_2020013100")
# The radiation correction computed every 5th step and kept in between.
EVERY_FIFTH_STEP = ("1      # computed in every step", "5      # computed every 5th step")
# Aggregates of the whole run, which each piece writes over its own steps,
# and those of a year or month ("_YYMM.sum"), which go on over the pieces.
AGGREGATE = re.compile(r"\.(sum|mit|min|max)$")
CALENDAR_AGGREGATE = re.compile(r"_\d{4}\.(sum|mit)$")


def model_time(start, end):
    """The run from (day, hour) start to (day, hour) end of January 2020."""
    (start_day, start_hour), (end_day, end_hour) = start, end
    return lambda text: MODEL_TIME.sub(
        f"[model_time]\n{start_hour} # start hour\n{start_day} # day\n1 # month\n2020 # year\n"
        f"{end_hour} # end hour\n{end_day} # day\n1 # month\n2020 # year\n", text, 1)


# The 3rd of January split at each of its hours: the 2nd and 3rd in one run
# against the 2nd and the hours of the 3rd before the split, continued by a
# warm start to the end of the 3rd. It rains from 3:00 to 14:00, and from
# about 9:00 water stands at the surface: it and the solutes it holds go
# through the splits of those hours.
DAY_SPAN = ((2, 0), (3, 23))
SPLIT_DAY = 3
# Tables whose row of the 3rd spans the split, among them the solutes'.
SPLIT_DAY_TABLES = ("qd.stat", "chlSilti.sta", "oxyunsat.sta", "triSurfa.sta")
# Pairs of pieces run side by side. A run of one process of Open MPI waits
# about a second of its two for its start, so four pairs keep about one core
# busy (a case's entry in tests/CMakeLists.txt gives the cores it keeps busy).
SIDE_BY_SIDE = 4


def pieces(span, splits):
    """The (start, end) of each piece of a span split before each hour."""
    starts = [span[0]] + list(splits)
    ends = [(day, hour - 1) if hour > 0 else (day - 1, 23) for day, hour in splits] + [span[1]]
    return list(zip(starts, ends))


def vary_radiation(directory, seed=64):
    """Every station's hourly radiation scaled by a random factor of 0.15 to
    1: the ratio to the clear sky, and so the relative sunshine, changes from
    one bright hour to the next (the example's is the same all day)."""
    path = os.path.join(directory, "meteo", "global_radiation.txt")
    with open(path) as f:
        lines = f.read().splitlines()
    draw = random.Random(seed)
    for k in range(5, len(lines)):
        fields = lines[k].split()
        fields[4:] = [f"{float(v) * draw.uniform(0.15, 1.0):.3f}" for v in fields[4:]]
        lines[k] = " ".join(fields)
    with open(path, "w") as f:
        f.write("\n".join(lines) + "\n")


def grids_every_step(text):
    """Every grid written every step (and at the end), some with their
    windows; tables as the control file has them."""
    def code(match):
        return f"{match.group(1)}{match.group(2) or ''}\n{WINDOWS.get(match.group(1), '2')}"
    return STEP_GRIDS.sub(code, text).replace("writecode = 3", "writecode = 2").replace(
        "gridcode = 3", "gridcode = 2")


def not_a_whole_run_aggregate(name):
    """What a piece writes over its own steps alone: the whole run's sums,
    means, minima and maxima, not those of a month or year."""
    return not AGGREGATE.search(name) or CALENDAR_AGGREGATE.search(name)


def within_the_piece(name):
    """What a piece that others follow writes of its own steps: its tables'
    rows and its grids under a time stamp; at its end it writes the state."""
    return TABLE.search(name) or STAMPED.search(name)


def with_kept_states(text):
    """The radiation correction every 5th step, and a periodic grid."""
    return basin.with_standard_grid(PERIODIC)(basin.replace(*EVERY_FIFTH_STEP)(text))


# The end of January and the first hours of February (whose records repeat
# those of 1 and 2 January), split at a daylight hour, before the day's last
# step (where the vegetation of the day is renewed) and at the month's end.
MONTH_END_SPAN = ((1, 30, 0), (2, 1, 5))
MONTH_END_SPLITS = ((1, 30, 13), (1, 31, 23), (2, 1, 0))
# Tables whose rows cover each step, so that a piece's every row is compared.
EVERY_STEP_TABLE = re.compile(r"^(\S+\.stat) ([1-9])0\d\d", re.M)


def dated_model_time(start, end):
    """The run from (month, day, hour) start to end of 2020."""
    (start_month, start_day, start_hour), (end_month, end_day, end_hour) = start, end
    return lambda text: MODEL_TIME.sub(
        f"[model_time]\n{start_hour} # start hour\n{start_day} # day\n{start_month} # month\n"
        f"2020 # year\n{end_hour} # end hour\n{end_day} # day\n{end_month} # month\n"
        "2020 # year\n", text, 1)


def dated_pieces(span, splits):
    """The (start, end) of each piece of a span of (month, day, hour) split
    before each of splits."""
    def before(month, day, hour):
        if hour > 0:
            return month, day, hour - 1
        return (month, day - 1, 23) if day > 1 else (month - 1, 31, 23)
    starts = [span[0]] + list(splits)
    return list(zip(starts, [before(*split) for split in splits] + [span[1]]))


def with_february(directory):
    """Every station file goes on into 1 and 2 February with the records of
    1 and 2 January."""
    meteo = os.path.join(directory, "meteo")
    for name in os.listdir(meteo):
        path = os.path.join(meteo, name)
        with open(path) as f:
            lines = f.read().splitlines()
        february = [re.sub(r"^2020 1 ", "2020 2 ", line) for line in lines
                    if re.match(r"2020 1 [12] ", line)]
        with open(path, "w") as f:
            f.write("\n".join(lines + february) + "\n")


def with_permafrost(text):
    """Permafrost over the whole basin: the thaw depth grows on cells with at
    most 20 mm of snow and returns to 0 after 5 days under more."""
    for line in ("pf_coeff ThawCoeffPermaFrost 0 readcode = 0 defaultValue = 0.15\n",
                 "pf_depth PermafrostThawDepth 0 readcode = 0 defaultValue = 0\n"):
        text = basin.with_standard_grid(line)(text)
    return text + "\n[permafrost]\n1\n5\n20\npermafrost_thaw.stat 1001\n1e-8\n"


# The grass's vegetation changes through the year; the daily update sets the
# parameters of the day on its last step, which hold until the next day's.
seasonal_grass = basin.replace(
    "LAI = 2 2 2 2; RootDepth = 0.2 0.2 0.2 0.2; VCF = 0.9 0.9 0.9 0.9; Z0 = 0.03 0.03 0.03 0.03; "
    "rsc = 60 60 60 60; Albedo = 0.2 0.2 0.2 0.2",
    "LAI = 0.5 3 3 0.5; RootDepth = 0.1 0.5 0.5 0.1; VCF = 0.3 0.95 0.95 0.3; "
    "Z0 = 0.01 0.05 0.05 0.01; rsc = 40 80 80 40; Albedo = 0.1 0.25 0.25 0.1")
# The forest's vegetation starts by forcing summed from 20 January (its
# chilling days from the 29th), on about 31 January in the example's cold.
dynamic_forest = basin.replace(
    "method = VariableDayCount; RootDist = 1; TReduWet = 0.9; HReduDry = 3.45; "
    "JulDays = 1 101 201 366; LAI = 5 5 5 5; RootDepth = 0.5 0.5 0.5 0.5;",
    "method = DynamicPhenology_4; RootDist = 1; TReduWet = 0.9; HReduDry = 3.45; "
    "JulDays = 1 -1 40 366; LAI = 1 1 6 1; RootDepth = 0.2 0.2 0.9 0.2; F* = 4; "
    "DP1_t1_dorm = 20; DP1_T_Bf = -12; JDReset_TStart = 330; maxStartJDforDP1 = 200; "
    "DP4_t0_dorm = 29; DP4_t1_dorm = 20; DP4_T0 = -3; DP4_T1 = -12; DP4_Par_a = 4; "
    "DP4_Par_b = -1; DP4_T_xylstop = -20; DP4_t_xs1 = 30; DP4_SPSLF = 3;")
# Snow by its energy balance (method 6, with slides): the pack's
# temperatures are written at the end and read back.
energy_balance_snow = basin.edited((
    ("8      # method: degree-day with slides", "6      # method: energy balance with slides"),
    ("snow_temperature.asc\n0\n", "snow_temperature.asc\n3\n"),
    ("surface_temperature.asc\n0\n", "surface_temperature.asc\n3\n")))
# What a warm start at any hour must carry beside the example pair's own.
MODULE_STORES = {"permafrost": with_permafrost, "seasonal vegetation": seasonal_grass,
                 "dynamic phenology": dynamic_forest, "energy balance of snow": energy_balance_snow}


def glaciers_by_the_energy_balance(text):
    """dynamic_glaciers by method 13, whose glacier part's snow follows the
    energy balance of snow method 6, evaluated on the last step of 31
    January; no pack founds a glacier, and the solutes are off. The glacier
    part's temperatures are written at the end, its snow evaporation every
    step."""
    text = energy_balance_snow(dynamic_glaciers(text))
    text = re.sub(r"^g(47|49)\.asc\n0\n", r"g\1.asc\n3\n", text, flags=re.M)
    text = re.sub(r"^g51\.asc\n0\n", "g51.asc\n2\n", text, flags=re.M)
    return basin.edited((("11     # glacier method", "13     # glacier method"),
                         ("2 2800 0.5\n1 1\n", "2 2800 0.5\n31 1\n"),
                         ("30 0.5\n", "1000 0.5\n"), basin.NO_TRACERS))(text)


class WarmStartTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()

    def tearDown(self):
        self.dir.cleanup()

    def job(self, name, control, edit, steps=every_step):
        directory = os.path.join(self.dir.name, name)
        os.makedirs(os.path.join(directory, "output"))
        for part in ("input", "meteo"):
            shutil.copytree(os.path.join(basin.EXAMPLE, part), os.path.join(directory, part))
        shutil.copy(os.path.join(basin.EXAMPLE, basin.SPEED_FILE), directory)
        with open(os.path.join(basin.EXAMPLE, control)) as f:
            text = edit(steps(f.read()))
        with open(os.path.join(directory, basin.CONTROL), "w") as f:
            f.write(text)
        return directory

    def carry(self, earlier, later):
        """What a run wrote at its end, the tables and stamped grids aside,
        into the input of the run that continues it."""
        for name in os.listdir(os.path.join(earlier, "output")):
            if STATE_FILE.search(name) or not TABLE.search(name) and not STAMPED.search(name):
                shutil.copy(os.path.join(earlier, "output", name),
                            os.path.join(later, "input", name))

    def made(self, tag, name, control, span, steps, edit=lambda text: text,
             prepare=lambda directory: None):
        directory = self.job(f"{tag}_{name}", control,
                             lambda text: edit(model_time(*span)(text)), steps)
        vary_radiation(directory)
        prepare(directory)
        return directory

    def pair_piece(self, tag, steps, edit=lambda text: text, prepare=lambda directory: None):
        """A maker of pieces of the example pair: (name, span, warm) to the
        piece's directory, by the first half's control file, or by the
        second half's for a warm start."""
        return lambda name, span, warm: self.made(
            tag, name, "basin_second_half.ctl" if warm else "basin_first_half.ctl", span, steps,
            edit, prepare)

    def in_pieces(self, tag, command, steps, edit=lambda text: text, prepare=lambda d: None):
        """SPAN in one run and in the pieces of SPLITS; returns the whole
        run's directory and the later pieces'."""
        piece = self.pair_piece(tag, steps, edit, prepare)
        whole = piece("whole", SPAN, False)
        self.run_job(whole, command)
        return whole, self.split_runs(command, SPAN, SPLITS, piece)

    def split_runs(self, command, span, splits, piece):
        """The span in pieces split before each hour of splits, each made by
        piece and continuing from the one before; returns the later pieces'
        directories."""
        made_pieces = []
        for k, piece_span in enumerate(pieces(span, splits)):
            made = piece(f"piece{k}", piece_span, bool(made_pieces))
            if made_pieces:
                self.carry(made_pieces[-1], made)
            self.run_job(made, command)
            made_pieces.append(made)
        return made_pieces[1:]

    def split_at_each_hour(self, tag, command, hours, piece=None, tables=SPLIT_DAY_TABLES,
                           side_by_side=SIDE_BY_SIDE, same=not_a_whole_run_aggregate):
        """DAY_SPAN in one run, and in two pieces split before each of the
        hours of SPLIT_DAY, side_by_side pairs at a time; piece makes each
        run (by default of the example pair as it comes). Every row of
        every table, every grid and the state files of the second piece are
        the whole run's, the split day's row of the tables included."""
        piece = piece or self.pair_piece(tag, lambda text: text)
        whole = piece("whole", DAY_SPAN, False)
        self.run_job(whole, command)
        with ThreadPoolExecutor(side_by_side) as pool:
            continued = list(pool.map(lambda hour: self.split_runs(
                command, DAY_SPAN, [(SPLIT_DAY, hour)],
                lambda name, span, warm: piece(f"{hour:02d}_{name}", span, warm))[0], hours))
        for hour, second in zip(hours, continued):
            with self.subTest(split=f"{SPLIT_DAY} January, {hour}:00"):
                self.assert_continued(whole, second, same)
                for name in tables:
                    with open(os.path.join(second, "output", name)) as f:
                        self.assertIn(f"20\t 1\t {SPLIT_DAY}\t23\t", f.read(), name)

    def assert_continued(self, whole, last, same=lambda name: True, least=50):
        """Every table row a piece wrote, and every grid of its span and, for
        the last piece, at its end (its state file included), is the whole
        run's."""
        compared = 0
        for name in sorted(os.listdir(os.path.join(last, "output"))):
            if not same(name):
                continue
            with open(os.path.join(whole, "output", name), "rb") as f:
                expected = f.read()
            with open(os.path.join(last, "output", name), "rb") as f:
                actual = f.read()
            if STATE_FILE.search(name):
                self.assertEqual(expected, actual, name)
            elif TABLE.search(name):
                rows = {tuple(line.split(b"\t")[:4]): line for line in expected.splitlines()}
                for line in actual.splitlines()[3:]:
                    self.assertEqual(rows.get(tuple(line.split(b"\t")[:4])), line, name)
            else:
                # Binary grids: the header's run clock aside, every value.
                self.assertEqual(expected[96:], actual[96:], name)
            compared += 1
        self.assertGreater(compared, least)

    def split_by_day_and_by_night(self, tag, command):
        def periodic_file(directory):
            source, dated = PERIODIC_FILE
            shutil.copy(os.path.join(directory, "input", source),
                        os.path.join(directory, "input", dated))
        whole, (middle, last) = self.in_pieces(tag, command, grids_every_step,
                                               with_kept_states, periodic_file)
        self.assert_continued(whole, middle, within_the_piece)
        self.assert_continued(whole, last)
        # The day's rows and the month's sums went through all three pieces;
        # the periodic grid read at midnight holds in the last.
        for name in ("qd.stat", "pot_transpiration.stat", "rgex.stat"):
            with open(os.path.join(last, "output", name)) as f:
                self.assertIn("20\t 1\t31\t23\t", f.read(), name)
        for name in ("precipitation_2001.sum", "temperature_2001.mit", "qd_2001.31s",
                     "sb05_2001.31m", "pgrid_20200131.023"):
            self.assertTrue(os.path.exists(os.path.join(last, "output", name)), name)

    def test_pieces_split_by_day_and_by_night_on_one_process(self):
        self.split_by_day_and_by_night("pieces", [basin.KALMOVZO])

    def test_pieces_split_by_day_and_by_night_on_two_processes_of_open_mpi(self):
        program, launcher = basin.LAUNCHERS["kalmovzo"]
        self.split_by_day_and_by_night("pieces_open_mpi", launcher + ["-np", "2", program])

    def test_pieces_split_by_day_and_by_night_on_two_processes_of_mpich(self):
        program, launcher = basin.LAUNCHERS["kalmompi"]
        self.split_by_day_and_by_night("pieces_mpich", launcher + ["-np", "2", program])

    def test_the_shipped_pair_chains_three_pieces(self):
        """The pair as it comes, the second half run twice: each piece
        continues from what the one before wrote at its end. The tables, the
        grids the next piece would read and the month's sums are the whole
        run's; the whole-run sums of each piece cover its own steps."""
        whole, (middle, last) = self.in_pieces("pair", [basin.KALMOVZO], lambda text: text)
        self.assert_continued(whole, middle, within_the_piece)
        self.assert_continued(whole, last, lambda name: not STAMPED.search(name) and
                              not_a_whole_run_aggregate(name))

    def test_a_day_split_at_each_of_its_hours_continues_every_table_grid_and_state(self):
        """The pair as it comes, on one process. Before, a split at 10:00 to
        14:00, while water stood at the surface, left the day's row of every
        solute's table of the silting-up and the soil up to 10 % off, with
        no word: the solutes of the surface water were neither written nor
        read."""
        self.split_at_each_hour("hours", [basin.KALMOVZO], range(24))

    def test_a_day_split_in_its_rain_continues_on_two_processes_of_mpich(self):
        """A pair at a time: MPICH's waiting processes keep their cores."""
        program, launcher = basin.LAUNCHERS["kalmompi"]
        self.split_at_each_hour("hours_mpich", launcher + ["-np", "2", program], (6, 11, 14),
                                side_by_side=1)

    def test_surface_routing_alone_carries_the_solutes_of_the_surface_water(self):
        """Without the silting-up model the surface routing keeps the
        solutes of the surface water in its own store, which the pair writes
        at the end (gridcode 3) and reads back. Before, the store and a
        second grid of the same file name were refused at set-up (17)."""
        piece = self.pair_piece("surface", lambda text: text, basin.replace(
            "[SiltingUpModel]\n1\n", "[SiltingUpModel]\n0\n"))
        self.split_at_each_hour("surface", [basin.KALMOVZO], (11, 14), piece,
                                ("qd.stat", "chlunsat.sta", "oxySurfa.sta"))

    def test_the_topmodel_program_continues_a_day_split_at_each_of_its_hours(self):
        """kalmovco's example (no solutes) as its warm-start case has it,
        split at each hour of the 3rd. Its "peakflow" grid, the largest
        direct runoff of each cell, is each piece's own."""
        def piece(name, span, warm):
            edits = topmodel.WARM_START_PAIR + (topmodel.READ_BACK if warm else ()) + (
                model_time(*span),)
            return self.job(f"topmodel_{name}", topmodel.CONTROL,
                            lambda text: functools.reduce(lambda t, edit: edit(t), edits, text),
                            lambda text: text)
        self.split_at_each_hour("topmodel", [topmodel.KALMOVCO], range(24), piece,
                                ("qd.stat", "qg.stat", "snow_storage.stat"), side_by_side=2,
                                same=lambda name: name != "peakflow.asc" and
                                not_a_whole_run_aggregate(name))

    def test_the_topmodel_program_carries_its_vegetation_and_permafrost_through_the_day(self):
        """kalmovco's example with the grass's seasonal vegetation and
        permafrost, split at 13:00 and at the day's last step. The usable
        field capacity follows the root depth from day to day, and the
        permafrost limits that depth: both are the state's. Before, the warm
        start took the capacity and vegetation of its start date and began
        the thaw anew. The capacity's grid, which the set-up writes, shows
        each piece's start."""
        def piece(name, span, warm):
            edits = topmodel.WARM_START_PAIR + (topmodel.READ_BACK if warm else ()) + (
                model_time(*span), seasonal_grass, with_permafrost)
            return self.job(f"topmodel_stores_{name}", topmodel.CONTROL,
                            lambda text: functools.reduce(lambda t, edit: edit(t), edits, text),
                            lambda text: text)
        self.split_at_each_hour("topmodel_stores", [topmodel.KALMOVCO], (13, 23), piece,
                                ("qd.stat", "qg.stat", "permafrost_thaw.stat"), side_by_side=2,
                                same=lambda name: name not in ("peakflow.asc", "soils.$fk") and
                                not_a_whole_run_aggregate(name))

    def run_job(self, directory, command):
        result = basin.run(directory, command + [basin.CONTROL])
        self.assertEqual(result.returncode, 0, result.stdout[-3000:] + result.stderr[-3000:])
        return result

    def continued(self, tag, command, variant=lambda text: text, last=3,
                  before_second=lambda directory: None, prepare=lambda directory: None):
        """Days 1 to last in one run against days 1 to last - 1 and a warm
        start of the last; returns the warm start's result. prepare changes
        the input of every run."""
        days = lambda end: basin.replace(END, f"23     # end hour\n{end}     # day")
        whole = self.job(tag + "_whole", "basin_first_half.ctl", lambda t: variant(days(last)(t)))
        first = self.job(tag + "_first", "basin_first_half.ctl",
                         lambda t: variant(days(last - 1)(t)))
        second = self.job(tag + "_second", "basin_second_half.ctl", lambda t: variant(basin.replace(
            START, f"0      # start hour\n{last}     # day")(basin.replace(
                "23     # end hour\n31     # day", f"23     # end hour\n{last}     # day")(t))))
        for directory in (whole, first, second):
            prepare(directory)
        for directory in (whole, first):
            self.run_job(directory, command)
        self.carry(first, second)
        before_second(second)
        result = self.run_job(second, command)
        self.assert_last_day_alike(whole, second, last)
        return result

    def assert_last_day_alike(self, whole, second, last):
        self.assert_continued(whole, second, lambda name: not STAMPED.search(name) or
                              f"_202001{last:02d}" in name)

    def test_one_process(self):
        self.continued("single", [basin.KALMOVZO])

    def month_end_in_pieces(self, tag, command, edit, prepare=lambda directory: None):
        """MONTH_END_SPAN in one run and in the pieces of MONTH_END_SPLITS,
        tables of every step: every row a piece wrote, the grids of its
        steps and, of the last, everything it wrote at its end, its state
        files included, are the whole run's."""
        def piece(name, span, warm):
            directory = self.job(f"{tag}_{name}",
                                 "basin_second_half.ctl" if warm else "basin_first_half.ctl",
                                 lambda text: edit(dated_model_time(*span)(text)),
                                 lambda text: EVERY_STEP_TABLE.sub(r"\1 \g<2>001", text))
            with_february(directory)
            prepare(directory)
            return directory
        whole = piece("whole", MONTH_END_SPAN, False)
        self.run_job(whole, command)
        made = []
        for k, span in enumerate(dated_pieces(MONTH_END_SPAN, MONTH_END_SPLITS)):
            directory = piece(f"piece{k}", span, bool(made))
            if made:
                self.carry(made[-1], directory)
            result = self.run_job(directory, command)
            if made:
                self.assertNotIn("holds no step state", result.stdout)
            made.append(directory)
        # The piece of the day's last step alone holds a row a table.
        for directory in made[1:-1]:
            self.assert_continued(whole, directory, within_the_piece, least=30)
        self.assert_continued(whole, made[-1], not_a_whole_run_aggregate)

    def test_every_modules_stores_continue_at_daylight_the_days_last_step_and_a_months_end(self):
        """Each of MODULE_STORES on one process. Before, the permafrost
        started its snow-free and snow-covered days and its thaw depth anew;
        a warm start took the vegetation of its start date, where the run it
        continues kept that of the day before until the day's last step, and
        started the phenology anew; and the energy-balance snow read its
        temperatures of 0 K on cells without snow, where the run held none."""
        for name, edit in MODULE_STORES.items():
            with self.subTest(stores=name):
                self.month_end_in_pieces(name.replace(" ", "_"), [basin.KALMOVZO], edit)

    def test_the_glacier_parts_energy_balance_continues_past_the_evaluation(self):
        """glaciers_by_the_energy_balance on one process, split before the
        evaluation's step and after it. Before, the glacier part's snow
        evaporation, which the energy balance leaves as it stands on a step
        without sublimation, started at 0, and the table of real
        evapotranspiration of the warm start's every row was off."""
        self.month_end_in_pieces("glacier_energy", [basin.KALMOVZO],
                                 glaciers_by_the_energy_balance, glacier_grids)

    def test_every_modules_stores_continue_on_two_and_three_processes(self):
        """MODULE_STORES together, the basin divided among processes."""
        every = functools.reduce(lambda f, g: lambda text: g(f(text)), MODULE_STORES.values())
        for tag, command in divided_jobs():
            with self.subTest(job=tag):
                self.month_end_in_pieces(f"stores_{tag}", command, every)

    def test_lakes_on_one_process(self):
        self.continued("lake", [basin.KALMOVZO], lake)

    def test_lakes_on_two_and_three_processes(self):
        """Every process takes part in restoring the lakes' levels, which pass
        through process 0 from the processes that hold lake cells (process 0
        alone waited for them, for ever)."""
        for tag, command in divided_jobs():
            with self.subTest(job=tag):
                self.continued(f"lake_{tag}", command, lake, last=2)

    def test_dynamic_glaciers_on_one_to_three_processes(self):
        """The glaciers changed at the end of the first run; the warm start
        reads their mass balances into whole rows, which the glacier list
        scans, on every process (a divided run read their stored columns
        alone, and process 0 died of a segmentation fault at set-up)."""
        for tag, command in [("one", [basin.KALMOVZO])] + divided_jobs():
            with self.subTest(job=tag):
                self.continued(f"glaciers_{tag}", command, dynamic_glaciers, last=2,
                               prepare=glacier_grids)

    def test_the_groundwater_a_glacier_uncovers_takes_up_its_solutes_again(self):
        """dynamic_glaciers' first day: the evaluation melts the glaciers out of
        cells that lay under them from the start. The groundwater kept its
        solutes under the ice: every cell's concentration lies within what
        the tracers hold. Before, the cells under a glacier held -9999 in
        their stores, which mixed into the uncovered cells' water (about
        -7080 mg/l of chloride); a warm start put -9999 where the run it
        continued kept the last value."""
        directory = self.job("uncovered", "basin_first_half.ctl", lambda text: dynamic_glaciers(
            basin.replace(END, "23     # end hour\n1     # day")(text)))
        glacier_grids(directory)
        self.run_job(directory, [basin.KALMOVZO])
        before = basin.read_grid(os.path.join(directory, "input", "glacierized.asc"))
        after = basin.read_double_grid(os.path.join(directory, "output", "glacierized.asc"))
        uncovered = (before >= 1) & (after < 1) & (after != -9999)
        self.assertGreater(uncovered.sum(), 0)
        for name in ("chl1grou.asc", "oxy1grou.asc", "tri1grou.asc"):
            stored = basin.read_double_grid(os.path.join(directory, "output", name))
            valid = stored[before != -9999]
            self.assertTrue(((valid >= 0) & (valid <= 50)).all(), (name, valid.min()))
            self.assertTrue((stored[uncovered] > 0).all(), name)

    def test_response_units_of_elevation_alone_continue_on_one_to_three_processes(self):
        """Units classed by elevation alone join cells of other soils: a
        member holds its master's water content, outside what its own soil
        holds. Before, the warm start refused the state's theta (22)."""
        for tag, command in [("one", [basin.KALMOVZO])] + divided_jobs():
            with self.subTest(job=tag):
                self.continued(f"units_{tag}", command, basin.with_spin_up(1), last=2)

    def test_two_processes_of_open_mpi(self):
        self.continued_on_two_processes("kalmovzo")

    def test_two_processes_of_mpich(self):
        self.continued_on_two_processes("kalmompi")

    def test_another_number_of_processes_or_division_is_refused(self):
        """Three hours on two processes continued on one or three: every
        process stops with 71 before any block is read, and the message
        names both numbers (the process of the larger job has no file of its
        own). A process whose stored cells are not its own now stops the
        same way, naming the process and both counts. The first piece's
        outputs stay in the output folder, as the warm-start recipe leaves
        them: the refused run changes none of them, not even its time
        (before, it cut the tables and point files to their headers)."""
        refused = "error in storage file content reading {}:\nvalue in actual control is:   {}\n" \
                  "but value in storage file is: {}\n"
        for name in ("kalmovzo", "kalmompi"):
            program, launcher = basin.LAUNCHERS[name]
            first = self.job(name, "basin_first_half.ctl", model_time((1, 0), (1, 2)))
            self.run_job(first, launcher + ["-np", "2", program])
            for processes in (1, 3, 2):
                with self.subTest(build=name, processes=processes):
                    second = self.job(f"{name}_{processes}", "basin_second_half.ctl",
                                      model_time((1, 3), (1, 5)))
                    self.carry(first, second)
                    output = os.path.join(second, "output")
                    shutil.rmtree(output)
                    shutil.copytree(os.path.join(first, "output"), output)
                    before = files_as_they_are(output)
                    expected = refused.format("number of processes", processes, 2)
                    if processes == 2:
                        stored = os.path.join(second, "input", "unsatzon_state.txt_1")
                        with open(stored) as f:
                            text = f.read()
                        cells = int(re.search(r"^(\d+) \(valid cells of this process\)", text,
                                              re.M).group(1))
                        with open(stored, "w") as f:
                            f.write(text.replace(f"{cells} (valid cells", f"{cells + 1} (valid cells"))
                        expected = refused.format("valid cells of process 1", cells, cells + 1)
                    job = launcher + ["-np", str(processes), program] if processes > 1 else [program]
                    result = basin.run(second, job + [basin.CONTROL])
                    self.assertEqual(result.returncode, 71, result.stdout[-3000:])
                    self.assertIn(expected, result.stdout)
                    self.assertNotIn("error opening storage content file", result.stdout)
                    after = files_as_they_are(output)
                    self.assertEqual(sorted(n for n in before.keys() | after.keys()
                                            if before.get(n) != after.get(n)), [])

    def test_a_state_file_without_its_run_state_block_is_refused(self):
        """The pair split at the end of a day, the [run_state] block taken
        from the state file, as a file cut short just before it looks: the
        second half stops with 71 naming the file, its last block and the
        missing [run_state]. Before, it ran on with one WARNING, as from a
        file of an older version, which no longer can be told apart."""
        def without_block(directory):
            path = os.path.join(directory, "input", "unsatzon_state.txt_0")
            with open(path) as f:
                text = f.read()
            self.assertIn("[run_state]", text)
            with open(path, "w") as f:
                f.write(text[:text.index("[run_state]")])
        first = self.job("older_first", "basin_first_half.ctl",
                         basin.replace(END, "23     # end hour\n1     # day"))
        second = self.job("older_second", "basin_second_half.ctl", lambda t: basin.replace(
            START, "0      # start hour\n2     # day")(basin.replace(
                "23     # end hour\n31     # day", "23     # end hour\n2     # day")(t)))
        self.run_job(first, [basin.KALMOVZO])
        self.carry(first, second)
        without_block(second)
        result = basin.run(second, [basin.KALMOVZO, basin.CONTROL])
        self.assertEqual(result.returncode, 71, result.stdout[-3000:])
        self.assertIn("error in storage file content reading input/unsatzon_state.txt_0:\nit ends "
                      "after its [snow_model] block without the [run_state] block", result.stdout)

    def test_a_state_without_a_modules_step_state_is_named(self):
        """The pair with permafrost split at the end of a day, the snow
        model's part taken from the [run_state] block, as a state written
        by an earlier version or by a run without permafrost holds it: the
        second half runs, and a WARNING says that the permafrost's days and
        thaw depth start anew. Before, they started anew without a word."""
        first = self.job("partless_first", "basin_first_half.ctl", lambda t: with_permafrost(
            basin.replace(END, "23     # end hour\n1     # day")(t)))
        second = self.job("partless_second", "basin_second_half.ctl", lambda t: with_permafrost(
            basin.replace(START, "0      # start hour\n2     # day")(basin.replace(
                "23     # end hour\n31     # day", "23     # end hour\n2     # day")(t))))
        self.run_job(first, [basin.KALMOVZO])
        self.carry(first, second)
        path = os.path.join(second, "input", "unsatzon_state.txt_0")
        with open(path) as f:
            lines = f.read().split("\n")
        start = next(k for k, line in enumerate(lines) if line.startswith("module snow_model "))
        end = start + 1
        while lines[end] and not re.match(r"(table|grid|module|file) ", lines[end]):
            end += 1
        del lines[start:end]
        text = re.sub(r"^(\d+) \(parts\)", lambda m: f"{int(m.group(1)) - 1} (parts)",
                      "\n".join(lines), flags=re.M)
        with open(path, "w") as f:
            f.write(text)
        result = self.run_job(second, [basin.KALMOVZO])
        self.assertIn("[run_state] of input/unsatzon_state.txt_0 holds no step state of "
                      "snow_model (written by an earlier version, or by a run without it): what "
                      "it carries from step to step starts anew", result.stdout)

    def test_a_vegetation_grid_of_the_warm_start_takes_the_place_of_the_stored_one(self):
        """The grass's leaf area index from a standard grid (its table's mask
        leaves it out), 2 in the first piece and 4 in the second: the state
        carries the table's parameters of the day, and the second piece's
        grass has its own grid's 4 from its first step, its forest the
        table's 5."""
        def with_grid(lai):
            return lambda text: basin.with_standard_grid(
                f"lai leaf_area_index1 0 readcode = 0 defaultValue = {lai} writecode = 2\n")(
                basin.replace("20 grass { method = VariableDayCount;",
                              "20 grass { method = VariableDayCount; "
                              "useInternalParameters = 11101111;")(text))
        first = self.job("lai_first", "basin_first_half.ctl", lambda t: with_grid(2)(
            basin.replace(END, "23     # end hour\n1     # day")(t)), lambda text: text)
        second = self.job("lai_second", "basin_second_half.ctl", lambda t: with_grid(4)(
            basin.replace(START, "0      # start hour\n2     # day")(basin.replace(
                "23     # end hour\n31     # day", "23     # end hour\n2     # day")(t))),
            lambda text: text)
        self.run_job(first, [basin.KALMOVZO])
        self.carry(first, second)
        self.run_job(second, [basin.KALMOVZO])
        lai = basin.read_double_grid(os.path.join(second, "output", "lai_20200102.000"))
        landuse = basin.read_grid(os.path.join(second, "input", "landuse.asc"))
        inside = basin.read_grid(os.path.join(second, "input", "zones.asc")) != -9999
        self.assertTrue((lai[inside & (landuse == 20)] == 4).all())
        self.assertTrue((lai[inside & (landuse == 10)] == 5).all())

    def test_a_state_file_saved_as_utf16_is_refused_as_a_state_file(self):
        """The pair split at the end of a day, its state file saved again as
        UTF-16 (an editor's "Unicode"): the second half stops with 71 naming
        the file and its encoding, whether the whole state is read (read
        mode 1) or the soil starts from its grids alone (3). Before, the run
        said that it found no [unsatzon_model] block in the file."""
        first = self.job("utf16_first", "basin_first_half.ctl",
                         basin.replace(END, "23     # end hour\n1     # day"))
        self.run_job(first, [basin.KALMOVZO])
        for mode in ("1", "3"):
            second = self.job(f"utf16_second_{mode}", "basin_second_half.ctl", lambda t: (
                basin.replace(START, "0      # start hour\n2     # day")(basin.replace(
                    "23     # end hour\n31     # day", "23     # end hour\n2     # day")(
                        basin.replace("1      # read mode: warm start",
                                      f"{mode}      # read mode")(t)))))
            self.carry(first, second)
            path = os.path.join(second, "input", "unsatzon_state.txt_0")
            with open(path) as f:
                text = f.read()
            with open(path, "wb") as f:
                f.write(text.encode("utf-16"))
            result = basin.run(second, [basin.KALMOVZO, basin.CONTROL])
            self.assertEqual(result.returncode, 71, (mode, result.stdout[-3000:]))
            self.assertIn("error in storage file content reading: input/unsatzon_state.txt_0 is "
                          "no UTF-8 text but UTF-16, little-endian, with a byte-order mark: save "
                          "it as UTF-8 (or ASCII) text", result.stdout)

    def test_a_nan_stored_solute_stops_the_warm_start(self):
        """A stored solute amount that is no number stops the warm start with
        22 naming the cell; before, it ran on into nan solute tables."""
        first = self.job("nan_first", "basin_first_half.ctl",
                         basin.replace(END, "23     # end hour\n1      # day"))
        second = self.job("nan_second", "basin_second_half.ctl", lambda t: basin.replace(
            START, "0      # start hour\n2      # day")(basin.replace(
                "23     # end hour\n31     # day", "23     # end hour\n2      # day")(t)))
        self.run_job(first, [basin.KALMOVZO])
        self.carry(first, second)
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

    def test_a_process_that_cannot_write_its_state_keeps_every_previous_one(self):
        """Two hours on two and three processes, the last process unable to
        write its state file (its temporary's name is taken by a folder, as a
        full disk of its node would refuse it): the run fails with 18 and
        every process's file keeps the previous state, since a warm start
        reads them together. Before, the others replaced theirs."""
        for name in ("kalmovzo", "kalmompi"):
            program, launcher = basin.LAUNCHERS[name]
            for processes in (2, 3):
                with self.subTest(build=name, processes=processes):
                    job = self.job(f"refused_{name}_{processes}", "basin.ctl",
                                   model_time((1, 0), (1, 1)), steps=lambda text: text)
                    output = os.path.join(job, "output")
                    previous = {f"unsatzon_state.txt_{p}": f"previous state {p}\n"
                                for p in range(processes)}
                    for state, text in previous.items():
                        with open(os.path.join(output, state), "w") as f:
                            f.write(text)
                    os.mkdir(os.path.join(output, f"unsatzon_state.txt_{processes - 1}.tmp"))
                    result = basin.run(job, launcher + ["-np", str(processes), program,
                                                        basin.CONTROL])
                    for state, text in previous.items():
                        with open(os.path.join(output, state)) as f:
                            self.assertEqual(f.read(), text, state)
                    self.assertEqual(result.returncode, 18, result.stdout[-3000:])
                    self.assertIn("the state files keep their previous state: another process "
                                  "could not write its blocks", result.stdout)
                    self.assertEqual([n for n in os.listdir(output) if n.endswith(".tmp")], [])

    def test_the_grids_of_one_run_with_the_state_files_of_another_are_refused(self):
        """What a run stopped after its last step's grids and stacks but before
        its state files leaves in its output folder: the grids of hours 0 to 3
        beside the state files of hours 0 to 2, written there by the run before.
        A warm start from them stops every process with 71 naming a file;
        before, it ran on from the mixed state. A set whose processes' state
        files come from two runs is refused the same way."""
        cases = (("kalmovzo", 1, "unsatzon_state.txt_0"),
                 ("kalmovzo", 2, "unsatzon_state.txt_0 unsatzon_state.txt_1"),
                 ("kalmompi", 2, "unsatzon_state.txt_1"))
        for name, processes, older in cases:
            with self.subTest(build=name, processes=processes, older=older):
                program, launcher = basin.LAUNCHERS[name]
                command = launcher + ["-np", str(processes), program] if processes > 1 \
                    else [program]
                tag = f"mixed_{name}_{processes}_{len(older)}"
                earlier = self.job(tag + "_earlier", "basin_first_half.ctl",
                                   model_time((1, 0), (1, 2)))
                later = self.job(tag + "_later", "basin_first_half.ctl",
                                 model_time((1, 0), (1, 3)))
                second = self.job(tag + "_second", "basin_second_half.ctl",
                                  model_time((1, 4), (1, 5)))
                self.run_job(earlier, command)
                self.run_job(later, command)
                self.carry(later, second)
                for state in older.split():
                    shutil.copy(os.path.join(earlier, "output", state),
                                os.path.join(second, "input", state))
                result = basin.run(second, command + [basin.CONTROL])
                self.assertEqual(result.returncode, 71, result.stdout[-3000:])
                if processes == len(older.split()):
                    self.assertRegex(result.stdout, r"error in storage file content reading "
                                     r"input/unsatzon_state\.txt_0:\n\S+ is not the file the "
                                     r"state files were written with")
                else:
                    self.assertIn("error in storage file content reading input/unsatzon_state"
                                  ".txt_1:\nit is not of the run that wrote input/unsatzon_state"
                                  ".txt_0: the state files of all processes are one state, and no "
                                  ".tmp file beside them completes the state of either run",
                                  result.stdout)

    def test_a_kill_while_the_state_files_take_their_places_leaves_a_state_to_go_on_from(self):
        """Hours 0 to 3 on two or three processes into a folder that holds
        the state of hours 0 to 2, continued by hours 4 and 5. The processes'
        files take their places one by one, each once every process's file is
        whole on the disk: the job killed where the first takes its place (the
        others may have taken theirs by the time the kill lands), and
        a folder left as a kill after the first leaves it (process 0's file of
        the new run, the others' of the earlier with their new ones still
        beside them as .tmp). The warm start reads the .tmp files that
        complete the newer state, with a WARNING, and continues the run bit
        for bit. Before, it refused the mixed files with 71, and the folder
        held no state to go on from."""
        for name, processes in itertools.product(("kalmovzo", "kalmompi"), (2, 3)):
            program, launcher = basin.LAUNCHERS[name]
            command = launcher + ["-np", str(processes), program]
            ranks = range(processes)
            for stop in ("killed", "left"):
                with self.subTest(build=name, processes=processes, stop=stop):
                    tag = f"replaced_{name}_{processes}_{stop}"
                    whole = self.job(tag + "_whole", "basin_first_half.ctl",
                                     model_time((1, 0), (1, 5)))
                    first = self.job(tag + "_first", "basin_first_half.ctl",
                                     model_time((1, 0), (1, 2)))
                    second = self.job(tag + "_second", "basin_second_half.ctl",
                                      model_time((1, 4), (1, 5)))
                    for directory in (whole, first):
                        self.run_job(directory, command)
                    earlier = {p: self.state_of(first, p) for p in ranks}
                    later = self.job(tag + "_later", "basin_first_half.ctl",
                                     model_time((1, 0), (1, 3)))
                    shutil.rmtree(os.path.join(later, "output"))
                    shutil.copytree(os.path.join(first, "output"), os.path.join(later, "output"))
                    if stop == "killed":
                        self.kill_at_the_first_state_file(later, command, tag, processes)
                    else:
                        self.run_job(later, command)
                        for p in ranks[1:]:
                            state = os.path.join(later, "output", f"unsatzon_state.txt_{p}")
                            os.replace(state, state + ".tmp")
                            with open(state, "w") as f:
                                f.write(earlier[p])
                    new = [p for p in ranks if self.state_of(later, p) != earlier[p]]
                    if stop == "left":
                        self.assertEqual(new, [0])
                    self.assertTrue(new)
                    self.carry(later, second)
                    result = self.run_job(second, command)
                    if len(new) < processes:
                        self.assertIn("the run that wrote the state files ended while it "
                                      f"replaced them: {processes - len(new)} of {processes} "
                                      "processes read theirs from the .tmp", result.stdout)
                    self.assert_continued(whole, second, lambda n: not STAMPED.search(n) and (
                        not AGGREGATE.search(n) or CALENDAR_AGGREGATE.search(n)))

    @staticmethod
    def state_of(directory, process):
        with open(os.path.join(directory, "output", f"unsatzon_state.txt_{process}")) as f:
            return f.read()

    def kill_at_the_first_state_file(self, directory, command, tag, processes):
        """Runs the job until the first process's state file takes its place;
        then every process still running is stopped and killed. The others'
        files may have taken their places meanwhile, and a process may have
        ended: the folder left behind must serve either way. Once the
        program's processes are gone, the launcher is killed too: what it does
        when its processes die is its own (Open MPI's mpirun, under load, now
        and then crashed or did not end)."""
        tag = f"{tag}-{os.getpid()}"
        output = os.path.join(directory, "output")
        events = basin.FileEvents(output, basin.FileEvents.MOVED_TO)
        job = subprocess.Popen(command + [basin.CONTROL], cwd=directory,
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                               env=dict(basin.environment(1), KALMO_TEST_JOB=tag))
        try:
            events.wait_for(lambda name: name.startswith("unsatzon_state.txt_"), job)
            ranks = basin.processes_of_job(tag)
            self.assertLessEqual(set(ranks), set(range(processes)))
            for number in (signal.SIGSTOP, signal.SIGKILL):
                for pid in ranks.values():
                    with contextlib.suppress(ProcessLookupError):
                        os.kill(pid, number)
            until(lambda: all(state(pid) in (None, "Z") for pid in ranks.values()),
                  "the killed processes gone")
            for pid in tagged(tag):
                with contextlib.suppress(ProcessLookupError):
                    os.kill(pid, signal.SIGKILL)
            job.wait()
        finally:
            events.close()
            basin.end_job(job, [])

    def test_a_basin_with_rows_without_valid_cells_continues(self):
        """The example's zone grid cut to rows 1, 8, 9, 20, 21, 25 and 30,
        the others without a valid cell: hours 0 to 5 in one run against
        hours 0 to 2 and a warm start of 3 to 5, on one process and on three
        of either build. Before, the groundwater copied its stored heads over
        every column of rows the read grid does not hold, and the warm start
        crashed."""
        kept = {1, 8, 9, 20, 21, 25, 30}

        def sparse(name, control, span):
            directory = self.job(name, control, model_time(*span))
            path = os.path.join(directory, "input", "zones.asc")
            with open(path) as f:
                lines = f.read().splitlines()
            for k in range(6, len(lines)):
                if k - 5 not in kept:
                    lines[k] = " ".join(["-9999"] * len(lines[k].split()))
            with open(path, "w") as f:
                f.write("\n".join(lines) + "\n")
            return directory
        runs = [("single", [basin.KALMOVZO])]
        for name in ("kalmovzo", "kalmompi"):
            program, launcher = basin.LAUNCHERS[name]
            runs.append((name, launcher + ["-np", "3", program]))
        for tag, command in runs:
            with self.subTest(run=tag):
                whole = sparse(f"sparse_{tag}_whole", "basin_first_half.ctl", ((1, 0), (1, 5)))
                first = sparse(f"sparse_{tag}_first", "basin_first_half.ctl", ((1, 0), (1, 2)))
                second = sparse(f"sparse_{tag}_second", "basin_second_half.ctl",
                                ((1, 3), (1, 5)))
                self.run_job(whole, command)
                self.run_job(first, command)
                self.carry(first, second)
                self.run_job(second, command)
                self.assert_continued(whole, second)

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
