"""The example basin run end to end.

The same grids and statistics on one to three processes in both MPI builds, a
month of precipitation and of radiation correction against independent numpy
references, two vegetation layers alike on threads and processes, the errors that
stop a run, the Ctrl-C menu and several control files on one command line.
"""
import ctypes
import datetime
import fcntl
import filecmp
import glob
import os
import queue
import re
import select
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import xml.dom.minidom
from concurrent.futures import ThreadPoolExecutor

import numpy as np

sys.path.insert(0, os.path.join(os.environ["KALMO_SOURCE_DIR"], "tests", "ref"))
import penman_monteith  # noqa: E402
import radiation_correction as correction_reference  # noqa: E402
import solar_reference as solar  # noqa: E402

EXAMPLE = os.path.join(os.environ["KALMO_SOURCE_DIR"], "examples", "basin")
KALMOVZO = os.environ["KALMOVZO"]
KALMOMPI = os.environ["KALMOMPI"]
LAUNCHERS = {
    # Open MPI binds the ranks of a job to the first cores: the jobs of a test
    # run side by side would all share cores 0 and 1.
    "kalmovzo": (KALMOVZO, ["mpirun.openmpi", "--allow-run-as-root", "--oversubscribe",
                            "--bind-to", "none"]),
    "kalmompi": (KALMOMPI, ["mpirun.mpich"]),
}
CONTROL = "basin.ctl"
SPEED_FILE = "MpiSpeedFactor.dat"
# The announce line of the last step of each day.
DAY_LINE = r"temperature +\d+\.1\.2020 23\. h"
MENU = "choose one of the above options"
TOP_LEVEL = ["Exception {0} caught at top level!", "Program aborted with exit code {0}"]


def environment(threads, every_loop_on_team=False):
    """every_loop_on_team: each cell loop on the threads, however small its
    rows; a run that is compared with one thread checks every row body so."""
    env = dict(os.environ, OMP_NUM_THREADS=str(threads))
    if every_loop_on_team:
        env["KALMO_EVERY_LOOP_ON_TEAM"] = "1"
    return env


SOIL_ON = "[unsatzon_model]\n1      # switch"
ROUTING_ON = "[routing_model]\n1\n"
# The state file of the routing and the soil, one per process.
STATE_FILE = "unsatzon_state.txt_0"
STATE_OF_OTHER_PROCESS = re.compile(r"unsatzon_state\.txt_[1-9]\d*$")
# Each process writes the soil's lower boundary temperatures and the units of
# its own cells.
PER_PROCESS = re.compile(
    r"(T_Lower_Boundary_Condition|(All|Master)_HydrologicResponseUnits)_\d+$")
IRRIGATION_ON = "[irrigation]\n1\n"
GROUNDWATER_ON = "[groundwater_flow]\n1\n"
SURFACE_ROUTING_ON = "[SurfaceRoutingModel]\n1\n"
# The standard grid of the flow-time zones.
FLOW_TIMES = "flow_times.asc flow_times 0"
OUTLET_RESERVOIR = "SP 1 (file= reservoir_1.txt V0= 150000 C0= 0 0 0 0 0 0 0 0 0 dTmin= 300)\n"
OUTLET_ABSTRACTION = "AL 2 (modus= extern_with_rule abstraction_2.txt)\n"
# The subbasins' runoff, summed alike on every division of the basin, and
# the surface routing's that the routing takes.
RUNOFF_TABLES = ("qd.stat", "qi.stat", "qb.stat", "qg.stat", "qdsr.stat", "qisr.stat",
                 "qbsr.stat", "qgsr.stat")
# The solutes of [substance_transport]; a warm start would need their soil
# profiles written by the first run, so the warm-start cases leave them out.
TRACERS = 3
NO_TRACERS = ("[substance_transport]\n3 ", "[substance_transport]\n0 ")
# What a warm start reads besides the state file, written at the end of the
# run before: the soil's stacks and grids, its temperatures and the snow layers.
SOIL_WARM_START_FILES = ("theta.stack", "hh.stack", "hgeo.stack", "qunten.stack",
                         "gwlevel.asc", "gwtheta.asc", "gwn.asc", "temper.stack")
# The silting-up's memory of the rain (and irrigation water) on the tilled
# surface: its grids, and the switch that reads them back.
SILTING_UP_STATE_FILES = ("sdisp.asc", "rainpause.asc", "ekin.asc", "tsbb.asc")
SILTING_UP_READ = ("0      # the rain pause and energy grids start at 0",
                   "1      # the rain pause and energy grids are read")
WARM_START_FILES = SOIL_WARM_START_FILES + (
    "snow_swes.stack", "snow_swel.stack", "snow_temper.stack", "snow_theta.stack",
    "snow_hhyd.stack", "snow_hgeo.stack", "snow_thick.stack", "snow_dens.stack",
    "snow_upper.asc")


def written_at_the_end(names):
    """Replacements that write each named output of the example's control file
    once, at the end of the run (write code 3)."""
    with open(os.path.join(EXAMPLE, CONTROL)) as f:
        text = f.read()
    changes = []
    for name in names:
        match = re.search(rf"^{re.escape(name)}\n[^\n]*\n", text, re.M)
        assert match, name
        changes.append((match.group(0), f"{name}\n3\n"))
    return changes


def copy_example(directory, edit=None, soil=False, measured_speed=False):
    """The example in directory, its control file changed by edit. The runs
    that test other modules leave the unsaturated zone out (soil False), which
    keeps them short, and with it the routing, irrigation, groundwater flow
    and surface routing that take its runoff and its grids. As the example
    comes, its speed file gives every process the same speed, so that jobs of
    the same size divide the cells alike and no process spends most of a
    short run timing itself; with measured_speed each process measures its
    speed, and the cells are divided by chance."""
    os.makedirs(directory, exist_ok=True)
    for part in ("input", "meteo"):
        shutil.copytree(os.path.join(EXAMPLE, part), os.path.join(directory, part))
    if not measured_speed:
        shutil.copy(os.path.join(EXAMPLE, SPEED_FILE), directory)
    os.makedirs(os.path.join(directory, "output"))
    with open(os.path.join(EXAMPLE, CONTROL)) as f:
        text = f.read()
    if not soil:
        text = replace(SOIL_ON, "[unsatzon_model]\n0      # switch")(text)
        text = replace(ROUTING_ON, "[routing_model]\n0\n")(text)
        text = replace(IRRIGATION_ON, "[irrigation]\n0\n")(text)
        text = replace(GROUNDWATER_ON, "[groundwater_flow]\n0\n")(text)
        text = replace(SURFACE_ROUTING_ON, "[SurfaceRoutingModel]\n0\n")(text)
    if edit:
        text = edit(text)
    with open(os.path.join(directory, CONTROL), "w") as f:
        f.write(text)
    return directory


# The example's glacier: its melt tables, mm over the subbasin (firn, ice,
# snow on the ice), its reservoirs' recession constants in hours.
GLACIER_MELT_TABLES = ("firn_melt.stat", "ice_melt.stat", "glacier_melt_qsgl_.stat")
GLACIER_RECESSION = {"ice": 30, "firn": 50, "snow": 20}


def glacier_contents(path):
    """Subbasin index to its (ice, firn, snow) reservoir contents of the
    [snow_model] block of a state file."""
    with open(path) as f:
        text = f.read()
    block = text[text.index("[snow_model]"):]
    contents = {}
    for index, value, kind in re.findall(
            r"^(\d+)\t([^(\n]+)\(TG code and Q(ice|firn|snow)_slr value\)", block, re.M):
        contents.setdefault(int(index), {})[kind] = float(value)
    return contents


def glacier_reservoirs(path):
    """Water each subbasin's reservoirs hold per glacier cell, mm: the discrete
    reservoir Q' = a Q + (1 - a) I holds a Q / (1 - a)."""
    contents = glacier_contents(path)
    held = []
    for index in (1, 2, 3, 4):
        total = 0
        for kind, hours in GLACIER_RECESSION.items():
            a = np.exp(-1 / hours)
            total += contents[index][kind] * a / (1 - a)
        held.append(total)
    return np.array(held)


def glacier_balance_terms(first, last, glacier, zones):
    """The glacier's melt between the runs' ends and the change of what its
    reservoirs hold, mm over the basin's cells."""
    cells = (zones > 0).sum()
    subbasin_cells = np.array([(zones == z).sum() for z in (1, 2, 3, 4)])
    glacier_cells = np.array([(glacier & (zones == z)).sum() for z in (1, 2, 3, 4)])
    melt = sum(read_statistics(os.path.join(last, "output", name))[1:, :4].sum(axis=0)
               for name in GLACIER_MELT_TABLES)
    held = [(glacier_cells * glacier_reservoirs(os.path.join(run, "output", STATE_FILE))).sum()
            for run in (first, last)]
    return (melt * subbasin_cells).sum() / cells, (held[1] - held[0]) / cells


def reservoirs_held(directory, block, shares):
    """The water a module's direct-runoff and interflow reservoirs (recession
    10 and 100 h) hold at the end of a run, mm over the basin, from the
    outflows in the module's block of its state file, whose digits the tables
    round: the discrete reservoir Q' = a Q + (1 - a) I holds a Q / (1 - a)."""
    with open(os.path.join(directory, "output", STATE_FILE)) as f:
        text = f.read()
    text = text[text.index(block):]
    held = 0
    for subbasin, share in zip((1, 2, 3, 4), shares):
        for kind, hours in (("QDd", 10), ("QIi", 100)):
            a = np.exp(-1 / hours)
            outflow = float(re.search(rf"^\s*(\S+)\s*\({kind}\[0\]\[{subbasin}\]\)", text,
                                      re.M).group(1))
            held += share * a / (1 - a) * outflow
    return held


def solute_in_soil(directory, name, cells):
    """Per cell, the solute of a tracer's soil stack over its levels 0..N
    (stack of doubles, written at the end)."""
    data = np.fromfile(os.path.join(directory, "output", name), dtype=np.float64)
    levels = int(data[11]) + 1
    stack = data[12:].reshape(int(data[1]), int(data[0]), levels)[cells]
    assert np.all(stack > -9000), name
    return stack.sum(axis=-1)


def solute_reservoirs(path, tracer, shares):
    """What the direct-runoff and interflow reservoirs (recession 10 and
    100 h) of every subbasin hold of a tracer at the end of a run, from the
    [unsatzon_model] block of its state file, over the basin: a reservoir
    Q' = a Q + (1 - a) I holds a Q / (1 - a) of water at the outflow's
    concentration."""
    with open(path) as f:
        text = f.read()

    def value(kind, t, subbasin):
        return float(re.search(rf"^\s*(\S+)\s*\({kind}\[{t}\]\[{subbasin}\]\)", text,
                               re.M).group(1))
    held = 0
    for subbasin, share in zip((1, 2, 3, 4), shares):
        for kind, hours in (("QDd", 10), ("QIi", 100)):
            a = np.exp(-1 / hours)
            held += share * a / (1 - a) * value(kind, 0, subbasin) * value(kind, tracer, subbasin)
    return held


def snow_layers(directory, name):
    """The water of a cell's snow layers 1..N, mm, from a stack of doubles."""
    data = np.fromfile(os.path.join(directory, "output", name), dtype=np.float64)
    levels = int(data[11]) + 1
    return data[12:].reshape(int(data[1]), int(data[0]), levels)[..., 1:].sum(axis=-1)


# The irrigation codes whose entry pumps the cell's own groundwater.
GROUNDWATER_IRRIGATION = 2


def soil_input(first, last):
    """The water that reached each cell's soil between the runs' ends, mm: its
    rain and snowfall less what its snow and canopy evaporated and what its
    canopy and snow layers hold more (double grids, written at the end), and
    less the groundwater pumped from its own layers for its irrigation, which
    reached it as rain."""
    def change(name):
        grids = [read_double_grid(os.path.join(run, "output", name)) for run in (first, last)]
        return grids[1] - grids[0]
    kept = sum(snow_layers(last, name) - snow_layers(first, name)
               for name in ("snow_swes.stack", "snow_swel.stack"))
    pumped = 0
    if os.path.exists(os.path.join(last, "output", "irrig.sum")):
        codes = read_grid(os.path.join(last, "input", "irrigation_codes.asc"))
        pumped = np.where(codes == GROUNDWATER_IRRIGATION, change("irrig.sum"), 0)
    return (change("rain.sum") + change("snowfall.sum") - change("snow_evaporation.sum")
            - change("interception_evaporation.sum") - change("interception_storage.asc") - kept
            - pumped)


def special_output_files(first, second):
    """[special_output] on, with two files of a point each."""
    def block(header, name, grid, x):
        return (f"{header} {{\nheader = {header};\nfilename = {name};\n"
                f"entity {{ ID = {grid}; Symbol = {grid[0]}; Xcoords = {x}; "
                "Ycoords = 203000; }\n}\n")
    return replace("[special_output]\n0\n$time\n",
                   "[special_output]\n1\n$time\nnumfiles = 2;\n" +
                   block("first", first, "temperature", 603000) +
                   block("second", second, "precipitation", 604000))


def replace(old, new):
    def edit(text):
        assert old in text, old
        return text.replace(old, new, 1)
    return edit


def user_line(directory, start):
    """The number of the first line of the run's control file that begins
    with start, as an editor shows it."""
    with open(os.path.join(directory, CONTROL)) as f:
        for number, line in enumerate(f, 1):
            if line.startswith(start):
                return number
    raise AssertionError(start)


def edited(changes):
    """An edit that makes each (old, new) replacement in turn."""
    def apply(text):
        for old, new in changes:
            text = replace(old, new)(text)
        return text
    return apply


def with_standard_grid(line):
    """One more standard grid, first in the list."""
    def edit(text):
        match = re.search(r"\[standard_grids\]\n(\d+)\n", text)
        assert match, "[standard_grids]"
        return (text[:match.start()] + f"[standard_grids]\n{int(match.group(1)) + 1}\n" + line
                + text[match.end():])
    return edit


def without_outlet_elements(text):
    """The channels alone: no reservoir or abstraction at the outlet."""
    return replace(OUTLET_ABSTRACTION, "")(replace(OUTLET_RESERVOIR, "")(text))


def without_heat_transfer(text):
    """The soil without its heat, and so without the snow layers, which need it."""
    text = replace("[heat_transfer]\n1", "[heat_transfer]\n0")(text)
    return replace("[LayeredSnowModel]\n1", "[LayeredSnowModel]\n0")(text)


def routing_switched_off(text):
    """The example's irrigation without the routing it draws on."""
    return replace(ROUTING_ON, "[routing_model]\n0\n")(text)


def with_spin_up(repetitions, pre_spin_up=0):
    """Spin-up passes, the units classed by elevation."""
    def edit(text):
        return text + (f"[SpinUp]\n1 switch\n{pre_spin_up} doTemperaturePreSpinUp\n"
                       f"{repetitions} repeatCnt\n1 numGrids\nelevation_model 200 lin\n")
    return edit


# The record of the example's first day at 5 h in its station files.
RECORD_AT_5 = "2020 1 1 5 "
BYTE_ORDER_MARK = b"\xef\xbb\xbf"


def edit_records(directory, names, change):
    """Each named station file's lines changed by change (lines, index of the
    record at 5 h of the first day)."""
    for name in names:
        path = os.path.join(directory, "meteo", name + ".txt")
        with open(path) as f:
            lines = f.read().split("\n")
        at = next(i for i, line in enumerate(lines) if line.startswith(RECORD_AT_5))
        with open(path, "w") as f:
            f.write("\n".join(change(lines, at)))


def swapped(lines, at):
    return lines[:at] + [lines[at + 1], lines[at]] + lines[at + 2:]


def twice(lines, at):
    return lines[:at + 1] + lines[at:]


def dropped(lines, at):
    return lines[:at] + lines[at + 1:]


def cut_after_the_first_day(lines, at):
    return lines[:at + 19]


def marked(directory):
    """A byte-order mark before the first line of every text file of the run."""
    paths = [os.path.join(directory, CONTROL)]
    for part, pattern in (("meteo", "*.txt"), ("input", "*.asc")):
        paths += glob.glob(os.path.join(directory, part, pattern))
    for path in paths:
        with open(path, "rb") as f:
            data = f.read()
        with open(path, "wb") as f:
            f.write(BYTE_ORDER_MARK + data)


def basin_lines(log):
    """The lines of a process's text log without those of the control point,
    which only the process of that cell writes."""
    return [line for line in log.splitlines()
            if not line.startswith("soil water content (for control point")]


def run(directory, command, threads=1, timeout=300, every_loop_on_team=False):
    return subprocess.run(command, cwd=directory, capture_output=True, text=True,
                          timeout=timeout, env=environment(threads, every_loop_on_team))


# The unchanged example's month, with which several cases compare: CTest makes
# it once before them (--reference DIRECTORY) and names its directory in
# KALMO_EXAMPLE_REFERENCE; a case run alone makes its own. The month with the
# soil likewise (--soil-reference, KALMO_EXAMPLE_SOIL_REFERENCE), and its
# first SOIL_DAYS days (--soil-days-reference, KALMO_EXAMPLE_SOIL_DAYS_REFERENCE).
REFERENCE_CONSOLE = "console.txt"
# The runs of the soil on processes compare these days: the irrigation of
# the 2nd and 3rd, the rain of the 3rd and the snow of the 7th and 8th.
SOIL_DAYS = 8
REFERENCE_VARIABLES = {(False, None): "KALMO_EXAMPLE_REFERENCE",
                       (True, None): "KALMO_EXAMPLE_SOIL_REFERENCE",
                       (True, SOIL_DAYS): "KALMO_EXAMPLE_SOIL_DAYS_REFERENCE"}
REFERENCE_OPTIONS = {"--reference": (False, None), "--soil-reference": (True, None),
                     "--soil-days-reference": (True, SOIL_DAYS)}


def until_day(day):
    """An edit that ends the run with the given day of January."""
    return replace("23     # end hour\n31     # day", f"23     # end hour\n{day}     # day")


def make_reference(directory, soil=False, days=None):
    """The unchanged example's month, or its first days, in directory; its
    console goes to console.txt once the run has ended well. Without the
    soil one process on two threads; with it a job of two processes on a thread each, the cells
    divided evenly, as interrupted jobs of two divide them: a table of the
    subbasins' means sums each process's part, so only the same division
    gives the same last digits."""
    shutil.rmtree(directory, ignore_errors=True)
    copy_example(directory, until_day(days) if days else None, soil=soil)
    if soil:
        program, launcher = LAUNCHERS["kalmovzo"]
        result = run(directory, launcher + ["-np", "2", program, CONTROL])
    else:
        result = run(directory, [KALMOVZO, CONTROL], threads=2)
    if result.returncode == 0:
        with open(os.path.join(directory, REFERENCE_CONSOLE), "w") as f:
            f.write(result.stdout)
    return result


def reference_month(test, soil=False, days=None):
    """The directory of the unchanged example's month (or its first days)
    made for the test's run, or of its own in the test's directory, and its
    console."""
    directory = os.environ.get(REFERENCE_VARIABLES[soil, days])
    if not directory:
        directory = test.path(("soil_reference" if soil else "plain") + f"{days or ''}")
        result = make_reference(directory, soil, days)
        test.assertEqual(result.returncode, 0, result.stdout[-3000:] + result.stderr[-3000:])
    with open(os.path.join(directory, REFERENCE_CONSOLE)) as f:
        return directory, f.read()


def read_grid(path):
    return np.loadtxt(path, skiprows=6)


def with_lake(text):
    """Lake 1 ("lake_codes", [lake_model] on) in subbasin 2's routing
    description, where every SP entry is a lake, so the outlet reservoir
    goes; ponding on."""
    for old, new in (
            ("0      # no ponding", "1      # ponding"),
            (OUTLET_RESERVOIR, ""),
            ("OL 4 (Km= 2, Kf= 5, Bm= 4, Bf= 30, Tm= 0.8, Mm= 25, Mf= 12, I= 0.03, "
             "L= 3000, Ac= 7.0)\n",
             "OL 4 (Km= 2, Kf= 5, Bm= 4, Bf= 30, Tm= 0.8, Mm= 25, Mf= 12, I= 0.03, "
             "L= 3000, Ac= 7.0)\nSP 1 (file= lake_1.txt V0= 150000 "
             "C0= 0 0 0 0 0 0 0 0 0 dTmin= 300)\n")):
        text = replace(old, new)(text)
    for grid in ("lake_codes.asc lake_codes 0\n",
                 "max_ponding_storage.asc max_ponding_storage 0\n"):
        text = with_standard_grid(grid)(text)
    return text + ("[lake_model]\n1      # switch\n1      # initialization: grids as read\n"
                   "0.08   # albedo of open water\n0.001  # roughness of open water, m\n"
                   "0      # readgrids\n")


def lake_variant(text):
    """The example with its lake; the routing and irrigation stay on; three
    days."""
    for old, new in (
            ("23     # end hour\n31     # day", "23     # end hour\n3     # day"),
            # Lakes under groundwater flow need its pond line.
            (GROUNDWATER_ON, "[groundwater_flow]\n0\n"),
            # The surface routing sums its zones per process, which
            # the lake's smallest terms would show in their digits.
            (SURFACE_ROUTING_ON, "[SurfaceRoutingModel]\n0\n")):
        text = replace(old, new)(text)
    return with_lake(text)


