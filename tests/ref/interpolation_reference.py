"""Independent reference values for the station interpolation tests.

  interpolation_reference.py idw FILE
  interpolation_reference.py nearest FILE
  interpolation_reference.py lapse FILE
      FILE: JSON with "stations" ([x, y, z, v] each), "nodata" N, "points"
      ([x, y, z] each) and the method's parameters. Prints one value per
      point. A station value v counts when v >= -N; where no station counts
      the value is -N-1.
      idw: "weight" w, "radius" (as read), "ratio" b/a, "slope" (degrees),
      "xll", "yll". Weights 1/q (q the squared distance, 1 where it is 0)
      for floor(1000 w) = 2000, 1/d for 1000, d^-w otherwise; stations beyond
      the radius count not. With b/a < 1 points and stations are rotated
      about (xll, yll) by minus the slope and x differences are scaled by b/a.
      nearest: the value of the nearest station; of equal distances the last.
      lapse: the nearest station (of equal distances the first) carried to the
      point's altitude by "lapse" (below "height") and "upper" (above it),
      "height" -9999 for a single lapse rate; "ptype" 1 keeps a 0 value.
  interpolation_reference.py line FILE
      FILE: JSON with "points" ([z, v] each). Prints intercept and gradient of
      the least-squares line.
  interpolation_reference.py plane FILE
      FILE: JSON with "points" ([x, y, r] each). Prints constant, x and y
      coefficient of the least-squares plane.
"""
import json
import math
import sys

import numpy as np


def rotate(x, y, xll, yll, slope):
    dx, dy = x - xll, y - yll
    r = math.hypot(dx, dy)
    a = math.atan2(dy, dx)
    return xll + r * math.cos(a - slope), yll + r * math.sin(a - slope)


def idw(d):
    n_nodata = d['nodata']
    w = d['weight']
    code = math.floor(1000 * w)
    radius = d['radius']
    ratio = d.get('ratio', 1.0)
    slope = math.radians(d.get('slope', 0.0))
    st = np.array(d['stations'], float)
    sx, sy, sv = st[:, 0].copy(), st[:, 1].copy(), st[:, 3]
    if ratio < 1:
        for i in range(len(sx)):
            sx[i], sy[i] = rotate(sx[i], sy[i], d['xll'], d['yll'], slope)
    valid = sv >= -n_nodata
    for x, y, _ in d['points']:
        if ratio < 1:
            x, y = rotate(x, y, d['xll'], d['yll'], slope)
        q = ((sx - x) * ratio) ** 2 + (sy - y) ** 2
        q[q == 0] = 1.0
        dist = np.sqrt(q)
        if code == 2000:
            weights = np.where(valid & (q <= radius * radius), 1.0 / q, 0.0)
        elif code == 1000:
            weights = np.where(valid & (dist <= radius), 1.0 / dist, 0.0)
        else:
            weights = np.where(valid & (dist <= radius), dist ** -w, 0.0)
        total = weights.sum()
        print('%.17g' % ((weights * np.where(valid, sv, 0.0)).sum() / total if total > 0
                         else -n_nodata - 1))


def nearest(d, last=True):
    n_nodata = d['nodata']
    st = [s for s in d['stations'] if s[3] >= -n_nodata]
    for x, y, z in d['points']:
        best, value = None, None
        for sx, sy, sz, sv in st:
            q = (sx - x) ** 2 + (sy - y) ** 2
            if best is None or q < best or (last and q == best):
                best, value, altitude = q, sv, sz
        if value is None:
            print('%.17g' % (-n_nodata - 1))
        elif not last:
            print('%.17g' % lapse_value(d, value, altitude, z))
        else:
            print('%.17g' % value)


def lapse_value(d, v, zs, z):
    if d.get('ptype', 0) == 1 and v == 0:
        return 0.0
    low, high, h = d['lapse'], d.get('upper', -9999), d.get('height', -9999)
    if h <= -9998:
        return v + (z - zs) * low
    # Carried to the inversion height with the station's own rate, then on.
    at_h = v + (h - zs) * (low if zs <= h else high)
    return at_h + (z - h) * (low if z <= h else high)


def line(d):
    pts = np.array(d['points'], float)
    gradient, intercept = np.polyfit(pts[:, 0], pts[:, 1], 1)
    print('%.17g %.17g' % (intercept, gradient))


def plane(d):
    pts = np.array(d['points'], float)
    a = np.column_stack([np.ones(len(pts)), pts[:, 0], pts[:, 1]])
    coefficients = np.linalg.lstsq(a, pts[:, 2], rcond=None)[0]
    print(' '.join('%.17g' % c for c in coefficients))


if __name__ == '__main__':
    data = json.load(open(sys.argv[2]))
    {'idw': idw, 'nearest': nearest, 'lapse': lambda d: nearest(d, last=False),
     'line': line, 'plane': plane}[sys.argv[1]](data)
