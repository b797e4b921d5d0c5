"""The whole basin's water balance of the example's main job.

Between the ends of two runs that differ only in their last day, what came in
(precipitation, the constant inflow, the glacier's melt of ice and firn) equals
what went out (real evapotranspiration, the outlet's release, the abstraction,
groundwater leaving at the fixed heads) and the change of every storage: snow
and snow layers, interception, soil water, surface storage, the flow-time
zones and linear reservoirs, the glacier reservoirs, the channels and the
reservoir. Every term is read from what Kalmo writes: double grids, result
files and the state file, as docs/water-balance.md tells a user to read them;
its table of the terms, with the example's figures, is checked here.
"""
import glob
import math
import os
import re
import sys
import tempfile
import unittest

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import test_example_basin as example  # noqa: E402

CELL_KM2 = 0.04
STEP_MINUTES = 60
# Grids the balance needs that the example does not write as it stands.
SURFACE_STORAGE = ("SurfStorSiltingUp.asc SurfStorSiltingUp 0",
                   "SurfStorSiltingUp.asc SurfStorSiltingUp 0 writecode = 3 "
                   "outname = surface_storage")
BALANCE_CHANGES = (
    ("WriteAsciiGrids = 1\nWriteDoubleGrids = 0", "WriteAsciiGrids = 0\nWriteDoubleGrids = 1"),
    ("real_evaporation.asc\n0", "real_evaporation.asc\n10"),
    SURFACE_STORAGE,
    # The groundwater's baseflow of the last sub-step, which the soil
    # columns take in the next one.
    ("qb.asc\n10", "qb.asc\n13"),
    # The groundwater solver to a tolerance whose bound (sor_bound) lies
    # below the balance's digits.
    ("50     # most sweeps per step", "1000   # most sweeps per step"),
    ("1e-6   # largest change allowed, m", "1e-9   # largest change allowed, m"),
)
# The ends of the two runs, (day of January, hour): the balance covers the
# steps between them.
FIRST_END, LAST_END = (1, 23), (3, 23)


def end_of(when):
    day, hour = when
    return ("23     # end hour\n31     # day", f"{hour}     # end hour\n{day}     # day")


def hours_between(first, last):
    return 24 * (last[0] - first[0]) + last[1] - first[1]


def state_blocks(path):
    """Section name to the text of its block in a state file."""
    with open(path) as f:
        text = f.read()
    heads = list(re.finditer(r"^\[(\w+)\]\n", text, re.M))
    return {m.group(1): text[m.end():heads[k + 1].start() if k + 1 < len(heads) else len(text)]
            for k, m in enumerate(heads)}


def numbers(line):
    """The numbers of a state line before its label."""
    return [float(x) for x in line.split("(")[0].split()]


class Zones:
    """The zone grid: cells of each subbasin and the basin."""

    def __init__(self, directory):
        self.grid = example.read_grid(os.path.join(directory, "input", "zones.asc"))
        self.inside = self.grid > 0
        self.cells = int(self.inside.sum())
        self.subbasin_cells = {z: int((self.grid == z).sum()) for z in (1, 2, 3, 4)}

    def km2(self, *subbasins):
        return sum(self.subbasin_cells[z] for z in subbasins) * CELL_KM2

    def mm(self, m3):
        """Cubic metres as mm over the basin."""
        return m3 / (self.cells * CELL_KM2 * 1e3)


def runoff_storage(block, reservoir_minutes, basin_cells, cell_counts, substeps=1):
    """Water in the flow-time zones that have not reached the outlet yet and
    in the two linear reservoirs of every subbasin, mm over the basin. Zone
    records sum each cell's runoff times its weight (1 for equal cells), in
    every sub-step the sub-step's runoff times the number of sub-steps, as
    they weigh each cell once a sub-step; zone 1 left the subbasin in the step
    that wrote the block. A reservoir
    Q' = a Q + (1 - a) I holds a Q / (1 - a)."""
    lines = block.splitlines()
    start = lines.index("0 (0=runoff, 1...9 = tracers)")
    held = 0.0
    k = start + 1
    for subbasin in (1, 2, 3, 4):
        header = re.match(r"(\d+) (\d+) \(zone", lines[k])
        zones = int(header.group(2))
        records = [numbers(line) for line in lines[k + 1:k + 1 + 2 * zones]]
        held += sum(r[1] for r in records[2:]) / basin_cells / substeps
        k += 1 + 2 * zones
        for minutes in reservoir_minutes:
            a = math.exp(-STEP_MINUTES / minutes) if minutes else 0.0
            held += a / (1 - a) * numbers(lines[k])[0] * cell_counts[subbasin] / basin_cells
            k += 1
    return held


