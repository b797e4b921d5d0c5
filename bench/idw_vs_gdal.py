#!/usr/bin/python3
"""Times Kalmo against gdal_grid on the benchmark basin, one thread each, in one sitting.

    bench/idw_vs_gdal.py [--kalmo build/kalmovzo] [--case build/bench_case] [--cpu 7]
                         [--repeat 5] [--steps 2 26]

Writes the case with make_bench_case.py when it is missing, then runs, taking
turns so that both see the same load:
- Kalmo's inverse distance weighting alone (idw_<n>.ctl), method 11 alone
  (idw_edr_<n>.ctl) and the five inputs (five_<n>.ctl), each for two step
  counts: the time per step is the difference over the difference of steps,
  so that set-up and teardown do not count;
- gdal_grid -a invdist:power=2 (its default path) on the same stations and
  the same points (the cells' lower-left corners, where Kalmo evaluates) for
  1000 x 1000 and 1000 x 5000 points: the time of one step is a quarter of the
  difference.
Each figure is the smallest of the repetitions. Every process is pinned to one
processor (taskset) with one OpenMP and one GDAL thread.
"""
import os
import subprocess
import time

import bench_case

CELLS = 1000 * 1000
XLL, YLL, CELL = 600000.0, 200000.0, 100.0


def timed(command, cwd, env):
    start = time.perf_counter()
    subprocess.run(command, cwd=cwd, env=env, check=True, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL)
    return time.perf_counter() - start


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
    kalmo, case, few, many = bench_case.prepare(args)
    env = dict(os.environ, OMP_NUM_THREADS="1", GDAL_NUM_THREADS="1")
    pin = ["taskset", "-c", args.cpu]
    runs = {}
    for prefix in ("idw", "idw_edr", "five"):
        for n in (few, many):
            runs[(prefix, n)] = pin + [kalmo, f"{prefix}_{n}.ctl"]
    for rows in (1000, 5000):
        runs[("gdal", rows)] = pin + gdal_command(rows, os.path.join(case, f"gdal_{rows}.tif"))
    best = {key: float("inf") for key in runs}
    for _ in range(args.repeat):
        for key, command in runs.items():
            best[key] = min(best[key], timed(command, case, env))

    def per_step(prefix):
        return (best[(prefix, many)] - best[(prefix, few)]) / (many - few)

    gdal = (best[("gdal", 5000)] - best[("gdal", 1000)]) / 4
    idw, edr, five = per_step("idw"), per_step("idw_edr"), per_step("five")
    print(f"smallest of {args.repeat} runs, one thread on processor {args.cpu}")
    print(f"gdal_grid invdist:power=2, 1000 x 1000 points: {gdal * 1e3:8.1f} ms")
    print(f"Kalmo IDW step (method 1):                   {idw * 1e3:8.1f} ms"
          f"   ratio {idw / gdal:.2f}")
    print(f"Kalmo IDW + EDR step (method 11):            {edr * 1e3:8.1f} ms"
          f"   ratio {edr / gdal:.2f}")
    print(f"Kalmo five inputs:                           {five * 1e3:8.1f} ms"
          f"   {five / CELLS * 1e6:.3f} us per cell-step")


if __name__ == "__main__":
    main()
