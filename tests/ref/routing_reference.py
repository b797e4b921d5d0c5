"""Pulse responses of the channel routing from its inputs alone.

cascade KM P SHARE STEPS: the response of P equal linear storages in series,
each out = k out_prev + (1 - k) in with k = exp(-1/KM), to a pulse of 1 at
step 0, times SHARE: SHARE (1 - k)^P C(t + P - 1, t) k^t.
"""
import sys

import numpy as np
from scipy.special import comb


def main():
    mode = sys.argv[1]
    if mode != "cascade":
        raise SystemExit("unknown mode " + mode)
    km, p, share, steps = float(sys.argv[2]), int(sys.argv[3]), float(sys.argv[4]), int(sys.argv[5])
    k = np.exp(-1.0 / km)
    t = np.arange(steps)
    response = share * (1 - k) ** p * comb(t + p - 1, t) * k ** t
    print(" ".join("%.17g" % v for v in response))


main()
