"""Every output the example basin's modules can write, the same bytes on one
to three processes of both MPI builds, without a launcher and on four
threads; and the TOPMODEL example's on one thread and on four.

The example's control file is changed by text edits so that each module
writes every grid, stack, statistics table and point file it offers: every
grid at the end of the run with its mean, minimum and maximum (write code
353), every stack at the end, every statistics table a row a step, the
standard and variable grids and the tracers' grids and tables likewise, the
special output at the cells on either side of each border between two
processes, and lake 1 over cells of every process with its lake table and
level-volume table. Grids and stacks are binary doubles, so that every bit
shows. Four days hold the snow of the 3rd, which reaches the snow layers
over the soil columns."""
import os
import re
import sys
import unittest

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import test_example_basin as basin  # noqa: E402
import test_topmodel_basin as topmodel  # noqa: E402

DAYS = 4
GRID_CODE = "353"  # the last grid, the run's mean, minimum and maximum
# Sections whose grid lines name inputs, not outputs.
INPUT_SECTIONS = ("[zone_grid]", "[elevation_model]", "[standard_grids]")
# Outputs switched on that the examples' methods do not make: radiation
# correction method 1 corrects no temperature, the degree-day snow has no
# pack or surface temperature, and the soil has no tile drainage.
NOT_MADE = {"tcorr.asc", "snow_temperature.asc", "snow_temperature.stat",
            "surface_temperature.asc", "surface_temperature.stat", "qdrain.asc", "qdrain.stat"}
# Grids and stacks sampled by the special output; a stack at levels 1 and 4.
SAMPLED_GRIDS = ("temperature", "snowstorage_solid", "ponding_storage", "baseflow", "directflow")
SAMPLED_STACKS = ("hydraulic_heads_Snow", "geodetic_height_Snow", "q_down_Snow", "theta_Snow",
                  "SnowWaterEquivalentSolid", "theta", "Soil_Temperature_Stack")
# Lake 1 on the west slope's columns 7 and 8 from row 11 to 20.
LAKE_CELLS = [(row, column) for row in range(11, 21) for column in (7, 8)]
# Written by each process for its own cells, or naming the processes.
PER_PROCESS = re.compile(r"(MPIRegions_0|T_Lower_Boundary_Condition_\d+|"
                         r"unsatzon_state\.txt_[1-9]\d*)$")


def zones():
    return basin.read_grid(os.path.join(basin.EXAMPLE, "input", "zones.asc"))


def division(processes, zone_grid=None):
    """The owner of every valid cell when processes of equal speed divide
    the basin (the example's, or the zone grid given): the cells in row
    order, each process a share of the rounded mean, the last one the rest,
    the highest rank the first cells."""
    valid = (zones() if zone_grid is None else zone_grid) > -9999
    count = int(valid.sum())
    shares = [int(np.floor(count / processes + 0.4999))] * (processes - 1)
    shares.append(count - sum(shares))
    owners = np.concatenate([np.full(shares[p], p) for p in reversed(range(processes))])
    grid = np.full(valid.shape, -9999.0)
    grid[valid] = owners
    return grid


def border_cells():
    """Row and column (from 1) of the cells on either side of each border
    between two processes within a row, for two and three processes."""
    cells = []
    for processes in (2, 3):
        owners = division(processes)
        for r, c in zip(*np.nonzero(owners[:, :-1] != owners[:, 1:])):
            if owners[r, c] >= 0 and owners[r, c + 1] >= 0:
                cells += [(r + 1, c + 1), (r + 1, c + 2)]
    return cells


def special_output(cells):
    """[special_output] on: one file of the sampled grids and stacks at the
    centres of cells."""
    with open(os.path.join(basin.EXAMPLE, "input", "zones.asc")) as f:
        header = dict(next(f).split() for _ in range(6))
    x0, y0 = float(header["xllcorner"]), float(header["yllcorner"])
    size, rows = float(header["cellsize"]), int(header["nrows"])
    xs = " ".join(f"{x0 + (c - 0.5) * size:.1f}" for _, c in cells)
    ys = " ".join(f"{y0 + (rows - r + 0.5) * size:.1f}" for r, _ in cells)
    entities = [f"entity {{ ID = {name}; Symbol = {name}; Xcoords = {xs}; Ycoords = {ys}; }}\n"
                for name in SAMPLED_GRIDS]
    for name in SAMPLED_STACKS:
        for level in (1, 4):
            levels = " ".join(str(level) for _ in cells)
            entities.append(f"entity {{ ID = {name}; Symbol = {name}{level}; Xcoords = {xs}; "
                            f"Ycoords = {ys}; Level = {levels}; }}\n")
    return basin.replace("[special_output]\n0\n$time\n",
                         "[special_output]\n1\n$time\nnumfiles = 1;\npoints {\n"
                         "header = points;\nfilename = points.txt;\n" + "".join(entities) + "}\n")


