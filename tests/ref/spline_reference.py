"""Reference values for the station-mesh spline tests, from scipy's natural
cubic splines.

  spline_reference.py surface FILE
      FILE: "nR nC", then nR lines of mesh x, nR lines of mesh y and nR lines
      of values (row 1 the northernmost, -9999 a missing value), then "M" and
      M lines "x y". For every point prints the value of the two-pass surface:
      per mesh column a natural spline in y through each run of present
      values, the column's x taken from the straight line through its
      stations, then per row a natural spline in x through the runs of
      columns that cover y; "nan" where no run covers the point.
  spline_reference.py d2 FILE
      FILE: one line of x, one of y. Prints the natural spline's second
      derivatives at the knots.
"""
import sys

import numpy as np
from scipy.interpolate import CubicSpline


def runs(present):
    """Index ranges [a, b] of consecutive True entries."""
    out, start = [], None
    for i, p in enumerate(list(present) + [False]):
        if p and start is None:
            start = i
        elif not p and start is not None:
            out.append((start, i - 1))
            start = None
    return out


def spline_at(knots, values, point):
    """Natural spline through the run of knots that holds the point, or nan."""
    present = [not np.isnan(v) for v in values]
    for a, b in runs(present):
        if b == a:
            continue
        k = np.asarray(knots[a:b + 1], float)
        v = np.asarray(values[a:b + 1], float)
        order = np.argsort(k)
        k, v = k[order], v[order]
        if k[0] <= point <= k[-1]:
            return float(CubicSpline(k, v, bc_type='natural')(point))
    return float('nan')


def surface(path):
    lines = [l.split() for l in open(path) if l.strip()]
    nr, nc = int(lines[0][0]), int(lines[0][1])
    mx = np.array(lines[1:1 + nr], float)
    my = np.array(lines[1 + nr:1 + 2 * nr], float)
    mv = np.array(lines[1 + 2 * nr:1 + 3 * nr], float)
    mv[mv < -9998.99] = np.nan
    m = int(lines[1 + 3 * nr][0])
    points = np.array(lines[2 + 3 * nr:2 + 3 * nr + m], float)
    # Each column's x as a straight line in y.
    lines_xy = [np.polyfit(my[:, j], mx[:, j], 1) if nr > 1 else (0.0, mx[0, j]) for j in range(nc)]
    for px, py in points:
        column_values = [spline_at(my[:, j], mv[:, j], py) for j in range(nc)]
        column_x = [np.polyval(lines_xy[j], py) for j in range(nc)]
        print('%.17g' % spline_at(column_x, column_values, px))


def second_derivatives(path):
    x, y = [np.array(l.split(), float) for l in open(path) if l.strip()]
    print(' '.join('%.17g' % v for v in CubicSpline(x, y, bc_type='natural')(x, 2)))


if __name__ == '__main__':
    {'surface': surface, 'd2': second_derivatives}[sys.argv[1]](sys.argv[2])
