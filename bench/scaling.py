#!/usr/bin/python3
"""Times a step of the five inputs of the benchmark basin over processes and threads.

    bench/scaling.py [--kalmo build/kalmovzo] [--case build/bench_case]
                     [--processes 1 2 4 8] [--threads 2 4] [--repeat 3] [--steps 2 26]

Writes the case with make_bench_case.py when it is missing (its equal-shares
MpiSpeedFactor.dat keeps timing noise out of the division), then runs five_<n>.ctl
for two step counts: under mpirun.openmpi with one OpenMP thread per process, and
in one process with several threads. The time per step is the difference over
the difference of steps, so that set-up and teardown do not count; each figure is
the smallest of the repetitions. Efficiency = time on one process and one thread
/ (processes x threads x time).
"""
import os
import subprocess
import time

import bench_case



def timed(command, cwd, env):
    start = time.perf_counter()
    subprocess.run(command, cwd=cwd, env=env, check=True, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL)
    return time.perf_counter() - start


def main():
    parser = bench_case.parser(__doc__.splitlines()[0])
    parser.add_argument("--processes", type=int, nargs="+", default=[1, 2, 4, 8])
    parser.add_argument("--threads", type=int, nargs="*", default=[2, 4])
    parser.add_argument("--repeat", type=int, default=3)
    args = parser.parse_args()
    kalmo, case, few, many = bench_case.prepare(args)
    mpirun = ["mpirun.openmpi", "--oversubscribe", "--bind-to", "none"]
    if os.geteuid() == 0:
        mpirun.append("--allow-run-as-root")
    # (processes, threads) -> command prefix
    layouts = {(p, 1): mpirun + ["-np", str(p)] for p in args.processes if p > 1}
    layouts[(1, 1)] = []
    layouts.update({(1, t): [] for t in args.threads})
    best = {}
    for _ in range(args.repeat):
        for (p, t), prefix in layouts.items():
            env = dict(os.environ, OMP_NUM_THREADS=str(t))
            for n in (few, many):
                key = (p, t, n)
                run = timed(prefix + [kalmo, f"five_{n}.ctl"], case, env)
                best[key] = min(best.get(key, float("inf")), run)

    def per_step(p, t):
        return (best[(p, t, many)] - best[(p, t, few)]) / (many - few)

    serial = per_step(1, 1)
    print(f"five inputs, smallest of {args.repeat} runs of {few} and {many} steps")
    print("processes threads   ms/step  efficiency")
    for p, t in sorted(layouts):
        step = per_step(p, t)
        print(f"{p:9d} {t:7d} {step * 1e3:9.1f} {serial / (p * t * step):11.2f}")


if __name__ == "__main__":
    main()
