#!/usr/bin/python3
"""Counts the instructions of the example basin's step on one thread and on a team.

    bench/thread_work.py [--kalmo build/kalmovzo] [--case build/thread_work_case]
                         [--threads 4] [--days 2] [--control basin.ctl]

Runs the example basin (examples/basin, one process) under `valgrind --tool=callgrind
--separate-threads=yes` for DAYS and for DAYS + 1 days of January, on one thread and on
--threads threads, and takes each thread's instructions of the second run less those of
the first: the work of the last day's 24 steps, without set-up and teardown
(--kalmo build/kalmovco --control basin_topmodel.ctl counts the TOPMODEL program). The team
runs every loop of enough rows (KALMO_EVERY_LOOP_ON_TEAM: the program's choice of
loops to run alone follows their timing, which callgrind changes) and waits passively
(OMP_WAIT_POLICY=passive), so a waiting thread counts next to nothing.

The counts are the same whatever else the machine does. They show what the code allows
a team to reach on a machine that runs instructions at one rate on every core: the
calling thread runs the step's serial rest alone, and at best the regions' work is
shared evenly, so the serial rest plus the regions' work over the threads, against the
one-thread step, bounds the step's time ratio from below. (Which thread runs which rows
under callgrind follows its own scheduling of the threads, one at a time, so the
threads' own counts are not shown.) A measured ratio above that bound is the machine's
(cores slower together than alone, waking the team, memory), rows of unequal work, or
the loops the program runs alone because the team loses there. Callgrind runs about
fifty times slower than the program: the default takes a few minutes.
"""
import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import threads_under_load  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
REGION = "GOMP_parallel"
SOIL_COLUMNS = re.compile(r"^unsatzonmodellklasse::SolveSoilColumns\(")


class Thread:
    """One thread's callgrind file: its instructions, the regions it opened, the
    instructions inside them and inside the soil columns' step."""

    def __init__(self, path):
        self.total = self.regions = self.in_regions = self.soil_columns = 0
        names = {}
        callee = None
        with open(path) as f:
            for line in f:
                key, _, value = line.rstrip("\n").partition("=")
                if line.startswith("totals:"):
                    self.total = int(line.split()[1])
                elif key in ("fn", "cfn"):
                    m = re.match(r"\((\d+)\)(?: (.*))?$", value)
                    if m.group(2) is not None:
                        names[m.group(1)] = m.group(2)
                    callee = names[m.group(1)] if key == "cfn" else None
                elif key == "calls" and callee == REGION:
                    self.regions += int(value.split()[0])
        text = subprocess.run(["callgrind_annotate", "--inclusive=yes", "--threshold=100", path],
                              check=True, capture_output=True, text=True).stdout
        for line in text.splitlines():
            m = re.match(r"\s*([\d,]+) .*?\?\?\?:(.*)$", line)
            if not m:
                continue
            cost = int(m.group(1).replace(",", ""))
            if m.group(2).startswith(REGION + " "):
                self.in_regions = cost
            elif SOIL_COLUMNS.search(m.group(2)):
                self.soil_columns += cost

    def minus(self, other):
        """The counts of this run beyond those of a shorter one."""
        d = Thread.__new__(Thread)
        for k in ("total", "regions", "in_regions", "soil_columns"):
            setattr(d, k, getattr(self, k) - getattr(other, k))
        return d


def threads_of(kalmo, case, control, threads, scratch):
    """Per thread that ran step work, the callgrind file's counts."""
    prefix = os.path.join(scratch, f"t{threads}")
    output = os.path.join(case, "output")
    shutil.rmtree(output, ignore_errors=True)
    os.mkdir(output)
    env = dict(os.environ, OMP_NUM_THREADS=str(threads), OMP_WAIT_POLICY="passive",
               KALMO_EVERY_LOOP_ON_TEAM="1")
    subprocess.run(["valgrind", "--tool=callgrind", "--separate-threads=yes",
                    f"--callgrind-out-file={prefix}", kalmo, control], cwd=case, env=env,
                   check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    files = sorted(f for f in os.listdir(scratch) if f.startswith(f"t{threads}-"))
    counted = [Thread(os.path.join(scratch, f)) for f in files]
    for f in files:
        os.remove(os.path.join(scratch, f))
    # The first thread calls; the MPI library's own threads run a few thousand
    # instructions and are left out.
    return [t for i, t in enumerate(counted) if i == 0 or t.total > 10_000_000]


def day_of(kalmo, case, control, days, threads, scratch):
    """Per thread, the counts of the last day's steps of a run of days + 1 days."""
    runs = []
    for d in (days, days + 1):
        threads_under_load.make_case(case, d, control)
        runs.append(threads_of(kalmo, case, control, threads, scratch))
    if len(runs[0]) != len(runs[1]):
        sys.exit(f"{threads} threads: the two runs had {len(runs[0])} and {len(runs[1])} threads")
    return [longer.minus(shorter) for shorter, longer in zip(*runs)]


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--kalmo", default=os.path.join(HERE, "..", "build", "kalmovzo"))
    parser.add_argument("--case", default=os.path.join(HERE, "..", "build", "thread_work_case"))
    parser.add_argument("--threads", type=int, default=4)
    parser.add_argument("--days", type=int, default=2)
    parser.add_argument("--control", default="basin.ctl",
                        help="the control file of examples/basin to run")
    args = parser.parse_args()
    kalmo, case = os.path.abspath(args.kalmo), os.path.abspath(args.case)
    steps = 24
    with tempfile.TemporaryDirectory(prefix="thread_work.") as scratch:
        alone = day_of(kalmo, case, args.control, args.days, 1, scratch)[0]
        team = day_of(kalmo, case, args.control, args.days, args.threads, scratch)
    one = alone.total / steps
    every = sum(t.total for t in team) / steps
    calling = team[0]
    serial = (calling.total - calling.in_regions) / steps
    bound = (serial + (every - serial) / args.threads) / one
    print(f"Example basin ({args.control}), one process, January {args.days + 1}'s {steps} "
          f"steps; instructions a step (callgrind; the team: every loop of enough rows, "
          f"passive waits)")
    print("| | Ir a step | against one thread |")
    print("|---|---|---|")
    print(f"| one thread | {one:.4g} | 1.000 |")
    if alone.soil_columns:
        print(f"| its soil columns' step | {alone.soil_columns / steps:.4g} | "
              f"{alone.soil_columns / steps / one:.3f} |")
    print(f"| {args.threads} threads, all threads | {every:.4g} | {every / one:.3f} |")
    print(f"| the calling thread outside the regions | {serial:.4g} | {serial / one:.3f} |")
    print(f"regions a step: {calling.regions / steps:.1f}")
    print(f"bound on the step's time ratio of {args.threads} threads to one (the serial rest, "
          f"then every region's work shared evenly): {bound:.3f}")


if __name__ == "__main__":
    main()
