#!/usr/bin/python3
"""How evenly the processes of a divided main job share the work and the memory.

    bench/rank_balance.py [--kalmo build/kalmovzo] [--case build/main_job_case]
                          [--scale K FEW MANY] [--processes 4 8] [--repeat 2] [--top 12]

Runs the main job of bench/main_job.py (scale K, default 11: 102,003 cells) for FEW
and MANY hourly steps under mpirun.openmpi, one OpenMP thread a process, each process
under /usr/bin/time and `perf record -F 499`. A process's busy samples are its samples
outside the MPI libraries (the kernel's included: process 0 writes the files), of the
run of MANY steps less those of the run of FEW, so that set-up drops out; a process
that waits for another polls inside MPI, which is left out. Per process count and
repetition it prints every process's busy samples and peak resident set (the run of
MANY steps), and the ratios of process 0 to the mean of the others; then the functions
in which process 0 spends the most samples beyond the others' mean (summed over the
repetitions). The ratios are taken within one run, so a machine that other jobs share
stretches both sides alike.
"""
import argparse
import collections
import os
import re
import statistics
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import main_job  # noqa: E402

# Libraries of the MPI implementations, their transports and their helpers.
MPI_LIBRARIES = re.compile(r"^(mca_|libopen-pal|libopen-rte|libmpi|libpmix|libevent|libhwloc|"
                           r"libuc[pst]|libfabric|libpmi|libhcoll|libpsm)")

WRAPPER = r'''
rank=${OMPI_COMM_WORLD_RANK:-0}
exec /usr/bin/time -f %M -o "$0.rss.$rank" perf record -q -F 499 -o "$0.perf.$rank" "$@"
'''


def samples(data):
    """Samples of a perf record by (library, function)."""
    report = subprocess.run(["perf", "report", "-i", data, "--no-children", "--stdio", "-q",
                             "-F", "sample,dso,sym", "--percent-limit", "0"],
                            check=True, capture_output=True, text=True).stdout
    counts = collections.Counter()
    for line in report.splitlines():
        m = re.match(r"\s*(\d+)\s+(\S+)\s+\[[.k]\]\s+(.*?)\s*$", line)
        if m:
            counts[(m.group(2), m.group(3))] += int(m.group(1))
    return counts


def busy(counts):
    return {key: n for key, n in counts.items() if not MPI_LIBRARIES.match(key[0])}


def run(kalmo, directory, processes, steps, scratch):
    prefix = os.path.join(scratch, f"p{processes}_s{steps}")
    command = main_job.mpirun(processes) or ["mpirun.openmpi", "--allow-run-as-root", "-np", "1"]
    command += ["sh", "-c", WRAPPER, prefix, kalmo, f"main_{steps}.ctl"]
    subprocess.run(command, cwd=directory, env=dict(os.environ, OMP_NUM_THREADS="1"),
                   check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    result = []
    for rank in range(processes):
        with open(f"{prefix}.rss.{rank}") as f:
            peak = int(f.read().split()[-1])
        result.append((busy(samples(f"{prefix}.perf.{rank}")), peak))
    return result


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    main_job.one_case_arguments(parser)
    parser.add_argument("--processes", type=int, nargs="+", default=[4, 8])
    parser.add_argument("--repeat", type=int, default=2)
    parser.add_argument("--top", type=int, default=12)
    args = parser.parse_args()
    k, few, many = args.scale
    directory, cells = main_job.prepare(os.path.abspath(args.case), k, few, many)
    kalmo = os.path.abspath(args.kalmo)
    print(f"Main job, {cells:,} cells, one thread a process; busy = perf samples (499 a "
          f"second) outside MPI, {many} steps less {few}")
    print("| processes | busy samples, process 0 / others | process 0 : mean of others "
          "| peak memory, MiB, process 0 / others | process 0 : mean of others "
          "| memory a cell, KiB | load |")
    print("|---|---|---|---|---|---|---|")
    surplus = {}
    for processes in args.processes:
        surplus[processes] = collections.Counter()
        for _ in range(args.repeat):
            with tempfile.TemporaryDirectory() as scratch:
                small = run(kalmo, directory, processes, few, scratch)
                large = run(kalmo, directory, processes, many, scratch)
            per_rank = []
            for (a, _), (b, _) in zip(small, large):
                keys = set(a) | set(b)
                per_rank.append({key: b.get(key, 0) - a.get(key, 0) for key in keys})
            totals = [sum(d.values()) for d in per_rank]
            peaks = [peak for _, peak in large]
            others = totals[1:] or [0]
            other_peaks = peaks[1:] or [0]
            ratio = totals[0] / statistics.mean(others) if statistics.mean(others) else 0
            memory_ratio = peaks[0] / statistics.mean(other_peaks)
            print(f"| {processes} | {totals[0]} / {', '.join(str(t) for t in others)} | "
                  f"{ratio:.2f} | {peaks[0] / 1024:.0f} / "
                  f"{', '.join(f'{p / 1024:.0f}' for p in other_peaks)} | {memory_ratio:.2f} | "
                  f"{sum(peaks) / cells:.2f} | {os.getloadavg()[0]:.1f} |", flush=True)
            keys = set().union(*per_rank)
            for key in keys:
                mean = statistics.mean(d.get(key, 0) for d in per_rank[1:]) if processes > 1 else 0
                surplus[processes][key] += per_rank[0].get(key, 0) - mean
    for processes in args.processes:
        print(f"\nprocess 0 beyond the others' mean, {processes} processes, samples summed "
              f"over {args.repeat} repetitions:")
        for (library, function), n in surplus[processes].most_common(args.top):
            print(f"    {n:7.1f}  {library}  {function[:110]}")


if __name__ == "__main__":
    main()
