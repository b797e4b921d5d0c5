#!/usr/bin/python3
"""Times Kalmo against gdal_grid on the benchmark basin, one thread each, in one sitting.

    bench/idw_vs_gdal.py [--kalmo build/kalmovzo] [--case build/bench_case] [--cpu 7]
                         [--repeat 5] [--steps 2 26]

Writes the case with make_bench_case.py when it is missing, then runs, taking
turns so that both see the same load:
- Kalmo's inverse distance weighting alone (idw_<n>.ctl), method 11 alone
  (idw_edr_<n>.ctl) and the five inputs (five_<n>.ctl) over the second step
  count n, each timing its own steps (KALMO_STEP_TIMES): the CPU time of its
  thread per step, of the interpolation of the inputs and of the whole step,
  so that neither set-up nor the time other jobs hold the processor counts;
- gdal_grid -a invdist:power=2 (its default path) on the same stations and
  the same points (the cells' lower-left corners, where Kalmo evaluates) for
  1000 x 1000 and 1000 x 5000 points: the time of one step is a quarter of the
  difference of the processes' CPU times (user and system; wall time shown).
Each figure is the smallest of the repetitions. Every process is pinned to one
processor (taskset) with one OpenMP and one GDAL thread.
"""
import os
import resource
import subprocess
import time

import bench_case

CELLS = 1000 * 1000
XLL, YLL, CELL = 600000.0, 200000.0, 100.0


def timed(command, cwd, env):
    """Wall and CPU (user and system) seconds of the command."""
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    start = time.perf_counter()
    subprocess.run(command, cwd=cwd, env=env, check=True, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL)
    wall = time.perf_counter() - start
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    cpu = (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)
    return wall, cpu


def step_times(command, cwd, env, path):
    """Per step: the thread CPU seconds of the interpolation and of the whole step."""
    subprocess.run(command, cwd=cwd, env=dict(env, KALMO_STEP_TIMES=path), check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    with open(path) as f:
        rows = {fields[0]: fields[1:] for fields in (line.split() for line in f.readlines()[1:])}
    return tuple(float(rows[part][2]) / int(rows[part][0]) for part in ("interpolation", "step"))


def gdal_command(rows, output):
    # Points at the cell centres of gdal's grid = Kalmo's lower-left corners.
    x0, y0 = XLL - CELL / 2, YLL - CELL / 2
    return ["gdal_grid", "--config", "GDAL_NUM_THREADS", "1", "-q", "-a", "invdist:power=2",
            "-txe", str(x0), str(x0 + 1000 * CELL), "-tye", str(y0 + rows * CELL), str(y0),
            "-outsize", "1000", str(rows), "-ot", "Float64", "idw_points.vrt", output]


def main():
    parser = bench_case.parser(__doc__.splitlines()[0])
    parser.add_argument("--cpu", default="7")
    parser.add_argument("--repeat", type=int, default=5)
    args = parser.parse_args()
    kalmo, case, _, steps = bench_case.prepare(args)
    env = dict(os.environ, OMP_NUM_THREADS="1", GDAL_NUM_THREADS="1")
    pin = ["taskset", "-c", args.cpu]
    kalmo_runs = {prefix: pin + [kalmo, f"{prefix}_{steps}.ctl"]
                  for prefix in ("idw", "idw_edr", "five")}
    gdal_runs = {rows: pin + gdal_command(rows, os.path.join(case, f"gdal_{rows}.tif"))
                 for rows in (1000, 5000)}
    best = {key: (float("inf"), float("inf")) for key in (*kalmo_runs, *gdal_runs)}

    def keep(key, figures):
        best[key] = tuple(map(min, best[key], figures))

    for _ in range(args.repeat):
        for prefix, command in kalmo_runs.items():
            keep(prefix, step_times(command, case, env,
                                    os.path.join(case, f"step_times_{prefix}.txt")))
        for rows, command in gdal_runs.items():
            keep(rows, timed(command, case, env))

    gdal_wall, gdal = ((best[5000][k] - best[1000][k]) / 4 for k in (0, 1))
    print(f"smallest of {args.repeat} runs, one thread on processor {args.cpu}; Kalmo: thread CPU"
          f" time per step over {steps} steps")
    print(f"gdal_grid invdist:power=2, 1000 x 1000 points: {gdal * 1e3:6.1f} ms CPU"
          f" ({gdal_wall * 1e3:.1f} ms wall)")
    for prefix, label in (("idw", "IDW (method 1)"), ("idw_edr", "IDW + EDR (method 11)")):
        interpolation, step = best[prefix]
        print(f"Kalmo {label + ':':<22} interpolation {interpolation * 1e3:6.1f} ms"
              f"   ratio {interpolation / gdal:.2f};   step {step * 1e3:6.1f} ms"
              f"   ratio {step / gdal:.2f}")
    interpolation, step = best["five"]
    print(f"Kalmo five inputs:           interpolation {interpolation * 1e3:6.1f} ms;"
          f"              step {step * 1e3:6.1f} ms   {step / CELLS * 1e6:.3f} us per cell-step")


if __name__ == "__main__":
    main()
