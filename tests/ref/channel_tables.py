"""Normal depth of a rectangular channel, and the common water level of a
main channel with flood plain, by Manning-Strickler and brentq.

Arguments: Bm Mm Tm Bf Mf I Q1 Q2 ...  One line per discharge:
"depth velocity flood_share" of the whole section at the common level
(flood_share 0 while the water stays in the main channel)."""
import sys

import numpy as np
from scipy.optimize import brentq


def rectangle(b, m, s, d):
    return b * d * m * s * (b * d / (b + 2 * d)) ** (2.0 / 3.0) if d > 0 else 0.0


def main():
    bm, mm, tm, bf, mf, slope = map(float, sys.argv[1:7])
    s = np.sqrt(slope)
    for q in map(float, sys.argv[7:]):
        if rectangle(bm, mm, s, tm) >= q:
            d = brentq(lambda h: rectangle(bm, mm, s, h) - q, 1e-12, tm, xtol=1e-12)
            print(f"{d:.12g} {q / (bm * d):.12g} 0")
            continue
        h = brentq(lambda h: rectangle(bm, mm, s, h) + rectangle(bf, mf, s, h - tm) - q, tm,
                   tm + 1e4, xtol=1e-12)
        qf = rectangle(bf, mf, s, h - tm)
        print(f"{h:.12g} 0 {qf / q:.12g}")


main()