def reservoir_minutes(text):
    """The recession constants of direct runoff and interflow, minutes, from
    an [unsatzon_model] block."""
    lines = text.splitlines()
    kd = next(numbers(x) for x in lines if "(kelsqd in min)" in x)
    ki = next(numbers(x) for x in lines if "(kelsqi in min)" in x)
    assert len(set(kd)) == 1 and len(set(ki)) == 1, "one constant for every subbasin"
    return kd[0], ki[0]


class Channel:
    """A channel of a routing description: its retention constants (model
    steps), the number of state segments the state block writes for it (one
    per source) and the area in km2 over which its flows are mm."""

    def __init__(self, line, km2):
        values = dict(re.findall(r"(\w+)= *([-\d.eE]+)", line))
        self.km = float(values["Km"])
        self.kf = float(values["Kf"])
        self.km2 = km2
        head = line.split()
        self.sources = len(head[1].split("&")) if head[0] == "SUMTRIB" else 1

    def water(self, segment, sub_intervals):
        """Water in the channel, m3: what its translation queue holds up to
        each sub-channel's queue end, its surplus stores and its two linear
        storages per sub-interval (each holds K'/(1 - K') of its outflow). A
        queue position holds one sub-interval's flow, 1/N of a step's; a
        sub-channel's first N positions went to its storages in the step that
        wrote the block."""
        queue, subchannels = segment
        width = (len(queue) - sub_intervals) // len(subchannels)
        units = 0.0
        for i, (main, flood, end, surplus) in enumerate(subchannels):
            units += sum(queue[i * width + sub_intervals:int(end)]) + surplus
            for k, y in ((self.km, main), (self.kf, flood)):
                a = math.exp(-1 / k)
                units += a / (1 - a) * sum(y)
        return units / sub_intervals * self.km2 * 1e3


def routing_segments(block):
    """The water queue and sub-channel states after each queue head of a
    [routing_model] block, and the reservoirs' volumes, m3."""
    segments, volumes = [], []
    lines = block.splitlines()
    k = 0
    while k < len(lines):
        line = lines[k]
        if re.match(r"0 \d+ \(tracer/flow index", line):
            queue = []
            k += 1
            while "(" not in lines[k]:
                queue += [float(x) for x in lines[k].split()]
                k += 1
            segments.append((queue, []))
            continue
        if "].Qaus[subchannel" in line:
            main = numbers(line)
            flood = [0.0] * len(main)
            for extra in lines[k + 1:k + 4]:
                if "QausFlood" in extra:
                    flood = numbers(extra)
                if "qend/surplus" in extra:
                    end, surplus = numbers(extra)
                    break
            segments[-1][1].append((main, flood, end, surplus))
        elif "(reservoir " in line:
            volumes.append(numbers(line)[0])
        k += 1
    return segments, volumes


def routing_water(block, channels, sub_intervals):
    """Water in the channels and reservoirs of a [routing_model] block, m3. A
    channel with several sources has a segment per source; the last, its
    source's, holds the queue it routes."""
    segments, volumes = routing_segments(block)
    total = sum(volumes)
    k = 0
    for channel in channels:
        k += channel.sources
        total += channel.water(segments[k - 1], sub_intervals)
    assert k == len(segments), "a segment for every source of every channel"
    return total


