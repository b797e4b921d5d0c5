"""The TOPMODEL program kalmovco on the example basin: the month's run on 1
and 4 threads, the soil model against the numpy TOPMODEL reference, the warm
start, Ctrl-C with the menu answered on standard input, and the command
line."""
import glob
import os
import re
import resource
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest
import xml.dom.minidom

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "ref"))
import test_example_basin as basin  # noqa: E402
import topographic_index  # noqa: E402
import topmodel_reference  # noqa: E402

KALMOVCO = os.environ["KALMOVCO"]
CONTROL = "basin_topmodel.ctl"
STATE = "topmodel_state.txt"
STATE_GRIDS = ("sd.asc", "suz.asc", "sif.asc", "sbia.asc", "nfkia.asc", "ssp.asc")
SNOW_AND_CANOPY_GRIDS = ("snow_solid.asc", "snow_liquid.asc", "snow_storage.asc", "snow_days.asc",
                         "snow_age.asc", "interception_storage.asc",
                         "interception_storage_Layer_1.asc")
NODATA = -9999


def copy_example(directory, *edits):
    """The example in directory, its control file changed by the edits."""
    os.makedirs(directory, exist_ok=True)
    for part in ("input", "meteo"):
        shutil.copytree(os.path.join(basin.EXAMPLE, part), os.path.join(directory, part))
    os.makedirs(os.path.join(directory, "output"))
    with open(os.path.join(basin.EXAMPLE, CONTROL)) as f:
        text = f.read()
    for edit in edits:
        text = edit(text)
    with open(os.path.join(directory, CONTROL), "w") as f:
        f.write(text)
    return directory


replace = basin.replace


def ending(day, hour=23):
    return replace("23     # end hour\n31     # day", f"{hour}     # end hour\n{day}     # day")


def starting(day, hour=0):
    return replace("0      # start hour\n1      # day", f"{hour}      # start hour\n{day}      # day")


def switched_off(section):
    return replace(f"[{section}]\n1", f"[{section}]\n0")


def read_mode(mode):
    return replace("0      # read mode: cold start", f"{mode}      # read mode")


# Every grid as binary doubles, the precipitation of every step under its
# date.
binary_grids = replace("WriteAsciiGrids = 1\nWriteDoubleGrids = 0",
                       "WriteAsciiGrids = 0\nWriteDoubleGrids = 1")
precipitation_every_step = replace("precipitation.asc\n13 ", "precipitation.asc\n2 ")
# A run whose end a warm start continues: binary grids, return flow (Rrueck
# 0.5), which measures the capillary rise against the root zone's storage
# after the last infiltration, and the relative sunshine and albedo written
# at the end.
WARM_START_PAIR = (
    binary_grids,
    replace("0 0 0 0                # Rrueck", "0.5 0.5 0.5 0.5        # Rrueck"),
    replace("[standard_grids]\n7\n", "[standard_grids]\n8\nSSDTemp SSDTemp 0 "
            "readcode = 0 defaultValue = 0.5 writecode = 3\n"),
    replace("albedo albedo 0 readcode = 0 defaultValue = 0.2",
            "albedo albedo 0 readcode = 0 defaultValue = 0.2 writecode = 3"))
# The warm start of such a run reads back every state it wrote.
READ_BACK = (read_mode(1), replace("readcode = 0 defaultValue = 0.5 writecode", "writecode"),
             replace("readcode = 0 defaultValue = 0.2 writecode", "writecode"),
             replace("0      # storage grids start empty", "1      # storage grids"),
             replace("0      # the store starts empty", "1      # the store"))


def run_program(directory, arguments, threads=1):
    # Threads that wait for work sleep: on a machine shared by other jobs,
    # spinning threads slow a run of many short parallel loops down a
    # hundredfold, and the results are the same.
    environment = dict(basin.environment(threads), OMP_WAIT_POLICY="passive")
    return subprocess.run([KALMOVCO] + arguments, cwd=directory, capture_output=True, text=True,
                          timeout=600, env=environment)


