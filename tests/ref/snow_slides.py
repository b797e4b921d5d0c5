"""Random snow-slide cases and their expected result.

Usage: snow_slides.py <directory> <seed> [glacier]

Writes into the directory, as whitespace matrices (nrows lines of ncols
numbers, -9999 for nodata), the inputs of one step's slides on a 50 x 50 grid:
zone, elevation, slope, fraction1..4, max_deposition, total, solid, liquid
and, with "glacier", glacier (fraction) and glacier_total, glacier_solid,
glacier_liquid; parameters.txt holds minSlideSlope and slideMassFrac. The
expected grids after the slides, computed here by a separate reading of the
rules, carry the prefix "expected_".
"""

import sys

import numpy as np

NODATA = -9999.0
SIZE = 50
# Neighbours in the order they receive: row - 1, column - 1, column + 1, row + 1.
STEPS = ((-1, 0), (0, -1), (0, 1), (1, 0))


def make_case(rng, glacier):
    zone = rng.choice([1.0, 2.0, 3.0], size=(SIZE, SIZE), p=[0.5, 0.3, 0.2])
    zone[rng.random((SIZE, SIZE)) < 0.08] = NODATA
    rows, cols = np.mgrid[0:SIZE, 0:SIZE]
    # A tilted surface with noise, rounded so that equal elevations occur.
    elevation = np.round(3000 - 12 * rows - 5 * cols + rng.normal(0, 30, (SIZE, SIZE)), -1)
    slope = rng.uniform(0, 60, (SIZE, SIZE))
    fractions = [rng.random((SIZE, SIZE)) * (rng.random((SIZE, SIZE)) < 0.7) for _ in range(4)]
    max_deposition = rng.uniform(0, 3, (SIZE, SIZE)) * (rng.random((SIZE, SIZE)) < 0.8)
    total = rng.uniform(0, 400, (SIZE, SIZE)) * (rng.random((SIZE, SIZE)) < 0.85)
    liquid = total * rng.uniform(0, 0.2, (SIZE, SIZE))
    solid = total - liquid
    grids = {"zone": zone, "elevation": elevation, "slope": slope,
             "max_deposition": max_deposition, "total": total, "solid": solid,
             "liquid": liquid}
    for k in range(4):
        grids["fraction%d" % (k + 1)] = fractions[k]
    if glacier:
        u = rng.choice([0.0, 0.3, 0.7, 1.0], size=(SIZE, SIZE))
        g_total = rng.uniform(0, 300, (SIZE, SIZE)) * (u > 0)
        g_liquid = g_total * rng.uniform(0, 0.1, (SIZE, SIZE))
        grids.update({"glacier": u, "glacier_total": g_total,
                      "glacier_solid": g_total - g_liquid, "glacier_liquid": g_liquid})
    for name in grids:
        if name != "zone":
            grids[name][zone == NODATA] = NODATA
    return grids


def slides(g, min_slope, mass_fraction):
    zone = g["zone"]
    valid = zone != NODATA
    held = "glacier" in g
    out = {k: g[k].copy() for k in g}
    input_mass = np.where(valid, 0.0, NODATA)
    mobile = input_mass.copy()
    deposition = input_mass.copy()
    # Highest first; among equal elevations the later cell in row-major order.
    cells = [(g["elevation"][r, c], r, c) for r in range(SIZE) for c in range(SIZE) if valid[r, c]]
    order = sorted(range(len(cells)), key=lambda i: (-cells[i][0], -i))

    def pack_names(glacier_part):
        return ("glacier_total", "glacier_solid", "glacier_liquid") if glacier_part \
            else ("total", "solid", "liquid")

    def take(r, c, glacier_part):
        t, s, l = pack_names(glacier_part)
        before = out[t][r, c]
        left = before * (1 - mass_fraction)
        out[l][r, c] = out[l][r, c] / before * left
        out[s][r, c] = left - out[l][r, c]
        out[t][r, c] = left
        return before * mass_fraction

    for i in order:
        _, r, c = cells[i]
        u = min(max(g["glacier"][r, c], 0.0), 1.0) if held else 0.0
        shares = []
        for k, (dr, dc) in enumerate(STEPS):
            rr, cc = r + dr, c + dc
            inside = 0 <= rr < SIZE and 0 <= cc < SIZE and valid[rr, cc] and zone[rr, cc] == zone[r, c]
            shares.append(g["fraction%d" % (k + 1)][r, c] if inside else 0.0)
        s = sum(shares)
        glacier_snow = held and out["glacier_total"][r, c] > 0
        started = 0.0
        if (out["total"][r, c] > 0 or glacier_snow) and g["slope"][r, c] >= min_slope:
            if u < 1 and out["total"][r, c] > 0:
                started = take(r, c, False) * (1 - u)
            if glacier_snow and u > 0:
                started += take(r, c, True) * u
        input_mass[r, c] = started
        if s > 0:
            moving = started + mobile[r, c]
            mobile[r, c] = 0.0
            for k, (dr, dc) in enumerate(STEPS):
                share = shares[k] / s
                if share <= 0:
                    continue
                rr, cc = r + dr, c + dc
                deposition[rr, cc] += moving * share
                if deposition[rr, cc] > g["max_deposition"][rr, cc]:
                    mobile[rr, cc] += deposition[rr, cc] - g["max_deposition"][rr, cc]
                    deposition[rr, cc] = g["max_deposition"][rr, cc]
        else:
            mobile[r, c] += started

    def add(r, c, glacier_part, amount):
        t, s, l = pack_names(glacier_part)
        before = out[t][r, c]
        if before > 0:
            out[t][r, c] = before + amount
            out[l][r, c] = out[l][r, c] / before * out[t][r, c]
            out[s][r, c] = out[t][r, c] - out[l][r, c]
        else:
            out[l][r, c] = 0.0
            out[t][r, c] = out[s][r, c] = amount

    for r in range(SIZE):
        for c in range(SIZE):
            arrived = deposition[r, c] + mobile[r, c]
            if not valid[r, c] or arrived == 0:
                continue
            u = min(max(g["glacier"][r, c], 0.0), 1.0) if held else 0.0
            if u < 1:
                add(r, c, False, arrived)
            if held and u > 0:
                add(r, c, True, arrived)
    out.update({"input_mass": input_mass, "mobile_mass": mobile, "deposition": deposition})
    return out


def write(path, grid):
    with open(path, "w") as f:
        for row in grid:
            f.write(" ".join(repr(float(v)) for v in row) + "\n")


def main():
    directory, seed = sys.argv[1], int(sys.argv[2])
    glacier = len(sys.argv) > 3 and sys.argv[3] == "glacier"
    rng = np.random.default_rng(seed)
    grids = make_case(rng, glacier)
    min_slope, mass_fraction = 30.0, float(rng.uniform(0.005, 0.3))
    for name, grid in grids.items():
        write("%s/%s.txt" % (directory, name), grid)
    with open(directory + "/parameters.txt", "w") as f:
        f.write("%r %r\n" % (min_slope, mass_fraction))
    result = slides(grids, min_slope, mass_fraction)
    for name in ("total", "solid", "liquid", "input_mass", "mobile_mass", "deposition") + (
            ("glacier_total", "glacier_solid", "glacier_liquid") if glacier else ()):
        write("%s/expected_%s.txt" % (directory, name), result[name])
    print("ok")


if __name__ == "__main__":
    main()
