"""Reference values for the potential evapotranspiration tests.

  evapotranspiration_reference.py threshold CS0 CS1 CS2 CS3
      The relative radiation below which the sunshine cubic is taken as 0: the
      larger root in 0..1 of the cubic's derivative (numpy.roots), else the
      smaller; "none" when no root lies in 0..1. A cubic without its cubic
      term uses the roots of the quadratic itself, a line its zero.
  evapotranspiration_reference.py fao T
      FAO-56 at temperature T (deg C): e_s (eq. 11, hPa), Delta (eq. 13, hPa/K),
      lambda (Annex 3, MJ/kg).
  evapotranspiration_reference.py clearsky LAT_DEG DAY_OF_YEAR
      FAO-56 extraterrestrial radiation divided by its inverse relative
      distance (eq. 21 over d_r, Wh/m2 per day) and the day length N (eq. 34, h).
  evapotranspiration_reference.py fao56 T Z U2 DEFICIT_HPA RN_WH
      The reference evapotranspiration of FAO-56 eq. 6 (mm/d) with eqs. 7, 8,
      11, 13 and no soil heat flux; net radiation in Wh/m2 per day.
  evapotranspiration_reference.py split CASE.json
      How much daily Penman-Monteith steps raise the day temperature and lower
      the night temperature of each cell: the monthly amplitudes (January to
      December) taken as mid-month values and interpolated to the day, scaled
      by the cell's relative radiation (from its relative sunshine) and its
      elevation, and shared between day and night by the day fraction and the
      annual term. The case: "year", "amplitudes", "variability",
      "day_fraction", "height_scale", "c" (the radiation cubic), "dates"
      ([day, month] of each step) and the per-cell arrays "z" and "sunshine".
      Prints a line a step: the rise of every cell, then the fall of every cell.
"""
import calendar
import datetime
import json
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


def clearsky(latitude, day):
    phi = np.radians(latitude)
    dr = 1 + 0.033 * np.cos(2 * np.pi / 365 * day)
    delta = 0.409 * np.sin(2 * np.pi / 365 * day - 1.39)
    ws = np.arccos(np.clip(-np.tan(phi) * np.tan(delta), -1, 1))
    ra = 24 * 60 / np.pi * 0.0820 * dr * (
        ws * np.sin(phi) * np.sin(delta) + np.cos(phi) * np.cos(delta) * np.sin(ws))
    return '%.17g %.17g' % (ra / dr / 0.0036, 24 / np.pi * ws)


def fao56(t, z, u2, deficit_hpa, rn_wh):
    p = 101.3 * ((293 - 0.0065 * z) / 293) ** 5.26
    gamma = 0.665e-3 * p
    es = 0.6108 * np.exp(17.27 * t / (t + 237.3))
    delta = 4098 * es / (t + 237.3) ** 2
    rn = rn_wh * 0.0036
    et0 = (0.408 * delta * rn + gamma * 900 / (t + 273) * u2 * deficit_hpa / 10) / (
        delta + gamma * (1 + 0.34 * u2))
    return '%.17g' % et0


def amplitude_of_day(amplitudes, year, month, day):
    """The monthly amplitudes stand at the middle of their months; the
    neighbours of January and December are December and January."""
    this = amplitudes[month - 1]
    if day <= 15:
        return np.interp(day, [-15.5, 15], [amplitudes[(month - 2) % 12], this])
    length = calendar.monthrange(year, month)[1]
    return np.interp(day, [16, length + 15], [this, amplitudes[month % 12]])


def split(path):
    with open(path) as f:
        case = json.load(f)
    year, fraction = case['year'], case['day_fraction']
    z, sunshine = np.array(case['z'], float), np.array(case['sunshine'], float)
    relative_radiation = np.polynomial.polynomial.polyval(sunshine, case['c'])
    lines = []
    for day, month in case['dates']:
        amplitude = amplitude_of_day(case['amplitudes'], year, month, day)
        day_of_year = datetime.date(year, month, day).timetuple().tm_yday
        annual = math.cos(2 * math.pi * day_of_year / 365) * case['variability']
        shift = relative_radiation * amplitude * np.exp(-z / case['height_scale'])
        rise, fall = (fraction + annual) * shift, (1 - fraction - annual) * shift
        lines.append(' '.join('%.17g' % v for v in np.concatenate([rise, fall])))
    return '\n'.join(lines)


if __name__ == '__main__':
    if sys.argv[1] == 'split':
        print(split(sys.argv[2]))
        sys.exit()
    mode, values = sys.argv[1], [float(x) for x in sys.argv[2:]]
    if mode == 'threshold':
        print(threshold(values))
    elif mode == 'clearsky':
        print(clearsky(*values))
    elif mode == 'fao56':
        print(fao56(*values))
    else:
        print(fao(values[0]))