def written_codes(text):
    """Every grid and stack line of the modules followed by its write code
    gets GRID_CODE; every statistics table keeps its type and writes a row a
    step, a table that is off the subbasins' means."""
    lines, section = text.split("\n"), None
    for i, line in enumerate(lines):
        if line.startswith("["):
            section = line.strip()
        words = line.split()
        if (words and re.search(r"\.(asc|stack)$", words[0]) and section not in INPUT_SECTIONS
                and i + 1 < len(lines) and re.match(r"-?\d+\b", lines[i + 1])):
            lines[i + 1] = re.sub(r"^-?\d+", GRID_CODE, lines[i + 1])
        match = re.match(r"\S+\.(stat|txt)\s+(\d+)\b", line)
        if match:
            code = int(match.group(2))
            lines[i] = f"{line[:match.start(2)]}{code // 1000 if code > 1000 else 2}001" \
                       f"{line[match.end(2):]}"
    text = "\n".join(lines)
    text = re.sub(r"statcode = \d+", "statcode = 2001", text)
    return re.sub(r"gridcode = \d+", f"gridcode = {GRID_CODE}", text)


def standard_grid_outputs(text):
    """Each standard grid written under a name of its own, with its table."""
    start = text.index("[standard_grids]\n")
    lines = text[start:].split("\n")
    for i in range(2, 2 + int(lines[1].split()[0])):
        name = lines[i].split()[1]
        lines[i] = re.sub(r" writecode = \d+", "", lines[i]) + (
            f" writecode = {GRID_CODE} outname = std_{name}.asc statfile = std_{name}.stat "
            "statcode = 2001")
    return text[:start] + "\n".join(lines)


def every_output(text, ascii=False):
    """ascii: grids and stacks as text, which process 0 writes after
    gathering them, where every process writes its part of a binary stack."""
    text = basin.edited((
        ("WriteAsciiGrids = 1\nWriteDoubleGrids = 0",
         f"WriteAsciiGrids = {int(ascii)}\nWriteDoubleGrids = 1"),
        ("23     # end hour\n31     # day", f"23     # end hour\n{DAYS}     # day"),
        # Lakes under groundwater flow need its pond line.
        ("0      # no ponds", "1      # ponds")))(text)
    text = standard_grid_outputs(basin.with_lake(written_codes(text)))
    return special_output(border_cells())(text)


def topmodel_every_output(text):
    """The TOPMODEL example's every grid, stack and table likewise."""
    text = basin.edited((
        ("WriteAsciiGrids = 1\nWriteDoubleGrids = 0", "WriteAsciiGrids = 0\nWriteDoubleGrids = 1"),
        ("23     # end hour\n31     # day", f"23     # end hour\n{DAYS}     # day")))(text)
    return standard_grid_outputs(written_codes(text))


def results(directory):
    """Name to bytes of every file a run wrote into output/."""
    files = {}
    folder = os.path.join(directory, "output")
    for name in os.listdir(folder):
        path = os.path.join(folder, name)
        if os.path.isfile(path):
            with open(path, "rb") as f:
                files[name] = f.read()
    return files


def first_difference(name, expected, actual):
    if len(expected) != len(actual):
        return f"{name}: {len(actual)} bytes, expected {len(expected)}"
    at = next(i for i, (a, b) in enumerate(zip(expected, actual)) if a != b)
    if b"\0" in expected:
        return f"{name}, byte {at} (double {at // 8 - 12} after the header)"
    line = expected[:at].count(b"\n")
    return (f"{name}, line {line + 1}: {actual.splitlines()[line][:200]!r}, "
            f"expected {expected.splitlines()[line][:200]!r}")


def state_blocks(text):
    """The state file's blocks that process 0 holds whole."""
    blocks = {}
    for head in ("[routing_model]", "[unsatzon_model]", "[SurfaceRoutingModel]"):
        start = text.index(head + "\n")
        end = text.find("\n[", start)
        blocks[head] = text[start:] if end < 0 else text[start:end]
    return blocks


