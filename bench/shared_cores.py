#!/usr/bin/python3
"""Times the example basin on processes whose cores another job keeps busy.

    bench/shared_cores.py [--kalmo build/kalmovzo] [--before <other kalmovzo>]
                          [--cores 6 7] [--days 4] [--repeat 1] [--quiet]

Copies examples/basin into build/shared_cores_case with its end cut to --days days
of January and runs it under mpirun.openmpi on one process a core of --cores, each
process bound to its core. Before the runs one busy loop a core starts, held to
that core and in a session of its own, as another user's job on a shared node
would be (--loops of them a core); the loops end after the runs. Each program runs
--repeat times, in turn with the other, and the wall seconds of the whole run
(set-up included) are printed, median and range, with the ratio of --kalmo to
--before taken run pair by run pair. --quiet times the same runs without the busy
loops first, for scale.
"""
import argparse
import os
import statistics
import subprocess
import time

from threads_under_load import add_program_arguments, busy_loops, make_case, programs_of

HERE = os.path.dirname(os.path.abspath(__file__))


def run_seconds(kalmo, case, cores):
    output = os.path.join(case, "output")
    subprocess.run(["rm", "-rf", output], check=True)
    os.mkdir(output)
    command = ["mpirun.openmpi", "--oversubscribe", "--cpu-set", ",".join(map(str, cores)),
               "--bind-to", "core", "-np", str(len(cores)), kalmo, "basin.ctl"]
    if os.geteuid() == 0:
        command.insert(1, "--allow-run-as-root")
    env = dict(os.environ, OMP_NUM_THREADS="1")
    start = time.monotonic()
    subprocess.run(command, cwd=case, env=env, check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return time.monotonic() - start


def sitting(name, programs, case, cores, repeat):
    seconds = {p: [] for p in programs}
    for _ in range(repeat):
        for program, kalmo in programs.items():
            seconds[program].append(run_seconds(kalmo, case, cores))
    print(f"\n{name}: {repeat} runs a program")
    for program, own in seconds.items():
        print(f"{program:8} {statistics.median(own):9.2f} s ({min(own):.2f}-{max(own):.2f})")
    if "before" in seconds:
        ratios = [a / b for a, b in zip(seconds["after"], seconds["before"])]
        print(f"after/before {statistics.median(ratios):.3f} "
              f"({min(ratios):.3f}-{max(ratios):.3f})")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    add_program_arguments(parser, "shared_cores_case")
    parser.add_argument("--cores", type=int, nargs="+", default=[6, 7])
    parser.add_argument("--days", type=int, default=4)
    parser.add_argument("--repeat", type=int, default=1)
    parser.add_argument("--loops", type=int, default=1, help="busy loops a core")
    parser.add_argument("--quiet", action="store_true")
    args = parser.parse_args()
    programs = programs_of(args)
    case = os.path.abspath(args.case)
    make_case(case, args.days)
    print(f"example basin, {args.days} days of hourly steps, one process a core of "
          f"{args.cores}")
    if args.quiet:
        sitting("quiet", programs, case, args.cores, args.repeat)
    with busy_loops([["taskset", "-c", str(core)] for core in args.cores
                     for _ in range(args.loops)]):
        sitting(f"beside {args.loops} busy loop(s) on each of cores {args.cores}", programs, case,
                args.cores, args.repeat)


if __name__ == "__main__":
    main()