def routing_channels(text, zones):
    """The channels of the control file's routing descriptions in their order.
    A TG subbasin's flow is mm over its catchment (its TG area) once its
    description has run."""
    catchment = {z: zones.km2(z) for z in (1, 2, 3, 4)}
    section = text[text.index("[routing_model]"):text.index("end of the routing descriptions")]
    channels = []
    for line in section.splitlines():
        head = line.split()[:2]
        if not head:
            continue
        if head[0] == "TG":
            catchment[int(head[1])] = float(re.search(r"AE= *([\d.]+)", line).group(1))
        elif head[0] in ("OL", "SUMTRIB"):
            sources = [int(x) for x in head[1].split("&")]
            channels.append(Channel(line, sum(catchment[x] for x in sources)))
        elif head[0] == "ZL":
            channels.append(Channel(line, float(re.search(r"Ac= *([\d.]+)", line).group(1))))
    return channels


def result_rows(path, after):
    """The rows of a reservoir or abstraction result file after the given
    (day of January, hour), by column name."""
    with open(path) as f:
        lines = f.read().splitlines()
    names = lines[0].split("\t")
    rows = [line.split("\t") for line in lines if line[:1].isdigit()]
    rows = [r for r in rows if (int(r[2]), int(r[3])) > after]
    return {name: np.array([float(r[k]) for r in rows]) for k, name in enumerate(names[4:], 4)}


def printed_bound(values):
    """Half a unit in the last printed digit of each "%g" number, summed: how
    far a sum of printed values may lie from the sum of the values."""
    bound = 0.0
    for v in values:
        if v == 0:
            continue
        exponent = math.floor(math.log10(abs(v)))
        bound += 0.5 * 10.0 ** (exponent - 5)
    return bound


def drainable_porosity(text):
    """The largest theta_sat - theta_res of the soil table."""
    soils = text[text.index("[soil_table]"):]
    soils = soils[:soils.index("\n[")]
    pairs = re.findall(r"theta_sat = ([\d. ]+);\s*theta_res = ([\d. ]+);", soils)
    return max(float(a) - float(b) for sat, res in pairs
               for a, b in zip(sat.split(), res.split()))


def inner_substeps(text):
    found = re.search(r"^\[soil_surface_groundwater_substeps\]\n(\d+)", text, re.M)
    return int(found.group(1)) if found else 1


def sor_bound(directory, text, steps):
    """What the groundwater solver may leave unbalanced, mm over the basin: it
    stops when no head changed by more than eps in a sweep (5 eps in confined
    cells), so a cell's balance A S (h - O) / dt = sum of C (h_k - h) + ... misses
    at most (A S / dt + alpha sum C) 5 eps: per step and cell (S + 4 alpha T
    dt / dx^2) 5 eps in metres. S is at most the soils' drainable porosity,
    T = K b at most."""
    section = text[text.index("[groundwater_flow]"):]
    lines = section.splitlines()
    eps, alpha = float(lines[5].split()[0]), float(lines[6].split()[0])
    inputs = os.path.join(directory, "input")
    k = max(example.read_grid(os.path.join(inputs, f"gw_k_{d}_1.asc")).max() for d in "xy")
    b = example.read_grid(os.path.join(inputs, "aquifer_thickness_1.asc")).max()
    dx = 1e3 * math.sqrt(CELL_KM2)
    storage = max(drainable_porosity(text),
                  example.read_grid(os.path.join(inputs, "gw_storage_coeff_1.asc")).max())
    return steps * (storage + 4 * alpha * k * b * 60 * STEP_MINUTES / dx ** 2) * 5 * eps * 1e3


