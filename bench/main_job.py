#!/usr/bin/python3
"""Times the whole main job, every module on, over processes on the example basin refined.

    bench/main_job.py [--kalmo build/kalmovzo] [--case build/main_job_case]
                      [--scale K FEW MANY ...] [--processes 1 2 4 8] [--repeat 3]
                      [--perf]

The case is examples/basin/basin.ctl (every sub-model on: radiation correction,
evapotranspiration, layered snow with slides, glacier, interception, silting-up,
the Richards soil with heat and three tracers, surface routing, irrigation,
groundwater flow, runoff routing with a reservoir) on the example's grids refined
K times in each direction: each cell of 200 m becomes K x K cells of 200/K m over the
same valley, so that subbasin areas, stations and the routing stay those of the
example. Every grid is repeated cell by cell except the elevation model, which is
interpolated bilinearly between the cell centres (no flat blocks for the slopes and
flow paths). The control points move to the middle of their refined blocks. The
case of scale K is written into <case>/k<K> when missing.

Every scale runs FEW and MANY hourly steps (default scales 11 and 19: 102,003 and
304,323 cells) under mpirun.openmpi with one OpenMP thread a process (one process
runs without mpirun). A step's time is the difference of the two runs over the
difference of steps, so set-up and teardown drop out; each repetition gives its own
figures, and the table shows the median and, in brackets, the range over the
repetitions. Cell-steps a second a core = cells / (processes x time of a step);
step efficiency = time of a step on one process / (processes x time of a step),
both runs of one repetition; peak memory a cell = the sum over the processes of
each one's peak resident set (/usr/bin/time) in the run of MANY steps, over the
cells; set-up = the run of FEW steps less FEW steps.

--perf records, after the whole table, the run of MANY steps of the first scale on
one process with perf (set-up skipped by a delay of the measured set-up time) and
prints the five functions with the largest shares of the samples.
"""
import argparse
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
EXAMPLE = os.path.join(HERE, "..", "examples", "basin")
HEADER_LINES = 6


def read_header(lines):
    return {line.split()[0].lower(): line.split()[1] for line in lines[:HEADER_LINES]}


def write_header(f, header, rows, columns, cell):
    f.write(f"ncols {columns}\nnrows {rows}\nxllcorner {header['xllcorner']}\n"
            f"yllcorner {header['yllcorner']}\ncellsize {cell:.12g}\n"
            f"nodata_value {header['nodata_value']}\n")


def refine_grid(source, target, k):
    """Each cell repeated k x k times, its text kept as written."""
    with open(source) as f:
        lines = f.read().splitlines()
    header = read_header(lines)
    cells = np.array([line.split() for line in lines[HEADER_LINES:] if line.strip()])
    fine = np.repeat(np.repeat(cells, k, axis=0), k, axis=1)
    with open(target, "w") as f:
        write_header(f, header, fine.shape[0], fine.shape[1], float(header["cellsize"]) / k)
        f.write("\n".join(" ".join(row) for row in fine))
        f.write("\n")
    return int(np.count_nonzero(fine != header["nodata_value"]))


def refine_elevation(source, target, k):
    """Bilinear between the coarse cell centres, held at the edge beyond the outer ones."""
    with open(source) as f:
        lines = f.read().splitlines()
    header = read_header(lines)
    coarse = np.loadtxt(lines[HEADER_LINES:], ndmin=2)
    rows, columns = coarse.shape
    at_rows = (np.arange(rows * k) + 0.5) / k - 0.5
    at_columns = (np.arange(columns * k) + 0.5) / k - 0.5
    along_rows = np.array([np.interp(at_columns, np.arange(columns), row) for row in coarse])
    fine = np.array([np.interp(at_rows, np.arange(rows), column)
                     for column in along_rows.T]).T
    with open(target, "w") as f:
        write_header(f, header, rows * k, columns * k, float(header["cellsize"]) / k)
        np.savetxt(f, fine, fmt="%.2f")


def refined_point(row, column, k):
    """The middle of the block a coarse cell (1-based) becomes."""
    return (row - 1) * k + k // 2 + 1, (column - 1) * k + k // 2 + 1


