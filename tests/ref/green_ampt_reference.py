#!/usr/bin/env python3
"""Green-Ampt infiltration over one step after ponding, solved exactly.

For each line "S Pw" of the input file (conductivity 1 per step, Pw > 1) the
ponding time tp = (S/Pw)/(Pw - 1) and, when tp <= 1, the infiltration F at the
end of the step from F - Fp - S ln((S + F)/(S + Fp)) = 1 - tp with Fp = Pw tp,
by scipy's brentq. Prints "S Pw tp F" per line (F = -1 without ponding)."""
import math
import sys

from scipy.optimize import brentq


def exact(s, pw):
    tp = (s / pw) / (pw - 1)
    if tp > 1:
        return tp, -1.0
    fp = pw * tp
    g = lambda f: f - fp - s * math.log((s + f) / (s + fp)) - (1 - tp)
    hi = fp + 1 + s
    while g(hi) < 0:
        hi *= 2
    return tp, brentq(g, fp, hi, xtol=1e-14, rtol=1e-14, maxiter=500)


def main():
    for line in open(sys.argv[1]):
        if not line.strip():
            continue
        s, pw = (float(v) for v in line.split())
        tp, f = exact(s, pw)
        print("%.17g %.17g %.17g %.17g" % (s, pw, tp, f))


if __name__ == "__main__":
    main()