class BasinBalance:
    """The terms of the basin's balance between the ends of two runs, mm over
    the basin (positive in, positive out, positive change)."""

    def __init__(self, first, last, text, ends=(FIRST_END, LAST_END)):
        self.zones = zones = Zones(first)
        inside = zones.inside
        glacier = example.read_grid(os.path.join(first, "input", "ice_firn.asc")) > 0
        soil = inside & ~glacier
        n = zones.cells

        def grid(run, name):
            return example.read_double_grid(os.path.join(run, "output", name))

        def change(name, where=inside, module=None):
            # A sub-model switched off writes none of its grids.
            if module and f"[{module}]\n0" in text:
                return 0.0
            return (grid(last, name)[where] - grid(first, name)[where]).sum() / n

        def layers(run):
            if not os.path.exists(os.path.join(run, "output", "snow_swes.stack")):
                return grid(run, "snow_storage.asc")
            return sum(example.snow_layers(run, name)
                       for name in ("snow_swes.stack", "snow_swel.stack"))

        self.substeps = inner_substeps(text)
        states = [state_blocks(os.path.join(run, "output", example.STATE_FILE))
                  for run in (first, last)]
        held = [self.runoff_held(run) for run in (first, last)]
        hours = hours_between(*ends)
        reservoir = result_rows(os.path.join(last, "output", "reservoir_1.txt"), ends[0])
        abstraction = result_rows(os.path.join(last, "output", "abstraction_2.txt"), ends[0])
        self.inputs = {
            # As interpolated and corrected, before irrigation adds the
            # water it takes from the basin's own rivers, reservoir and
            # groundwater, and before the canopy or the snow split it.
            "precipitation": change("precipitation.sum"),
            "constant inflow": zones.mm(0.5 * 3600 * hours),
            "glacier melt": change("ice_melt.sum") + change("firn_melt.sum"),
        }
        self.outputs = {
            "evapotranspiration": change("real_transpiration.sum"),
            "outlet release": zones.mm(reservoir["Qout[m3]"].sum()),
            "abstraction": zones.mm(abstraction["m^3/s"].sum() * 3600),
            "fixed heads": -change("gw_balance.sum", module="groundwater_flow"),
        }
        soil_snow = ((layers(last) - layers(first))[soil]).sum() / n
        channels = routing_channels(text, zones)
        sub_intervals = int(re.search(r"\[routing_model\]\n1\n\S+\n(\S+ ){3}(\d+)", text).group(2))
        # The soil columns take the groundwater's baseflow (m/s) of a sub-step
        # in the next one: they still hold what the groundwater moved in a
        # run's last sub-step, counted here as a negative store.
        transit = 60 * STEP_MINUTES / inner_substeps(text) * 1e3
        self.changes = {
            # A static glacier covers its cells whole: their snow is the
            # glacier's own pack.
            "snow": soil_snow + change("snow_storage_onGlacier.asc", inside & glacier),
            "interception": change("interception_storage.asc", module="interception_model"),
            "soil": change("sb1.asc", soil),
            "surface": change("surface_storage"),
            "baseflow in transit": -transit * change("qb.asc", module="groundwater_flow"),
            "flow-time zones and reservoirs": held[1] - held[0],
            "glacier reservoirs": self.glacier_change(first, last, glacier),
            "channels and reservoir": zones.mm(
                routing_water(states[1]["routing_model"], channels, sub_intervals)
                - routing_water(states[0]["routing_model"], channels, sub_intervals)),
        }
        self.printed = zones.mm(printed_bound(reservoir["Qout[m3]"])
                                + 3600 * printed_bound(abstraction["m^3/s"]))
        # The line solver solves directly; SOR stops at its tolerance.
        self.solver_bound = sor_bound(first, text, hours) if re.search(
            r"\[groundwater_flow\]\n1\n\S+\n1 ", text) else 0.0

    def runoff_held(self, run):
        """The flow-time zones and linear reservoirs of the soil and of the
        surface routing; with surface routing the soil's reservoirs pass their
        input on at once. Process 0 holds the soil's zones and every
        reservoir; the surface routing's zones are summed per process."""
        files = sorted(glob.glob(os.path.join(run, "output", "unsatzon_state.txt_*")))
        blocks = [state_blocks(f) for f in files]
        minutes = reservoir_minutes(blocks[0]["unsatzon_model"])
        surface = "SurfaceRoutingModel" in blocks[0]
        held = runoff_storage(blocks[0]["unsatzon_model"], (0, 0) if surface else minutes,
                              self.zones.cells, self.zones.subbasin_cells, self.substeps)
        if surface:
            held += sum(runoff_storage(b["SurfaceRoutingModel"], minutes, self.zones.cells,
                                       self.zones.subbasin_cells, self.substeps) for b in blocks)
        return held

    def glacier_change(self, first, last, glacier):
        if "snow_model" not in state_blocks(os.path.join(last, "output", example.STATE_FILE)):
            return 0.0
        cells = np.array([(glacier & (self.zones.grid == z)).sum() for z in (1, 2, 3, 4)])
        held = [(cells * example.glacier_reservoirs(
            os.path.join(run, "output", example.STATE_FILE))).sum() for run in (first, last)]
        return (held[1] - held[0]) / self.zones.cells

    def residual(self):
        return (sum(self.inputs.values()) - sum(self.outputs.values())
                - sum(self.changes.values()))

    def report(self):
        terms = {**self.inputs, **{k: -v for k, v in self.outputs.items()},
                 **{"change of " + k: -v for k, v in self.changes.items()}}
        return "\n".join(f"{k:40s} {v: .9f}" for k, v in terms.items()) + \
            f"\n{'residual':40s} {self.residual(): .3e}"