def control_file(k, steps):
    with open(os.path.join(EXAMPLE, "basin.ctl")) as f:
        text = f.read()
    last = steps - 1
    text, found = re.subn(r"(\[model_time\]\n(?:.*\n){4})\S+(.*\n)\S+(.*\n)",
                          lambda m: f"{m.group(1)}{last % 24}{m.group(2)}"
                                    f"{last // 24 + 1}{m.group(3)}", text)
    assert found == 1, "the example's [model_time] is not where it was"

    def point(m):
        row, column = refined_point(int(m.group(1)), int(m.group(2)), k)
        return f"{row} {column}{m.group(3)}"
    text, found = re.subn(r"^(\d+) (\d+)(\s+# control point.*)$", point, text, flags=re.M)
    assert found == 2, "the example's control points are not where they were"
    return text


def make_case(directory, k, step_counts):
    """Writes the refined basin; returns its number of cells (valid zones)."""
    grids = os.path.join(directory, "input")
    os.makedirs(grids, exist_ok=True)
    os.makedirs(os.path.join(directory, "output"), exist_ok=True)
    cells = None
    for name in sorted(os.listdir(os.path.join(EXAMPLE, "input"))):
        source, target = os.path.join(EXAMPLE, "input", name), os.path.join(grids, name)
        if name == "dem.asc":
            refine_elevation(source, target, k)
        elif name.endswith(".asc"):
            valid = refine_grid(source, target, k)
            if name == "zones.asc":
                cells = valid
        else:
            shutil.copy(source, target)
    shutil.copytree(os.path.join(EXAMPLE, "meteo"), os.path.join(directory, "meteo"),
                    dirs_exist_ok=True)
    shutil.copy(os.path.join(EXAMPLE, "MpiSpeedFactor.dat"), directory)
    for steps in step_counts:
        with open(os.path.join(directory, f"main_{steps}.ctl"), "w") as f:
            f.write(control_file(k, steps))
    with open(os.path.join(directory, "cells"), "w") as f:
        f.write(f"{cells}\n")
    return cells


def prepare(root, k, few, many):
    directory = os.path.join(root, f"k{k}")
    if not all(os.path.exists(os.path.join(directory, name))
               for name in ("cells", f"main_{few}.ctl", f"main_{many}.ctl")):
        make_case(directory, k, (few, many))
    with open(os.path.join(directory, "cells")) as f:
        return directory, int(f.read())


def mpirun(processes):
    if processes == 1:
        return []
    command = ["mpirun.openmpi", "--oversubscribe", "--bind-to", "none", "-np",
               str(processes)]
    if os.geteuid() == 0:
        command.insert(1, "--allow-run-as-root")
    return command


