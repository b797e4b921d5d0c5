"""References of the surface routing's terrain and flow numerics.

usage: surface_routing.py curvature DEM.txt CELLSIZE
    The plan curvature (Zevenbergen and Thorne) of a grid given as rows of
    numbers (-9999 nodata), with the cells without a full 3 x 3 stencil
    filled in row order from the mean of their valid neighbours; printed
    row by row.
"""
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


def main(argv):
    if argv[1] == "curvature":
        curvature(argv[2], float(argv[3]))
    else:
        sys.exit("unknown mode " + argv[1])


if __name__ == "__main__":
    main(sys.argv)
