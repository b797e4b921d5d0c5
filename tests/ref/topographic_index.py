#!/usr/bin/env python3
"""Topographic index ln(a / tan beta) by a D8 flow accumulation with numpy.

a is the upslope area per unit contour width (cells draining through a cell,
itself included, times the cell width), tan beta the steepest downslope
gradient towards the receiving neighbour. The elevation function is given one
row beyond the grid, so the last row drains out of it.

  topographic_index.py plane ROWS COLS WIDTH SLOPE   a plane falling row by row
  topographic_index.py valley ROWS COLS WIDTH        a valley of three subbasins
Prints the index grid, one row per line."""
import math
import sys

import numpy as np


def index(z, width):
    """z has one row more than the result; returns the index of rows 0..n-2."""
    nrows, ncols = z.shape[0] - 1, z.shape[1]
    receiver = {}
    slope = np.zeros((nrows, ncols))
    for r in range(nrows):
        for c in range(ncols):
            best, target = 0.0, None
            for dr in (-1, 0, 1):
                for dc in (-1, 0, 1):
                    rr, cc = r + dr, c + dc
                    if (dr, dc) == (0, 0) or not (0 <= rr <= nrows and 0 <= cc < ncols):
                        continue
                    g = (z[r, c] - z[rr, cc]) / (width * math.hypot(dr, dc))
                    if g > best:
                        best, target = g, (rr, cc)
            slope[r, c] = best
            receiver[(r, c)] = target
    cells = np.ones((nrows, ncols))
    for r, c in sorted(receiver, key=lambda rc: -z[rc]):
        t = receiver[(r, c)]
        if t is not None and t[0] < nrows:
            cells[t] += cells[r, c]
    return np.log(cells * width / slope)


def plane(nrows, ncols, width, s0):
    r = np.arange(nrows + 1)[:, None] * np.ones((1, ncols))
    return index(1000 - s0 * width * r, width)


def valley(nrows, ncols, width):
    r = np.arange(nrows + 1)[:, None] * np.ones((1, ncols))
    c = np.ones((nrows + 1, 1)) * np.arange(ncols)[None, :]
    z = 800 - 0.05 * width * r + 0.12 * width * np.abs(c - ncols // 2) + 0.01 * width * (c % 3)
    return index(z, width)


def main():
    mode = sys.argv[1]
    if mode == "plane":
        ti = plane(int(sys.argv[2]), int(sys.argv[3]), float(sys.argv[4]), float(sys.argv[5]))
    else:
        ti = valley(int(sys.argv[2]), int(sys.argv[3]), float(sys.argv[4]))
    for row in ti:
        print(" ".join("%.17g" % v for v in row))


if __name__ == "__main__":
    main()