def output(directory, name):
    return os.path.join(directory, "output", name)


def statistics(path):
    """Rows of a statistics table: the date and the values of every zone."""
    with open(path) as f:
        lines = f.read().splitlines()
    return [line.split() for line in lines[3:] if line.strip()]


def blocks(path):
    with open(path) as f:
        return [line.strip() for line in f if line.startswith("[")]


class TopmodelBasinTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.root = self.dir.name

    def tearDown(self):
        self.dir.cleanup()

    def test_month_runs_alike_on_one_and_four_threads(self):
        runs = {}
        for threads in (1, 4):
            directory = copy_example(os.path.join(self.root, f"t{threads}"))
            start = time.monotonic()
            result = run_program(directory, [CONTROL], threads)
            runs[threads] = directory
            print(f"the example month on {threads} thread(s): "
                  f"{time.monotonic() - start:.1f} s", file=sys.stderr)
            self.assertEqual(result.returncode, 0, result.stdout[-3000:])
            self.assertIn("exitcode 0", result.stdout)
        one, four = runs[1], runs[4]
        for name in ("qg.stat", "qd.stat", "sd.stat", "Qstat.txt", "sd.asc", "peakflow.asc",
                     "qd.sum", "infex.sum", STATE):
            self.assertTrue(os.path.exists(output(one, name)), name)
        self.assertEqual(blocks(output(one, STATE)),
                         ["[routing_model]", "[soil_model]", "[snow_model]", "[run_state]"])
        names = sorted(os.listdir(os.path.join(one, "output")))
        self.assertEqual(names, sorted(os.listdir(os.path.join(four, "output"))))
        for name in names:
            with open(output(one, name), "rb") as a, open(output(four, name), "rb") as b:
                self.assertEqual(a.read(), b.read(), name)

    def test_the_conductivity_grid_holds_the_soil_tables_values(self):
        """The set-up's grid "soils.$k" is written once the set-up has passed
        its checks; the soil model's conductivity in mm per step is its own
        copy, so the file holds the table's m/s (2e-5 and 3e-6), not 72."""
        directory = copy_example(os.path.join(self.root, "k"), ending(1))
        result = run_program(directory, [CONTROL])
        self.assertEqual(result.returncode, 0, result.stdout[-3000:])
        grid = basin.read_grid(output(directory, "soils.$k"))
        self.assertEqual(sorted(set(grid[grid != -9999].tolist())), [3e-06, 2e-05])

    def test_topographic_index_is_that_of_the_elevation_model(self):
        dem = basin.read_grid(os.path.join(basin.EXAMPLE, "input", "dem.asc"))
        expected = topographic_index.index(np.vstack([dem, dem[-1:] - 28.0]), 200.0)
        committed = basin.read_grid(os.path.join(basin.EXAMPLE, "input", "topo_index.asc"))
        np.testing.assert_allclose(committed, expected, rtol=0, atol=5.1e-7)

    def test_soil_model_agrees_with_the_numpy_reference(self):
        directory = copy_example(
            os.path.join(self.root, "ref"), ending(3), binary_grids, precipitation_every_step,
            switched_off("evapotranspiration"), switched_off("interception_model"),
            switched_off("snow_model"))
        result = run_program(directory, [CONTROL])
        self.assertEqual(result.returncode, 0, result.stdout[-3000:])
        steps = sorted(glob.glob(output(directory, "precipitation_*")))
        self.assertEqual(len(steps), 72)
        inputs = [basin.read_double_grid(path) for path in steps]
        reference = self.reference_run(directory, inputs)
        table = statistics(output(directory, "qg.stat"))
        self.assertEqual(len(table), 72)
        for step, (row, (qg, _)) in enumerate(zip(table, reference)):
            for zone in range(4):
                printed = row[4 + zone]
                self.assertTrue(basin.numbers_agree(printed, "%.*f" % (
                    len(printed.split(".")[1]) if "." in printed else 0, qg[zone])),
                    f"step {step + 1}, subbasin {zone + 1}: {printed} and {qg[zone]}")

    def reference_run(self, directory, inputs):
        """The numpy TOPMODEL on the example's grids, soils and parameters."""
        grid = lambda name: basin.read_grid(os.path.join(directory, "input", name))  # noqa: E731
        zones, soils, landuse = grid("zones.asc"), grid("soils.asc"), grid("landuse.asc")
        valid = zones != NODATA
        root = np.where(landuse == 10, 0.5, 0.2)
        fcap = np.where(soils == 17, 20.0, 21.0)
        parameters = {
            "m": [0.02, 0.025, 0.025, 0.03], "Tkorr": [2e-6, 2e-6, 2e-6, 1e-6],
            "Kkorr": [1, 1, 1, 1], "k_ELS_QD": [5, 4, 4, 3], "SHmax": [10] * 4,
            "k_ELS_QI": [20, 20, 20, 15], "k_ELS_QBB": [200, 200, 200, 150],
            "alpha": [0.01] * 4, "QBBini": [0.01] * 4, "SUZini": [2] * 4, "SDini": [0.3] * 4,
            "Pgrenz": [5] * 4, "Rrueck": [0] * 4, "QDsnow": [0.3] * 4}
        cells = lambda values: np.where(valid, values, NODATA)  # noqa: E731
        g = {
            "zone": cells(zones), "ti": grid("topo_index.asc"),
            "k": cells(np.where(soils == 17, 2e-5, 3e-6)), "sb": grid("soil_storage.asc"),
            "nfk": cells(fcap * root * 10), "dp": cells(np.full(zones.shape, 0.2)),
            "suction": cells(np.where(soils == 17, 250.0, 260.0)),
            "zonecell": cells(np.ceil(grid("flow_times.asc") / 60 / 60)),
            "w": np.ones(zones.shape), "snow": np.zeros(zones.shape), "root1": cells(root)}
        b = dict(nrows=zones.shape[0], ncols=zones.shape[1], nz=4, dt=60.0, method=2,
                 macropore=0.2, p={k: np.array(v, float) for k, v in parameters.items()}, g=g,
                 inputs=inputs, nlayers=1)
        _, steps, _ = topmodel_reference.run(b)
        return steps

    def test_warm_start_continues_the_run(self):
        # The second half of January continued from the first is the month's
        # run, bit for bit: every state that a step hands the next (the soil
        # model's grids, zone records and subbasin means, the root zone's
        # storage after the last infiltration, snow, the canopy, the relative
        # sunshine of the night steps, the routing) is written at the end of
        # the first half as doubles and read back. With return flow (Rrueck
        # 0.5) the capillary rise measures what evapotranspiration took from
        # the root zone against that storage: a warm start that took the
        # storage as it stood after evapotranspiration left 42 of 384 rows of
        # qg.stat off.
        edits = WARM_START_PAIR + (replace("qb.stat 4024", "qb.stat 2001"),
                                   replace("qbb.stat 4024", "qbb.stat 2001"),
                                   replace("sd.stat 2024", "sd.stat 2001"))
        whole = copy_example(os.path.join(self.root, "whole"), *edits)
        first = copy_example(os.path.join(self.root, "first"), ending(15), *edits)
        second = copy_example(os.path.join(self.root, "second"), starting(16), *edits,
                              *READ_BACK)
        for result in (run_program(whole, [CONTROL]), run_program(first, [CONTROL])):
            self.assertEqual(result.returncode, 0, result.stdout[-3000:])
        for name in os.listdir(os.path.join(first, "output")):
            if not name.endswith(".stat"):
                shutil.copy(output(first, name), os.path.join(second, "input", name))
        result = run_program(second, [CONTROL])
        self.assertEqual(result.returncode, 0, result.stdout[-3000:])
        self.assertNotIn("holds no SDmean", result.stdout)
        for table in ("qg.stat", "qb.stat", "qbb.stat", "sd.stat", "qd.stat", "sb.stat",
                      "snow_storage.stat", "Qstat.txt"):
            continued = statistics(output(second, table))
            continuous = statistics(output(whole, table))[-len(continued):]
            self.assertIn(len(continued), (16, 16 * 24), table)
            differing = [a for a, b in zip(continued, continuous) if a != b]
            self.assertEqual(differing, [], f"{table}: {len(differing)} of {len(continued)} rows")
        for name in STATE_GRIDS + SNOW_AND_CANOPY_GRIDS + ("soil_storage.asc", "SSDTemp", STATE):
            with open(output(whole, name), "rb") as a, open(output(second, name), "rb") as b:
                self.assertEqual(a.read(), b.read(), name)
        # The state file's numbers are written with 17 significant digits,
        # which read back as the same doubles; a writer with fewer digits
        # writes a shorter text for most of them.
        with open(output(first, STATE)) as f:
            stored = [line for line in f if re.search(r"\((QD\[|zoneFZT|SDmean|QBB?:)", line)]
        self.assertEqual(sum(1 for line in stored if "zoneFZT" not in line), 4 + 3)
        for line in stored:
            for number in line.split("(")[0].split():
                self.assertEqual(number, "%.17g" % float(number), line)

    def test_warm_start_carries_the_snow_pack_and_the_canopy(self):
        # The second half of January continued from the first: the snow pack
        # and the interception store start from their own grids.
        edits = (binary_grids, replace("interception_storage.stat 0",
                                       "interception_storage.stat 2024"))
        whole = copy_example(os.path.join(self.root, "whole"), *edits)
        first = copy_example(os.path.join(self.root, "first"), ending(15), *edits)
        second = copy_example(
            os.path.join(self.root, "second"), starting(16), read_mode(1),
            replace("0      # storage grids start empty", "1      # storage grids"),
            replace("0      # the store starts empty", "1      # the store"), *edits)
        for result in (run_program(whole, [CONTROL]), run_program(first, [CONTROL])):
            self.assertEqual(result.returncode, 0, result.stdout[-3000:])
        for name in STATE_GRIDS + SNOW_AND_CANOPY_GRIDS + ("soil_storage.asc", STATE):
            shutil.copy(output(first, name), os.path.join(second, "input", name))
        result = run_program(second, [CONTROL])
        self.assertEqual(result.returncode, 0, result.stdout[-3000:])
        for table in ("snow_storage.stat", "interception_storage_Layer_1.stat"):
            continuous = np.array([[float(v) for v in row[4:]]
                                   for row in statistics(output(whole, table))[15:]])
            continued = np.array([[float(v) for v in row[4:]]
                                  for row in statistics(output(second, table))])
            self.assertEqual(continued.shape, continuous.shape, table)
            self.assertGreater(continuous[0].min(), 0, table)
            largest = np.max(np.abs(continued - continuous) / np.maximum(continuous, 1e-3))
            print(f"{table}: largest relative difference of the continued run {largest:.3g}",
                  file=sys.stderr)
            # The evapotranspiration's relative sunshine of the last day
            # goes on through the [run_state] block (without it 5e-4 off): the
            # continued stores are the continuous run's to the last printed
            # decimal. A store that starts empty is 100 % off.
            self.assertEqual(largest, 0, table)

    def test_grids_of_one_run_with_the_state_file_of_another_are_refused(self):
        # What a run stopped after its last step's grids but before its state
        # file leaves: the soil grids of hours 0 to 3 beside the state file of
        # hours 0 to 2. The warm start stops with 71 naming a grid; before, it
        # ran on from the mixed state.
        earlier = copy_example(os.path.join(self.root, "earlier"), ending(1, 2), binary_grids)
        later = copy_example(os.path.join(self.root, "later"), ending(1, 3), binary_grids)
        second = copy_example(os.path.join(self.root, "second"), starting(1, 4), ending(1, 5),
                              read_mode(1), binary_grids)
        for result in (run_program(earlier, [CONTROL]), run_program(later, [CONTROL])):
            self.assertEqual(result.returncode, 0, result.stdout[-3000:])
        for name in STATE_GRIDS:
            shutil.copy(output(later, name), os.path.join(second, "input", name))
        shutil.copy(output(earlier, STATE), os.path.join(second, "input", STATE))
        result = run_program(second, [CONTROL])
        self.assertEqual(result.returncode, 71, result.stdout[-3000:])
        self.assertRegex(result.stdout, r"error in storage file content reading "
                         rf"input/{STATE}:\n\S+\.asc is not the file the state files were "
                         r"written with")

    def test_a_fraction_in_the_soil_models_subbasins_is_refused(self):
        """The soil model ranked the subbasins of "zonegrid_soilmodel" by the
        nearest whole number, the zone grid by the whole part: a cell of 2.5
        was subbasin 3 for the one and zone 2 for the other. A fraction in
        either grid now stops the set-up with 22, naming the grid, the row,
        the column and the value."""
        cases = [("zones", "[zone_grid]"), ("subbasins", "zonegrid_soilmodel")]
        for name, identifier in cases:
            with self.subTest(identifier):
                directory = copy_example(
                    os.path.join(self.root, name),
                    replace("zones.asc zonegrid_soilmodel 0", "subbasins.asc zonegrid_soilmodel 0"))
                path = os.path.join(directory, "input", name + ".asc")
                shutil.copy(os.path.join(directory, "input", "zones.asc"),
                            os.path.join(directory, "input", "subbasins.asc"))
                with open(path) as f:
                    lines = f.read().split("\n")
                words = lines[6 + 8].split()
                words[23] = "2.5"
                lines[6 + 8] = " ".join(words)
                with open(path, "w") as f:
                    f.write("\n".join(lines))
                result = run_program(directory, [CONTROL])
                self.assertEqual(result.returncode, 22, result.stdout[-3000:])
                self.assertIn(f"impossible value in grid {name}.asc ({identifier}), row 9, "
                              "column 24: 2.5 read, expected a code: a whole number from "
                              "-2147483648 to 2147483647", result.stdout)

    def test_values_beyond_their_physics_are_refused(self):
        """alpha and SDini of 1e308 ran the month to its end and wrote inf
        into Qstat.txt, the tables, sd.asc and the state file with exit
        code 0. Values beyond their physics now stop the set-up with 10,
        naming the control file, the line, the key, the value and the range."""
        cases = [("0.01 0.01 0.01 0.01    # alpha", "0.01 1e308 0.01 0.01    # alpha",
                  "alpha[2]: 1e308 read, expected a number in [0, 1000]", 352),
                 ("0.3 0.3 0.3 0.3        # SDini", "0.3 0.3 0.3 1e308        # SDini",
                  "SDini[4]: 1e308 read, expected a number in [0, 1000]", 355)]
        for old, new, message, line in cases:
            with self.subTest(message):
                directory = copy_example(os.path.join(self.root, message[:5]), replace(old, new))
                result = run_program(directory, [CONTROL])
                self.assertEqual(result.returncode, 10, result.stdout[-3000:])
                self.assertIn("impossible value in the per-subbasin table of soil_model, " + message,
                              result.stdout)
                self.assertIn(f"{CONTROL}, line {line}, [soil_model]", result.stdout)
                self.assertFalse(os.path.exists(output(directory, "Qstat.txt")))

    def test_a_lake_keeps_the_rain_on_its_cells(self):
        """The example's lake (two cells of subbasin 2, "lake_codes", [lake_model]
        on) as the reservoir of subbasin 2's description. The routing looked
        for the Richards soil's ponding and refused every such run (33); the
        soil model held the lake cells saturated and kept their rain from the
        soil, but no pond took it, so each rainy hour's Err was minus its PREC
        (-4030 m3 over the month). The rain now ponds on the lake's cells, and
        over three days every line's Err is round-off and its volume follows
        its terms."""
        reservoir = ("OL 4 (Km= 2, Kf= 5, Bm= 4, Bf= 30, Tm= 0.8, Mm= 25, Mf= 12, I= 0.03, "
                     "L= 3000, Ac= 7.0)\n")
        directory = copy_example(
            os.path.join(self.root, "lake"), ending(3),
            replace("[standard_grids]\n7\n", "[standard_grids]\n10\n"
                    "lake_codes.asc lake_codes 0\nmax_ponding_storage.asc max_ponding_storage 0\n"
                    "pond_top ponding_storage_top 0 readcode = 0 defaultValue = 0\n"),
            replace(reservoir, reservoir + "SP 1 (file= lake_1.txt V0= 150000 "
                    "C0= 0 0 0 0 0 0 0 0 0 dTmin= 300)\n"),
            replace("[special_output]", "[abstraction_rule_reservoir_1]\n3 1 32 182\n0 0 0 0\n"
                    "100000 0.2 0.3 0.25\n400000 1.5 2.5 2\n[special_output]"),
            lambda text: text + ("[lake_model]\n1      # switch\n1      # initialization\n"
                                 "0.08   # albedo of open water\n0.001  # roughness, m\n"
                                 "0      # readgrids\n"))
        result = run_program(directory, [CONTROL])
        self.assertEqual(result.returncode, 0, result.stdout[-3000:])
        with open(output(directory, "lake_1.txt")) as f:
            lines = f.read().splitlines()
        head = lines[0].split("\t")
        rows = np.array([line.split("\t") for line in lines[3:]], float)
        self.assertEqual(len(rows), 72)
        term = {n: rows[:, head.index(n + "[m3]")] for n in (
            "Qin", "Qout", "Irrig", "Abstr", "QGW", "PREC", "ETR", "dV")}
        volume, err = rows[:, head.index("V[m3]")], rows[:, head.index("Err[m3]")]
        self.assertGreater(term["PREC"].sum(), 100)
        np.testing.assert_array_less(np.abs(err), 1e-6 * (1 + volume))
        digits = lambda v: 0.5 * 10.0 ** (np.floor(np.log10(np.abs(v))) - 5)  # noqa: E731
        np.testing.assert_array_less(
            np.abs(np.diff(volume) - term["dV"][1:]),
            digits(volume[1:]) + digits(volume[:-1]) + 1e-5 * np.abs(term["dV"][1:]))

    def interactive(self, directory):
        return basin.Interactive(directory, [CONTROL], program=KALMOVCO)

    def test_a_file_size_limit_fails_the_state_and_keeps_the_previous_one(self):
        """Two hours under a file-size limit (ulimit -f) of 32 KiB, which the
        state file (38 KiB) passes: the write fails as on a full disk, the
        run ends with 18 naming the file, and the previous state stays with
        no temporary beside it. Before, the signal of the limit ended the
        process with no word and the temporary left behind."""
        directory = copy_example(os.path.join(self.root, "limited"), ending(1, 1))
        with open(output(directory, STATE), "w") as f:
            f.write("previous state\n")
        environment = dict(basin.environment(1), OMP_WAIT_POLICY="passive")
        limit = lambda: resource.setrlimit(resource.RLIMIT_FSIZE, (32 * 1024, 32 * 1024))
        result = subprocess.run([KALMOVCO, CONTROL], cwd=directory, capture_output=True,
                                text=True, timeout=600, env=environment, preexec_fn=limit)
        self.assertEqual(result.returncode, 18, result.stdout[-3000:] + result.stderr[-3000:])
        self.assertIn(f"error writing output/{STATE}", result.stdout)
        with open(output(directory, STATE)) as f:
            self.assertEqual(f.read(), "previous state\n")
        self.assertEqual(glob.glob(output(directory, "*.tmp")), [])

    def test_ctrl_c_answers(self):
        cases = [("0", 0), ("abc", 0), ("12", 0), ("-1", 0), ("1", 99), ("2", 98), ("3", 0)]
        for answer, code in cases:
            with self.subTest(answer=answer):
                directory = copy_example(os.path.join(
                    self.root, "menu" + str(len(answer)) + answer.replace("-", "m")))
                table = output(directory, "qg.stat")
                session = self.interactive(directory)
                try:
                    session.interrupt()
                    session.answer(answer)
                    if answer == "3":
                        # Held at the next step: the rows so far are in the
                        # table while the run goes on.
                        session.wait_for(r"temperature +\d+\.1\.2020")
                        os.kill(session.process.pid, signal.SIGSTOP)
                        running = session.process.poll() is None
                        rows = len(statistics(table))
                        os.kill(session.process.pid, signal.SIGCONT)
                        self.assertGreaterEqual(rows, 24)
                        if running:
                            self.assertLess(rows, 744)
                    status, console = session.finish()
                finally:
                    session.close()
                self.assertEqual(status, code, console[-2000:])
                state = output(directory, STATE)
                if code == 98:
                    self.assertIn("program manually killed by pressing Ctrl-C and selecting 2!",
                                  console)
                    self.assertFalse(os.path.exists(state))
                    continue
                self.assertTrue(os.path.exists(state))
                found = blocks(state)
                self.assertEqual(found, ["[routing_model]", "[soil_model]", "[snow_model]", "[run_state]"])
                rows = len(statistics(table))
                if code == 99:
                    # The step of the menu is the last.
                    self.assertGreaterEqual(rows, 25)
                    self.assertLess(rows, 744)
                else:
                    self.assertEqual(rows, 744)

    def test_command_line(self):
        directory = copy_example(os.path.join(self.root, "cli"), ending(1, 2))
        failing = os.path.join(directory, "failing.ctl")
        with open(os.path.join(directory, CONTROL)) as f:
            text = f.read()
        with open(failing, "w") as f:
            f.write(replace("0.02 0.025 0.025 0.03  # m", "0 0.025 0.025 0.03  # m")(text))
        cases = [
            ([], 2, ["usage: kalmovc[o]<32|64> <1st cntrl-file>"]),
            (["-diagfile:x.xml"], 0, ["exitcode 0", "o.k.\n\nthe end."]),
            (["-dumpmode"], None, ["-dumpmode", "caught at top level!"]),
            (["-diaglevel:info", "-diaglevel:debug"], None, ["-diaglevel:info"]),
            ([CONTROL, CONTROL], 0, ["exitcode 0"]),
            (["failing.ctl", CONTROL], 1, ["Execption 1 caught at top level!",
                                           "Program aborted with exit code 1"]),
        ]
        for arguments, code, texts in cases:
            with self.subTest(arguments=arguments):
                result = run_program(directory, arguments)
                if code is None:
                    self.assertNotEqual(result.returncode, 0)
                else:
                    self.assertEqual(result.returncode, code, result.stdout[-2000:])
                for text in texts:
                    self.assertIn(text, result.stdout)
                if not arguments:  # the usage text answers, no aborted run
                    self.assertNotIn("caught at top level!", result.stdout)
                self.assertIn("Kalmo-RVT (OpenMP)", result.stdout)
                self.assertNotIn("OpenMP threads total", result.stdout)
        two = run_program(directory, [CONTROL, CONTROL]).stdout
        self.assertEqual(two.count("file modappli, compiled at"), 2)
        failed = run_program(directory, ["failing.ctl", CONTROL]).stdout
        self.assertEqual(failed.count("file modappli, compiled at"), 1)
        self.assertNotIn("exitcode", failed)
        # "-diaglevel:info" keeps DEBUG entries out of the XML file.
        result = run_program(directory, [CONTROL, "-diaglevel:info", "-diagfile:run.xml"])
        self.assertEqual(result.returncode, 0)
        document = xml.dom.minidom.parse(os.path.join(directory, "run.xml"))
        levels = [int(line.getAttribute("level"))
                  for line in document.getElementsByTagName("line")]
        self.assertTrue(levels and max(levels) <= 3, levels)


if __name__ == "__main__":
    unittest.main()