def write_grid(path, values):
    """An ASCII grid of the same header as the one at path, with values."""
    with open(path) as f:
        header = [next(f) for _ in range(6)]
    with open(path, "w") as f:
        f.write("".join(header))
        for row in values:
            f.write(" ".join(f"{v:.6g}" for v in row) + "\n")


def move_lake(directory, cells):
    """Lake 1 of the lake variant on the cells (row, column from 1): their
    ponding limits raise each to the highest of their ground and limit, as
    a lake's cells share one level."""
    grid = lambda name: os.path.join(directory, "input", name)  # noqa: E731
    lakes = np.full_like(read_grid(grid("lake_codes.asc")), -9999)
    rows, columns = np.array(cells).T - 1
    lakes[rows, columns] = 1
    write_grid(grid("lake_codes.asc"), lakes)
    dem, ponding = read_grid(grid("dem.asc")), read_grid(grid("max_ponding_storage.asc"))
    ponding[rows, columns] = (dem + ponding)[rows, columns].max() - dem[rows, columns]
    write_grid(grid("max_ponding_storage.asc"), ponding)


def read_double_grid(path):
    """A binary grid of doubles: 12 header values, then the rows from the top."""
    data = np.fromfile(path, dtype=np.float64)
    return data[12:].reshape(int(data[1]), int(data[0]))


def read_stations(directory, name):
    """Station x, y and the values, one row per hour."""
    with open(os.path.join(directory, "meteo", name + ".txt")) as f:
        lines = f.read().splitlines()
    x = np.array(lines[2].split()[4:], float)
    y = np.array(lines[3].split()[4:], float)
    values = np.array([line.split()[4:] for line in lines[5:]], float)
    return x, y, values


def read_statistics(path):
    """The rows of a statistics table after its three header lines."""
    with open(path) as f:
        lines = f.read().splitlines()
    return np.array([line.split()[4:] for line in lines[3:]], float)


def numbers_agree(a, b):
    """Equal up to one unit in the last printed digit of the less precise."""
    try:
        x, y = float(a), float(b)
    except ValueError:
        return a == b
    digits = max(len(t.split(".")[1]) if "." in t else 0 for t in (a, b))
    return abs(x - y) <= 1.0000001 * 10.0 ** -digits


def processes_of_job(tag):
    """Rank to process id of the program processes started with tag."""
    ranks = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/environ", "rb") as f:
                variables = dict(item.split(b"=", 1) for item in f.read().split(b"\0")
                                 if b"=" in item)
            with open(f"/proc/{entry}/cmdline", "rb") as f:
                program = os.path.basename(f.read().split(b"\0")[0])
        except OSError:
            continue
        if variables.get(b"KALMO_TEST_JOB") != tag.encode() or program not in (
                b"kalmovzo", b"kalmompi"):
            continue
        rank = variables.get(b"OMPI_COMM_WORLD_RANK", variables.get(b"PMI_RANK"))
        if rank is not None:
            ranks[int(rank)] = int(entry)
    return ranks



def assert_ended_after_a_step(test, reference, directory, days):
    """Process 0's state file holds every block, and every table the rows of
    the uninterrupted reference run up to the step the run ended after (a
    table of daily sums may end in the sum of a part day)."""
    with open(os.path.join(directory, "output", STATE_FILE)) as f:
        state = f.read()
    for block in ("[routing_model]", "[unsatzon_model]", "[SurfaceRoutingModel]",
                  "[interception_model]", "[snow_model]"):
        test.assertEqual(state.count(block), 1, block)
    hourly = 0
    for path in [p for pattern in ("*.stat", "*.sta", "*.txt")
                 for p in glob.glob(os.path.join(reference, "output", pattern))]:
        with open(path) as f:
            expected = f.read().splitlines()
        with open(os.path.join(directory, "output", os.path.basename(path))) as f:
            rows = f.read().splitlines()
        table = os.path.basename(path)
        heads = 1 if table.startswith("point_") else 3
        # Not only its header, where the run writes rows at all.
        test.assertGreater(len(rows), min(heads, len(expected) - 1), table)
        test.assertLessEqual(len(rows), len(expected), table)
        test.assertEqual(rows[:-1], expected[:len(rows) - 1], table)
        if len(expected) - heads == days * 24:
            # Hourly: more than the first day, less than all.
            hourly += 1
            test.assertGreater(len(rows), heads + 24, table)
            test.assertLess(len(rows), len(expected), table)
            test.assertEqual(rows[-1], expected[len(rows) - 1], table)
    test.assertGreater(hourly, 3)


class FileEvents:
    """The names of a directory's files as inotify reports them, read as they
    come: a named point at which a test stops a run (e.g. the first file that
    takes its place, IN_MOVED_TO)."""

    MOVED_TO = 0x80

    def __init__(self, directory, mask):
        libc = ctypes.CDLL(None, use_errno=True)
        self.fd = libc.inotify_init1(os.O_CLOEXEC)
        if self.fd < 0 or libc.inotify_add_watch(self.fd, directory.encode(), mask) < 0:
            raise OSError(ctypes.get_errno(), "inotify")
        self.names = []

    def wait_for(self, wanted, process, timeout=300):
        """The first name for which wanted is true; fails when the process
        ends first."""
        deadline = time.monotonic() + timeout
        while True:
            while self.names:
                name = self.names.pop(0)
                if wanted(name):
                    return name
            if process.poll() is not None:
                raise AssertionError(f"the run ended with {process.returncode} before the event")
            if time.monotonic() > deadline:
                raise AssertionError(f"no such event in {timeout} s")
            if select.select([self.fd], [], [], 0.1)[0]:
                self.names.extend(iter_events(os.read(self.fd, 1 << 16)))

    def close(self):
        os.close(self.fd)


def iter_events(data):
    """The names of the inotify events in data."""
    at = 0
    while at < len(data):
        length = struct.unpack_from("iIII", data, at)[3]
        yield data[at + 16:at + 16 + length].split(b"\0", 1)[0].decode()
        at += 16 + length


def waits_at_a_named_pipe(pid):
    """Whether the process waits in the opening of a named pipe for its other
    end: a named point that holds it until the test opens the pipe."""
    try:
        with open(f"/proc/{pid}/wchan") as f:
            return f.read() == "wait_for_partner"
    except OSError:
        return False


def catches_interrupt_when_stopped(pid):
    """Waits until the process has stopped; whether it then catches SIGINT."""
    while True:
        with open(f"/proc/{pid}/status") as f:
            fields = dict(line.split(":", 1) for line in f if ":" in line)
        state = fields["State"].split()[0]
        if state in ("T", "t"):
            return int(fields["SigCgt"], 16) >> (signal.SIGINT - 1) & 1 == 1
        if state in ("Z", "X"):
            raise AssertionError(f"process {pid} ended before its Ctrl-C")
        time.sleep(0.0005)