RECIPE = os.path.join(os.environ["KALMO_SOURCE_DIR"], "docs", "water-balance.md")


def documented_terms():
    """The terms of the balance that docs/water-balance.md names, by kind
    ("in", "out", "change"), with the example's figures (mm over the basin)."""
    with open(RECIPE) as f:
        text = f.read()
    rows = text[text.index("<!-- balance terms: begin -->"):
                text.index("<!-- balance terms: end -->")].splitlines()[3:]
    terms = {"in": {}, "out": {}, "change": {}}
    for row in rows:
        term, kind, _, figure = [cell.strip() for cell in row.strip("|").split("|")]
        terms[kind][term] = float(figure)
    return terms


# The recipe's figures keep three decimals.
RECIPE_DIGITS = 5e-4


def switched_off(section):
    return (f"[{section}]\n1", f"[{section}]\n0")


# Each sub-model switched off in turn, with what must go with it: the snow
# layers need soil heat, and irrigation needs the routing.
# The modules switched off one at a time, in two entries that run side by side:
# those above the soil and those in it. Over ten days: a store that holds a copy
# of the step's water shows only where the last steps of the two runs differ
# (the surface storage without surface routing closed on days 1 to 3).
SURFACE_MODULES_OFF = {
    "interception": (switched_off("interception_model"),),
    "silting-up": (switched_off("SiltingUpModel"),),
    "surface routing": (switched_off("SurfaceRoutingModel"),),
    "irrigation": (switched_off("irrigation"),),
}
SOIL_MODULES_OFF = {
    "groundwater flow": (switched_off("groundwater_flow"),),
    "heat and snow layers": (switched_off("heat_transfer"), switched_off("LayeredSnowModel")),
    "snow layers": (switched_off("LayeredSnowModel"),),
}
# The soil, the surface routing and the groundwater in two sub-steps a step,
# with the surface routing and with the soil's own flow-time zones: the
# silting-up's direct runoff is the step's, the groundwater balance sums the
# sub-steps. The surface water that a cell stores, given at the start while
# no module keeps it, soaks into the soil once.
TWO_SUBSTEPS = ("[special_output]\n0",
                "[soil_surface_groundwater_substeps]\n2\n[special_output]\n0")
STORED_SURFACE_WATER = (SURFACE_STORAGE[1], SURFACE_STORAGE[1].replace(
    "SurfStorSiltingUp.asc SurfStorSiltingUp 0",
    "stored SurfStorSiltingUp 0 readcode = 0 defaultValue = 2"))
SUBSTEPS_AND_STORAGE = {
    "two sub-steps": (TWO_SUBSTEPS,),
    "two sub-steps without surface routing": (TWO_SUBSTEPS,
                                              switched_off("SurfaceRoutingModel")),
    "stored surface water": (STORED_SURFACE_WATER, switched_off("SurfaceRoutingModel"),
                             switched_off("SiltingUpModel")),
}


