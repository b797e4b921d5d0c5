#!/usr/bin/env python3
"""Independent references for the lakes and reservoirs of the routing.

table PATH CELLSIZE E1 E2 ...: the largest relative deviation of the volumes of
  a "W_V_Table" file from the sum of cellsize^2 * max(0, L - e) over the lake
  cells with numpy (volumes below 1 m^3 compared absolutely).
balance PATH: the largest deviation, relative to the storage, of every line's
  storage change from Qin - Qout - Irrig - Abstr of a reservoir result file.
outflow V DT DTMIN: the mean release of a reservoir whose rule gives V/1000
  m^3/s (rows (0, 0) and (1000, 1)), stepped in sub-steps of DTMIN seconds.
"""
import sys

import numpy as np


def table(path, cellsize, elevations):
    e = np.array(elevations)
    data = np.loadtxt(path, skiprows=2, ndmin=2)
    worst = 0.0
    for level, volume in data:
        expected = float(np.sum(cellsize**2 * np.maximum(0.0, level - e)))
        scale = max(1.0, abs(expected))
        worst = max(worst, abs(volume - expected) / scale)
    print(f"{worst:.3e}")


def outflow(v, dt, dtmin):
    steps = int(60 * dt / dtmin)
    share = dtmin / 1000.0
    releases = v / 1000.0 * (1 - share) ** np.arange(steps)
    print(f"{releases.mean():.17g}")


def balance(path):
    data = np.loadtxt(path, skiprows=3, ndmin=2)
    v = data[:, 6]
    change = data[1:, 7] - data[1:, 10] - data[1:, 13] - data[1:, 28]
    scale = np.maximum(1.0, np.maximum(np.abs(v[1:]), np.abs(v[:-1])))
    print(f"{float(np.max(np.abs(np.diff(v) - change) / scale)):.3e}")


if __name__ == "__main__":
    if sys.argv[1] == "table":
        table(sys.argv[2], float(sys.argv[3]), [float(x) for x in sys.argv[4:]])
    elif sys.argv[1] == "balance":
        balance(sys.argv[2])
    elif sys.argv[1] == "outflow":
        outflow(float(sys.argv[2]), float(sys.argv[3]), float(sys.argv[4]))
