#!/usr/bin/env python3
"""Independent reference of the routing's efficiency table.

observed_efficiency.py ROUTED OBSERVED OFFSET COLUMN...

ROUTED: a routed-discharge table (three head lines, then one row per step:
year, month, day, hour and one value per written zone). OBSERVED: the
observed-discharge file, one row per step from the first step on. OFFSET:
steps counted before the pairing starts. COLUMN: per written zone the
observed column compared with it (0: none).

For every shift s of -10..+10 steps the simulated value of a step pairs with
the observation s steps away (before the first row: the first row's); an
observation not above 0 pairs with nothing, a simulated value not above 0
only in the linear measures. Prints the four blocks of R-square and of the
coefficient of the error variance, on the values and on their logarithms,
one line "label<TAB>shift<TAB>value..." per shift, four decimals.
"""
import sys

import numpy as np


def data_rows(path):
    rows = []
    with open(path) as f:
        for line in f:
            if line.startswith("---"):
                break
            words = line.split()
            if words and words[0][0].isdigit():
                rows.append([float(w) for w in words])
    return np.array(rows)


def measures(simulated, observed):
    """R-square and the coefficient, 1 with fewer than three pairs or
    without variance."""
    if len(observed) <= 2:
        return 1.0, 1.0
    spread = np.sum((observed - observed.mean()) ** 2)
    if spread == 0:
        return 1.0, 1.0
    errors = simulated - observed
    squared = np.sum(errors ** 2)
    r_square = 1.0 - squared / spread if squared > 0 else 1.0
    error_variance = np.var(errors, ddof=1)
    coefficient = 1.0 - error_variance * (len(observed) - 1) / spread if error_variance > 0 else 1.0
    return r_square, coefficient


def main():
    routed = data_rows(sys.argv[1])[:, 4:]
    observed = data_rows(sys.argv[2])[:, 4:]
    offset = int(sys.argv[3])
    columns = [int(c) for c in sys.argv[4:]]
    steps = routed.shape[0]
    blocks = {name: [] for name in ("lin. R-square", "log. R-square", "coeff.var.lin",
                                    "coeff.var.log")}
    for shift in range(-10, 11):
        values = {name: [] for name in blocks}
        for zone, column in enumerate(columns):
            sim, obs = [], []
            if column > 0:
                for t in range(offset, steps):
                    o = observed[max(0, t + shift), column - 1]
                    if o > 0:
                        sim.append(routed[t, zone])
                        obs.append(o)
            sim, obs = np.array(sim), np.array(obs)
            lin = measures(sim, obs)
            positive = sim > 0
            log = measures(np.log(sim[positive]), np.log(obs[positive]))
            values["lin. R-square"].append(lin[0])
            values["coeff.var.lin"].append(lin[1])
            values["log. R-square"].append(log[0])
            values["coeff.var.log"].append(log[1])
        for name in blocks:
            blocks[name].append(f"{name}\t{shift}\t" + "\t".join(f"{v:.4f}" for v in values[name]))
    for name in ("lin. R-square", "log. R-square", "coeff.var.lin", "coeff.var.log"):
        print("\n".join(blocks[name]))


if __name__ == "__main__":
    main()
