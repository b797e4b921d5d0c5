#!/usr/bin/python3
"""Times the example basin's step on one thread and on several, quiet and beside a busy process a core.

    bench/threads_under_load.py [--kalmo build/kalmovzo] [--before <other kalmovzo>]
                                [--threads 4] [--days 31] [--repeat 3] [--load N]
                                [--sittings quiet loaded]

Copies examples/basin into build/threads_case with its end cut to --days days of
January (31: the example's month) and runs it in one process, each run timing its own
steps (KALMO_STEP_TIMES: set-up and teardown do not count). A sitting runs the layouts
in turn, repeated: one thread, then --threads threads, of --kalmo and, when given, of
--before. The loaded sitting first starts --load busy loops (default: one a core),
each in a session of its own as another user's job would be (where the kernel shares
the processors between sessions first, loops in the run's own session would take the
run's share instead of the machine's), and ends them after its runs. Each sitting
prints, per layout, the median and range of the milliseconds a step and, taken run
pair by run pair, the ratio of the many-thread step to the one-thread step of the same
program (below 1: the threads pay), the seconds in which the many-thread runs' team
rested for want of free cores or for its losses (where the program writes them: beside
other jobs a "quiet" run may have run its loops alone), and the machine's load average
before and after.
OMP_WAIT_POLICY and GOMP_SPINCOUNT are passed on as they are: unset, the program
chooses.
"""
import argparse
import contextlib
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.join(HERE, "..", "examples", "basin")


def make_case(case, days, control_name="basin.ctl"):
    """The example with the run of its control file ending at hour 23 of January <days>."""
    if os.path.exists(case):
        shutil.rmtree(case)
    shutil.copytree(SOURCE, case)
    control = os.path.join(case, control_name)
    with open(control) as f:
        text = f.read()
    text, found = re.subn(r"(23 +# end hour\n)31( +# day)", rf"\g<1>{days}\g<2>", text)
    if found != 1:
        sys.exit(f"the end date of examples/basin/{control_name} was not found")
    with open(control, "w") as f:
        f.write(text)


def step_ms(kalmo, case, threads):
    """Milliseconds a step of one run, from the run's own step timer, and the
    seconds its team rested (None where the program does not say)."""
    output = os.path.join(case, "output")
    shutil.rmtree(output, ignore_errors=True)
    os.mkdir(output)
    with tempfile.NamedTemporaryFile("r", suffix=".times") as times:
        env = dict(os.environ, OMP_NUM_THREADS=str(threads), KALMO_STEP_TIMES=times.name)
        subprocess.run([kalmo, "basin.ctl"], cwd=case, env=env, check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        parts = {}
        for line in times:
            part, calls, wall, _ = line.split()
            parts[part] = (calls, wall)
        if "step" in parts:
            calls, wall = parts["step"]
            rested = float(parts["team_rest"][1]) if "team_rest" in parts else None
            return 1000 * float(wall) / int(calls), rested
    sys.exit(f"{kalmo} wrote no step times")


def sitting(name, programs, threads, repeat, case):
    times = {(p, t): [] for p in programs for t in (1, threads)}
    rests = {p: [] for p in programs}
    load_before = os.getloadavg()[0]
    for _ in range(repeat):
        for program in programs:
            for t in (1, threads):
                ms, rested = step_ms(programs[program], case, t)
                times[(program, t)].append(ms)
                if t != 1 and rested is not None:
                    rests[program].append(rested)
    load_after = os.getloadavg()[0]
    print(f"\n{name}: load average {load_before:.1f} before, {load_after:.1f} after; "
          f"{repeat} runs a layout")
    print(f"{'program':8} {'threads':>7} {'ms a step, median (range)':>30} "
          f"{'ratio to 1 thread, median (range)':>36} {'team rested, s (range)':>24}")
    for program in programs:
        one = times[(program, 1)]
        for t in (1, threads):
            own = times[(program, t)]
            line = (f"{program:8} {t:7d} {statistics.median(own):12.2f} "
                    f"({min(own):.2f}-{max(own):.2f})")
            if t != 1:
                ratios = [a / b for a, b in zip(own, one)]
                line += (f" {statistics.median(ratios):16.3f} "
                         f"({min(ratios):.3f}-{max(ratios):.3f})")
                rested = rests[program]
                if rested:
                    line += (f" {statistics.median(rested):12.2f} "
                             f"({min(rested):.2f}-{max(rested):.2f})")
            print(line)


def add_program_arguments(parser, case):
    """--kalmo and --before, the two programs a sitting times in turn, and --case."""
    parser.add_argument("--kalmo", default=os.path.join(HERE, "..", "build", "kalmovzo"))
    parser.add_argument("--before", help="a second kalmovzo, timed in the same sittings")
    parser.add_argument("--case", default=os.path.join(HERE, "..", "build", case))


def programs_of(args):
    programs = {"after": os.path.abspath(args.kalmo)}
    if args.before:
        programs["before"] = os.path.abspath(args.before)
    return programs


@contextlib.contextmanager
def busy_loops(prefixes):
    """One busy loop a prefix (a command such as taskset -c 6, or none), each in a
    session of its own as another user's job would be; they end with the block."""
    busy = [subprocess.Popen(prefix + [sys.executable, "-c", "while True: pass"],
                             start_new_session=True)
            for prefix in prefixes]
    try:
        yield
    finally:
        for loop in busy:
            loop.kill()
            loop.wait()


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    add_program_arguments(parser, "threads_case")
    parser.add_argument("--threads", type=int, default=4)
    parser.add_argument("--days", type=int, default=31)
    parser.add_argument("--repeat", type=int, default=3)
    parser.add_argument("--load", type=int, default=os.cpu_count())
    parser.add_argument("--sittings", nargs="+", choices=["quiet", "loaded"],
                        default=["quiet", "loaded"])
    args = parser.parse_args()
    programs = programs_of(args)
    case = os.path.abspath(args.case)
    make_case(case, args.days)
    print(f"example basin, {args.days} days of hourly steps, one process; "
          f"{os.cpu_count()} cores")
    for name in args.sittings:
        if name == "quiet":
            sitting("quiet", programs, args.threads, args.repeat, case)
            continue
        with busy_loops([[]] * args.load):
            sitting(f"beside {args.load} busy loops", programs, args.threads, args.repeat, case)


if __name__ == "__main__":
    main()