class Interactive:
    """A run whose console is read line by line: one process, or a job."""

    def __init__(self, directory, arguments, stdin=subprocess.PIPE, launcher=(), tag="",
                 program=None):
        command = list(launcher) + [arguments[0] if launcher else program or KALMOVZO] + list(
            arguments[1:] if launcher else arguments)
        # A short run prints its whole month in less than a default pipe
        # holds: read ahead freely, it could end before the test has seen
        # the line it waits for. A small pipe (sized before the run writes
        # into it) and a short queue keep the run a few days ahead at most.
        reading, writing = os.pipe()
        fcntl.fcntl(writing, getattr(fcntl, "F_SETPIPE_SZ", 1031), 4096)
        self.process = subprocess.Popen(
            command, cwd=directory, stdin=stdin, stdout=writing,
            stderr=subprocess.STDOUT, text=True,
            env=dict(environment(1), KALMO_TEST_JOB=tag))
        os.close(writing)
        self.process.stdout = open(reading, encoding="utf-8", errors="replace")
        self.lines = queue.Queue(maxsize=16)
        self.seen = []
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()

    def _read(self):
        for line in self.process.stdout:
            self.lines.put(line)
        self.lines.put(None)

    def wait_for(self, pattern, timeout=120):
        deadline = time.monotonic() + timeout
        while True:
            try:
                line = self.lines.get(timeout=max(deadline - time.monotonic(), 0.01))
            except queue.Empty:
                raise AssertionError(f"no {pattern!r} in {timeout} s:\n" +
                                     "".join(self.seen[-40:])) from None
            if line is None:
                raise AssertionError(f"the run ended before {pattern!r}:\n" + "".join(self.seen))
            self.seen.append(line)
            if re.search(pattern, line):
                return line

    def read_waiting_lines(self, seconds):
        """The lines the run has printed, read within that time at most."""
        deadline = time.monotonic() + seconds
        while (left := deadline - time.monotonic()) > 0:
            try:
                line = self.lines.get(timeout=left)
            except queue.Empty:
                return
            if line is None:
                raise AssertionError("the run ended before its Ctrl-C:\n" +
                                     "".join(self.seen[-40:]))
            self.seen.append(line)

    def interrupt(self, pid=None):
        """Ctrl-C once the time loop runs; returns when the menu waits."""
        self.wait_for(DAY_LINE)
        # A Ctrl-C while a file is written is ignored, and a short run may
        # end before a second one. Pressed while the process is stopped and
        # catches SIGINT, it is answered when the process goes on; pressed
        # twice, the run would ask twice.
        pid = pid or self.process.pid
        deadline = time.monotonic() + 60
        while time.monotonic() < deadline:
            os.kill(pid, signal.SIGSTOP)
            try:
                caught = catches_interrupt_when_stopped(pid)
                if caught:
                    os.kill(pid, signal.SIGINT)
            finally:
                os.kill(pid, signal.SIGCONT)
            if caught:
                self.wait_for(MENU)
                return
            # The process may print while it ignores SIGINT: reading on
            # keeps it from blocking there on a full pipe.
            self.read_waiting_lines(0.001)
        raise AssertionError("Ctrl-C ignored for a minute:\n" + "".join(self.seen[-40:]))

    def interrupt_after(self, pattern):
        """Ctrl-C again and again from the line matching pattern on; returns
        when the menu waits."""
        self.wait_for(pattern)
        deadline = time.monotonic() + 60
        while time.monotonic() < deadline:
            os.kill(self.process.pid, signal.SIGINT)
            try:
                line = self.lines.get(timeout=0.002)
            except queue.Empty:
                continue
            if line is None:
                raise AssertionError("the run ended on Ctrl-C:\n" + "".join(self.seen[-20:]))
            self.seen.append(line)
            if MENU in line:
                return
        raise AssertionError("no menu after Ctrl-C:\n" + "".join(self.seen[-20:]))

    def answer(self, text):
        self.process.stdin.write(text + "\n")
        self.process.stdin.flush()

    def finish(self, timeout=120):
        """The exit code and the console from the last answer on."""
        start = len(self.seen)
        while True:
            line = self.lines.get(timeout=timeout)
            if line is None:
                break
            self.seen.append(line)
        return self.process.wait(timeout=timeout), "".join(self.seen[start:])

    def close(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()
        # The reader may wait for room in the queue.
        deadline = time.monotonic() + 30
        while self.reader.is_alive() and time.monotonic() < deadline:
            try:
                self.lines.get(timeout=0.1)
            except queue.Empty:
                pass
        for stream in (self.process.stdin, self.process.stdout):
            if stream:
                stream.close()


def end_job(job, leftovers=()):
    """Kills what a test's job left running: the processes given and the job."""
    for pid in leftovers:
        os.kill(pid, signal.SIGKILL)
    if job.poll() is None:
        job.kill()
        job.communicate()


class InTemporaryDirectory(unittest.TestCase):
    """A test case that works in a directory of its own, gone after it."""

    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()

    def tearDown(self):
        self.dir.cleanup()

    def path(self, *parts):
        return os.path.join(self.dir.name, *parts)


class ExampleBasinTest(InTemporaryDirectory):
    def setUp(self):
        super().setUp()
        self.sessions = []

    def tearDown(self):
        for session in self.sessions:
            session.close()
        super().tearDown()

    def interactive(self, directory, arguments=(CONTROL,), stdin=subprocess.PIPE, launcher=(),
                    tag=""):
        session = Interactive(directory, list(arguments), stdin, launcher, tag)
        self.sessions.append(session)
        return session

    def assert_ran(self, result):
        self.assertEqual(result.returncode, 0, result.stdout[-3000:] + result.stderr[-3000:])
        self.assertIn("reached end of simulation sucessfully", result.stdout)

    def reference(self, soil=False, days=None):
        return reference_month(self, soil, days)

    def test_month_renews_the_vegetation_daily_and_its_sums_balance(self):
        reference, stdout = self.reference()
        self.assertIn("reached end of simulation sucessfully", stdout)
        # The vegetation grids of the one land-use layer are made at set-up and
        # renewed on the last step of every day, announced at the output
        # interval: 1 h after the previous update's hour 23.
        self.assertIn("generateMultiLayerParameterGrids...", stdout)
        renewed = re.findall(r"actual parameters (\d+)\.1\.2020 23\. h \(time of meteo data\)",
                             stdout)
        self.assertEqual([int(day) for day in renewed], list(range(2, 32)), stdout[-3000:])
        written = sorted(os.listdir(os.path.join(reference, "output")))
        for expected in ("temperature.mit", "precipitation.sum", "wind_speed.max",
                         "global_radiation_20200131.023", "precipitation.stat",
                         "radiation_correction.mit", "pot_transpiration.sum",
                         "pot_transpiration_Layer_1.sum", "pot_evaporation.sum",
                         "pot_transpiration.stat", "pot_transpiration_Layer_1.stat",
                         "pot_evaporation.stat", "rgex.stat", "snowfall.sum", "rain.sum",
                         "snow_melt.sum", "snow_melt.stat", "snow_storage.max",
                         "snow_storage.mit", "snow_storage.asc", "snow_storage.stat",
                         "throughfall.sum", "throughfall.stat", "interception_evaporation.sum",
                         "interception_evaporation.stat", "interception_storage.asc",
                         "real_transpiration.sum", "real_transpiration.stat",
                         "snow_evaporation.sum"):
            self.assertIn(expected, written)
        self.assertNotIn("shadow.asc", written)
        self.assert_daily_sums_balance_the_month(reference)

    def assert_same_results_on_one_to_three_processes(self, name):
        reference, _ = self.reference()
        program, launcher = LAUNCHERS[name]
        for processes in (1, 2, 3):
            with self.subTest(program=name, processes=processes):
                # Each process times itself, so the cells are divided by
                # chance: the results must not follow the division.
                directory = copy_example(self.path(f"{name}{processes}"), measured_speed=True)
                self.assert_ran(run(directory, launcher + ["-np", str(processes), program,
                                                           CONTROL]))
                self.assert_same_output(reference, directory)

    def test_same_results_on_one_to_three_processes_of_open_mpi(self):
        self.assert_same_results_on_one_to_three_processes("kalmovzo")

    def test_same_results_on_one_to_three_processes_of_mpich(self):
        self.assert_same_results_on_one_to_three_processes("kalmompi")

    def test_two_vegetation_layers_alike_on_threads_and_processes(self):
        # Grass under the forest: a second layer where the forest grows. Five
        # days renew the layers' grids four times and hold the first rain.
        layers = edited([
            ("[soil_table]\n", "[multilayer_landuse]\n2\n"
             "10 forest_grass { Landuse_Layers = 10, 20; }\n"
             "20 grass { Landuse_Layers = 20, -9999; }\n[soil_table]\n"),
            ("23     # end hour\n31     # day", "23     # end hour\n5     # day")])
        reference = copy_example(self.path("layers1"), layers)
        self.assert_ran(run(reference, [KALMOVZO, CONTROL], threads=1))
        lower = read_grid(os.path.join(reference, "output", "pot_transpiration_Layer_2.sum"))
        landuse = read_grid(os.path.join(reference, "input", "landuse.asc"))
        inside = read_grid(os.path.join(reference, "input", "zones.asc")) > 0
        self.assertTrue((lower[inside & (landuse == 10)] > 0).all())
        self.assertTrue((lower[inside & (landuse == 20)] == 0).all())
        runs = [("threads4", [KALMOVZO, CONTROL], 4)]
        for name, (program, launcher) in LAUNCHERS.items():
            runs += [(f"{name}{n}", launcher + ["-np", str(n), program, CONTROL], 1)
                     for n in (2, 3)]
        for tag, command, threads in runs:
            with self.subTest(run=tag):
                directory = copy_example(self.path(tag), layers)
                self.assert_ran(run(directory, command, threads=threads,
                                    every_loop_on_team=threads > 1))
                self.assert_same_output(reference, directory)

    def test_one_layer_table_gives_what_the_land_use_table_gives(self):
        reference, _ = self.reference()
        directory = copy_example(self.path("one_layer"), replace(
            "[soil_table]\n", "[multilayer_landuse]\n2\n10 forest { Landuse_Layers = 10; }\n"
            "20 grass { Landuse_Layers = 20; }\n[soil_table]\n"))
        self.assert_ran(run(directory, [KALMOVZO, CONTROL]))
        self.assert_same_output(reference, directory)

    def test_a_zone_grid_as_gis_programs_write_it_gives_the_same_month(self):
        """The zone grid written by GDAL as floats whose cells of no value hold
        its nodata value nan, or the float's lowest value: the month is the
        example's (the first was refused as "all cells NODATA", the second
        made every other grid's -9999 a nodata value above the zone grid's, 24)."""
        from osgeo import gdal
        gdal.UseExceptions()
        reference, _ = self.reference()
        for tag, nodata in (("nan", float("nan")), ("float_lowest", -3.4028234663852886e+38)):
            with self.subTest(nodata=tag):
                directory = copy_example(self.path(tag))
                zones = os.path.join(directory, "input", "zones.asc")
                source = gdal.Open(zones)
                values = source.GetRasterBand(1).ReadAsArray().astype(np.float32)
                values[values == -9999] = nodata
                memory = gdal.GetDriverByName("MEM").Create(
                    "", source.RasterXSize, source.RasterYSize, 1, gdal.GDT_Float32)
                memory.SetGeoTransform(source.GetGeoTransform())
                memory.GetRasterBand(1).SetNoDataValue(nodata)
                memory.GetRasterBand(1).WriteArray(values)
                source = None
                gdal.GetDriverByName("AAIGrid").CreateCopy(zones, memory)
                with open(zones) as f:
                    header = f.read(400)
                self.assertIn("NODATA_value  nan" if tag == "nan" else "-3.40282", header)
                self.assert_ran(run(directory, [KALMOVZO, CONTROL]))
                if tag == "nan":
                    # The model's nodata is then -9999, as in the example.
                    self.assert_same_output(reference, directory)
                    continue
                # The grids written carry the zone grid's nodata value; the
                # tables are the example's.
                for name in sorted(os.listdir(os.path.join(reference, "output"))):
                    if name.endswith(".stat"):
                        self.assertTrue(filecmp.cmp(os.path.join(reference, "output", name),
                                                    os.path.join(directory, "output", name),
                                                    shallow=False), name)

    def runs_ending_on(self, label, days, changes):
        """The example with its soil, double grids and the soil's evaporation
        summed, changed by changes, run to the end of each of the days on two
        threads; the run directories by day."""
        runs = {}
        for day in days:
            def edit(text, day=day):
                for old, new in (
                        ("WriteAsciiGrids = 1\nWriteDoubleGrids = 0",
                         "WriteAsciiGrids = 0\nWriteDoubleGrids = 1"),
                        ("23     # end hour\n31     # day", f"23     # end hour\n{day}     # day"),
                        ("real_evaporation.asc\n0", "real_evaporation.asc\n10")) + changes:
                    text = replace(old, new)(text)
                return text
            runs[day] = copy_example(self.path(f"{label}{day}"), edit, soil=True)
            self.assert_ran(run(runs[day], [KALMOVZO, CONTROL], threads=2))
        return runs

    def assert_daily_sums_balance_the_month(self, directory):
        """The daily sums per subbasin of the potential evapotranspiration add
        up to the subbasin means of the month's sum grids."""
        zones = read_grid(os.path.join(directory, "input", "zones.asc"))
        inside = zones > 0
        for name in ("pot_transpiration", "pot_transpiration_Layer_1", "pot_evaporation"):
            month = read_grid(os.path.join(directory, "output", name + ".sum"))
            daily = read_statistics(os.path.join(directory, "output", name + ".stat"))
            self.assertEqual(daily.shape, (31, 5), name)
            self.assertGreater(month[inside].mean(), 0, name)
            for column, zone in enumerate((1, 2, 3, 4)):
                self.assertAlmostEqual(daily[:, column].sum(), month[zones == zone].mean(),
                                       delta=31e-5, msg=f"{name} zone {zone}")
            self.assertAlmostEqual(daily[:, 4].sum(), month[inside].mean(), delta=31e-5,
                                   msg=name)

    def assert_same_output(self, reference, directory):
        # Which process owns a cell is all that may differ; each process
        # writes the state of its own cells, process 0 the routing's.
        def names_of(run):
            return sorted(name for name in os.listdir(os.path.join(run, "output"))
                          if name != "MPIRegions_0" and not STATE_OF_OTHER_PROCESS.match(name)
                          and not PER_PROCESS.match(name))
        names = names_of(reference)
        self.assertEqual(names, names_of(directory))
        for name in names:
            with open(os.path.join(reference, "output", name)) as f:
                expected = f.read()
            with open(os.path.join(directory, "output", name)) as f:
                actual = f.read()
            if name == STATE_FILE:
                self.assert_same_state(expected, actual)
                continue
            if not name.endswith(".stat") or name in RUNOFF_TABLES:
                self.assertEqual(expected, actual, name)
                continue
            expected_words, actual_words = expected.split(), actual.split()
            self.assertEqual(len(expected_words), len(actual_words), name)
            for a, b in zip(expected_words, actual_words):
                self.assertTrue(numbers_agree(a, b), f"{name}: {a} against {b}")

    def assert_same_state(self, expected, actual):
        """The routing's block, the unsaturated zone's and the surface
        routing's: process 0 holds their zone records whole, each subbasin's
        runoff summed row by row alike on every division, so the blocks agree
        byte for byte. The blocks after them hold each process's own cells."""
        self.assertEqual(expected.splitlines()[0], "[routing_model]")
        def block(text, head):
            start = text.find(head + "\n")
            if start < 0:
                return None
            end = text.find("\n[", start)
            return text[start:] if end < 0 else text[start:end]
        for head in ("[routing_model]", "[unsatzon_model]", "[SurfaceRoutingModel]"):
            self.assertEqual(block(expected, head), block(actual, head), head)

    def test_snow_of_ten_days_alike_on_threads_and_processes_and_in_balance(self):
        # Method 5, the energy balance, also sublimates and condenses, which
        # the written grids do not show: its balance is left to the unit tests.
        # The example's slides move snow between cells: without them, method
        # 1, each cell keeps its own balance. The example's block of the
        # methods above 4 serves method 5. The first ten days hold snowfall on
        # the 3rd, 7th and 8th and thaw on the warm days around them.
        slides = "8      # method: degree-day with slides"
        ten_days = replace("23     # end hour\n31     # day", "23     # end hour\n10     # day")

        def degree_day(text):
            return ten_days(replace(slides, "1      # method: degree-day")(text))

        def edit(text):
            return ten_days(replace(slides, "5      # method: energy balance")(text))

        for method, change in ((1, degree_day), (5, edit)):
            with self.subTest(method=method):
                reference = copy_example(self.path(f"snow{method}"), change)
                self.assert_ran(run(reference, [KALMOVZO, CONTROL]))
                self.assert_snow_balances_its_days(reference, method == 1, 10)
                runs = [("threads4", [KALMOVZO, CONTROL], 4)]
                if method == 5:
                    for name, (program, launcher) in LAUNCHERS.items():
                        runs += [(f"{name}{n}", launcher + ["-np", str(n), program, CONTROL], 1)
                                 for n in (1, 2, 3)]
                for tag, command, threads in runs:
                    directory = copy_example(self.path(f"snow{method}_{tag}"), change)
                    self.assert_ran(run(directory, command, threads=threads,
                                        every_loop_on_team=threads > 1))
                    self.assert_same_output(reference, directory)

    def assert_snow_balances_its_days(self, directory, closed, days):
        """Snow came and melted; without sublimation what fell is what the pack
        holds at the end plus what left it."""
        def grid(name):
            return read_grid(os.path.join(directory, "output", name))
        inside = grid("../input/zones.asc") > 0
        stored = grid("snow_storage.asc")
        self.assertGreater(grid("snow_storage.max")[inside].max(), 0)
        melt = grid("snow_melt.sum")
        self.assertGreater(melt[inside].mean(), 0)
        if closed:
            balance = (grid("snowfall.sum") + grid("rain.sum") - melt - stored -
                       grid("snow_evaporation.sum"))
            # The grids print three decimals.
            self.assertLess(np.abs(balance[inside]).max(), 4e-3)
        # The daily sums of the outflow per subbasin add up to its run.
        zones = grid("../input/zones.asc")
        daily = read_statistics(os.path.join(directory, "output", "snow_melt.stat"))
        self.assertEqual(daily.shape, (days, 5))
        for column, zone in enumerate((1, 2, 3, 4)):
            self.assertAlmostEqual(daily[:, column].sum(), melt[zones == zone].mean(),
                                   delta=days * 1e-4, msg=f"zone {zone}")

    def test_interception_and_real_evapotranspiration_balance_the_month(self):
        # Interception runs after snow and takes the snow cover's outflow; the
        # store starts empty. Double grids keep every digit.
        directory = copy_example(self.path("interception"), replace(
            "WriteAsciiGrids = 1\nWriteDoubleGrids = 0", "WriteAsciiGrids = 0\nWriteDoubleGrids = 1"))
        self.assert_ran(run(directory, [KALMOVZO, CONTROL], threads=2))
        def grid(name):
            return read_double_grid(os.path.join(directory, "output", name))
        zones = read_grid(os.path.join(directory, "input", "zones.asc"))
        inside = zones > 0
        water = grid("snow_melt.sum")
        throughfall, evaporation = grid("throughfall.sum"), grid("interception_evaporation.sum")
        self.assertGreater(evaporation[inside].mean(), 0)
        balance = water - throughfall - evaporation - grid("interception_storage.asc")
        # The snow's outflow on a glacier cell reaches no soil: no throughfall.
        glacier = read_grid(os.path.join(directory, "input", "ice_firn.asc")) > 0
        self.assertTrue((throughfall[glacier] == 0).all())
        beside = inside & ~glacier
        self.assertLess(np.abs(balance[beside]).max(), 1e-9 * water[beside].max())
        # Without a soil model the total is what evaporates from the canopy and the snow.
        total = grid("real_transpiration.sum")
        np.testing.assert_allclose(total[inside], (evaporation + grid("snow_evaporation.sum"))[inside],
                                   rtol=1e-12, atol=1e-12)
        # The daily tables per subbasin add up to the subbasin means of the month.
        for name, month in (("throughfall", throughfall), ("interception_evaporation", evaporation),
                            ("real_transpiration", total)):
            daily = read_statistics(os.path.join(directory, "output", name + ".stat"))
            self.assertEqual(daily.shape, (31, 5), name)
            for column, zone in enumerate((1, 2, 3, 4)):
                self.assertAlmostEqual(daily[:, column].sum(), month[zones == zone].mean(),
                                       delta=31e-5, msg=f"{name} zone {zone}")

    def test_precipitation_of_the_month_matches_a_reference(self):
        # Temperature and wind taken at the nearest station are the station
        # values, so the correction factor of each record is known exactly.
        directory = copy_example(self.path("reference"), lambda text: replace(
            "[wind_speed]\n5", "[wind_speed]\n4")(replace(
                "[temperature]\n11 ", "[temperature]\n4 ")(replace(
                    "1000 2000 0 1 50 ", "- ")(text))))
        self.assert_ran(run(directory, [KALMOVZO, CONTROL]))
        x, y, rain = read_stations(directory, "precipitation")
        temperature = read_stations(directory, "temperature")[2]
        wind = read_stations(directory, "wind_speed")[2]
        factor = np.where(temperature > 0.5, 0.015 * wind + 1.02, 0.08 * wind + 1.08)
        zones = read_grid(os.path.join(directory, "input", "zones.asc"))
        rows, columns = zones.shape
        # Cells are placed by their lower-left corners.
        cx, cy = np.meshgrid(600000 + np.arange(columns) * 200.0,
                             200000 + (rows - 1 - np.arange(rows)) * 200.0)
        weights = 1 / ((cx[..., None] - x) ** 2 + (cy[..., None] - y) ** 2)
        weights /= weights.sum(axis=-1, keepdims=True)
        expected = np.einsum("rcs,ts->rc", weights, rain * factor)
        inside = zones > 0
        month = read_grid(os.path.join(directory, "output", "precipitation.sum"))
        np.testing.assert_allclose(month[inside], expected[inside], rtol=1e-5)
        self.assertTrue((month[~inside] == -9999).all())
        # The daily sums per subbasin add up to the subbasin's mean.
        daily = read_statistics(os.path.join(directory, "output", "precipitation.stat"))
        self.assertEqual(daily.shape, (31, 5))
        for column, zone in enumerate((1, 2, 3, 4)):
            self.assertAlmostEqual(daily[:, column].sum(), expected[zones == zone].mean(),
                                   delta=31e-5)
        self.assertAlmostEqual(daily[:, 4].sum(), expected[inside].mean(), delta=31e-5)
        # Thiessen temperature: the month's mean is the nearest station's
        # (cells halfway between two stations left out).
        distances = (cx[..., None] - x) ** 2 + (cy[..., None] - y) ** 2
        nearest = np.argmin(distances, axis=-1)
        ordered = np.sort(distances, axis=-1)
        clear = inside & (ordered[..., 1] > ordered[..., 0])
        mean = read_grid(os.path.join(directory, "output", "temperature.mit"))
        np.testing.assert_allclose(mean[clear], temperature.mean(axis=0)[nearest][clear],
                                   atol=1e-4)
        self.assertGreater(clear.sum(), inside.sum() - 3)

    def test_gaps_in_a_station_file_leave_their_station_out(self):
        # The first day's temperature (method 11: regression and distance
        # weighting) with one station missing at four hours, each gap as real
        # files bring it: every cell keeps a value, the day's means hardly
        # move, and each hour names its station once.
        gaps = {5: (1, "-10000"), 6: (3, None), 7: (1, "abc"), 8: (1, "3,5")}

        def gapped(directory):
            path = os.path.join(directory, "meteo", "temperature.txt")
            with open(path) as f:
                lines = f.read().splitlines()
            for hour, (station, word) in gaps.items():
                words = lines[5 + hour].split()
                if word is None:
                    del words[4 + station:]
                else:
                    words[4 + station] = word
                lines[5 + hour] = " ".join(words)
            with open(path, "w") as f:
                f.write("\n".join(lines) + "\n")
            return directory

        means = {}
        for label, edit in (("clean", lambda d: d), ("gapped", gapped)):
            directory = edit(copy_example(self.path(label), until_day(1)))
            result = run(directory, [KALMOVZO, CONTROL])
            self.assert_ran(result)
            means[label] = read_statistics(os.path.join(directory, "output", "temperature.stat"))
        self.assertEqual(result.stdout.count("without any station value"), 0)
        names = ("Outlet (1)", "Bridge (2)", "Alp (3)", "Ridge (4)")
        for hour, (station, _) in gaps.items():
            entry = (f"temperature 1.1.2020 {hour}. h: 1 of 4 stations of meteo/temperature.txt "
                     f"without a value: {names[station]}; this step is interpolated without them")
            self.assertEqual(result.stdout.count(entry), 1, entry)
        self.assertEqual(result.stdout.count("this step is interpolated without them"), 4)
        # Four hours of 24 with three stations: the day's means within 0.1 degrees.
        np.testing.assert_allclose(means["gapped"], means["clean"], atol=0.1)

    def test_limits_are_reported_at_each_first_step_and_summed_up_at_the_end(self):
        # The first day's global radiation (method 12) with 5000 W/m2 at every
        # station for four hours after the night's cells below 0: the upper
        # limit is reported at the first of those hours, and the run's end
        # sums up both limits alike on one process and on three.
        def bright(directory):
            path = os.path.join(directory, "meteo", "global_radiation.txt")
            with open(path) as f:
                lines = f.read().splitlines()
            for hour in range(10, 14):
                words = lines[5 + hour].split()
                lines[5 + hour] = " ".join(words[:4] + ["5000"] * (len(words) - 4))
            with open(path, "w") as f:
                f.write("\n".join(lines) + "\n")
            return directory

        zones = read_grid(os.path.join(EXAMPLE, "input", "zones.asc"))
        cells = int((zones > 0).sum())
        program, launcher = LAUNCHERS["kalmovzo"]
        ends = []
        for processes in (1, 3):
            directory = bright(copy_example(self.path(f"np{processes}"), until_day(1)))
            command = [KALMOVZO, CONTROL] if processes == 1 else launcher + [
                "-np", str(processes), program, CONTROL]
            result = run(directory, command)
            self.assert_ran(result)
            self.assertEqual(result.stdout.count("limit of the section [global_radiation]"), 2)
            self.assertIn("global_radiation 1.1.2020 10. h: the upper limit of the section "
                          f"[global_radiation] replaces the values of {cells} cells above 1500 "
                          "by 1500 (after the scaling factor), the highest 5", result.stdout)
            end = re.search(r"global_radiation: the limits of the section \[global_radiation\] "
                            r"replaced values in the run: below 0 by 0 in \d+ steps, \d+ cells, "
                            r"the lowest -[0-9.]+; above 1500 by 1500 in 4 steps, "
                            rf"{4 * cells} cells, the highest 5[0-9.]+ \(after the scaling "
                            r"factor\)", result.stdout)
            self.assertIsNotNone(end, result.stdout[-3000:])
            ends.append(end.group(0))
        self.assertEqual(ends[0], ends[1])

    def test_radiation_correction_of_the_month_matches_a_reference(self):
        # Method 3 never shades: every cell's factor follows from its slope and
        # aspect and the sun alone. Double grids keep every digit.
        doubles = replace("WriteAsciiGrids = 1\nWriteDoubleGrids = 0",
                          "WriteAsciiGrids = 0\nWriteDoubleGrids = 1")
        directory = copy_example(self.path("slopes"), lambda text: doubles(
            replace("1      # method: slope", "3      # method: slope")(text)))
        self.assert_ran(run(directory, [KALMOVZO, CONTROL], threads=2))
        slope, aspect, month = (read_double_grid(os.path.join(directory, "output", name))
                                for name in ("dem.$sl", "dem.$ex", "radiation_correction.mit"))
        inside = read_grid(os.path.join(directory, "input", "zones.asc")) > 0
        beta, azimuth = slope * solar.PI / 180, aspect * solar.PI / 180
        total = np.zeros_like(slope)
        # The hour of a record marks the start of its step: the steps end at 1..24 h.
        for day in range(1, 32):
            for end in range(1, 25):
                beams, cosz, sun = correction_reference.sun_series(
                    "model", day, 1, 47.05, 8.55, 15.0, float(end), 60.0, 4, 2020)
                horizontal = np.sum(beams * cosz)
                if horizontal <= 0:
                    continue
                sinz = np.sqrt(np.maximum(0.0, 1 - cosz ** 2))
                incidence = (np.cos(beta)[..., None] * cosz + np.sin(beta)[..., None] * sinz
                             * np.cos(sun - azimuth[..., None]))
                total += np.sum(beams * np.minimum(np.maximum(0.0, incidence), 5 * cosz),
                                axis=-1) / horizontal
        np.testing.assert_allclose(month[inside], total[inside] / (31 * 24), atol=1e-6)
        self.assertTrue((month[~inside] == -9999).all())

    # Every meteorological input at its nearest station, radiation corrected by
    # slope and aspect alone (method 3 never shades), grids of doubles.
    NEAREST_STATION_EDITS = (
        ("WriteAsciiGrids = 1\nWriteDoubleGrids = 0", "WriteAsciiGrids = 0\nWriteDoubleGrids = 1"),
        ("1      # method: slope", "3      # method: slope"),
        ("[temperature]\n11 ", "[temperature]\n4 "), ("1000 2000 0 1 50 ", "- "),
        ("[wind_speed]\n5", "[wind_speed]\n4"),
        ("[global_radiation]\n12\nmeteo/global_radiation.txt\n0.02",
         "[global_radiation]\n4\nmeteo/global_radiation.txt\n-"),
    )

    @staticmethod
    def landuse_parameters(text):
        """The first fixpoint's value of every number-valued key per land-use code."""
        table = {}
        for code, body in re.findall(r"^(\d+) \w+ \{(.*)\}$", text, re.M):
            table[int(code)] = {key: float(value)
                                for key, value in re.findall(r"(\w+) = ([-\d.]+)", body)}
        return table

    def test_potential_evapotranspiration_of_the_month_matches_a_reference(self):
        # The reference knows no snow cover.
        edits = self.NEAREST_STATION_EDITS + (("[snow_model]\n1\n", "[snow_model]\n0\n"),)

        def edit(text):
            for old, new in edits:
                text = replace(old, new)(text)
            return text
        directory = copy_example(self.path("penman"), edit)
        self.assert_ran(run(directory, [KALMOVZO, CONTROL], threads=2))
        with open(os.path.join(directory, CONTROL)) as f:
            text = f.read()
        # Lines 26 to 28: radiation and sunshine coefficients, transmissivity.
        section = [[float(x) for x in line.split("#")[0].split()]
                   for line in text.split("[evapotranspiration]\n")[1].splitlines()[25:28]]
        # The basin's place, reference meridian, step and min_to_int_end (h).
        settings = penman_monteith.Settings(section[0], section[1], *section[2], 47.05, 8.55,
                                            15.0, 60.0, 1.0)
        x, y, _ = read_stations(directory, "temperature")
        series = {name: read_stations(directory, name)[2] for name in (
            "temperature", "air_humidity", "wind_speed", "global_radiation")}
        zones = read_grid(os.path.join(directory, "input", "zones.asc"))
        rows, columns = zones.shape
        cx, cy = np.meshgrid(600000 + np.arange(columns) * 200.0,
                             200000 + (rows - 1 - np.arange(rows)) * 200.0)
        distances = (cx[..., None] - x) ** 2 + (cy[..., None] - y) ** 2
        nearest, ordered = np.argmin(distances, axis=-1), np.sort(distances, axis=-1)
        # Cells halfway between two stations are left out.
        cells = (zones > 0) & (ordered[..., 1] > ordered[..., 0])
        self.assertGreater(cells.sum(), (zones > 0).sum() - 3)
        station = nearest[cells]
        landuse = read_grid(os.path.join(directory, "input", "landuse.asc"))[cells]
        table = self.landuse_parameters(text)
        parameter = {key: np.array([table[int(code)].get(name, default) for code in landuse])
                     for key, name, default in (
                         ("lai", "LAI", None), ("v", "VCF", None), ("rsc", "rsc", None),
                         ("z0", "Z0", None), ("albedo", "Albedo", None),
                         ("rse", "rs_evaporation", 200.0))}
        parameter["z"] = read_grid(os.path.join(directory, "input", "dem.asc"))[cells]
        slope, aspect = (read_double_grid(os.path.join(directory, "output", name))[cells]
                         for name in ("dem.$sl", "dem.$ex"))
        steps = [(day, 1, hour) for day in range(1, 32) for hour in range(24)]
        self.assertEqual(len(series["temperature"]), len(steps))

        def meteo(k):
            return {key: series[name][k, station] for key, name in (
                ("t", "temperature"), ("humidity", "air_humidity"), ("u", "wind_speed"),
                ("radiation", "global_radiation"))}

        def factor(k):
            day, month, hour = steps[k]
            return correction_reference.factor_grid("model", day, month, 47.05, 8.55, 15.0,
                                                    hour + 1.0, 60.0, 4, slope, aspect, 2020)

        transpiration, evaporation = penman_monteith.month_sums(settings, steps, parameter,
                                                                meteo, factor)
        self.assertGreater(evaporation.min(), 0)
        for name, expected in (("pot_transpiration_Layer_1.sum", transpiration),
                               ("pot_evaporation.sum", evaporation),
                               ("pot_transpiration.sum", transpiration + evaporation)):
            month = read_double_grid(os.path.join(directory, "output", name))
            np.testing.assert_allclose(month[cells], expected, rtol=1e-5, err_msg=name)
            self.assertTrue((month[zones <= 0] == -9999).all(), name)

    def test_unsaturated_zone_writes_the_flows_of_the_month(self):
        reference, _ = self.reference(soil=True)
        output = os.path.join(reference, "output")
        written = os.listdir(output)
        for expected in ("qd.stat", "qi.stat", "qb.stat", "qg.stat", "sb1.stat", "sb2.stat",
                         "gwstand.stat", "sb05.mit", "sb05.asc", "sb1.mit", "sb1.asc", "qd.sum",
                         "qi.sum", "qb.sum", "gwstand.asc", "real_transpiration.sum",
                         "Qstat.txt", "gw_irr.stat", "sw_irr.stat", "irrig.sum", STATE_FILE):
            self.assertIn(expected, written)
        # The total runoff of every subbasin is its three flows, from the
        # first day on; the soil gives water on all three roads.
        flows = [read_statistics(os.path.join(output, name + ".stat")) for name in ("qd", "qi", "qb")]
        total = read_statistics(os.path.join(output, "qg.stat"))
        self.assertEqual(total.shape, (31, 5))
        # The headwater's total also carries its glacier's outflow (five
        # decimals), the basin's its share of it.
        glacier = read_statistics(os.path.join(output, "glacier_melt.stat"))[:, :4]
        zones = read_grid(os.path.join(reference, "input", "zones.asc"))
        shares = np.array([(zones == z).sum() for z in (1, 2, 3, 4)]) / (zones > 0).sum()
        expected = sum(flows)
        expected[:, :4] += glacier
        expected[:, 4] += glacier @ shares
        self.assertGreater(glacier[:, 3].sum(), 0)
        np.testing.assert_allclose(total[:, :3], expected[:, :3], atol=4e-6)
        np.testing.assert_allclose(total[:, 3:], expected[:, 3:], atol=1.2e-5)
        for flow in flows:
            self.assertGreater(flow[:, 4].sum(), 0)
        # The soil's evaporation and transpiration join the total.
        inside = zones > 0
        real = read_grid(os.path.join(output, "real_transpiration.sum"))
        canopy = (read_grid(os.path.join(output, "interception_evaporation.sum")) +
                  read_grid(os.path.join(output, "snow_evaporation.sum")))
        self.assertGreater((real - canopy)[inside].mean(), 0.1)
        with open(os.path.join(reference, "modell_0.log")) as f:
            start = basin_lines(f.read())[:3]
        self.assertTrue(start[0].startswith(
            "mean soil water content for all cells at model-start: "), start)

    def assert_unsaturated_zone_alike(self, runs):
        """The first days with the soil, run as each of runs (tag, command),
        give the reference job's outputs and soil water at the start."""
        reference, _ = self.reference(soil=True, days=SOIL_DAYS)
        with open(os.path.join(reference, "modell_0.log")) as f:
            start = basin_lines(f.read())[:3]
        for tag, command in runs:
            with self.subTest(run=tag):
                directory = copy_example(self.path(f"soil_{tag}"), until_day(SOIL_DAYS), soil=True)
                self.assert_ran(run(directory, command + [CONTROL]))
                self.assert_same_output(reference, directory)
                with open(os.path.join(directory, "modell_0.log")) as f:
                    self.assertEqual(basin_lines(f.read())[:3], start)

    def test_unsaturated_zone_alike_on_one_and_three_processes_of_open_mpi(self):
        # The reference is a job of two; one process without a launcher too.
        program, launcher = LAUNCHERS["kalmovzo"]
        self.assert_unsaturated_zone_alike(
            [("alone", [program])] +
            [(f"kalmovzo{n}", launcher + ["-np", str(n), program]) for n in (1, 3)])

    def test_unsaturated_zone_alike_on_one_to_three_processes_of_mpich(self):
        program, launcher = LAUNCHERS["kalmompi"]
        self.assert_unsaturated_zone_alike(
            [(f"kalmompi{n}", launcher + ["-np", str(n), program]) for n in (1, 2, 3)])

    def test_unsaturated_zone_alike_on_one_and_four_threads(self):
        # Four threads on a busy machine wait for each other at every row: three
        # days against one thread's.
        three_days = replace("23     # end hour\n31     # day", "23     # end hour\n3     # day")
        directories = []
        for threads in (1, 4):
            directories.append(copy_example(self.path(f"soil_days{threads}"), three_days, soil=True))
            self.assert_ran(run(directories[-1], [KALMOVZO, CONTROL], threads=threads, timeout=900,
                                every_loop_on_team=threads > 1))
        self.assert_same_output(*directories)
        states = []
        for directory in directories:
            with open(os.path.join(directory, "output", "unsatzon_state.txt_0")) as f:
                states.append(f.read())
        self.assertIn("[unsatzon_model]", states[0])
        self.assertEqual(*states)

    def test_unsaturated_zone_closes_the_basin_water_balance(self):
        """From the end of the first day to the end of the fourth, through the
        irrigation of the 2nd and 3rd, the rain of the 3rd and a dry day: the
        soil's water input less the evapotranspiration it gave, the total
        runoff and the change of the soil water and of the linear reservoirs
        (their outflows from the state file: the tables' six decimals, times
        the interflow reservoir's 100 h, blurred the balance by up to 1e-4 mm)
        is 0. The soil alone: groundwater flow and surface routing off, and no
        flow-time zones, so that no water is between zones at a step's end."""
        last = 4
        runs = self.runs_ending_on("balance", (1, last), (
            (GROUNDWATER_ON, "[groundwater_flow]\n0\n"),
            (SURFACE_ROUTING_ON, "[SurfaceRoutingModel]\n0\n"),
            (FLOW_TIMES, "flow_times.asc unused_flow_times 0")))
        zones = read_grid(os.path.join(runs[1], "input", "zones.asc"))
        inside = zones > 0
        cells = inside.sum()
        shares = np.array([(zones == z).sum() / cells for z in (1, 2, 3, 4)])
        # The glacier's cells keep no soil; their melt reaches the runoff
        # through the glacier reservoirs.
        glacier = read_grid(os.path.join(runs[1], "input", "ice_firn.asc")) > 0
        soil_cells = inside & ~glacier

        def change(name):
            grids = [read_double_grid(os.path.join(runs[d], "output", name))[soil_cells]
                     for d in (1, last)]
            return (grids[1] - grids[0]).sum() / cells

        water = soil_input(runs[1], runs[last])[soil_cells].sum() / cells
        taken = change("real_transpiration_Layer_1.sum") + change("real_evaporation.sum")
        soil = change("sb1.asc")
        daily = read_statistics(os.path.join(runs[last], "output", "qg.stat"))[1:, :4]
        runoff = (daily.sum(axis=0) * shares).sum()
        held = (reservoirs_held(runs[last], "[unsatzon_model]", shares)
                - reservoirs_held(runs[1], "[unsatzon_model]", shares))
        glacier_melt, glacier_held = glacier_balance_terms(runs[1], runs[last], glacier, zones)
        self.assertGreater(water, 1)
        self.assertGreater(taken, 0.1)
        self.assertGreater(runoff, 0.1)
        self.assertGreater(glacier_melt, 0)
        balance = water + glacier_melt - taken - runoff - soil - held - glacier_held
        throughput = water + taken + runoff
        self.assertLess(abs(balance), 1e-6 * throughput,
                        f"input {water} ET {taken} runoff {runoff} soil {soil} reservoirs {held} "
                        f"glacier melt {glacier_melt} glacier reservoirs {glacier_held}")

    def test_negative_routing_switch_routes_as_switch_1(self):
        """Any routing switch but 0 runs the routing: -5 crashed the first
        step, the routing being on without its inputs."""
        results = {}
        for switch in ("1", "-5"):
            directory = copy_example(self.path(f"switch{switch}"), lambda text: until_day(2)(
                replace(ROUTING_ON, f"[routing_model]\n{switch}\n")(text)), soil=True)
            self.assert_ran(run(directory, [KALMOVZO, CONTROL]))
            results[switch] = [open(os.path.join(directory, *name)).read()
                               for name in (("output", "Qstat.txt"), ("output", STATE_FILE))]
        self.assertEqual(results["-5"], results["1"])

    def test_routing_and_irrigation_of_the_month(self):
        """The routed discharge carries the subbasins' runoff and the inflow
        to the outlet; irrigation applies its dated events, served from
        groundwater and the rivers alone (the outlet's reservoir and
        abstraction left out)."""
        directory = copy_example(self.path("routed"), lambda text: without_outlet_elements(replace(
            "WriteAsciiGrids = 1\nWriteDoubleGrids = 0", "WriteAsciiGrids = 0\nWriteDoubleGrids = 1")(
                text)), soil=True)
        self.assert_ran(run(directory, [KALMOVZO, CONTROL], threads=2))
        output = os.path.join(directory, "output")
        zones = read_grid(os.path.join(directory, "input", "zones.asc"))
        cells = np.array([(zones == z).sum() for z in (1, 2, 3, 4)])
        with open(os.path.join(output, "Qstat.txt")) as f:
            head = f.read().splitlines()[:3]
        self.assertEqual(head[0].split()[4:], ['"1"', '"2"', '"3"', '"4"'])
        # Each column's subbasin over the basin: the outlet's takes it all,
        # subbasin 2's channel adds subbasin 4's water to its own.
        np.testing.assert_allclose([float(x) for x in head[2].split()[4:]],
                                   [1, (cells[1] + cells[3]) / cells.sum(),
                                    cells[2] / cells.sum(), cells[3] / cells.sum()], atol=1e-7)
        routed = read_statistics(os.path.join(output, "Qstat.txt"))
        self.assertEqual(routed.shape, (31 * 24, 4))
        self.assertTrue((routed > 0).all())
        # The outlet carries at least the constant 0.5 m3/s inflow, mm per hour
        # over the basin.
        area = cells.sum() * 0.04e6
        inflow = 0.5 * 3600 / area * 1000
        self.assertTrue((routed[:, 0] > inflow).all())
        # Over the month the outlet gives what the subbasins made (the surface
        # routing's total runoff) and the inflow brought, less the river's
        # irrigation, up to what the channels hold (at most a day of the
        # outlet's flow).
        runoff = read_statistics(os.path.join(output, "qgsr.stat"))[:, :4]
        made = (runoff.sum(axis=0) * cells).sum() / cells.sum()
        river = read_statistics(os.path.join(output, "sw_irr.stat"))[:, :4]
        taken = (river.sum(axis=0) * cells).sum() / cells.sum()
        self.assertGreater(made, 1)
        self.assertLess(abs(routed[:, 0].sum() - (made + inflow * 744 - taken)),
                        24 * routed[:, 0].max())
        self.assert_irrigation_balances_the_month(directory, zones)

    def assert_irrigation_balances_the_month(self, directory, zones):
        """Entry 1 (rivers) on the grass of subbasin 1, entry 2 (groundwater)
        on that of subbasin 2, each day's amount spread over its 24 hours;
        what the cells got is what the sources gave: the groundwater part,
        the rivers' and no reservoir's."""
        output = os.path.join(directory, "output")
        codes = read_grid(os.path.join(directory, "input", "irrigation_codes.asc"))
        events = {1: {2: 6, 3: 6, 12: 8, 22: 8}, 2: {2: 4, 3: 4, 14: 6, 24: 6}}
        applied = read_double_grid(os.path.join(output, "irrig.sum"))
        # The rivers serve every event whole; a well gives at most what its
        # cell's layers below the water table hold above field capacity.
        np.testing.assert_allclose(applied[codes == 1], sum(events[1].values()), rtol=1e-12)
        well = applied[codes == GROUNDWATER_IRRIGATION]
        self.assertTrue((well <= sum(events[2].values()) * (1 + 1e-12)).all())
        self.assertGreater(well.mean(), 0.25 * sum(events[2].values()))
        np.testing.assert_array_equal(applied[(zones > 0) & (codes == 0)], 0)
        tables = {name: read_statistics(os.path.join(output, name + ".stat"))
                  for name in ("gw_irr", "sw_irr")}
        hours = np.repeat(np.arange(1, 32), 24)
        for name, code, zone in (("sw_irr", 1, 1), ("gw_irr", 2, 2)):
            share = (codes[zones == zone] == code).mean()
            expected = np.array([events[code].get(day, 0) for day in hours]) / 24 * share
            table = tables[name]
            self.assertEqual(table.shape, (744, 5), name)
            if code == GROUNDWATER_IRRIGATION:
                # Only on the event days, up to what was asked.
                self.assertTrue((table[:, zone - 1] <= expected + 5e-5).all(), name)
                np.testing.assert_array_equal(table[expected == 0, zone - 1], 0, err_msg=name)
            else:
                np.testing.assert_allclose(table[:, zone - 1], expected, atol=5e-5, err_msg=name)
            others = [z - 1 for z in (1, 2, 3, 4) if z != zone]
            np.testing.assert_array_equal(table[:, others], 0, err_msg=name)
        # Applied = groundwater + rivers, per subbasin, to the tables' digits.
        for zone in (1, 2, 3, 4):
            month = sum(t[:, zone - 1].sum() for t in tables.values())
            self.assertAlmostEqual(month, applied[zones == zone].mean(), delta=744 * 5e-5)

    def test_warm_start_routes_as_the_continuous_run(self):
        """Eleven days, then the 12th to the 14th warm-started from the state
        file and the soil's grids: the subbasins' runoff and the routed
        discharge are the 14 days' run's, row for row, through the river water
        irrigated on the 12th and the groundwater pumped on the 14th. The snow cover with its layers, the canopy and the surface routing stay
        off. The relative sunshine that the evapotranspiration keeps over the
        night goes on through its standard grid "SSDTemp", written at the end
        of the first part and read by the second; the silting-up's grids go
        on likewise."""
        self.assert_warm_start_continues("", 11, 14)

    def test_warm_start_irrigates_as_the_continuous_run(self):
        """Two days, then the 3rd and 4th warm-started. The water irrigated
        on the 2nd falls on the grass tilled that day, whose silting-up keeps
        its energy and rain pause over the night; the well and the river
        irrigate again on the 3rd, when the rain comes. Subbasin 2 runs off
        as in the four days' run only when the second part reads the
        silting-up's grids as the first left them."""
        self.assert_warm_start_continues("irrigated_", 2, 4)

    def assert_warm_start_continues(self, tag, first_days, last_day):
        """The run of days 1 to last_day against one that stops after
        first_days and is warm-started for the rest."""
        common = [("WriteAsciiGrids = 1\nWriteDoubleGrids = 0",
                   "WriteAsciiGrids = 0\nWriteDoubleGrids = 1"),
                  ("[snow_model]\n1\n", "[snow_model]\n0\n"),
                  ("[LayeredSnowModel]\n1", "[LayeredSnowModel]\n0"),
                  ("[interception_model]\n1\n", "[interception_model]\n0\n"),
                  # Nor does it carry the surface routing's water on the cells.
                  (SURFACE_ROUTING_ON, "[SurfaceRoutingModel]\n0\n"),
                  ("qg.stat 4024", "qg.stat 2001"), NO_TRACERS]
        state = written_at_the_end(SOIL_WARM_START_FILES + SILTING_UP_STATE_FILES) + [
            ("qb.asc\n10", "qb.asc\n13")]
        days = ("23     # end hour\n31     # day", f"23     # end hour\n{last_day:<2d}     # day")
        variants = {
            "whole": common + [days],
            "first": common + state + [("23     # end hour\n31     # day",
                                        f"23     # end hour\n{first_days:<2d}     # day")],
            "second": common + [days,
                                ("0      # start hour\n1      # day",
                                 f"0      # start hour\n{first_days + 1:<2d}     # day"),
                                ("0      # read mode: cold start",
                                 "1      # read mode: warm start"),
                                SILTING_UP_READ],
        }
        sunshine = {
            "whole": "SSDTemp SSDTemp 0 readcode = 0 defaultValue = 0.5\n",
            "first": "SSDTemp SSDTemp 0 readcode = 0 defaultValue = 0.5 writecode = 3\n",
            "second": "SSDTemp SSDTemp 0\n",
        }
        runs = {name: copy_example(self.path(tag + name), lambda text, name=name:
                                   with_standard_grid(sunshine[name])(edited(variants[name])(text)),
                                   soil=True) for name in variants}
        for name in ("whole", "first"):
            self.assert_ran(run(runs[name], [KALMOVZO, CONTROL], threads=2))
        for name in (SOIL_WARM_START_FILES + SILTING_UP_STATE_FILES +
                     ("gwstand.asc", "qb.asc", "SSDTemp", STATE_FILE)):
            shutil.copy(os.path.join(runs["first"], "output", name),
                        os.path.join(runs["second"], "input", name))
        with open(os.path.join(runs["first"], "output", STATE_FILE)) as f:
            self.assertEqual(f.readline(), "[routing_model]\n")
        self.assert_ran(run(runs["second"], [KALMOVZO, CONTROL], threads=2))

        def rows(name, table):
            with open(os.path.join(runs[name], "output", table)) as f:
                return f.read().splitlines()
        hours = (last_day - first_days) * 24
        for table in ("qg.stat", "Qstat.txt"):
            whole, second = rows("whole", table), rows("second", table)
            self.assertEqual(second[:3], whole[:3], table)
            self.assertEqual(len(second), 3 + hours, table)
            self.assertEqual(second[3:], whole[-hours:], table)

    def test_a_description_of_its_tg_line_alone_routes_its_subbasin(self):
        """Subbasin 2's description without its channel: the TG line alone
        routes the subbasin's own runoff to its outlet."""
        ol = ("OL 4 (Km= 2, Kf= 5, Bm= 4, Bf= 30, Tm= 0.8, Mm= 25, Mf= 12, I= 0.03, L= 3000, "
              "Ac= 7.0)\n")
        directory = copy_example(self.path("tg_alone"), edited([
            (ol, ""), ("23     # end hour\n31     # day", "23     # end hour\n1     # day")]),
            soil=True)
        self.assert_ran(run(directory, [KALMOVZO, CONTROL], threads=2))
        routed = read_statistics(os.path.join(directory, "output", "Qstat.txt"))
        self.assertTrue((routed[:, 1] > 0).all())

    def test_spin_up_passes_read_the_routings_dated_files_from_the_start_again(self):
        """The routing's tables of dated rows follow the model clock back at
        each spin-up pass: the outlet's inflow and its abstraction from a
        file, whose result rows carry the file's rate of their date in both
        passes, and the observed discharge, which the efficiency table pairs
        with subbasin 2 by date. The tables run on past the run, so that a
        pass that read on would find rows, of other dates."""
        hours = 12
        dates = [f"2020 1 {1 + h // 24} {h % 24}" for h in range(48)]
        rate = [0.3 + 0.01 * h for h in range(48)]
        observed = [0.01 + 0.002 * h for h in range(48)]
        directory = copy_example(self.path("spin_up_tables"), lambda text: with_spin_up(2)(edited([
            ("23     # end hour\n31     # day", f"{hours - 1}     # end hour\n1     # day"),
            ("ZL 1 mode= constant 0.5", "ZL 1 mode= extern inflow.txt 2 5"),
            (OUTLET_ABSTRACTION, "AL 2 (modus= from_file input_file= taken.txt column= 0 "
                                 "result= abstraction_2.txt)\n"),
            ("none             # no observed discharges\n0                # column descriptors",
             "observed.txt\n1\n2 1"),
        ])(text)), soil=True)
        for name, values in (("inflow.txt", [f"{q} 0 0 0" for q in rate]),
                             ("taken.txt", rate), ("observed.txt", observed)):
            with open(os.path.join(directory, name), "w") as f:
                f.write("YY MM DD HH values\n" + "".join(
                    f"{d} {v}\n" for d, v in zip(dates, values)))
        result = run(directory, [KALMOVZO, CONTROL], threads=2)
        self.assert_ran(result)
        self.assertIn("repetition 2 of 2", result.stdout)
        self.assertNotIn("not found", result.stdout)
        output = os.path.join(directory, "output")
        with open(os.path.join(output, "abstraction_2.txt")) as f:
            taken = np.array([line.split()[:5] for line in f.read().splitlines()[3:]], float)
        self.assertEqual(len(taken), 2 * hours)
        np.testing.assert_array_equal(taken[:, 3], np.tile(np.arange(hours), 2))
        np.testing.assert_allclose(taken[:, 4], np.array(rate)[taken[:, 3].astype(int)],
                                   rtol=1e-6)
        with open(os.path.join(output, "Qstat.txt")) as f:
            lines = f.read().splitlines()
        routed = np.array([line.split()[4:] for line in lines if line.startswith("2020")], float)
        self.assertEqual(len(routed), 2 * hours)
        simulated = routed[:, 1]
        paired = np.tile(observed[:hours], 2)
        expected = 1 - ((simulated - paired) ** 2).sum() / ((paired - paired.mean()) ** 2).sum()
        line = next(line for line in lines if line.startswith("LIN. R-SQUARE\t0\t"))
        self.assertAlmostEqual(float(line.split("\t")[3]), expected, delta=1e-3 * abs(expected))

    def test_superposition_leaves_an_input_out_where_it_has_no_value(self):
        """Half precipitation, half air humidity: with no precipitation
        station within the search radius of any cell, precipitation has no
        value anywhere (its lower limit puts 0 there) and leaves the mix, whose
        mean is then the air humidity's."""
        section = ("[RegionalSuperposition]\n1\n$time\nNumberOfEntities = 1;\n"
                   "mixed {\n entityinputgrid = precipitation; regions = 1; weights = 0.5;\n"
                   " entityinputgrid = air_humidity; regions = 1; weights = 0.5;\n"
                   " outputgrid = mixed.asc; writecode = 50;\n"
                   " outputtable = mixed.stat; statcode = 0;\n}\n")
        directory = copy_example(self.path("superposition"), edited([
            ("[RegionalSuperposition]\n0\n$time\n", section),
            ("precipitation.stat 4024  # daily sums per subbasin\n9999\n2\n0.5\n20000\n",
             "precipitation.stat 4024  # daily sums per subbasin\n9999\n2\n0.5\n1\n"),
            ("23     # end hour\n31     # day", "23     # end hour\n1     # day")]))
        # The example's first day is dry: rain of four amounts, so that no
        # step is one of equal values, which need no station in reach.
        edit_records(directory, ["precipitation"], lambda lines, at: [
            line if not line.startswith("2020 1 1 ") else
            " ".join(line.split()[:4] + ["0.1", "0.2", "0.3", "0.4"]) for line in lines])
        result = run(directory, [KALMOVZO, CONTROL], threads=2)
        self.assert_ran(result)
        self.assertEqual(result.stdout.count("cells without any station value"), 24)
        output = os.path.join(directory, "output")
        mixed = read_grid(os.path.join(output, "mixed.mit"))
        humidity = read_grid(os.path.join(output, "air_humidity.mit"))
        valid = humidity != -9999
        self.assertTrue(valid.any())
        np.testing.assert_allclose(mixed[valid], humidity[valid], rtol=1e-5)

    def test_permafrost_writes_its_thaw_depth_table_beside_the_heat_models(self):
        """[permafrost] switched on with a table of its own beside the heat
        model's thaw.stat: the run ends and the table holds a row a day of
        thaw depths that are no negative numbers."""
        def with_permafrost(text):
            for line in ("pf_coeff ThawCoeffPermaFrost 0 readcode = 0 defaultValue = 0.01\n",
                         "pf_depth PermafrostThawDepth 0 readcode = 0 defaultValue = 0\n"):
                text = with_standard_grid(line)(text)
            return (until_day(3)(text) +
                    "\n[permafrost]\n1\n5\n5\npermafrost_thaw.stat 2024\n1e-8\n")
        directory = copy_example(self.path("permafrost"), with_permafrost, soil=True)
        self.assert_ran(run(directory, [KALMOVZO, CONTROL]))
        table = os.path.join(directory, "output", "permafrost_thaw.stat")
        with open(table) as f:
            self.assertEqual(f.read().splitlines()[1], "thaw_depth_in_m__submodel:snow_model")
        rows = read_statistics(table)
        self.assertEqual(rows.shape[0], 3)
        self.assertTrue(np.isfinite(rows).all() and (rows >= 0).all(), rows)
        self.assertTrue(os.path.exists(os.path.join(directory, "output", "thaw.stat")))

    def test_errors_stop_the_run_with_their_code_and_the_top_level_lines(self):
        cases = [
            ("missing section", replace("[SiltingUpModel]\n1\n$time\n", ""), 17,
             ["[SiltingUpModel]"]),
            ("irrigation without the routing", routing_switched_off, 60,
             ["if irrigation is modelled, also routing has to be modelled!"]),
            ("pre-spin-up without temperature first",
             lambda text: with_spin_up(2, 1)(replace(
                 "temperature\nprecipitation\n", "precipitation\ntemperature\n")(text)), 1035,
             ["temperature interpolation not found. This is required for pre-SpinUp!",
              "Exception in Modellapplication::run() caught!"]),
            ("pre-spin-up without heat transfer",
             lambda text: with_spin_up(2, 1)(without_heat_transfer(text)), 1040,
             ["heat transfer model not active"]),
            # Values no basin has: each ran to the end before.
            ("negative glacier recession", replace("30     # kice_els", "-5     # kice_els"), 17,
             [lambda d: f"impossible value in control file basin.ctl, line "
              f"{user_line(d, '-5     # kice_els')}, section [ice_firn], kice_els: -5 read, "
              "expected a number >= 0"]),
            ("a word for ksat", replace("ksat = 2e-5 1.8e-5 1.5e-5", "ksat = abc"), 29,
             ["unreadable value in [soil_table], soil type 17, ksat: abc read, expected a number"]),
            ("an infinite solute start", replace("soilini = 1 gwini = 1", "soilini = inf gwini = 1"),
             56, [lambda d: f"unreadable value in control file basin.ctl, line "
                  f"{user_line(d, 'chloride')}, section [substance_transport], tracer 1, "
                  "soilini: inf read, expected a number"]),
            # The second grid's sum replaced the first's without a word.
            ("two grids on one file",
             replace("real_transpiration.asc\n10", "pot_transpiration.bin\n10"), 17,
             ["output file output/pot_transpiration.sum is written by two grids, "
              "pot_transpiration0 (pot_transpiration.asc) and real_transpiration0 "
              "(pot_transpiration.bin): give each grid's output a file name of its own"]),
            # The rows of both went under the header of the last one created.
            ("two special output files on one file", special_output_files("pts.txt", "pts.txt"),
             17, ["output file output/pts.txt is written by two outputs, file block 1 of "
                  "[special_output] and file block 2 of [special_output]: give each output a "
                  "file name of its own"]),
            ("a special output file on a statistics table",
             special_output_files("pts.txt", "temperature.stat"), 17,
             ["output file output/temperature.stat is written by two outputs, file block 2 "
              "of [special_output] and statistics table \"temperature interpolated with "
              "elevation dependent regression + idw, all values taken from "
              "meteo/temperature.txt, control file basin.ctl.$$$_submodel:\": give each "
              "output a file name of its own"]),
            # Heads under the routing's header: the discharge table was lost. The
            # control cell's process, not process 0, writes the point file.
            ("a groundwater control point file on the discharge table",
             replace("gw_point.txt\n", "Qstat.txt\n"), 17,
             ["output file output/Qstat.txt is written by two outputs, statistics table "
              "\"routed discharge [mm per subbasin] _submodel:routing_model\" and the control "
              "point file of [groundwater_flow]: give each output a file name of its own"]),
            # Every output went beside output/ as myMPIRegions_0, mytemperature.stat ...
            ("an output directory with a blank",
             replace("DefaultOutputDirectory = output/", "DefaultOutputDirectory = my output/"),
             17, [lambda d: f"impossible value in control file basin.ctl, line "
                  f"{user_line(d, 'DefaultOutputDirectory')}, section [output_interval], "
                  "DefaultOutputDirectory: my read, expected an existing directory"]),
        ]
        runs = []
        for number, (label, edit, code, texts) in enumerate(cases):
            # Construction errors pass the constructor's own line on.
            if code not in (1035, 1040):
                texts = texts + ["exceptions in ModellApplication::init() caught!"]
            for name, processes in (("kalmovzo", 1), ("kalmompi", 2)):
                directory = copy_example(self.path(f"{number}_{code}{name}"), edit,
                                         soil=code in (60, 1040) or "control point" in label)
                program, launcher = LAUNCHERS[name]
                runs.append((label, code, texts, name, processes, directory,
                             launcher + ["-np", str(processes), program, CONTROL]))
        # The runs spend most of their time in the pause before an abort, so
        # they wait side by side.
        with ThreadPoolExecutor(len(runs)) as pool:
            results = list(pool.map(lambda r: run(r[5], r[6]), runs))
        for (label, code, texts, name, processes, directory, _), result in zip(runs, results):
            with self.subTest(label, program=name, processes=processes):
                # The exit status keeps the code's lowest 8 bits.
                self.assertEqual(result.returncode, code % 256, result.stdout[-3000:])
                # A text given as a function takes the run's directory.
                texts = [text(directory) if callable(text) else text for text in texts]
                for text in texts + [t.format(code) for t in TOP_LEVEL]:
                    self.assertIn(text, result.stdout)
                self.assertNotIn("reached end of simulation", result.stdout)

    def test_missing_grids_of_two_modules_are_named_together_on_processes(self):
        """Three grid inputs of two modules left out: every process of a job
        of either MPI build goes on building the modules after the first that
        misses one, and names all three in the one entry with code 33 (the run
        named only the first before)."""
        missing = [("SurfaceRoutingModel", "river_depth"), ("groundwater_flow", "gw_k_x_1"),
                   ("groundwater_flow", "gw_storage_coeff_1")]
        edit = edited([("[standard_grids]\n21\n", "[standard_grids]\n18\n")]
                      + [(f"{grid}.asc {grid} 0\n", "") for _, grid in missing])
        runs = []
        for name, (program, launcher) in LAUNCHERS.items():
            for processes in (1, 2, 3):
                directory = copy_example(self.path(f"missing_{name}_{processes}"), edit, soil=True)
                runs.append((name, processes, directory,
                             launcher + ["-np", str(processes), program, CONTROL]))
        with ThreadPoolExecutor(len(runs)) as pool:
            results = list(pool.map(lambda r: run(r[2], r[3]), runs))
        for (name, processes, _, _), result in zip(runs, results):
            with self.subTest(program=name, processes=processes):
                self.assertEqual(result.returncode, 33, result.stdout[-3000:])
                # Process 0's entry; the others may be stopped by its abort
                # before they log theirs.
                entries = [line for line in result.stdout.splitlines() if line.startswith(
                    "(mpi-rank  0) the couplings of the modules do not close: ")]
                self.assertEqual(len(entries), 1, result.stdout[-3000:])
                for module, grid in missing:
                    self.assertEqual(entries[0].count(
                        f"module {module} requires the grid {grid}, which no active module "
                        "provides and the grid registry does not hold"), 1, entries[0])
                self.assertNotIn("not found in memory", result.stdout)

    def test_a_second_run_into_an_output_directory_in_use_is_refused(self):
        """Two runs of one control file into one output directory at once
        wrote their tables' rows under each other's headers, both ending with
        0. A second run, of either build, now stops its set-up with 17 on
        every process, and the first writes what it writes alone."""
        reference, _ = self.reference()
        directory = copy_example(self.path("in_use"))
        first = self.interactive(directory)
        # The first run waits for its console to be read meanwhile.
        first.wait_for(DAY_LINE)
        for name, processes in (("kalmovzo", 1), ("kalmompi", 2)):
            with self.subTest(program=name, processes=processes):
                program, launcher = LAUNCHERS[name]
                result = run(directory, launcher + ["-np", str(processes), program, CONTROL])
                self.assertEqual(result.returncode, 17, result.stdout[-3000:])
                self.assertIn("impossible value in control file basin.ctl, line "
                              f"{user_line(directory, 'DefaultOutputDirectory')}, section "
                              "[output_interval], DefaultOutputDirectory: output/ read, expected "
                              "a directory no other run is writing into", result.stdout)
        code, console = first.finish()
        self.assertEqual(code, 0, console[-3000:])
        self.assert_same_output(reference, directory)

    def test_impossible_grid_values_stop_the_set_up(self):
        """A value no basin has in an input grid stops the set-up with 22 and
        names the cell: before, a huge flow time crashed the run, and a nan
        storage or river bed leakance ran on into nan tables. A nan cell is no
        number: it stops the reading of its grid, with 22 too."""
        at_most_a_year = "expected a flow time in seconds of at most one year (31536000)"
        groundwater_off = replace(GROUNDWATER_ON, "[groundwater_flow]\n0\n")
        infiltrating_rivers = replace("1      # SurfaceInteraction", "2      # SurfaceInteraction")
        cases = [
            # grid, row, column (0-based in the file), value, program, processes, text
            ("flow_times", 29, 22, "1e300", "kalmompi", 2,
             "grid flow_times.asc (flow_times), row 30, column 23: 1e+300 read, " + at_most_a_year),
            ("flow_times", 5, 20, "4e7", "kalmovzo", 1,
             "grid flow_times.asc (flow_times), row 6, column 21: 40000000 read, " + at_most_a_year),
            ("SurfStorSiltingUp", 0, 20, "-1", "kalmovzo", 1,
             "grid SurfStorSiltingUp.asc (SurfStorSiltingUp), row 1, column 21: -1 read, "
             "expected a number >= 0"),
            # The soil columns' river exchange beside groundwater flow.
            ("kolmation", 0, 20, "-1", "kalmovzo", 1,
             "grid kolmation.asc (kolmation), row 1, column 21: -1 read, expected a number >= 0"),
            ("river_depth", 29, 20, "-1", "kalmompi", 2,
             "grid river_depth.asc (river_depth), row 30, column 21: -1 read, "
             "expected a number >= 0"),
            ("river_width", 3, 22, "-5", "kalmovzo", 1,
             "grid river_width.asc (river_width), row 4, column 23: -5 read, "
             "expected a number >= 0"),
            # A river cell's link, with the soil taking water from its river
            # (one process only): an infinite one was cast to no code. The
            # links are codes, as every grid of codes' cells are.
            ("river_links", 0, 20, "-1e400", "kalmovzo", 1,
             "grid river_links.asc (river_links), row 1, column 21: -inf read, "
             "expected a code: a whole number from -2147483648 to 2147483647", infiltrating_rivers),
            ("river_links", 29, 20, "1e400", "kalmompi", 1,
             "grid river_links.asc (river_links), row 30, column 21: inf read, "
             "expected a code: a whole number from -2147483648 to 2147483647", infiltrating_rivers),
            # The surface routing's without groundwater flow, where a nan
            # river bed counted as no river: nan is no number of a grid
            # whose nodata value is another.
            ("river_depth", 29, 20, "nan", "kalmovzo", 1,
             "!river_depth.asc in ASCII-Format in row 30, col 21: \"nan\" read, expected a number",
             groundwater_off),
            ("river_width", 29, 20, "-1", "kalmompi", 2,
             "grid river_width.asc (river_width), row 30, column 21: -1 read, "
             "expected a number >= 0", groundwater_off),
            # Found on process 2, whose abort ends process 0 before it logs:
            # the message comes on process 2's error stream.
            ("river_depth", 3, 22, "-1", "kalmompi", 3,
             "grid river_depth.asc (river_depth), row 4, column 23: -1 read, "
             "expected a number >= 0", groundwater_off),
        ]
        commands = []
        for grid, row, column, value, name, processes, _, *edit in cases:
            directory = copy_example(self.path(f"{grid}{value}{processes}"),
                                     edit[0] if edit else None, soil=True)
            path = os.path.join(directory, "input", grid + ".asc")
            with open(path) as f:
                lines = f.read().split("\n")
            words = lines[6 + row].split()
            words[column] = value
            lines[6 + row] = " ".join(words)
            with open(path, "w") as f:
                f.write("\n".join(lines))
            program, launcher = LAUNCHERS[name]
            commands.append((directory, launcher + ["-np", str(processes), program, CONTROL]))
        # Set-ups that stop early, mostly waiting in the pause before an abort.
        with ThreadPoolExecutor(len(commands)) as pool:
            results = list(pool.map(lambda c: run(*c), commands))
        for (grid, _, _, value, name, _, text, *_), result in zip(cases, results):
            with self.subTest(grid, value=value, program=name):
                self.assertEqual(result.returncode, 22, result.stdout[-3000:])
                # "!" marks a word that is no number, refused as it is read.
                expected = text[1:] if text.startswith("!") else "impossible value in " + text
                self.assertIn(expected, result.stdout + result.stderr)
                self.assertNotIn("reached end of simulation", result.stdout)

    def test_a_fraction_in_a_grid_of_codes_stops_the_set_up_on_processes(self):
        """A cell of 2.5 among the zone grid's codes ran the month as zone 2:
        Qstat.txt and qg.stat headed their columns "1 2 2 4" and the area
        shares shifted. Every grid whose cells are codes now stops the set-up
        with 22 on one to three processes of both builds, naming the grid, the
        row, the column and the value, wherever the cell lies; a soil type's
        hole is named as a hole, and a zone grid's header value out of range
        with its key and bound."""
        code = "read, expected a code: a whole number from -2147483648 to 2147483647"
        own_subbasins = replace("zones.asc zonegrid_soilmodel 0", "subbasins.asc zonegrid_soilmodel 0")
        cases = [
            # file, row, column (0-based in the file), value, program, processes, code, text,
            # edit of the control file
            ("zones", 8, 23, "2.5", "kalmovzo", 1, 22,
             "impossible value in grid zones.asc ([zone_grid]), row 9, column 24: 2.5 " + code),
            # The last row: the cells of the last process.
            ("zones", 29, 20, "-0.5", "kalmovzo", 3, 22,
             "impossible value in grid zones.asc ([zone_grid]), row 30, column 21: -0.5 " + code),
            ("zones", 29, 20, "1.25", "kalmompi", 2, 22,
             "impossible value in grid zones.asc ([zone_grid]), row 30, column 21: 1.25 " + code),
            ("soils", 29, 20, "17.5", "kalmompi", 3, 22,
             "impossible value in grid soils.asc (soil_types), row 30, column 21: 17.5 " + code),
            ("landuse", 3, 22, "10.7", "kalmovzo", 2, 22,
             "impossible value in grid landuse.asc (landuse), row 4, column 23: 10.7 " + code),
            ("irrigation_codes", 8, 23, "0.5", "kalmompi", 1, 22,
             "impossible value in grid irrigation_codes.asc (irrigation_codes), row 9, "
             "column 24: 0.5 " + code),
            ("river_links", 29, 20, "2.5", "kalmovzo", 1, 22,
             "impossible value in grid river_links.asc (river_links), row 30, column 21: 2.5 "
             + code),
            # Outside the lake: a cell of the soil's lakes, of none of the routing's.
            ("lake_codes", 29, 20, "1.5", "kalmovzo", 3, 22,
             "impossible value in grid lake_codes.asc (lake_codes), row 30, column 21: 1.5 " + code,
             lake_variant),
            ("subbasins", 8, 23, "3.5", "kalmompi", 3, 22,
             "impossible value in grid subbasins.asc (zonegrid_soilmodel), row 9, column 24: 3.5 "
             + code, own_subbasins),
            # Whole numbers as a GIS program may write them, for a day.
            ("zones", 8, 23, "3.000", "kalmovzo", 2, 0, None, until_day(1)),
            # A hole in the soil types was "soil type -9999 ... is not present".
            ("soils", 29, 20, "-9999", "kalmompi", 2, 25,
             "In soils.asc is a hole at x/y = 21/30: the soil model needs a soil type at every "
             "cell of the zone grid"),
            # Before: "error reading input/zones.asc".
            ("zones", -6, 1, "2147483648", "kalmovzo", 1, 22,
             "error reading ascii value of ncols from input/zones.asc: \"2147483648\" read, "
             "expected a whole number from 1 to 2147483647"),
        ]
        commands = []
        for number, (name, row, column, value, program_name, processes, _, _, *edit) in \
                enumerate(cases):
            directory = copy_example(self.path(f"codes_{number}_{name}"), edit[0] if edit else None,
                                     soil=bool(edit) and edit[0] is lake_variant)
            if name == "subbasins":
                shutil.copy(os.path.join(directory, "input", "zones.asc"),
                            os.path.join(directory, "input", "subbasins.asc"))
            path = os.path.join(directory, "input", name + ".asc")
            with open(path) as f:
                lines = f.read().split("\n")
            words = lines[6 + row].split()
            words[column] = value
            lines[6 + row] = " ".join(words)
            with open(path, "w") as f:
                f.write("\n".join(lines))
            program, launcher = LAUNCHERS[program_name]
            commands.append((directory, launcher + ["-np", str(processes), program, CONTROL]))
        # The set-ups stop early, mostly waiting in the pause before an abort;
        # the one that passes stops at the end of its set-up.
        with ThreadPoolExecutor(len(commands)) as pool:
            results = list(pool.map(lambda c: run(*c), commands))
        for (name, _, _, value, program_name, processes, expected, text, *_), result in \
                zip(cases, results):
            with self.subTest(name, value=value, program=program_name, processes=processes):
                if expected == 0:
                    self.assertEqual(result.returncode, 0, result.stdout[-3000:])
                    self.assertIn("reached end of simulation", result.stdout)
                    continue
                self.assertEqual(result.returncode, expected, result.stdout[-3000:])
                # Process 0's log names the cell, wherever it lies.
                self.assertIn("(mpi-rank  0) " + text, result.stdout)
                self.assertNotIn("reached end of simulation", result.stdout)

    def test_steps_the_sub_models_cannot_take_stop_the_set_up(self):
        """A step of 1e9 minutes ran step 1 for hours: the soil's heat, the
        surface routing and the reservoir split it into 1e7 to 1e9 sub-steps
        a cell or a call, and a longer one never ended. The model steps from
        a minute up to a day, its sub-steps last a second or more, and no
        sub-model splits a step into more than 1e9: the set-up stops at once."""
        expected_step = " read, expected a step of 1 to 1440 minutes (from a minute up to a day)"
        soil_step = "[unsatzon_model]\n1      # switch\n$time\n"
        cases = [
            # edit, program, processes, code, text
            (replace("$set $time = 60", "$set $time = 1e9"), "kalmovzo", 1, 17,
             "section [radiation_correction], time interval: 1000000000" + expected_step),
            (replace("$set $time = 60", "$set $time = 1e9"), "kalmompi", 2, 17,
             "section [radiation_correction], time interval: 1000000000" + expected_step),
            (replace("$set $time = 60", "$set $time = 1e300"), "kalmovzo", 1, 17,
             "time interval: 1e+300" + expected_step),
            (replace("$set $time = 60", "$set $time = 1441"), "kalmovzo", 1, 17,
             "time interval: 1441" + expected_step),
            (replace("$set $time = 60", "$set $time = 0.5"), "kalmovzo", 1, 17,
             "time interval: 0.5" + expected_step),
            # The soil alone on a step of 1e9 minutes, the sub-model that hung.
            (replace(soil_step, soil_step.replace("$time", "1e9")), "kalmovzo", 1, 17,
             "section [unsatzon_model], time interval: 1000000000" + expected_step),
            (lambda text: text + "[soil_surface_groundwater_substeps]\n3601\n", "kalmovzo", 1,
             17, "section [soil_surface_groundwater_substeps], sub step counter: 3601 read, "
             "expected at most 3600: sub-steps of at least one second in the step of 60 "
             "minutes of [unsatzon_model]"),
            (replace("10     # shortest sub-step, s", "1e-9   # shortest sub-step, s"),
             "kalmovzo", 1, 17, "section [SurfaceRoutingModel], minimum sub time step [s]: "
             "1e-09 read, expected a number >= 3.6e-06: the inner step of 3600 s split into at "
             "most 1e9 sub-steps"),
            (replace("dTmin= 300)", "dTmin= 1e-6)"), "kalmovzo", 1, 35,
             "for reservoir 1: \"dTmin\" = 1e-06 s must be above 0 and not longer than the "
             "routing step of 3600 s, nor split it into more than 1e9 sub-steps"),
        ]
        commands = []
        for k, (edit, name, processes, *_) in enumerate(cases):
            directory = copy_example(self.path(f"step{k}"), edit, soil=True)
            program, launcher = LAUNCHERS[name]
            commands.append((directory, launcher + ["-np", str(processes), program, CONTROL]))
        with ThreadPoolExecutor(len(commands)) as pool:
            results = list(pool.map(lambda c: run(*c, timeout=120), commands))
        for (_, name, processes, code, text), result in zip(cases, results):
            with self.subTest(text, program=name, processes=processes):
                self.assertEqual(result.returncode, code, result.stdout[-3000:])
                self.assertIn(text, result.stdout)
                self.assertNotIn("end of initialization reached", result.stdout)

    def test_ctrl_c_menu_answers_and_choice_1_ends_the_spin_up(self):
        directory = copy_example(self.path("menu"), with_spin_up(1000))
        session = self.interactive(directory)
        statistic = os.path.join(directory, "output", "precipitation.stat")
        # Above 3, and not a digit: the run goes on.
        for reply in ("7", "x"):
            session.interrupt()
            session.answer(reply)
            session.wait_for(DAY_LINE)
        # The rows of the days that ended are written at each day's end.
        self.assertGreater(len(read_statistics(statistic)), 0)
        # 3 flushes the buffered rows and goes on.
        session.interrupt()
        session.answer("3")
        session.wait_for(DAY_LINE)
        self.assertGreater(len(read_statistics(statistic)), 0)
        session.interrupt()
        session.answer("0")
        session.wait_for(DAY_LINE)
        # 1 ends the run after the current step, whatever passes were to come.
        session.interrupt()
        session.answer("1")
        code, console = session.finish()
        self.assertEqual(code, 99, console)
        self.assertNotIn("resetting inputs", console)
        self.assertLessEqual(len(re.findall(DAY_LINE, console)), 1, console)
        self.assertIn("reached end of simulation sucessfully", console)
        self.assertIn("exitcode 99", console)
        # The end-of-run grids of the moved end date are written.
        self.assertTrue(os.path.exists(os.path.join(directory, "output", "temperature.asc")))
        self.assertTrue(os.path.exists(os.path.join(directory, "output", "temperature.mit")))

    def test_ctrl_c_after_a_periodic_grid_is_read_brings_the_menu(self):
        # A standard grid read again at the first step of every day.
        periodic = "pgrid pgrid 0 readcode = 0 defaultValue = 1 periodicity = 1 D 1\n"
        directory = copy_example(self.path("periodic"), lambda text: with_spin_up(1000)(
            with_standard_grid(periodic)(text)))
        for day in range(1, 32):
            shutil.copy(os.path.join(directory, "input", "zones.asc"),
                        os.path.join(directory, "input", f"pgrid_202001{day:02d}00"))
        session = self.interactive(directory)
        # Pressed from the second day's reading on, until the menu comes.
        session.interrupt_after(r"reading .*pgrid_2020010200")
        session.answer("1")
        code, console = session.finish()
        self.assertEqual(code, 99, console)
        self.assertIn("reached end of simulation sucessfully", console)
        self.assertIn("exitcode 99", console)
        self.assertTrue(os.path.exists(os.path.join(directory, "output", "temperature.asc")))
        self.assertTrue(os.path.exists(os.path.join(directory, "output", "temperature.mit")))

    def test_ctrl_c_on_one_process_of_a_job_is_answered_on_process_0(self):
        for name, reply, code in (("kalmovzo", "2", 98), ("kalmompi", "1", 99)):
            with self.subTest(program=name):
                program, launcher = LAUNCHERS[name]
                directory = copy_example(self.path("job" + name), with_spin_up(1000))
                tag = f"{os.getpid()}-{name}"
                session = self.interactive(directory, [program, CONTROL],
                                           launcher=launcher + ["-np", "2"], tag=tag)
                session.wait_for(DAY_LINE)
                ranks = {}
                deadline = time.monotonic() + 30
                while 1 not in ranks and time.monotonic() < deadline:
                    ranks = processes_of_job(tag)
                self.assertIn(1, ranks)
                # Process 1 alone is interrupted; process 0 asks.
                session.interrupt(ranks[1])
                session.answer(reply)
                returned, console = session.finish()
                self.assertEqual(returned, code, console)
                if code == 99:
                    self.assertIn("exitcode 99", console)
                    self.assertNotIn("resetting inputs", console)
                else:
                    self.assertIn("selecting 2!", console)
                    self.assertNotIn("reached end of simulation", console)

    def test_sigterm_ends_the_run_after_its_step_with_every_output(self):
        """SIGTERM, as a batch system's time limit sends it, to one process, and
        to a job of two under Open MPI as ./kalmo.sh hands it on (SIGUSR2 to
        the launcher, which passes it on at once): the run ends after its step
        as menu choice 1 would, without asking. Process 0's state file holds
        every block, and every table the rows of an uninterrupted run up to
        that step (a table of daily sums may end in the sum of a part day)."""
        five_days = replace("23     # end hour\n31     # day", "23     # end hour\n5     # day")
        program, launcher = LAUNCHERS["kalmovzo"]
        cases = {"one process": ([], signal.SIGTERM),
                 "Open MPI, two processes": (launcher + ["-np", "2"], signal.SIGUSR2)}
        for name, (job, sent) in cases.items():
            with self.subTest(job=name):
                label = name.replace(" ", "_").replace(",", "")
                reference = copy_example(self.path(label, "reference"), five_days, soil=True)
                directory = copy_example(self.path(label, "interrupted"), five_days, soil=True)
                self.assert_ran(run(reference, job + [KALMOVZO, CONTROL]))
                session = self.interactive(directory, [KALMOVZO, CONTROL] if job else [CONTROL],
                                           launcher=job)
                session.wait_for(DAY_LINE)
                session.process.send_signal(sent)
                code, console = session.finish()
                console = "".join(session.seen)
                self.assertIn("SIGTERM received", console)
                self.assertIn("reached end of simulation sucessfully", console)
                self.assertNotIn("choose one of the above options", console)
                if not job:
                    self.assertEqual(code, 99, console[-3000:])
                assert_ended_after_a_step(self, reference, directory, days=5)

    def test_end_of_input_at_the_menu_continues_the_run(self):
        directory = copy_example(self.path("batch"), with_spin_up(6))
        session = self.interactive(directory, stdin=subprocess.DEVNULL)
        session.interrupt()
        code, console = session.finish()
        self.assertEqual(code, 0, console)
        self.assertIn("repetition 6 of 6", console)
        self.assertIn("exitcode 0", console)

    def test_choice_2_ends_the_program_at_once_with_98(self):
        directory = copy_example(self.path("kill"), with_spin_up(1000))
        session = self.interactive(directory, [CONTROL, "second.ctl", "-diagfile:diag.xml"])
        session.interrupt()
        session.answer("2")
        code, console = session.finish()
        self.assertEqual(code, 98, console)
        self.assertIn("program manually killed by pressing Ctrl-C and selecting 2!", console)
        # Nothing is flushed or finished, and no further control file runs:
        # the tables keep the days that ended before, written at their end.
        self.assertNotIn("reached end of simulation", console)
        self.assertNotIn("second.ctl", console)
        statistic = os.path.join(directory, "output", "precipitation.stat")
        self.assertGreater(len(read_statistics(statistic)), 0)
        self.assertFalse(os.path.exists(os.path.join(directory, "output", "precipitation.sum")))
        # The diagnostics file is complete.
        document = xml.dom.minidom.parse(glob.glob(os.path.join(directory, "diag*.xml"))[0])
        texts = [line.getAttribute("description")
                 for line in document.getElementsByTagName("line")]
        self.assertTrue(any("selecting 2" in text for text in texts))

    def test_a_second_control_file_runs_after_the_first(self):
        directory = copy_example(self.path("two"), replace("23     # end hour\n31 ",
                                                           "23     # end hour\n8 "))
        with open(os.path.join(directory, CONTROL)) as f:
            text = f.read()
        second = replace("23     # end hour\n8 ", "23     # end hour\n5 ")(
            replace("DefaultOutputDirectory = output/", "DefaultOutputDirectory = output2/")(text))
        with open(os.path.join(directory, "short.ctl"), "w") as f:
            f.write(second)
        os.makedirs(os.path.join(directory, "output2"))
        program, launcher = LAUNCHERS["kalmovzo"]
        result = run(directory, launcher + ["-np", "2", program, CONTROL, "short.ctl"])
        self.assert_ran(result)
        first_end = result.stdout.index("deleting modules...")
        self.assertLess(first_end, result.stdout.index("compiling symbols in control file short.ctl"))
        self.assertEqual(result.stdout.count("reached end of simulation sucessfully"), 2)
        first = read_statistics(os.path.join(directory, "output", "precipitation.stat"))
        days = read_statistics(os.path.join(directory, "output2", "precipitation.stat"))
        self.assertEqual(len(first), 8)
        # The second run starts afresh: its five days are the first run's first five.
        np.testing.assert_array_equal(days, first[:5])
        self.assertTrue(os.path.exists(os.path.join(directory, "output2", "precipitation.sum")))

    def test_step_times_change_no_output_and_count_every_step_of_each_process(self):
        """KALMO_STEP_TIMES only adds its own file a process: every other file,
        the diagnostics log included, stays as it was (clock stamps aside)."""
        days = replace("23     # end hour\n31 ", "23     # end hour\n3 ")
        program, launcher = LAUNCHERS["kalmovzo"]
        times = self.path("times.txt")
        directories = {}
        for name, variables in (("plain", {}), ("timed", {"KALMO_STEP_TIMES": times})):
            directory = copy_example(self.path(name), days)
            environ = dict(environment(1), **variables)
            if not variables:
                environ.pop("KALMO_STEP_TIMES", None)
            result = subprocess.run(launcher + ["-np", "2", program, CONTROL], cwd=directory,
                                    capture_output=True, text=True, timeout=300, env=environ)
            self.assert_ran(result)
            directories[name] = directory

        def contents(directory):
            clock = re.compile(rb"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d")
            files = {}
            for root, _, names in os.walk(directory):
                for name in names:
                    path = os.path.join(root, name)
                    with open(path, "rb") as f:
                        files[os.path.relpath(path, directory)] = clock.sub(b"", f.read())
            return files

        plain, timed = contents(directories["plain"]), contents(directories["timed"])
        self.assertEqual(sorted(plain), sorted(timed))
        self.assertGreater(len(plain), 50)
        for name in plain:
            self.assertEqual(plain[name], timed[name], name)
        for path in (times, times + ".1"):
            with open(path) as f:
                lines = f.read().splitlines()
            self.assertEqual(lines[0], "part calls wall_seconds thread_cpu_seconds")
            parts = {fields[0]: fields[1:] for fields in map(str.split, lines[1:])}
            # The team's rest: windows and seconds, no CPU time; at most the run.
            windows, rested, cpu = parts.pop("team_rest")
            self.assertGreaterEqual(int(windows), 0)
            self.assertLessEqual(float(rested), float(parts["step"][1]) + 1.0)
            self.assertEqual(float(cpu), 0.0)
            self.assertEqual(sorted(parts), ["interpolation", "step"])
            for calls, wall, cpu in parts.values():
                self.assertEqual(int(calls), 3 * 24, path)
                self.assertGreater(float(cpu), 0.0)
                self.assertLessEqual(float(cpu), float(wall) + 1e-3)
            self.assertLess(float(parts["interpolation"][1]), float(parts["step"][1]))
        self.assertFalse(os.path.exists(times + ".2"))

    def test_solutes_of_three_days_alike_on_processes_and_within_their_bounds(self):
        """The soil carries its three tracers into the runoff: the evaporating
        one, given 0.5 everywhere, stays near 0.5 (water without it only
        rises from the table); the amount tracers stay within their maximum
        concentration; one and three processes agree. Groundwater flow is off:
        with it the rivers, whose water starts without tracers, infiltrate
        into their cells' soil. So is the layered snow pack, which carries no
        solutes."""
        def three_days(text):
            text = replace("23     # end hour\n31     # day", "23     # end hour\n3     # day")(text)
            text = replace("[LayeredSnowModel]\n1", "[LayeredSnowModel]\n0")(text)
            return replace(GROUNDWATER_ON, "[groundwater_flow]\n0\n")(text)
        directories = []
        for n in (1, 3):
            directories.append(copy_example(self.path(f"solutes{n}"), three_days, soil=True))
            program, launcher = LAUNCHERS["kalmovzo"]
            self.assert_ran(run(directories[-1], launcher + ["-np", str(n), program, CONTROL]))
        self.assert_same_output(*directories)
        output = os.path.join(directories[0], "output")
        tables = {name: read_statistics(os.path.join(output, name + "unsat.sta"))
                  for name in ("chl", "oxy", "tri")}
        for name, table in tables.items():
            self.assertEqual(table.shape, (3, 5), name)
            self.assertTrue(np.all(np.isfinite(table)), name)
        np.testing.assert_allclose(tables["oxy"], 0.5, atol=0.01)
        for name in ("chl", "tri"):
            self.assertTrue(np.all(tables[name] > 0) and np.all(tables[name] <= 50), name)


    def test_solutes_of_two_days_balance_their_input(self):
        """Between the ends of the first and the third day, per tracer
        carried as an amount: the solute of the precipitation on the soil's
        cells (the control file's input concentration) equals the change of
        what the soil stacks, the snow packs, the canopies and the runoff
        reservoirs hold plus what left with the subbasins' runoff (hourly
        concentration times hourly direct, inter- and baseflow) and, for
        tritium, what decayed. The run writes no decay, so that term is
        taken from the mean of the stores at both ends and the tolerance is
        wider. Groundwater flow (its rivers infiltrate their cells' soil),
        irrigation (its water's solute is written only as subbasin means),
        the layered snow pack and the flow-time zones are off. Precipitation
        on the glacier's cells leaves no solute anywhere: those cells are
        left out."""
        tracer_lines = (("statcode = 2024 gridcode = 0", "statcode = 2001 gridcode = 3"),) * TRACERS
        runs = self.runs_ending_on("solute_balance", (1, 3), (
            ("qd.stat 4024", "qd.stat 2001"), ("qi.stat 4024", "qi.stat 2001"),
            ("qb.stat 4024", "qb.stat 2001"),
            (GROUNDWATER_ON, "[groundwater_flow]\n0\n"),
            (SURFACE_ROUTING_ON, "[SurfaceRoutingModel]\n0\n"),
            (IRRIGATION_ON, "[irrigation]\n0\n"),
            ("[LayeredSnowModel]\n1", "[LayeredSnowModel]\n0"),
            (FLOW_TIMES, "flow_times.asc unused_flow_times 0")) + tracer_lines)
        zones = read_grid(os.path.join(runs[3], "input", "zones.asc"))
        inside = zones > 0
        cells = inside.sum()
        shares = np.array([(zones == z).sum() / cells for z in (1, 2, 3, 4)])
        soil = inside & ~(read_grid(os.path.join(runs[3], "input", "ice_firn.asc")) > 0)
        precipitation = (read_double_grid(os.path.join(runs[3], "output", "precipitation.sum"))
                         - read_double_grid(os.path.join(runs[1], "output", "precipitation.sum")))
        water = sum(read_statistics(os.path.join(runs[3], "output", name))[24:, :4]
                    for name in ("qd.stat", "qi.stat", "qb.stat"))
        self.assertGreater((water.sum(axis=0) * shares).sum(), 0.1)
        # Tracer number, id, input concentration, half-life (days).
        for tracer, name, given, half_life in ((1, "chl", 2.0, None), (3, "tri", 1.0, 4500)):
            def held(run):
                grids = [read_double_grid(os.path.join(run, "output", f"{name}{part}.asc"))
                         for part in ("snow_", "inter")]
                return (solute_in_soil(run, f"{name}unsat.asc", inside).sum()
                        + sum(g[inside].sum() for g in grids)) / cells + solute_reservoirs(
                            os.path.join(run, "output", STATE_FILE), tracer, shares)
            stored = {day: held(runs[day]) for day in (1, 3)}
            given_mass = given * precipitation[soil].sum() / cells
            concentration = read_statistics(os.path.join(runs[3], "output", f"{name}unsat.sta"))
            left = ((concentration[24:, :4] * water).sum(axis=0) * shares).sum()
            decayed = 0.0
            tolerance = 2e-5
            if half_life:
                decayed = (1 - 2 ** (-2 / half_life)) * (stored[1] + stored[3]) / 2
                tolerance = 1e-3
            change = stored[3] - stored[1]
            self.assertGreater(given_mass, 10, name)
            self.assertGreater(left, 0.1, name)
            balance = given_mass - change - left - decayed
            self.assertLess(abs(balance), tolerance * given_mass,
                            f"{name}: input {given_mass} change {change} runoff {left} "
                            f"decayed {decayed}")

    # --- dump files and the control point of the unsaturated zone ----------

    def dump_example(self, name):
        """A day of the example whose large table baseflow (20 mm per step
        wanted of every cell) leaves "baseflow" above 10: every cell of every
        process dumps in every step. Groundwater flow is off, so that the
        table gives the baseflow."""
        def edit(text):
            for old, new in (("23     # end hour\n31     # day", "23     # end hour\n1     # day"),
                             ("0.01 0.01 0.01 0.01  # QB reduction factor",
                              "20 20 20 20  # QB reduction factor"),
                             (GROUNDWATER_ON, "[groundwater_flow]\n0\n")):
                text = replace(old, new)(text)
            return text
        return copy_example(self.path(name), edit, soil=True)

    def test_dump_repair_run_completes_and_one_process_writes_the_point_files(self):
        directory = self.dump_example("dump_repair")
        program, launcher = LAUNCHERS["kalmovzo"]
        result = run(directory, launcher + ["-np", "3", program, CONTROL, "-dumpmode:3",
                                            "-repairAfterDump"], threads=2, timeout=600)
        self.assert_ran(result)
        pattern = re.compile(r"MPI_([0-2])_dgw_dump_row_\d+_col_\d+_substep_1_202001\d{4}\.dmp$")
        dumps = [n for n in os.listdir(directory) if n.endswith(".dmp")]
        for name in dumps:
            self.assertRegex(name, pattern)
        # At most three files per process, and every process had its events.
        ranks = [pattern.match(n).group(1) for n in dumps]
        self.assertEqual(sorted(set(ranks)), ["0", "1", "2"])
        for rank in "012":
            self.assertLessEqual(ranks.count(rank), 3)
        # Process 0 logs the repair of its first three events, the third with
        # the notice that it logs no more.
        self.assertEqual(result.stdout.count("-repairAfterDump active!"), 3)
        self.assertEqual(result.stdout.count("continuing from now on without that message..."), 1)
        # With heat transfer and the layered snow pack every dump has its text copy.
        self.assertEqual(sorted(n for n in os.listdir(directory) if n.endswith(".dmp_asc")),
                         sorted(n + "_asc" for n in dumps))
        output = os.path.join(directory, "output")
        values = {"point_qbottom.txt": 10, "point_theta.txt": 10, "point_hhyd.txt": 10,
                  "point_otherdata.txt": 24, "point_etrdetail.txt": 11,
                  "point_interflow.txt": 10}
        for name, count in values.items():
            with open(os.path.join(output, name)) as f:
                lines = f.read().splitlines()
            self.assertTrue(lines[0].startswith("YY\tMM\tDD\tHH\t"), name)
            # One line per hourly step, written once, by the process of the cell.
            self.assertEqual(len(lines), 1 + 24, name)
            for step, line in enumerate(lines[1:]):
                fields = line.split("\t")
                self.assertEqual(fields[:4], ["2020", "1", str(1 + step // 24), str(step % 24)])
                self.assertEqual(len(fields), 4 + count, name)

    def test_close_after_dump_ends_the_run_with_199(self):
        # One build is enough here: the stop goes through code common to both.
        for name, processes in (("kalmompi", 3),):
            with self.subTest(program=name, processes=processes):
                directory = self.dump_example(f"close_{name}")
                program, launcher = LAUNCHERS[name]
                result = run(directory, launcher + ["-np", str(processes), program, CONTROL,
                                                    "-dumpmode", "-closeAfterDump"],
                             threads=4, timeout=600)
                self.assertEqual(result.returncode, 199, result.stdout[-3000:])
                self.assertIn("-------- command line option -closeAfterDump active!",
                              result.stdout)
                for text in TOP_LEVEL:
                    self.assertIn(text.format(199), result.stdout)
                self.assertNotIn("reached end of simulation", result.stdout)
                # The first process to stop ends the job: the others may be
                # ended before they log (each one's own stop is tested under
                # MPI in SlidesDumpsSolutesMpi).
                self.assertTrue([n for n in os.listdir(directory)
                                 if re.match(r"MPI_\d_dgw_dump_row_\d+_col_\d+_substep_1_"
                                             r"2020010100\.dmp$", n)])

    def test_groundwater_and_surface_routing_close_the_basin_water_balance(self):
        """From the end of the first day to the end of the fourth: the soil's
        water input less its evapotranspiration, the surface routing's total
        runoff, the change of the soil water (the aquifer is the columns'
        saturated zone), of the surface storage and of the reservoirs, and the
        groundwater that left at the fixed heads (the groundwater balance) is
        0. The soil takes the baseflow a groundwater step hands over in the
        step after, so the baseflow handed over at a run's end (its last rate
        grid) is groundwater on its way; the reservoirs' outflows come from the
        state file, whose digits the tables round. The flow-time zones are left
        out, so that no water is between zones at a step's end."""
        runs = self.runs_ending_on("aquifer", (1, 4), (
            ("qdsr.stat 4024", "qdsr.stat 2001"), ("qisr.stat 4024", "qisr.stat 2001"),
            ("sr_storage.stat 2024", "sr_storage.stat 2001"), ("qb.asc\n10", "qb.asc\n3"),
            (FLOW_TIMES, "flow_times.asc unused_flow_times 0")))
        zones = read_grid(os.path.join(runs[1], "input", "zones.asc"))
        inside = zones > 0
        cells = inside.sum()
        shares = np.array([(zones == z).sum() / cells for z in (1, 2, 3, 4)])
        # The glacier's cells keep no soil; their melt reaches the runoff
        # through the glacier reservoirs.
        glacier = read_grid(os.path.join(runs[1], "input", "ice_firn.asc")) > 0

        def grid(days, name):
            return read_double_grid(os.path.join(runs[days], "output", name))

        def change(name, where=inside):
            return (grid(4, name)[where] - grid(1, name)[where]).sum() / cells

        def table(days, name):
            return read_statistics(os.path.join(runs[days], "output", name))[:, :4]
        water = soil_input(runs[1], runs[4])[inside & ~glacier].sum() / cells
        taken = change("real_transpiration_Layer_1.sum") + change("real_evaporation.sum")
        soil = change("sb1.asc", inside & ~glacier)
        runoff = (table(4, "qgsr.stat")[1:].sum(axis=0) * shares).sum()
        surface = (shares * (table(4, "sr_storage.stat")[-1] - table(1, "sr_storage.stat")[-1])).sum()
        held = (reservoirs_held(runs[4], "[SurfaceRoutingModel]", shares)
                - reservoirs_held(runs[1], "[SurfaceRoutingModel]", shares))
        # Lateral flows cancel over the basin: the balances sum to what the
        # fixed heads took.
        fixed = change("gw_balance.sum")
        self.assertLess(fixed, -0.02)
        # The baseflow the last hourly step handed over (its rates, m/s) is
        # still in the soil.
        on_the_way = change("qb.asc") * 3600 * 1000
        glacier_melt, glacier_held = glacier_balance_terms(runs[1], runs[4], glacier, zones)
        balance = (water + glacier_melt - taken - runoff - soil - surface - held + fixed
                   + on_the_way - glacier_held)
        throughput = water + taken + runoff
        # The runoff and surface storage tables keep six decimals, the
        # glacier's melt five.
        self.assertLess(abs(balance), 5e-6 * throughput,
                        f"input {water} ET {taken} runoff {runoff} soil {soil} surface {surface} "
                        f"reservoirs {held} fixed heads {fixed} on the way {on_the_way} "
                        f"glacier melt {glacier_melt} glacier reservoirs {glacier_held}")
        # The groundwater reaches the routing as the rivers' exfiltration.
        exfiltration = read_statistics(os.path.join(runs[4], "output", "gwex.stat"))[:, :4]
        baseflow = read_statistics(os.path.join(runs[4], "output", "qbsr.stat"))[:, :4]
        self.assertGreater(exfiltration.sum(), 0.1)
        np.testing.assert_allclose(baseflow, exfiltration, atol=24e-6)
        # The heads stay within the aquifer below the surface.
        head = grid(4, "gw_head.asc")
        dem = read_grid(os.path.join(runs[4], "input", "dem.asc"))
        self.assertLess(np.abs(head - dem)[inside].max(), 2.5)


    def test_outlet_reservoir_balances_its_result_file(self):
        """Five days: every line's storage change is the inflow less the
        release, irrigation and abstraction; the release keeps to the rule's
        window (working days, 6 to 20 h, an hour counted to the day of the
        hour before) and irrigation draws from the reservoir."""
        five_days = replace("23     # end hour\n31     # day", "23     # end hour\n5     # day")
        directory = copy_example(self.path("reservoir"), five_days, soil=True)
        self.assert_ran(run(directory, [KALMOVZO, CONTROL]))
        with open(os.path.join(directory, "output", "reservoir_1.txt")) as f:
            lines = f.read().splitlines()
        self.assertEqual(lines[1], "reservoir_1")
        self.assertEqual(lines[0].split("\t")[6], "V[m3]")
        rows = np.array([line.split("\t") for line in lines[3:]], float)
        # 34 columns and one concentration per tracer.
        self.assertEqual(rows.shape, (5 * 24, 34 + TRACERS))
        volume = np.concatenate([[150000.0], rows[:, 6]])
        inflow, release, irrigation, abstraction = rows[:, 7], rows[:, 10], rows[:, 13], rows[:, 28]
        # Six significant digits of each printed value.
        printed = 1e-5 * (volume[1:] + inflow + release + irrigation + abstraction)
        np.testing.assert_array_less(
            np.abs(np.diff(volume) - (inflow - release - irrigation - abstraction)), printed)
        np.testing.assert_allclose(rows[:, 12] * 3600, release, rtol=1e-5)
        self.assertGreater(irrigation.sum(), 0)
        for row, out in zip(rows, rows[:, 12]):
            year, month, day, hour = (int(x) for x in row[:4])
            before = datetime.datetime(year, month, day) + datetime.timedelta(hours=hour - 1)
            window = before.isoweekday() <= 5 and 6 <= hour <= 20
            self.assertEqual(out > 0, window, f"{day}.{month}. {hour} h")
        with open(os.path.join(directory, "output", "abstraction_2.txt")) as f:
            taken = np.array([line.split("\t")[4] for line in f.read().splitlines()[3:]], float)
        np.testing.assert_allclose(taken * 3600, abstraction, rtol=1e-5)
        # Irrigation's surface water of subbasin 1 (mm over it) came from the
        # reservoir alone, whose storage covers every event: applied water is
        # the groundwater part, the reservoir part and no river's.
        zones = read_grid(os.path.join(directory, "input", "zones.asc"))
        area = (zones == 1).sum() * 0.04e6
        surface = read_statistics(os.path.join(directory, "output", "sw_irr.stat"))[:, 0]
        np.testing.assert_allclose(irrigation, surface * area / 1000, atol=5e-5 * area / 1000)

    def test_lake_variant_routes_and_irrigates_alike_on_processes(self):
        """Lake 1 ("lake_codes", [lake_model] on) in subbasin 2's routing
        description, where every SP entry is a lake, so the outlet reservoir
        goes; the routing and irrigation stay on. Three days give the same
        lake, level-volume table and routed discharge on one to three
        processes in both builds, and every line's storage change is the
        balance of its terms."""
        reference = copy_example(self.path("lake"), lake_variant, soil=True)
        result = run(reference, [KALMOVZO, CONTROL])
        self.assert_ran(result)
        self.assertIn("lakeCellsPerMPIRank[0] 2", result.stdout)
        written = os.listdir(os.path.join(reference, "output"))
        self.assertIn("lake_1.txt", written)
        self.assertNotIn("reservoir_1.txt", written)
        # The lake's and the channels' tables go into the output folder: the
        # working directory may hold the user's files of those names.
        tables = re.compile(r"(W_V_Table_\d+\.dat|wq_table\.\d+|wq_tabZL\.\d+)$")
        self.assertIn("W_V_Table_01.dat", written)
        self.assertIn("wq_table.002", written)
        self.assertEqual([n for n in os.listdir(reference) if tables.match(n)], [])
        with open(os.path.join(reference, "output", "W_V_Table_01.dat")) as f:
            table = f.read()
        for name, (program, launcher) in LAUNCHERS.items():
            for processes in (2, 3):
                with self.subTest(program=name, processes=processes):
                    directory = copy_example(self.path(f"lake_{name}{processes}"), lake_variant,
                                             soil=True)
                    self.assert_ran(run(directory, launcher + ["-np", str(processes), program,
                                                               CONTROL]))
                    self.assert_same_output(reference, directory)
                    with open(os.path.join(directory, "output", "W_V_Table_01.dat")) as f:
                        self.assertEqual(f.read(), table)
        with open(os.path.join(reference, "output", "lake_1.txt")) as f:
            lines = f.read().splitlines()
        head = lines[0].split("\t")
        rows = np.array([line.split("\t") for line in lines[3:]], float)
        self.assertEqual(rows.shape, (3 * 24, 34 + TRACERS))
        term = {name: rows[:, head.index(name + "[m3]")] for name in (
            "Qin", "Qout", "Irrig", "Abstr", "QGW", "PREC", "ETR", "dV")}
        balance = (term["Qin"] - term["Qout"] - term["Irrig"] - term["Abstr"] + term["QGW"]
                   + term["PREC"] - term["ETR"])
        # Six significant digits of the printed terms.
        printed = 1e-5 * sum(np.abs(v) for v in term.values()) + 1e-9
        np.testing.assert_array_less(np.abs(term["dV"] - balance), printed)
        self.assertGreater(term["Qout"].sum(), 0)
        self.assertTrue((rows[:, head.index("A[m2]")] > 0).all())
        self.assert_lake_volume_follows_its_terms(reference, head, rows, term)

    def test_a_lake_on_tilled_ground_under_surface_routing_closes_on_processes(self):
        """The lake variant with the surface routing on and its lake's cells
        given the tilled grass: the silting-up model seals them and turns part
        of the rain into its direct runoff, and the surface routing leaves
        water on them, both of which the ponds take in beside the water input.
        Every line's Err is round-off and its volume follows its terms, and
        every output is the same, on one to three processes of both builds:
        the silting-up's direct runoff on the covered cell (149 m3 over the
        three days, up to 44 m3 in an hour) joined the lake with no column
        counting it, and is now in PREC."""
        def tilled_lake(name):
            directory = copy_example(self.path(name), lambda text: with_lake(edited([
                ("23     # end hour\n31     # day", "23     # end hour\n3     # day"),
                (GROUNDWATER_ON, "[groundwater_flow]\n0\n")])(text)), soil=True)
            grid = lambda name: os.path.join(directory, "input", name)  # noqa: E731
            lakes = read_grid(grid("lake_codes.asc")) == 1
            landuse = read_grid(grid("landuse.asc"))
            landuse[lakes] = 20
            write_grid(grid("landuse.asc"), landuse)
            return directory, lakes
        reference, lakes = tilled_lake("tilled_lake")
        self.assert_ran(run(reference, [KALMOVZO, CONTROL]))
        # The sealed lake cells ran off a part of their rain.
        qdsu = read_grid(os.path.join(reference, "output", "qdsu.sum"))
        self.assertGreater(qdsu[lakes].sum() * 40000 / 1000, 100)
        directories = [reference]
        for name, (program, launcher) in LAUNCHERS.items():
            for processes in (2, 3):
                directory, _ = tilled_lake(f"tilled_lake_{name}{processes}")
                self.assert_ran(run(directory, launcher + ["-np", str(processes), program,
                                                           CONTROL]))
                self.assert_same_output(reference, directory)
                directories.append(directory)
        for directory in directories:
            with self.subTest(directory=os.path.basename(directory)):
                with open(os.path.join(directory, "output", "lake_1.txt")) as f:
                    lines = f.read().splitlines()
                head = lines[0].split("\t")
                rows = np.array([line.split("\t") for line in lines[3:]], float)
                term = {n: rows[:, head.index(n + "[m3]")] for n in (
                    "Qin", "Qout", "Irrig", "Abstr", "QGW", "PREC", "ETR", "dV")}
                volume = rows[:, head.index("V[m3]")]
                err = rows[:, head.index("Err[m3]")]
                np.testing.assert_array_less(np.abs(err), 1e-6 * (1 + volume))
                balance = (term["Qin"] - term["Qout"] - term["Irrig"] - term["Abstr"]
                           + term["QGW"] + term["PREC"] - term["ETR"])
                printed = 1e-5 * sum(np.abs(v) for v in term.values()) + 1e-9
                np.testing.assert_array_less(np.abs(term["dV"] - balance), printed)
                digits = lambda v: 0.5 * 10.0 ** (np.floor(np.log10(np.abs(v))) - 5)  # noqa
                np.testing.assert_array_less(
                    np.abs(np.diff(volume) - term["dV"][1:]),
                    digits(volume[1:]) + digits(volume[:-1]) + 1e-5 * np.abs(term["dV"][1:]))

    def test_lakes_no_basin_can_hold_are_refused_on_processes(self):
        """The lake variant's lake holds 456000 m3 at its top: started from a
        V0 of 5e6 m3, its cells' ponds ran 4.5e6 m3 off at the first step,
        out of the lake's balance. Named by two SP entries, each held its
        water as its own. The set-up stops on process 0 while the others wait
        in theirs, on one to three processes of both builds."""
        entry = "SP 1 (file= lake_1.txt V0= 150000 C0= 0 0 0 0 0 0 0 0 0 dTmin= 300)\n"
        cases = [
            ("above_top", replace("lake_1.txt V0= 150000", "lake_1.txt V0= 5e6"),
             'for reservoir 1: "V0" = 5000000 m3 is more than lake 1 holds at its top level '
             "of 815.4 m (456000 m3)"),
            ("twice", replace(entry, entry + entry.replace("lake_1.txt", "lake_1b.txt")),
             "for reservoir 1: the routing description of TG 2 names lake 1 twice"),
        ]
        for case, edit, message in cases:
            for name, (program, launcher) in LAUNCHERS.items():
                for processes in (1, 2, 3):
                    with self.subTest(case, program=name, processes=processes):
                        directory = copy_example(
                            self.path(f"lake_{case}_{name}{processes}"),
                            lambda text, edit=edit: edit(lake_variant(text)), soil=True)
                        result = run(directory,
                                     launcher + ["-np", str(processes), program, CONTROL])
                        self.assertEqual(result.returncode, 35, result.stdout[-3000:])
                        self.assertIn(message, result.stdout + result.stderr)

    def test_a_subbasin_in_two_channels_is_refused_on_processes(self):
        """Subbasin 4 flows into subbasin 2, and an OL 4 channel added to the
        description of subbasin 1 carried it there too: 10366 m3 more reached
        the reservoir over three days, and the outlet's area grew by
        subbasin 4's 7 km2. The set-up stops on process 0 while the others
        wait in theirs, on one to three processes of both builds."""
        channel = "(Km= 2, Kf= 5, Bm= 4, Bf= 30, Tm= 0.8, Mm= 25, Mf= 12, I= 0.03, L= 3000, Ac= 7.0)"
        edit = replace("SUMTRIB 2&3", f"OL 4 {channel}\nSUMTRIB 2&3")
        message = "subbasin 4 is a tributary of subbasin 2 and again of subbasin 1"
        for name, (program, launcher) in LAUNCHERS.items():
            for processes in (1, 2, 3):
                with self.subTest(program=name, processes=processes):
                    directory = copy_example(self.path(f"two_channels_{name}{processes}"), edit,
                                             soil=True)
                    result = run(directory, launcher + ["-np", str(processes), program, CONTROL])
                    self.assertEqual(result.returncode, 41, result.stdout[-3000:])
                    self.assertIn(message, result.stdout + result.stderr)

    def test_a_lake_on_every_process_routes_alike_on_processes(self):
        """The lake variant's lake moved onto the west slope's columns 7 and 8
        from row 11 to 20, cells of every process of two or three: process 0
        gathers their water from all of them each step, and its own rows lie
        below most of them. The same outputs on one to three processes in
        both builds."""
        cells = [(row, column) for row in range(11, 21) for column in (7, 8)]
        rows, columns = np.array(cells).T - 1

        def spanning(name):
            directory = copy_example(self.path(name), lake_variant, soil=True)
            move_lake(directory, cells)
            return directory
        reference = spanning("spanning_lake")
        result = run(reference, [KALMOVZO, CONTROL])
        self.assert_ran(result)
        self.assertIn("lakeCellsPerMPIRank[0] 20", result.stdout)
        for name, (program, launcher) in LAUNCHERS.items():
            for processes in (2, 3):
                with self.subTest(program=name, processes=processes):
                    directory = spanning(f"spanning_lake_{name}{processes}")
                    self.assert_ran(run(directory, launcher + ["-np", str(processes), program,
                                                               CONTROL]))
                    owners = read_grid(os.path.join(directory, "output", "MPIRegions_0"))
                    self.assertEqual(set(owners[rows, columns]), set(range(processes)))
                    self.assert_same_output(reference, directory)

    def assert_lake_volume_follows_its_terms(self, directory, head, rows, term):
        """The lake's volume changes by its terms (Err at round-off, and the
        printed volumes themselves), and the terms are the water that reached
        and left its cells: the canopy's throughfall, and the real
        evapotranspiration less the canopy's and the snow's evaporation, from
        the run's sum grids."""
        volume, level = rows[:, head.index("V[m3]")], rows[:, head.index("W[m]")]
        err = rows[:, head.index("Err[m3]")]
        np.testing.assert_array_less(np.abs(err), 1e-6)
        digits = lambda v: 0.5 * 10.0 ** (np.floor(np.log10(np.abs(v))) - 5)  # noqa: E731
        np.testing.assert_array_less(np.abs(np.diff(volume) - term["dV"][1:]),
                                     digits(volume[1:]) + digits(volume[:-1]) + 1e-5 * (
                                         np.abs(term["dV"][1:])))
        grid = lambda name: read_grid(os.path.join(directory, "output", name))  # noqa: E731
        lakes = read_grid(os.path.join(directory, "input", "lake_codes.asc")) == 1
        dem = read_grid(os.path.join(directory, "input", "dem.asc"))
        # Of the lake's two cells the upper one stays above the level, dry
        # shore: the area is the lower cell's.
        self.assertEqual(lakes.sum(), 2)
        lower = lakes & (dem == dem[lakes].min())
        self.assertTrue((level < dem[lakes].max()).all())
        self.assertTrue((rows[:, head.index("A[m2]")] == 40000).all())
        m3 = 40000 / 1000
        throughfall = grid("throughfall.sum")[lower].sum() * m3
        ground = (grid("real_transpiration.sum") - grid("interception_evaporation.sum")
                  - grid("snow_evaporation.sum"))[lower].sum() * m3
        print(f"lake: rain {term['PREC'].sum():.4f} m3 (throughfall {throughfall:.4f}), "
              f"evapotranspiration {term['ETR'].sum():.4f} m3 (ground {ground:.4f})",
              file=sys.stderr)
        self.assertGreater(throughfall, 100)
        self.assertGreater(ground, 10)
        # The shore's rain soaks into its soil; what ponds on it (at most a
        # few litres) runs into the lake as rain.
        self.assertAlmostEqual(term["PREC"].sum(), throughfall, delta=1e-4 * throughfall)
        self.assertAlmostEqual(term["ETR"].sum(), ground, delta=1e-4 * ground)

    def test_glacier_reservoirs_carry_over_a_warm_start(self):
        """A day on two processes, twice in a row: each process's state file
        holds one block of each kind, process 0's also the routing's. Two days,
        then two more warm-started from their state file (one process: the
        division among processes follows their measured speed, so it may change
        from run to run, and each process's blocks hold its own cells): the
        glacier reservoirs go on from what the file holds, so the first hour's
        glacier outflow is the stored contents run one step with that hour's
        melt."""
        common = [("WriteAsciiGrids = 1\nWriteDoubleGrids = 0",
                   "WriteAsciiGrids = 0\nWriteDoubleGrids = 1"), NO_TRACERS] + [
            (f"{name} 4024", f"{name} 2001")
            for name in ("firn_melt.stat", "ice_melt.stat", "glacier_melt.stat")]
        variants = {
            "first": common + written_at_the_end(WARM_START_FILES) + [
                ("qb.asc\n10", "qb.asc\n13"),
                ("23     # end hour\n31     # day", "23     # end hour\n2     # day")],
            "second": common + [
                ("0      # start hour\n1      # day", "0      # start hour\n3      # day"),
                ("23     # end hour\n31     # day", "23     # end hour\n4     # day"),
                ("0      # read mode: cold start", "1      # read mode: warm start")],
        }

        variants["twice"] = variants["first"][:-1] + [
            ("23     # end hour\n31     # day", "23     # end hour\n1     # day")]
        runs = {name: copy_example(self.path("glacier_" + name), edited(changes), soil=True)
                for name, changes in variants.items()}
        program, launcher = LAUNCHERS["kalmovzo"]
        for _ in range(2):
            self.assert_ran(run(runs["twice"], launcher + ["-np", "2", program, CONTROL]))
        for rank in (0, 1):
            with open(os.path.join(runs["twice"], "output", f"unsatzon_state.txt_{rank}")) as f:
                text = f.read()
            for block in ("[unsatzon_model]", "[interception_model]", "[snow_model]"):
                self.assertEqual(text.count(block), 1, f"{block} of process {rank}")
            self.assertEqual(text.count("[routing_model]"), 1 if rank == 0 else 0)
        self.assert_ran(run(runs["first"], [KALMOVZO, CONTROL], threads=2))
        first = os.path.join(runs["first"], "output")
        for name in WARM_START_FILES + ("gwstand.asc", "qb.asc", STATE_FILE):
            shutil.copy(os.path.join(first, name), os.path.join(runs["second"], "input", name))
        self.assert_ran(run(runs["second"], [KALMOVZO, CONTROL], threads=2))

        second = os.path.join(runs["second"], "output")
        contents = glacier_contents(os.path.join(first, STATE_FILE))[4]
        self.assertGreater(sum(contents.values()), 0)
        melt = {kind: read_statistics(os.path.join(second, name))[0, 3]
                for kind, name in zip(("firn", "ice", "snow"), GLACIER_MELT_TABLES)}
        zones = read_grid(os.path.join(runs["second"], "input", "zones.asc"))
        glacier = read_grid(os.path.join(runs["second"], "input", "ice_firn.asc")) > 0
        share = (glacier & (zones == 4)).sum() / (zones == 4).sum()
        expected = 0
        # The contents are mm over the glacier, the melt mm over the subbasin.
        for kind, hours in GLACIER_RECESSION.items():
            a = np.exp(-1 / hours)
            expected += share * a * contents[kind] + (1 - a) * melt[kind]
        outflow = read_statistics(os.path.join(second, "glacier_melt.stat"))[0, 3]
        # The tables print five decimals.
        self.assertAlmostEqual(outflow, expected, delta=2e-5)

    def test_warm_start_on_two_processes_ends_cleanly_with_every_block(self):
        """A day on two processes, then the next warm-started on two processes
        from its state files and grids, in both MPI builds: the grids read back
        hold only each process's own rows, and the second run must end
        cleanly, process 0's state file holding the block of every stateful
        model. A speed file gives both runs the same division of the basin."""
        common = [("WriteAsciiGrids = 1\nWriteDoubleGrids = 0",
                   "WriteAsciiGrids = 0\nWriteDoubleGrids = 1"), NO_TRACERS]
        variants = {
            "first": common + written_at_the_end(WARM_START_FILES) + [
                ("qb.asc\n10", "qb.asc\n13"),
                ("23     # end hour\n31     # day", "23     # end hour\n1     # day")],
            "second": common + [
                ("0      # start hour\n1      # day", "0      # start hour\n2      # day"),
                ("23     # end hour\n31     # day", "23     # end hour\n2     # day"),
                ("0      # read mode: cold start", "1      # read mode: warm start")],
        }

        for build, (program, launcher) in LAUNCHERS.items():
            with self.subTest(build=build):
                runs = {name: copy_example(self.path(build, name), edited(changes), soil=True)
                        for name, changes in variants.items()}
                job = launcher + ["-np", "2", program, CONTROL]
                self.assert_ran(run(runs["first"], job))
                first = os.path.join(runs["first"], "output")
                for name in WARM_START_FILES + ("gwstand.asc", "qb.asc"):
                    shutil.copy(os.path.join(first, name),
                                os.path.join(runs["second"], "input", name))
                for rank in (0, 1):
                    shutil.copy(os.path.join(first, f"unsatzon_state.txt_{rank}"),
                                os.path.join(runs["second"], "input"))
                self.assert_ran(run(runs["second"], job))
                with open(os.path.join(runs["second"], "output", STATE_FILE)) as f:
                    text = f.read()
                for block in ("[routing_model]", "[unsatzon_model]", "[SurfaceRoutingModel]",
                              "[interception_model]", "[snow_model]"):
                    self.assertEqual(text.count(block), 1, block)

    def test_snow_slides_move_snow_within_the_basin(self):
        """Five days of the example's slides: snow started to slide, each
        cell's share either settled or stayed where it could go no further,
        and the basin's snow balance closes (slides neither make nor lose
        snow), alike on one and three processes."""
        days = replace("23     # end hour\n31 ", "23     # end hour\n5 ")
        program, launcher = LAUNCHERS["kalmovzo"]
        outputs = []
        for processes in (1, 3):
            directory = copy_example(self.path(f"slides{processes}"), days)
            self.assert_ran(run(directory, launcher + ["-np", str(processes), program, CONTROL]))
            outputs.append(directory)
        self.assert_same_output(*outputs)

        def grid(name):
            return read_grid(os.path.join(outputs[0], "output", name))
        inside = grid("../input/zones.asc") > 0
        started = grid("slide_input.sum")[inside]
        self.assertGreater(started.sum(), 1.0)
        arrived = (grid("slide_deposition.sum") + grid("slide_mobile.sum"))[inside]
        self.assertAlmostEqual(arrived.sum(), started.sum(), delta=inside.sum() * 2e-3)
        balance = (grid("snowfall.sum") + grid("rain.sum") - grid("snow_melt.sum")
                   - grid("snow_storage.asc") - grid("snow_evaporation.sum"))[inside]
        # Cells lose and gain by slides; the basin keeps its snow.
        self.assertGreater(np.abs(balance).max(), 0.01)
        self.assertLess(abs(balance.sum()), inside.sum() * 2e-3)
        daily = read_statistics(os.path.join(outputs[0], "output", "slide_input.stat"))
        self.assertEqual(daily.shape, (5, 5))
        self.assertAlmostEqual(daily[:, 4].sum(), started.mean(), delta=5e-3)

    IMPLICIT_HEAT = "11     # method: implicit, without the heat carried by water"

    def test_heat_and_layered_snow_keep_the_water_of_every_cell(self):
        """The main job, and its explicit heat scheme (method 1), for one and
        for three days, each cell on its own: no slides, groundwater flow or
        surface routing move water between cells. The soil temperatures, the
        thaw depth and the snow layers are written, the snow model's pack holds
        the ice of its layers, and from the end of the first day to the end of
        the third every cell's rain and snowfall less its snow evaporation,
        evapotranspiration and runoff is the change of its soil water, its
        canopy's store and its snow layers."""
        for label, method in (("implicit", self.IMPLICIT_HEAT), ("explicit", "1      # method")):
            with self.subTest(label):
                self.assert_cells_keep_their_water(label, method)

    def assert_cells_keep_their_water(self, label, method):
        runs = self.runs_ending_on(label, (1, 3), (
            ("snow_solid.asc\n0", "snow_solid.asc\n3"),
            ("8      # method: degree-day with slides", "1      # method: degree-day"),
            (self.IMPLICIT_HEAT, method),
            (GROUNDWATER_ON, "[groundwater_flow]\n0\n"),
            (SURFACE_ROUTING_ON, "[SurfaceRoutingModel]\n0\n")))
        written = os.listdir(os.path.join(runs[3], "output"))
        for expected in ("temper.stack", "thaw.asc", "thaw.mit", "thaw.stat", "snow_swes.stack",
                         "snow_swel.stack", "snow_temper.stack", "snow_thick.stack",
                         "snow_dens.stack", "snow_upper.asc", "macro.sum", "macro.stat"):
            self.assertIn(expected, written)
        # The glacier's cells keep no soil.
        glacier = read_grid(os.path.join(runs[1], "input", "ice_firn.asc")) > 0
        inside = (read_grid(os.path.join(runs[1], "input", "zones.asc")) > 0) & ~glacier

        def grid(days, name):
            return read_double_grid(os.path.join(runs[days], "output", name))[inside]

        def change(names):
            return sum(grid(3, name) - grid(1, name) for name in names)
        pack = snow_layers(runs[3], "snow_swes.stack")[inside]
        self.assertGreater(pack.max(), 1)
        np.testing.assert_allclose(grid(3, "snow_solid.asc"), pack, atol=1e-9)
        self.assertGreater(change(("rain.sum", "snowfall.sum")).mean(), 0.1)
        # Irrigation reaches the cells with the rain; the canopy keeps part of
        # the melt and rain the snow passes on.
        water = soil_input(runs[1], runs[3])[inside]
        taken = change(("real_transpiration_Layer_1.sum", "real_evaporation.sum", "qd.sum",
                        "qi.sum", "qb.sum"))
        stored = change(("sb1.asc",))
        residual = np.abs(water - taken - stored)
        self.assertLess(residual.max(), 1e-9 * (np.abs(water) + taken + np.abs(stored)).max(),
                        f"worst cell {residual.argmax()}")

    def test_heat_variants_alike_on_processes_and_threads(self):
        """Two days of the explicit heat scheme (method 1) and of [SpinUp] with
        the temperature pre-spin-up, which sets the soil temperatures from the
        air temperatures of the whole period before the run: each alike on one
        and four threads and on three processes (the explicit scheme also on
        two processes of the other build). Each process groups only its own cells into units,
        whose masters' weather and results their cells take, so the spin-up's
        results follow the division: on processes its pre-spin-up grids agree
        with the weather the run wrote."""
        two_days = replace("23     # end hour\n31     # day", "23     # end hour\n2     # day")
        variants = {"explicit": replace(self.IMPLICIT_HEAT, "1      # method"),
                    "spin_up": with_spin_up(1, 1)}
        for label, change in variants.items():
            def edit(text, change=change):
                return change(two_days(text))
            reference = copy_example(self.path(f"{label}_reference"), edit, soil=True)
            self.assert_ran(run(reference, [KALMOVZO, CONTROL]))
            runs = [("threads4", [KALMOVZO, CONTROL], 4)]
            for name, n in (("kalmovzo", 3), ("kalmompi", 2))[:2 if label == "explicit" else 1]:
                program, launcher = LAUNCHERS[name]
                runs.append((f"{name}{n}", launcher + ["-np", str(n), program, CONTROL], 1))
            for tag, command, threads in runs:
                with self.subTest(label, run=tag):
                    directory = copy_example(self.path(f"{label}_{tag}"), edit, soil=True)
                    result = run(directory, command, threads=threads)
                    self.assert_ran(result)
                    if label == "explicit" or tag == "threads4":
                        self.assert_same_output(reference, directory)
                    else:
                        self.assert_pre_spin_up_wrote_its_grids(directory, result.stdout)

    def assert_pre_spin_up_wrote_its_grids(self, directory, stdout):
        """The period's mean is the interpolated temperatures' mean, and its
        thawing less its freezing degree days are the mean times the days."""
        self.assertIn("pre-SpinUp reached end of defined time range", stdout)

        def grid(name):
            return read_grid(os.path.join(directory, "output", name))
        inside = read_grid(os.path.join(directory, "input", "zones.asc")) > 0
        mean = grid("AnnualTemperature")[inside]
        self.assertTrue(np.isfinite(mean).all() and np.ptp(mean) > 0.1)
        # The grids print five decimals.
        np.testing.assert_allclose(mean, grid("temperature.mit")[inside], atol=1.01e-5)
        days = grid("thawingDegreeDays")[inside] - grid("FreezingDegreeDays")[inside]
        np.testing.assert_allclose(days, 2 * mean, atol=3e-5)

    def test_silting_up_of_four_days_beside_surface_routing(self):
        """Four days of silting-up on the grass tilled on 2 January, beside the
        surface routing and the soil: its grids and tables are written, finite
        and not negative, the same on one and two processes; the sealed surface's
        direct runoff QDSU falls only on the tilled grass, only where water
        reached the soil, and its daily sums per subbasin add up to its grid."""
        def edit(text):
            for old, new in (("23     # end hour\n31     # day", "23     # end hour\n4     # day"),
                             ("qdsu.stat 4024", "qdsu.stat 4001"),
                             ("rainpause.asc\n0", "rainpause.asc\n53"),
                             ("tsbb.asc\n0", "tsbb.asc\n53")):
                text = replace(old, new)(text)
            return text
        reference = copy_example(self.path("silting1"), edit, soil=True)
        self.assert_ran(run(reference, [KALMOVZO, CONTROL], threads=2))
        program, launcher = LAUNCHERS["kalmompi"]
        directory = copy_example(self.path("silting2"), edit, soil=True)
        self.assert_ran(run(directory, launcher + ["-np", "2", program, CONTROL]))
        # Every module's tracer tables and the soil's control point too.
        self.assert_same_output(reference, directory)

        zones = read_grid(os.path.join(reference, "input", "zones.asc"))
        inside = zones > 0
        tilled = inside & (read_grid(os.path.join(reference, "input", "landuse.asc")) == 20)
        self.assertTrue(tilled.any() and (inside & ~tilled).any())

        def grid(name):
            values = read_grid(os.path.join(reference, "output", name))[inside]
            self.assertTrue(np.isfinite(values).all(), name)
            self.assertGreaterEqual(values.min(), 0, name)
            return read_grid(os.path.join(reference, "output", name))
        for name in ("sdisp.mit", "sdisp.asc", "ekin.mit", "ekin.asc", "rainpause.asc"):
            grid(name)
        # Four days after the last tillage of the 2nd, 22 h on.
        tsbb = grid("tsbb.asc")
        np.testing.assert_array_equal(tsbb[tilled], 2.0)
        np.testing.assert_array_equal(tsbb[inside & ~tilled], 0.0)
        self.assertGreater(grid("sdisp.asc")[tilled].min(), 0)
        qdsu = grid("qdsu.sum")
        self.assertGreater(qdsu[tilled].max(), 0.01)
        np.testing.assert_array_equal(qdsu[inside & ~tilled], 0.0)
        water = read_grid(os.path.join(reference, "output", "throughfall.sum"))
        self.assertTrue((water[qdsu > 0] > 0).all())

        hourly = read_statistics(os.path.join(reference, "output", "qdsu.stat"))
        self.assertEqual(hourly.shape, (96, 5))
        self.assertTrue(np.isfinite(hourly).all() and hourly.min() >= 0)
        for column, zone in enumerate((1, 2, 3, 4)):
            self.assertAlmostEqual(hourly[:, column].sum(), qdsu[zones == zone].mean(),
                                   delta=96e-4, msg=f"zone {zone}")
        daily = read_statistics(os.path.join(reference, "output", "sdisp.stat"))
        self.assertTrue(np.isfinite(daily).all() and daily.min() >= 0)

    def test_station_dates_and_model_time_are_checked_and_said(self):
        """Two days of the example. A record that is not one step after the
        one before stops the run naming its file, line and the date expected:
        before, hours swapped in the clock's file blamed precipitation, and an
        hour twice or missing in every file gave a step more or one less. A
        start after the end is refused (it ran a step). Data ending before the
        end of [model_time] end the run with a WARNING, writing what is due at
        the end (before, silently and without it), unless other inputs go
        on: the clock's data ending first is refused like any input's;
        byte-order marks change nothing (before, the control file's first
        section was not found)."""
        names = ("temperature", "precipitation", "air_humidity", "wind_speed", "global_radiation")
        first_day_line = "23     # end hour\n2     # day"
        cases = [
            ("hours swapped in the clock's file", None, ["temperature"], swapped, 52,
             ["error in the dates of meteo/temperature.txt for temperature: line 11 is dated "
              "1.1.2020 6 h, after 1.1.2020 4 h; expected 1.1.2020 5 h, one record a model step "
              "of 60 minutes"]),
            ("an hour twice in every file", None, names, twice, 52,
             ["error in the dates of meteo/temperature.txt for temperature: line 12 is dated "
              "1.1.2020 5 h, after 1.1.2020 5 h; expected 1.1.2020 6 h"]),
            ("an hour missing in every file", None, names, dropped, 52,
             ["meteo/temperature.txt for temperature: line 11 is dated 1.1.2020 6 h, after "
              "1.1.2020 4 h; expected 1.1.2020 5 h"]),
            ("precipitation ending a day early", None, ["precipitation"],
             cut_after_the_first_day, 52,
             ["the data of precipitation end with the step of 1.1.2020 23 h, before the end of "
              "[model_time] (2.1.2020 23 h), but other inputs go on with their next record:\n"
              "temperature: 2.1.2020 0 h"]),
            # It ran to its end with a WARNING before, the others' data left unread.
            ("the clock's file ending a day early", None, ["temperature"],
             cut_after_the_first_day, 52,
             ["the data of temperature end with the step of 1.1.2020 23 h, before the end of "
              "[model_time] (2.1.2020 23 h), but other inputs go on with their next record:\n"
              "precipitation: 2.1.2020 0 h"]),
            ("a start after the end", replace("0      # start hour\n1 ", "0      # start hour\n3 "),
             [], None, 17,
             ["error in control file, [model_time]: the start 3.1.2020 0 h lies after the end "
              "2.1.2020 23 h"]),
            ("an end far after the data",
             replace(first_day_line + "\n1      # month\n2020",
                     "23     # end hour\n1     # day\n1      # month\n99999"),
             names, cut_after_the_first_day, 0,
             ["the data of temperature end with 1.1.2020 23 h, before the end of [model_time] "
              "(1.1.99999 23 h): the run ends with that step and writes there what is due at "
              "its end"]),
            ("byte-order marks", None, [], None, 0, []),
        ]
        program, _ = LAUNCHERS["kalmovzo"]
        runs = [("clean", copy_example(self.path("clean"), until_day(2)))]
        for label, edit, files, change, _, _ in cases:
            directory = copy_example(self.path(label.replace(" ", "_")),
                                     lambda text, e=edit: (e or (lambda t: t))(until_day(2)(text)))
            edit_records(directory, files, change)
            if label == "byte-order marks":
                marked(directory)
            runs.append((label, directory))
        with ThreadPoolExecutor(len(runs)) as pool:
            results = dict(zip((label for label, _ in runs),
                               pool.map(lambda r: run(r[1], [program, CONTROL]), runs)))
        self.assert_ran(results["clean"])
        clean = os.path.join(runs[0][1], "output")
        one_day = copy_example(self.path("one_day"), until_day(1))
        self.assert_ran(run(one_day, [program, CONTROL]))
        for (label, _, _, _, code, texts), (_, directory) in zip(cases, runs[1:]):
            with self.subTest(label):
                result = results[label]
                self.assertEqual(result.returncode, code % 256, result.stdout[-3000:])
                for text in texts:
                    self.assertIn(text, result.stdout)
                if code:
                    continue
                # The same outputs as the clean run of the same days.
                expected = os.path.join(one_day, "output") if label.startswith("an end") else clean
                compared = filecmp.dircmp(expected, os.path.join(directory, "output"))
                self.assertTrue(compared.left_list, expected)
                self.assertEqual((compared.left_only, compared.right_only, compared.diff_files),
                                 ([], [], []))
                self.assertEqual(filecmp.cmpfiles(expected, os.path.join(directory, "output"),
                                                  compared.common_files, shallow=False)[1:],
                                 ([], []))

    def test_hour_24_is_the_midnight_that_ends_its_day(self):
        """Hour 24 of a day is hour 0 of the next, wherever a date is read.
        Two days of the example with every module it has, run from 1.1.2020
        0 h: a start written as 31.12.2019 24 h (on one process, and on three
        of MPICH) and a precipitation file that writes each midnight as hour
        24 of the day before give the same bytes in every output. Before, the
        start was refused with 51 ("dosnt contain date 31.12.2019, hour 24"),
        and so was the precipitation's file, whose first record reads
        2019 12 31 24 ("dosnt contain date 1.1.2020, hour 0")."""
        start = "0      # start hour\n1      # day\n1      # month\n2020   # year"
        at_24 = replace(start, "24     # start hour\n31     # day\n12     # month\n2019   # year")

        def midnight_at_24(lines, _):
            def written(line):
                match = re.match(r"2020 1 (\d+) 0 (.*)$", line)
                if not match:
                    return line
                day = int(match.group(1))
                before = "2019 12 31" if day == 1 else f"2020 1 {day - 1}"
                return f"{before} 24 {match.group(2)}"
            return [written(line) for line in lines]

        def example(label, edit=None):
            return copy_example(self.path(label), lambda text: (edit or (lambda x: x))(
                until_day(2)(text)), soil=True)

        program, launcher = LAUNCHERS["kalmompi"]
        one, three = [KALMOVZO, CONTROL], launcher + ["-np", "3", program, CONTROL]
        # Each case against the clean run of the same processes.
        cases = [("start at 24", at_24, one), ("precipitation's midnight at 24", None, one),
                 ("start at 24 on three processes of MPICH", at_24, three)]
        runs = [(example("clean"), one), (example("clean_mpich"), three)]
        for k, (label, edit, command) in enumerate(cases):
            runs.append((example(f"case{k}", edit), command))
        edit_records(runs[3][0], ["precipitation"], midnight_at_24)
        with open(os.path.join(runs[3][0], "meteo", "precipitation.txt")) as f:
            self.assertIn("\n2019 12 31 24 ", f.read())
        # The runs of one process side by side, then those of three one by one.
        with ThreadPoolExecutor(3) as pool:
            singles = dict(pool.map(lambda r: (r[0], run(*r, timeout=600)),
                                    [r for r in runs if r[1] is one]))
        results = [singles[d] if c is one else run(d, c, timeout=600) for d, c in runs]
        self.assert_ran(results[0])
        self.assert_ran(results[1])
        for (label, _, command), (directory, _), result in zip(cases, runs[2:], results[2:]):
            with self.subTest(label):
                self.assert_ran(result)
                expected = os.path.join(runs[0 if command is one else 1][0], "output")
                compared = filecmp.dircmp(expected, os.path.join(directory, "output"))
                self.assertGreater(len(compared.left_list), 40)
                self.assertEqual((compared.left_only, compared.right_only), ([], []))
                self.assertEqual(filecmp.cmpfiles(expected, os.path.join(directory, "output"),
                                                  compared.common_files, shallow=False)[1:],
                                 ([], []))

    def test_no_output_of_the_example_holds_nan_or_inf(self):
        """Three days of the example with every module it has switched on: no
        table, text or ASCII grid it writes holds a number that is not finite."""
        directory = copy_example(self.path("finite"), replace(
            "23     # end hour\n31     # day", "23     # end hour\n3     # day"), soil=True)
        self.assert_ran(run(directory, [KALMOVZO, CONTROL], threads=2))
        not_finite = re.compile(r"(?<![A-Za-z_])[-+]?(nan|inf)(inity)?(?![A-Za-z_])", re.I)
        read = 0
        for root, _, files in os.walk(os.path.join(directory, "output")):
            for name in files:
                with open(os.path.join(root, name), "rb") as f:
                    data = f.read()
                try:
                    text = data.decode()
                except UnicodeDecodeError:
                    continue
                read += 1
                found = not_finite.search(text)
                self.assertIsNone(found, f"{name}: {text[max(0, found.start() - 80):found.end()]}"
                                  if found else name)
        self.assertGreater(read, 20)


if __name__ == "__main__":
    if sys.argv[1:2] and sys.argv[1] in REFERENCE_OPTIONS:
        result = make_reference(sys.argv[2], *REFERENCE_OPTIONS[sys.argv[1]])
        if result.returncode:
            print(result.stdout[-3000:] + result.stderr[-3000:])
        sys.exit(result.returncode)
    unittest.main()
