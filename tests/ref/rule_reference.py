#!/usr/bin/env python3
"""Independent references for the rule tables of the routing.

mass QSTAT INFLOW STEP_SECONDS FILES...: the water that left a network against
what entered, as "<out> <relative deviation>".
weekdays FIRST_YEAR LAST_YEAR: the ISO weekday of every day of the years, one
digit a day, one day per line.
"""
import datetime
import sys

def weekdays(first, last):
    day = datetime.datetime(first, 1, 1)
    end = datetime.datetime(last, 12, 31)
    lines = []
    while day <= end:
        lines.append(str(day.isoweekday()))
        day += datetime.timedelta(days=1)
    print("\n".join(lines))

def mass(qstat, inflow, step_seconds, files):
    """Water that left a network (the last column of the routed-discharge
    table, m^3/s, plus the abstraction result files) against what entered."""
    out = 0.0
    for line in open(qstat):
        fields = line.split()
        if len(fields) > 4 and fields[0].isdigit():
            out += float(fields[-1]) * step_seconds
    for path in files:
        for line in open(path).readlines()[3:]:
            out += float(line.split()[4]) * step_seconds
    print(f"{out:.6f} {abs(out - inflow) / inflow:.3e}")

if __name__ == "__main__":
    if sys.argv[1] == "weekdays":
        weekdays(int(sys.argv[2]), int(sys.argv[3]))
    elif sys.argv[1] == "mass":
        mass(sys.argv[2], float(sys.argv[3]), float(sys.argv[4]), sys.argv[5:])
