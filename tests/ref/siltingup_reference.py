#!/usr/bin/env python3
"""Silting-up methods 1 and 2 over a synthetic basin, written with numpy.

Input (the file named as the argument), JSON:
  minutes, par [A..H], cells [{sand, silt, clay, stones, tillage [d0..dn],
  cover, minpause}], steps [{doy, rain [per cell], storage [per cell]}]
Output: per step one line per cell: SDISP RP KE TSBB NEW QDSU IW, as float.hex:
QDSU all the water that runs off the sealed surface, the stored water with
the step's rain, and NEW what of the rain alone runs off, the rain taking
the capacity first.
"""
import json
import sys

import numpy as np

GRAIN = np.array([-1.0969100130080562, 2.1003620619491743, 5.100385157531412,
                  7.100370545117563, 8.100370545117563, 9.100370545117563,
                  10.100370545117563])


def tsbb(h, d):
    if d[0] < -9997:
        return 0.0
    n = len(d) - 1
    if h >= d[n]:
        t = h - d[n]
    else:
        l = next(i for i in range(1, n + 1) if h < d[i])
        t = h - d[l - 1]
    return 0.3 if t <= 0 else float(t)


def main():
    case = json.load(open(sys.argv[1]))
    dt = case["minutes"]
    A, B, C, D, E, F, G, H = case["par"]
    cells = case["cells"]
    fractions = np.array([[c["clay"], c["silt"], c["sand"]] + c["stones"] for c in cells])
    sand = fractions[:, 2]
    dg = 10.0 ** (0.5 * (fractions * GRAIN).sum(axis=1))
    cover = np.array([c["cover"] for c in cells])
    minpause = np.array([c["minpause"] for c in cells])
    tilled = np.array([c["tillage"][0] >= -9997 for c in cells])
    rp = np.zeros(len(cells))
    ke = np.zeros(len(cells))
    iinf = B * dg ** C * (100 * sand) ** D
    out = []
    for step in case["steps"]:
        t = np.array([tsbb(step["doy"], c["tillage"]) for c in cells])
        water = np.array(step["rain"], dtype=float)
        storage = np.array(step["storage"], dtype=float)
        p = water / (dt / 60)
        rp = np.where(p > 0.05, 0.0, rp + dt / 1440)
        with np.errstate(divide="ignore", invalid="ignore"):
            ekin = np.where(p >= 76.2, 28.33,
                            np.where(p > 0.05, 11.89 + 8.73 * np.log10(np.maximum(p, 1e-300)),
                                     0.0))
            sdisp = np.where(t > 0, E * (100 * sand) ** F * dg ** G * np.where(t > 0, t, 1) ** H,
                             0.0)
        e = (1 - cover) * (p * ekin) * dt / 60
        ke = np.where(t > 0, np.where(minpause > rp, ke + e, e), 0.0)
        capacity = (iinf + (A - iinf) * np.exp(-sdisp * ke)) * dt / 60
        new = np.where(tilled, np.maximum(water - capacity, 0.0), 0.0)
        water = water + storage
        qdsu = np.where(tilled, water - np.minimum(water, capacity), 0.0)
        water = water - qdsu
        for k in range(len(cells)):
            out.append(" ".join(float(x).hex() for x in
                                (sdisp[k], rp[k], ke[k], t[k], new[k], qdsu[k], water[k])))
    print("\n".join(out))


if __name__ == "__main__":
    main()