def timed(kalmo, directory, processes, steps):
    """Wall time of a run and the sum of its processes' peak resident sets, KiB."""
    with tempfile.TemporaryDirectory() as scratch:
        rss = os.path.join(scratch, "rss")
        # Each process under its own /usr/bin/time, its file named by its rank.
        wrapped = ["sh", "-c", 'exec /usr/bin/time -f %M -o "$0.${OMPI_COMM_WORLD_RANK:-0}" "$@"',
                   rss, kalmo, f"main_{steps}.ctl"]
        env = dict(os.environ, OMP_NUM_THREADS="1")
        start = time.perf_counter()
        subprocess.run(mpirun(processes) + wrapped, cwd=directory, env=env, check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        wall = time.perf_counter() - start
        peak = 0
        for rank in range(processes):
            with open(f"{rss}.{rank}") as f:
                peak += int(f.read().split()[-1])
    return wall, peak


def spread(values, form):
    low, mid, high = min(values), statistics.median(values), max(values)
    if len(values) == 1:
        return form.format(mid)
    return f"{form.format(mid)} ({form.format(low)}-{form.format(high)})"


def profile(kalmo, directory, steps, delay):
    """The five functions with the largest shares of a one-process run's samples."""
    data = os.path.join(directory, "perf.data")
    subprocess.run(["perf", "record", "-q", "-F", "499", "-D", str(int(delay * 1000)),
                    "-o", data, kalmo, f"main_{steps}.ctl"], cwd=directory, check=True,
                   env=dict(os.environ, OMP_NUM_THREADS="1"),
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    report = subprocess.run(["perf", "report", "-i", data, "--no-children", "--stdio", "-q",
                             "--sort", "symbol", "--percent-limit", "0.5"],
                            cwd=directory, check=True, capture_output=True, text=True).stdout
    # "  16.38%  [.] symbol  ..." -> "16.38%  [.] symbol"
    rows = [re.split(r"\s{2,}", line.strip())[:2]
            for line in report.splitlines() if "%" in line]
    return ["  ".join(row) for row in rows[:5]]


def one_case_arguments(parser):
    """--kalmo, --case and one --scale: the arguments of a script that runs one main-job case."""
    parser.add_argument("--kalmo", default=os.path.join(HERE, "..", "build", "kalmovzo"))
    parser.add_argument("--case", default=os.path.join(HERE, "..", "build", "main_job_case"))
    parser.add_argument("--scale", type=int, nargs=3, default=[11, 2, 20],
                        metavar=("K", "FEW", "MANY"))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--kalmo", default=os.path.join(HERE, "..", "build", "kalmovzo"))
    parser.add_argument("--case", default=os.path.join(HERE, "..", "build", "main_job_case"))
    parser.add_argument("--scale", type=int, nargs=3, action="append",
                        metavar=("K", "FEW", "MANY"),
                        help="refinement and the two step counts (default 11 2 20, 19 2 8)")
    parser.add_argument("--processes", type=int, nargs="+", default=[1, 2, 4, 8])
    parser.add_argument("--repeat", type=int, default=3)
    parser.add_argument("--perf", action="store_true")
    args = parser.parse_args()
    scales = args.scale or [[11, 2, 20], [19, 2, 8]]
    kalmo = os.path.abspath(args.kalmo)
    cases = {k: prepare(os.path.abspath(args.case), k, few, many) for k, few, many in scales}
    runs = {}  # (k, processes, steps) -> [(wall, peak KiB)] in repetition order
    for _ in range(args.repeat):
        for k, few, many in scales:
            for p in args.processes:
                for n in (few, many):
                    run = timed(kalmo, cases[k][0], p, n)
                    runs.setdefault((k, p, n), []).append(run)
                    print(f"scale {k}, {p} processes, {n} steps: {run[0]:.2f} s, "
                          f"{run[1]} KiB, load {os.getloadavg()[0]:.1f}",
                          file=sys.stderr, flush=True)

    def step(k, p, few, many, r):
        return (runs[(k, p, many)][r][0] - runs[(k, p, few)][r][0]) / (many - few)

    print(f"Main job (examples/basin/basin.ctl refined), one thread a process, median "
          f"(range) of {args.repeat} repetitions")
    print("| cells | processes | s a step | cell-steps a second a core | step efficiency "
          "| peak memory a cell, KiB | set-up, s |")
    print("|---|---|---|---|---|---|---|")
    setup = {}
    for k, few, many in scales:
        cells = cases[k][1]
        for p in args.processes:
            reps = range(args.repeat)
            steps = [step(k, p, few, many, r) for r in reps]
            rate = [cells / (p * s) for s in steps]
            efficiency = ([step(k, 1, few, many, r) / (p * s) for r, s in zip(reps, steps)]
                          if 1 in args.processes else None)
            memory = [peak / cells for _, peak in runs[(k, p, many)]]
            setups = [runs[(k, p, few)][r][0] - few * s for r, s in zip(reps, steps)]
            setup[(k, p)] = statistics.median(setups)
            print(f"| {cells:,} | {p} | {spread(steps, '{:.2f}')} | {spread(rate, '{:,.0f}')} | "
                  f"{spread(efficiency, '{:.2f}') if efficiency else '-'} | "
                  f"{spread(memory, '{:.2f}')} | {spread(setups, '{:.1f}')} |")
    if args.perf:
        k, few, many = scales[0]
        print(f"\nperf, {cases[k][1]:,} cells, one process, {many} steps after set-up "
              f"(self time, share of the samples):")
        for row in profile(kalmo, cases[k][0], many, max(setup.get((k, 1), 0.0), 0.0)):
            print("   ", row)


if __name__ == "__main__":
    main()
