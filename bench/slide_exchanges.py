#!/usr/bin/python3
"""Times BM_SnowSlideStepExchanges of two builds side by side on 1, 2 and 3 processes.

    bench/slide_exchanges.py --before <other build> [--after build] [--flavour openmpi]
                             [--processes 1 2 3] [--repeat 3]

Runs the slide step of kalmo_bench_exchange_<flavour> (2000 x 2000 cells, terrain
whose waves make snow cross the borders back and forth) of each build in turn, one
thread a process, --repeat times for every process count, and prints per count the
median and range of the milliseconds a step, the ratio after / before taken run pair
by run pair, and the most point-to-point messages and bytes a process sent in a step.
"""
import argparse
import json
import os
import statistics
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
LAUNCHERS = {
    "openmpi": ["mpirun.openmpi", "--allow-run-as-root", "--oversubscribe", "--bind-to", "none"],
    "mpich": ["mpirun.mpich"],
}


def one_run(build, flavour, processes):
    """(ms a step, messages, bytes) of one run of the build's benchmark."""
    program = os.path.join(build, "bench", f"kalmo_bench_exchange_{flavour}")
    command = LAUNCHERS[flavour] + ["-np", str(processes), program,
                                    "--benchmark_filter=BM_SnowSlideStepExchanges",
                                    "--benchmark_format=json"]
    env = dict(os.environ, OMP_NUM_THREADS="1")
    out = subprocess.run(command, env=env, check=True, capture_output=True, text=True).stdout
    result = json.loads(out[out.index("{"):])["benchmarks"][0]
    return result["real_time"], result.get("messages", 0.0), result.get("bytes", 0.0)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--after", default=os.path.join(HERE, "..", "build"))
    parser.add_argument("--before", required=True)
    parser.add_argument("--flavour", choices=sorted(LAUNCHERS), default="openmpi")
    parser.add_argument("--processes", type=int, nargs="+", default=[1, 2, 3])
    parser.add_argument("--repeat", type=int, default=3)
    args = parser.parse_args()
    builds = {"before": args.before, "after": args.after}
    print(f"{args.flavour}, {os.cpu_count()} cores, load average {os.getloadavg()[0]:.1f}")
    print(f"{'processes':>9} {'build':6} {'ms a step, median (range)':>27} {'after/before':>18} "
          f"{'messages':>9} {'bytes':>12}")
    for processes in args.processes:
        runs = {name: [] for name in builds}
        for _ in range(args.repeat):
            for name, build in builds.items():
                runs[name].append(one_run(build, args.flavour, processes))
        for name in builds:
            times = [r[0] for r in runs[name]]
            line = (f"{processes:9d} {name:6} {statistics.median(times):12.1f} "
                    f"({min(times):.1f}-{max(times):.1f})")
            if name == "after":
                ratios = [a[0] / b[0] for a, b in zip(runs["after"], runs["before"])]
                line += (f" {statistics.median(ratios):7.3f} ({min(ratios):.2f}-{max(ratios):.2f})")
            else:
                line += " " * 19
            line += f" {runs[name][-1][1]:9.0f} {runs[name][-1][2]:12.0f}"
            print(line)
    print(f"load average {os.getloadavg()[0]:.1f} after")


if __name__ == "__main__":
    sys.exit(main())