LINE_SOLVER = ("1      # method: successive over-relaxation", "2      # method: line solver")
# Options beside the example's: interception before snow, rivers that give
# water to the soil as well as take it, wells that pump every day and rivers
# that irrigate by demand, with the line solver, which leaves no solver bound:
# a column that the pumping left at field capacity below its table still
# gives the baseflow that the aquifer moved on to its neighbours.
OTHER_OPTIONS = {
    "interception before snow": (("$time\n1      # method\nthroughfall.asc",
                                  "$time\n11     # method\nthroughfall.asc"),),
    "rivers infiltrate": (("1      # SurfaceInteraction: groundwater leaves through the river beds",
                           "2      # SurfaceInteraction: the rivers infiltrate too"),),
    "wells pump daily": (LINE_SOLVER, (
        "2 grass_well 1 1 20 3.45 4  1 2 4  1 3 4  1 14 6  1 24 6",
        "2 grass_well 2 1 20 3.45 starting from 1 2 with 6 mm 9 times every 1 days")),
    # Both grass entries from the rivers, by the root zone's suction and by
    # the ratio of real to potential evapotranspiration.
    "rivers irrigate by demand": (LINE_SOLVER, (
        "1 grass_river 1 2 20 3.45 4  1 2 6  1 3 6  1 12 8  1 22 8",
        "1 grass_river 3 2 0.5 0.05"), (
        "2 grass_well 1 1 20 3.45 4  1 2 4  1 3 4  1 14 6  1 24 6", "2 grass_well 4 2 0.9")),
}
# The groundwater solvers, each over the first day: step 1 from the cold
# start, then the balance of steps 2 to 24.
GROUNDWATER_SOLVERS = {"SOR": (), "line solver": (LINE_SOLVER,)}
FIRST_DAY_ENDS = ((1, 0), (1, 23))
MODULE_OFF_ENDS = ((1, 23), (10, 23))


class BasinBalanceTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()

    def tearDown(self):
        self.dir.cleanup()

    def balance(self, label, changes=(), launcher=(), program=example.KALMOVZO,
                ends=(FIRST_END, LAST_END), prepare=lambda directory: None):
        """The balance of the example changed by changes, and its input by
        prepare, between the ends of two runs (day, hour), each run on two
        threads a process."""
        runs = []
        for day, hour in ends:
            edit = example.edited(BALANCE_CHANGES + tuple(changes) + (end_of((day, hour)),))
            runs.append(example.copy_example(
                os.path.join(self.dir.name, f"{label}{day}_{hour}"), edit, soil=True))
            prepare(runs[-1])
            result = example.run(runs[-1], list(launcher) + [program, example.CONTROL],
                                 threads=2)
            self.assertEqual(result.returncode, 0, result.stdout[-3000:] + result.stderr[-3000:])
        with open(os.path.join(runs[-1], example.CONTROL)) as f:
            text = f.read()
        return BasinBalance(runs[0], runs[1], text, ends)

    def assert_closes(self, balance, label):
        bound = 1e-6 + balance.printed + balance.solver_bound
        self.assertLess(abs(balance.residual()), bound, f"{label}\n{balance.report()}")

    def test_main_job_closes_on_one_and_two_processes(self):
        """The recipe of docs/water-balance.md names every term, and its
        figures are the example's."""
        documented = documented_terms()
        for build, processes in (("kalmovzo", 1), ("kalmovzo", 2), ("kalmompi", 2)):
            program, launcher = example.LAUNCHERS[build]
            with self.subTest(build=build, processes=processes):
                balance = self.balance(f"{build}{processes}_", launcher=launcher + [
                    "-np", str(processes)], program=program)
                self.assertGreater(balance.inputs["precipitation"], 1)
                self.assertGreater(balance.outputs["outlet release"], 0.1)
                self.assert_closes(balance, f"{build} on {processes} processes")
                for kind, terms in (("in", balance.inputs), ("out", balance.outputs),
                                    ("change", balance.changes)):
                    self.assertEqual(sorted(documented[kind]), sorted(terms), kind)
                    for term, value in terms.items():
                        self.assertLess(abs(documented[kind][term] - value), RECIPE_DIGITS,
                                        f"{term} ({kind}): the recipe says "
                                        f"{documented[kind][term]}\n{balance.report()}")

    def test_each_surface_module_off_closes(self):
        self.assert_each_closes(SURFACE_MODULES_OFF)

    def test_each_soil_module_off_closes(self):
        self.assert_each_closes(SOIL_MODULES_OFF)

    def test_module_substeps_and_stored_surface_water_close(self):
        self.assert_each_closes(SUBSTEPS_AND_STORAGE)

    def test_other_options_close(self):
        self.assert_each_closes(OTHER_OPTIONS)

    def test_both_groundwater_solvers_close_alike(self):
        """With one layer the solvers differ only across rows: the water that
        left through the fixed heads in step 1 and the balance of steps 2 to
        24 agree."""
        fixed_heads = {}
        for solver, changes in GROUNDWATER_SOLVERS.items():
            with self.subTest(solver=solver):
                balance = self.balance(solver.replace(" ", "_"), changes, ends=FIRST_DAY_ENDS)
                self.assert_closes(balance, solver)
                first = os.path.join(self.dir.name, "{}{}_{}".format(
                    solver.replace(" ", "_"), *FIRST_DAY_ENDS[0]))
                fixed = example.read_grid(
                    os.path.join(first, "input", "gw_boundary_fix_h_1.asc")) != -9999
                step_one = example.read_double_grid(os.path.join(first, "output",
                                                                 "gw_balance.sum"))
                fixed_heads[solver] = step_one[fixed & balance.zones.inside].sum() / \
                    balance.zones.cells
                print(f"{solver}: fixed heads in step 1 {fixed_heads[solver]:.3e} mm, steps "
                      f"2 to 24:\n{balance.report()}", file=sys.stderr)
        self.assertLess(fixed_heads["SOR"], -1e-4)
        self.assertAlmostEqual(fixed_heads["line solver"], fixed_heads["SOR"], delta=1e-8)

    def test_wells_under_a_glacier_close(self):
        """The grass that wells irrigate, glacier whole: its soil columns are
        not computed, yet the wells pumped from them and gave the water to the
        glacier, 0.54 mm over the basin in two days made from nothing. The
        surface routing is off, so that only the wells move water there."""
        def glacier_on_wells(directory):
            path = lambda name: os.path.join(directory, "input", name)  # noqa: E731
            ice = example.read_grid(path("ice_firn.asc"))
            wells = example.read_grid(path("irrigation_codes.asc")) == 2
            self.assertGreater(wells.sum(), 10)
            ice[wells] = 1
            example.write_grid(path("ice_firn.asc"), ice)

        balance = self.balance("wells", (switched_off("SurfaceRoutingModel"),),
                               prepare=glacier_on_wells)
        self.assert_closes(balance, "wells under a glacier")

    def test_surface_water_running_onto_a_glacier_closes(self):
        """Subbasin 1's hillside cells, not its river cells, glacier whole: the
        surface water that runs onto them from the cells above was taken by no
        soil column and dropped at the next step's start, 0.052 mm over the
        basin in two days, with the silting-up model and without it."""
        def glacier_on_hillsides(directory):
            path = lambda name: os.path.join(directory, "input", name)  # noqa: E731
            ice = example.read_grid(path("ice_firn.asc"))
            hillside = ((example.read_grid(path("zones.asc")) == 1)
                        & (example.read_grid(path("river_links.asc")) == -9999))
            ice[hillside] = 1
            example.write_grid(path("ice_firn.asc"), ice)

        for case, changes in (("silting-up", ()),
                              ("no silting-up", (switched_off("SiltingUpModel"),))):
            with self.subTest(case=case):
                balance = self.balance(re.sub(r"\W+", "_", case), changes,
                                       prepare=glacier_on_hillsides)
                self.assert_closes(balance, f"glacier on hillsides, {case}")

    def assert_each_closes(self, cases):
        for case, changes in cases.items():
            with self.subTest(case=case):
                self.assert_closes(self.balance(re.sub(r"\W+", "_", case), changes,
                                                ends=MODULE_OFF_ENDS), case)


if __name__ == "__main__":
    unittest.main()
