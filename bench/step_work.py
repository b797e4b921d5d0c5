#!/usr/bin/python3
"""Counts the instructions a step of the divided main job runs on every process.

    bench/step_work.py [--kalmo build/kalmovzo] [--case build/main_job_case]
                       [--scale 4] [--steps 4] [--processes 1 2 4 8] [--top 12]
                       [--keep DIR]

Runs the main job of bench/main_job.py (the example basin refined K times; default
K = 4: 13,488 cells) for STEPS hourly steps under mpirun.openmpi (--oversubscribe
--bind-to none, one OpenMP thread a process), every process under
`valgrind --tool=callgrind`, which counts the instructions only inside the model step
(ModellApplication::RunStep) and writes them out after each step. The first step
(first-use costs) and the last (the end of the run's files) are left out; the steps
between are summed, so set-up and teardown never count. Callgrind runs about fifty
times slower than the program: the default takes a few minutes.

The counts are the same in every run on the same inputs, whatever else the machine
does, except what a process spins while it waits for a message: everything run
from a call into an MPI library until it returns (its own code, the system library
calls it makes) is counted apart as "in MPI", and so are the program's own loops that
look for a message until one has come (the snow slides' streams, "polling"); the rest
is the step's work.

Per process count it prints the work a step summed over the processes against one
process (work that grows with the processes), the busiest process over the mean
(imbalance), the work efficiency Ir(1) / (P x busiest process's Ir(P)), which is the
step efficiency a machine that runs instructions at one rate would reach if no
process waited, and the instructions in MPI. Then the functions whose work a step,
summed over the processes, grows most from one process to the most, and the
functions that make the busiest process of the most processes busier than the mean
of the others (exclusive counts; system-library functions count with their callers'
calls, those from MPI left out). --keep DIR keeps the callgrind files
(DIR/p<P>.<rank>.<step>) for callgrind_annotate.
"""
import argparse
import collections
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import main_job  # noqa: E402

# Libraries of the MPI implementations, their transports and their helpers.
MPI_LIBRARIES = re.compile(r"^(mca_|libopen-pal|libopen-rte|libmpi|libpmix|libevent|libhwloc|"
                           r"libuc[pst]|libfabric|libpmi|libhcoll|libpsm)")
STEP = "ModellApplication::RunStep()"
# The program's own loops that look for a message until one has come (the
# snow slides' streams): their count follows the wait, not the work.
POLLING = re.compile(r"^(bool SlotStreams::Receive<|Parallel::Arrived\()")


def in_mpi(path):
    return bool(MPI_LIBRARIES.match(os.path.basename(path)))


class Profile:
    """One callgrind dump: instructions by (object, function), and those run in MPI."""

    def __init__(self):
        self.functions = collections.Counter()
        self.mpi = 0
        self.polled = 0
        self.total = 0

    def work(self):
        return self.total - self.mpi - self.polled


def read_dump(path):
    """Exclusive Ir by (object, function); a call into MPI from outside counts whole as MPI,
    and a call from MPI into a system library is taken off its callee's exclusive count;
    the polling loops' own counts are taken out of the functions."""
    names = {"ob": {}, "fl": {}, "fn": {}}
    kind = {"ob": "ob", "cob": "ob", "fl": "fl", "fi": "fl", "fe": "fl", "cfi": "fl",
            "cfl": "fl", "fn": "fn", "cfn": "fn"}
    profile = Profile()
    obj = callee_obj = function = callee = None
    call_pending = False

    def name(key, value):
        m = re.match(r"\((\d+)\)(?: (.*))?$", value)
        if not m:
            return value
        table = names[kind[key]]
        if m.group(2) is not None:
            table[m.group(1)] = m.group(2)
        return table[m.group(1)]

    with open(path) as f:
        for line in f:
            if line[0].isdigit() or line[0] in "+-*":
                parts = line.split()
                cost = int(parts[1]) if len(parts) > 1 else 0
                if call_pending:
                    call_pending = False
                    caller_mpi, callee_mpi = in_mpi(obj), in_mpi(callee_obj)
                    if callee_mpi and not caller_mpi:
                        profile.mpi += cost
                    elif caller_mpi and not callee_mpi:
                        profile.functions[(callee_obj, callee)] -= cost
                    callee_obj = obj
                elif not in_mpi(obj):
                    profile.functions[(obj, function)] += cost
                continue
            key, _, value = line.rstrip("\n").partition("=")
            if key == "ob":
                obj = callee_obj = name(key, value)
            elif key == "cob":
                callee_obj = name(key, value)
            elif key == "fn":
                function = name(key, value)
                callee_obj = obj
            elif key == "cfn":
                callee = name(key, value)
            elif key in kind:
                name(key, value)
            elif key == "calls":
                call_pending = True
            elif key == "totals" or line.startswith("totals:"):
                profile.total = int(line.split()[1])
    for key in [key for key in profile.functions if POLLING.match(key[1])]:
        profile.polled += profile.functions.pop(key)
    return profile


