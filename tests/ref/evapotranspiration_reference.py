"""Reference values for the potential evapotranspiration tests.

  evapotranspiration_reference.py threshold CS0 CS1 CS2 CS3
      The relative radiation below which the sunshine cubic is taken as 0: the
      larger root in 0..1 of the cubic's derivative (numpy.roots), else the
      smaller; "none" when no root lies in 0..1. A cubic without its cubic
      term uses the roots of the quadratic itself, a line its zero.
  evapotranspiration_reference.py fao T
      FAO-56 at temperature T (deg C): e_s (eq. 11, hPa), Delta (eq. 13, hPa/K),
      lambda (Annex 3, MJ/kg).
"""
import math
import sys

import numpy as np


def threshold(cs):
    if cs[3] != 0:
        roots = np.roots([3 * cs[3], 2 * cs[2], cs[1]])
    elif cs[2] != 0:
        roots = np.roots([cs[2], cs[1], cs[0]])
    else:
        roots = np.roots([cs[1], cs[0]])
    real = sorted(r.real for r in roots if abs(r.imag) < 1e-12)
    for r in reversed(real):
        if 0 <= r <= 1:
            return '%.17g' % r
    return 'none'


def fao(t):
    es = 0.6108 * math.exp(17.27 * t / (t + 237.3))
    delta = 4098 * es / (t + 237.3) ** 2
    return '%.17g %.17g %.17g' % (10 * es, 10 * delta, 2.501 - 0.002361 * t)


if __name__ == '__main__':
    if sys.argv[1] == 'threshold':
        print(threshold([float(x) for x in sys.argv[2:6]]))
    else:
        print(fao(float(sys.argv[2])))
