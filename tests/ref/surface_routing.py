"""References of the surface routing's terrain and flow numerics.

usage: surface_routing.py curvature DEM.txt CELLSIZE
       surface_routing.py resistance CASES.txt
       surface_routing.py plane W K H S0 DTMAX
    The plan curvature (Zevenbergen and Thorne) of a grid given as rows of
    numbers (-9999 nodata), with the cells without a full 3 x 3 stencil
    filled in row order from the mean of their valid neighbours; printed
    row by row.
resistance: one Strickler coefficient per line of CASES.txt, whose numbers
    are: type kst a1 b1 e1 a2 b2 e2 residue stem distx disty cwr v h s
    wake_error wake_steps crop_depth.
plane: the Manning-Strickler flux w K h^(5/3) sqrt(S0) of a cell on a plane
    and the cell's water per longest sub-step w^2 h / dtmax.
"""
import math
import sys

import numpy as np

NODATA = -9999.0


def curvature(path, w):
    z = np.loadtxt(path, ndmin=2)
    nrows, ncols = z.shape
    kappa = np.full(z.shape, NODATA)
    valid = z != NODATA
    # Every 3 x 3 stencil of the interior at once.
    full = np.ones((nrows - 2, max(ncols - 2, 0)), dtype=bool)
    for dr in (-1, 0, 1):
        for dc in (-1, 0, 1):
            full &= valid[1 + dr:nrows - 1 + dr, 1 + dc:ncols - 1 + dc]
    if ncols > 2:
        c = z[1:-1, 1:-1]
        north, south = z[:-2, 1:-1], z[2:, 1:-1]
        west, east = z[1:-1, :-2], z[1:-1, 2:]
        ne, nw, se, sw = z[:-2, 2:], z[:-2, :-2], z[2:, 2:], z[2:, :-2]
        gx = (east - west) / (2 * w)
        gy = (north - south) / (2 * w)
        d = ((north + south) / 2 - c) / w**2
        e = ((west + east) / 2 - c) / w**2
        f = (ne + sw - nw - se) / (4 * w**2)
        g2 = gx * gx + gy * gy
        with np.errstate(divide="ignore", invalid="ignore"):
            k = np.where(g2 == 0, 0.0, 2 * (d * gx**2 + e * gy**2 - f * gx * gy) / g2)
        kappa[1:-1, 1:-1] = np.where(full, k, NODATA)
    # The fill depends on the cells filled before it: one cell at a time.
    for r in range(nrows):
        for cc in range(ncols):
            if not valid[r, cc] or kappa[r, cc] != NODATA:
                continue
            block = kappa[max(r - 1, 0):r + 2, max(cc - 1, 0):cc + 2]
            values = block[block != NODATA]
            if values.size:
                kappa[r, cc] = values.sum() / values.size
    for row in kappa:
        print(" ".join(repr(float(v)) for v in row))


def drag(re_stem, cwr):
    if re_stem < 800:
        return 3.07 * re_stem ** -0.168
    if re_stem < 8000:
        return 1.0
    if re_stem < 10000:
        return 1.2
    return cwr


def strickler(c):
    (kind, kst, a1, b1, e1, a2, b2, e2, residue, ds, ax, ay, cwr, v, h, s,
     wake_error, wake_steps, crop) = c
    if kind == 3:
        return kst
    if kind == 1:
        re = v * 4000000 * h
        a, b, e = (a1, b1, e1) if re < 20000 else (a2, b2, e2)
        return re ** e / (a * (100 * residue) ** b)
    if not (ds >= 0.001 and h >= crop):
        return kst
    cw = drag(1000000 * v * ds, cwr)
    grad = v * v / cw / 25 if s * cw / (v * v) > 0.04 else s
    a_nl = 50 * ds
    if a_nl > wake_error and wake_steps > 0:
        for _ in range(int(wake_steps)):
            nxt = cw * 128.9 * ds * (a_nl * 9.8159 * grad / (v * v * 0.5) + 1) ** -2.14
            done = abs(nxt - a_nl) <= wake_error
            a_nl = nxt
            if done:
                break
    wake = (0.24 * a_nl ** 0.59 * (cw * ds) ** 0.41 / ay) ** 1.1
    length = (a_nl / ax) ** -0.48
    ayp = max(ay, 5 * ds)
    block = ayp / (ayp - ds)
    fr = v / math.sqrt(9.8159 * h)
    if block ** 3 * fr > 0.666:
        fr = 2 / (3 * block ** 3)
    fr = max(fr, 0.05)
    if wake_steps < 1:
        beta = 0.4
    else:
        d = 0.6
        for _ in range(int(wake_steps)):
            e = (d - block) * 2 * fr / (d * d - 1)
            beta = 1 - e
            done = abs(d - e) <= 1e-4
            d = e
            if done:
                break
    lam = h * 4 * ds / (ayp * ax) * (beta * 2 / fr ** 2 + cw * 1.31 * (1.15 * length + 0.5 * wake))
    big = (78.5272 / (kst ** 2 * h ** 0.3333) + lam) * h ** 0.3333
    ratio = 78.5272 / big
    return math.sqrt(ratio) if ratio > 0 else 0.001


def resistance(path):
    for line in open(path):
        if line.strip():
            print(repr(float(strickler([float(x) for x in line.split()]))))


def plane(w, k, h, s0, dtmax):
    print(repr(w * k * h ** (5 / 3) * math.sqrt(s0)), repr(w * w * h / dtmax))


def main(argv):
    if argv[1] == "curvature":
        curvature(argv[2], float(argv[3]))
    elif argv[1] == "resistance":
        resistance(argv[2])
    elif argv[1] == "plane":
        plane(*[float(x) for x in argv[2:7]])
    else:
        sys.exit("unknown mode " + argv[1])


if __name__ == "__main__":
    main(sys.argv)
