"""What the timing scripts share: their common options and the benchmark basin."""
import argparse
import os
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))


def parser(description):
    """The options every timing script takes; callers add their own."""
    p = argparse.ArgumentParser(description=description)
    p.add_argument("--kalmo", default=os.path.join(HERE, "..", "build", "kalmovzo"))
    p.add_argument("--case", default=os.path.join(HERE, "..", "build", "bench_case"))
    p.add_argument("--steps", type=int, nargs=2, default=[2, 26])
    return p


def prepare(args):
    """The program and case as absolute paths and the two step counts; the case
    is written first when its control files are missing."""
    kalmo = os.path.abspath(args.kalmo)
    case = os.path.abspath(args.case)
    few, many = args.steps
    if not all(os.path.exists(os.path.join(case, f"five_{n}.ctl")) for n in (few, many)):
        subprocess.run([sys.executable, os.path.join(HERE, "make_bench_case.py"), case,
                        "--steps", str(few), str(many)], check=True)
    return kalmo, case, few, many