def run(kalmo, directory, processes, steps, scratch):
    """Per rank, the profiles of the counted steps."""
    prefix = os.path.join(scratch, f"p{processes}")
    command = main_job.mpirun(processes) or ["mpirun.openmpi", "--allow-run-as-root", "-np", "1"]
    command += ["valgrind", "--tool=callgrind", f"--toggle-collect={STEP}",
                f"--dump-after={STEP}", f"--callgrind-out-file={prefix}.%q{{OMPI_COMM_WORLD_RANK}}",
                kalmo, f"main_{steps}.ctl"]
    subprocess.run(command, cwd=directory, env=dict(os.environ, OMP_NUM_THREADS="1"),
                   check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return [[read_dump(f"{prefix}.{rank}.{step}") for step in range(2, steps)]
            for rank in range(processes)]


def summed(profiles):
    """One process's counted steps as one profile."""
    total = Profile()
    for p in profiles:
        total.functions.update(p.functions)
        total.mpi += p.mpi
        total.polled += p.polled
        total.total += p.total
    return total


def short(key):
    obj, function = key
    where = "" if os.path.basename(obj).startswith("kalmo") else f"  [{os.path.basename(obj)}]"
    return f"{function[:100]}{where}"


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--kalmo", default=os.path.join(main_job.HERE, "..", "build", "kalmovzo"))
    parser.add_argument("--case", default=os.path.join(main_job.HERE, "..", "build",
                                                       "main_job_case"))
    parser.add_argument("--scale", type=int, default=4)
    parser.add_argument("--steps", type=int, default=4)
    parser.add_argument("--processes", type=int, nargs="+", default=[1, 2, 4, 8])
    parser.add_argument("--top", type=int, default=12)
    parser.add_argument("--keep")
    args = parser.parse_args()
    if args.steps < 3:
        parser.error("--steps: at least 3 (the first and the last are not counted)")
    if args.processes[0] != 1:
        parser.error("--processes: the first must be 1, the count the others are set against")
    directory, cells = main_job.prepare(os.path.abspath(args.case), args.scale, args.steps,
                                        args.steps)
    kalmo = os.path.abspath(args.kalmo)
    counted = args.steps - 2
    ranks = {}  # processes -> per rank Profile summed over the counted steps
    scratch = args.keep or tempfile.mkdtemp(prefix="step_work.")
    os.makedirs(scratch, exist_ok=True)
    try:
        for p in args.processes:
            ranks[p] = [summed(steps) for steps in run(kalmo, directory, p, args.steps, scratch)]
            print(f"{p} processes counted", file=sys.stderr, flush=True)
    finally:
        if not args.keep:
            shutil.rmtree(scratch)

    alone = ranks[1][0].work() / counted
    print(f"Main job, scale {args.scale} ({cells:,} cells), one thread a process; instructions "
          f"a step (callgrind, steps 2 to {args.steps - 1} of {args.steps})")
    print("| processes | work a step, all processes, Ir | against 1 process | busiest : mean "
          "| work efficiency | waiting a step (in MPI, polling), all processes, Ir |")
    print("|---|---|---|---|---|---|")
    for p in args.processes:
        work = [r.work() / counted for r in ranks[p]]
        mpi = sum(r.mpi for r in ranks[p]) / counted
        polled = sum(r.polled for r in ranks[p]) / counted
        efficiency = alone / (p * max(work))
        print(f"| {p} | {sum(work):.4g} | {sum(work) / alone:.3f} | "
              f"{max(work) / statistics.mean(work):.3f} | {efficiency:.3f} | {mpi:.3g}, {polled:.3g} |")
        print("    per process:", ", ".join(f"{w:.4g}" for w in work))

    last = args.processes[-1]
    grown = collections.Counter()
    for r in ranks[last]:
        grown.update(r.functions)
    grown.subtract(ranks[1][0].functions)
    print(f"\nWork a step that grows most from 1 to {last} processes (summed over the "
          f"processes, Ir):")
    for key, n in grown.most_common(args.top):
        print(f"    {n / counted:12.4g}  {short(key)}")

    work = [r.work() for r in ranks[last]]
    busiest = work.index(max(work))
    others = [r for i, r in enumerate(ranks[last]) if i != busiest]
    if others:
        surplus = collections.Counter(ranks[last][busiest].functions)
        for r in others:
            for key, n in r.functions.items():
                surplus[key] -= n / len(others)
        print(f"\nWhat makes process {busiest} of {last} the busiest (its work a step beyond "
              f"the others' mean, Ir):")
        for key, n in surplus.most_common(args.top):
            print(f"    {n / counted:12.4g}  {short(key)}")


if __name__ == "__main__":
    main()