class EveryOutputTest(basin.InTemporaryDirectory):
    def run_example(self, tag, command, threads=1, ascii=False):
        directory = basin.copy_example(self.path(tag), lambda text: every_output(text, ascii),
                                       soil=True)
        basin.move_lake(directory, LAKE_CELLS)
        result = basin.run(directory, command, threads=threads, every_loop_on_team=threads > 1)
        self.assertEqual(result.returncode, 0, f"{tag}: " + result.stdout[-3000:]
                         + result.stderr[-3000:])
        self.assertIn("reached end of simulation sucessfully", result.stdout, tag)
        return directory

    def assert_writes_what_it_was_asked(self, directory, control, asked, aggregated):
        """Every grid, stack and table the edits asked for, the files asked
        and the aggregates of the grids aggregated."""
        with open(os.path.join(directory, control)) as f:
            lines = f.read().split("\n")
        asked = set(asked)
        for line, following in zip(lines, lines[1:]):
            words = line.split()
            if words and re.search(r"\.(asc|stack)$", words[0]) and following.startswith(GRID_CODE):
                asked.add(words[0])
            match = re.match(r"(\S+\.stat) \d+", line) or re.search(r"outname = (\S+)", line)
            if match:
                asked.add(match.group(1))
            if "statfile = " in line:
                asked.add(re.search(r"statfile = (\S+)", line).group(1))
        written = set(results(directory))
        self.assertEqual(sorted(asked - NOT_MADE - written), [])
        for grid in aggregated:
            for aggregate in (".mit", ".min", ".max"):
                self.assertIn(grid + aggregate, written)

    def assert_same_results(self, reference, directory, tag, whole_state):
        expected, actual = results(reference), results(directory)
        names = sorted(n for n in expected if not PER_PROCESS.match(n))
        self.assertEqual(names, sorted(n for n in actual if not PER_PROCESS.match(n)), tag)
        differences = []
        for name in names:
            if name == basin.STATE_FILE and not whole_state:
                if state_blocks(expected[name].decode()) != state_blocks(actual[name].decode()):
                    differences.append(f"{name}: the blocks process 0 holds whole")
            elif expected[name] != actual[name]:
                differences.append(first_difference(name, expected[name], actual[name]))
        self.assertEqual(differences, [], f"{tag} against one process without a launcher")

    def test_every_output_alike_on_processes_threads_and_launchers(self):
        reference = self.run_example("reference", [basin.KALMOVZO, basin.CONTROL])
        self.assert_writes_what_it_was_asked(
            reference, basin.CONTROL,
            {"points.txt", "lake_1.txt", "W_V_Table_01.dat", "gw_point.txt", "point_temper.txt",
             "point_theta.txt", "chlunsat.asc", "chlrouti.sta"},
            ("temperature", "snow_storage", "qd", "gw_head", "std_landuse"))
        runs = [("threads4", [basin.KALMOVZO, basin.CONTROL], 4),
                ("kalmompi_alone", [basin.KALMOMPI, basin.CONTROL], 1)]
        for name, (program, launcher) in basin.LAUNCHERS.items():
            runs += [(f"{name}{n}", launcher + ["-np", str(n), program, basin.CONTROL], 1)
                     for n in (1, 2, 3)]
        for tag, command, threads in runs:
            with self.subTest(run=tag):
                directory = self.run_example(tag, command, threads)
                if tag.endswith(("2", "3")):
                    # The special output samples the cells beside the borders.
                    owners = basin.read_double_grid(
                        os.path.join(directory, "output", "MPIRegions_0"))
                    np.testing.assert_array_equal(owners, division(int(tag[-1])))
                self.assert_same_results(reference, directory, tag, whole_state=threads > 1)
        # Gathered text grids and stacks.
        reference = self.run_example("ascii", [basin.KALMOVZO, basin.CONTROL], ascii=True)
        for name, processes in (("kalmovzo", 3), ("kalmompi", 2)):
            with self.subTest(run=f"ascii_{name}{processes}"):
                program, launcher = basin.LAUNCHERS[name]
                directory = self.run_example(
                    f"ascii_{name}{processes}",
                    launcher + ["-np", str(processes), program, basin.CONTROL], ascii=True)
                self.assert_same_results(reference, directory, f"ascii_{name}{processes}",
                                         whole_state=False)


    def test_every_output_of_the_topmodel_program_alike_on_one_and_four_threads(self):
        runs = {}
        for threads in (1, 4):
            directory = topmodel.copy_example(self.path(f"topmodel{threads}"),
                                              topmodel_every_output)
            result = basin.run(directory, [topmodel.KALMOVCO, topmodel.CONTROL], threads=threads,
                               every_loop_on_team=threads > 1)
            self.assertEqual(result.returncode, 0, result.stdout[-3000:] + result.stderr[-3000:])
            runs[threads] = directory
        self.assert_writes_what_it_was_asked(runs[1], topmodel.CONTROL, {topmodel.STATE},
                                             ("temperature", "snow_storage", "qd", "sd"))
        self.assert_same_results(runs[1], runs[4], "kalmovco on four threads", whole_state=True)


if __name__ == "__main__":
    unittest.main()
