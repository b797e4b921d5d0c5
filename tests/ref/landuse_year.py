"""Reference values of a year of the land-use parameter update.

  landuse_year.py YEAR_DAYS

Land use A (VariableDayCount): JulDays 30 120 240 330, LAI 1 4 4 2,
RootDepth 0.2 0.8 0.8 0.4, AltDep 0.05 0.05 -0.05 0: the value of a day is
periodic linear interpolation between the fixpoints, each shifted by
trunc(AltDep * (altitude - 400)) days; the last fixpoint one year back
(unshifted) closes the year.

Land use B (DynamicPhenology_1): JulDays 1 -1 40 366, LAI 0.5 0.5 3 0.5,
F* 150, DP1_t1_dorm 60, DP1_T_Bf 5, JDReset_TStart 330, a daily mean
temperature of 8 - 14 cos(2 pi (d - 20) / 365): from day 60 the forcing sum
grows by the sigmoid 28.4 / (1 + exp(-0.185 (T - 5 - 18.4))) until it exceeds
150 on the start day P; LAI holds 0.5 up to P, rises to 3 at P + 40 and falls
to 0.5 at day 366; on day 330 the start is reset.

One line per day: day, LAI of A at 400 m and at 600 m, root depth of A at
400 m, LAI of B, the start day of B (-1 before) and the forcing sum of B.
"""
import math
import sys

import numpy as np

A_DAYS = [30, 120, 240, 330]
A_LAI = [1, 4, 4, 2]
A_ROOT = [0.2, 0.8, 0.8, 0.4]
A_ALTDEP = [0.05, 0.05, -0.05, 0]


def periodic(day, days, values, altitude):
    shifted = [d + math.trunc(a * (altitude - 400)) for d, a in zip(days, A_ALTDEP)]
    xp = [days[-1] - 366] + shifted
    fp = [values[-1]] + values
    x = day if day <= shifted[-1] else day - 366
    return float(np.interp(x, xp, fp))


def temperature(day):
    return 8 - 14 * math.cos(2 * math.pi * (day - 20) / 365)


def main():
    year_days = int(sys.argv[1])
    forcing, start = 0.0, -1
    for d in range(1, year_days + 1):
        if start < 0 and d >= 60:
            t = temperature(d)
            forcing += 28.4 / (1 + math.exp(-0.185 * (t - 5 - 18.4))) if t > 5 else 0.0
            if forcing > 150:
                start = d
        if d == 330:
            forcing, start = 0.0, -1
        if start < 0 or d <= start:
            lai_b = 0.5
        else:
            lai_b = float(np.interp(d, [start, start + 40, 366], [0.5, 3, 0.5]))
        print(d, periodic(d, A_DAYS, A_LAI, 400), periodic(d, A_DAYS, A_LAI, 600),
              periodic(d, A_DAYS, A_ROOT, 400), lai_b, start, repr(forcing))


main()
