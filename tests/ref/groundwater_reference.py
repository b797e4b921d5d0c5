"""Independent references for the groundwater solvers (numpy, scipy).

line FILE      per row, the tridiagonal system implicit along the row and
               explicit across rows, solved with scipy.linalg.solve_banded
theta FILE     the time-weighted five-point system with fixed heads as known
               values, solved with scipy.sparse.linalg.spsolve
explicit FILE  the explicit update of every cell from the start heads

exp1 U ...     the exponential integral E1 (scipy.special.exp1) of each U

FILE is JSON: nrows, ncols, dx, dy, dt, alpha and row-major arrays S, S1, O,
H, Tx, Ty, top, R (m/s into the cell) and fixH (null where none). Prints the
new heads row by row.
"""
import json
import sys

import numpy as np
from scipy.linalg import solve_banded
from scipy.sparse import lil_matrix
from scipy.sparse.linalg import spsolve


def load(path):
    with open(path) as f:
        d = json.load(f)
    shape = (d["nrows"], d["ncols"])
    for key in ("S", "S1", "O", "H", "Tx", "Ty", "top", "R"):
        d[key] = np.array(d[key], dtype=float).reshape(shape)
    d["fixH"] = np.array([np.nan if v is None else v for v in d["fixH"]]).reshape(shape)
    return d


def line(d):
    nr, nc, dx, dy, dt = d["nrows"], d["ncols"], d["dx"], d["dy"], d["dt"]
    S, O, H, Tx, Ty, R = d["S"], d["O"], d["H"], d["Tx"], d["Ty"], d["R"]
    out = H.copy()
    for r in range(nr):
        ab = np.zeros((3, nc))
        rhs = np.zeros(nc)
        for c in range(nc):
            aw = Tx[r, c - 1] / dx if c > 0 else 0.0
            ae = Tx[r, c] / dx if c < nc - 1 else 0.0
            north = Ty[r - 1, c] / dy * (O[r, c] - O[r - 1, c]) / dy if r > 0 else 0.0
            south = Ty[r, c] / dy * (O[r + 1, c] - O[r, c]) / dy if r < nr - 1 else 0.0
            ab[1, c] = -dx * S[r, c] / dt - aw - ae
            if c > 0:
                ab[2, c - 1] = aw
            if c < nc - 1:
                ab[0, c + 1] = ae
            rhs[c] = dx * (-S[r, c] * H[r, c] / dt - south + north - R[r, c])
        out[r] = solve_banded((1, 1), ab, rhs)
    return out


def storage(d):
    return np.where(d["O"] >= d["top"], d["S"], d["S1"])


def conductances(d, r, c):
    nr, nc, dx, dy = d["nrows"], d["ncols"], d["dx"], d["dy"]
    Tx, Ty = d["Tx"], d["Ty"]
    out = []
    if r > 0:
        out.append(((r - 1, c), dx / dy * Ty[r - 1, c]))
    if r < nr - 1:
        out.append(((r + 1, c), dx / dy * Ty[r, c]))
    if c > 0:
        out.append(((r, c - 1), dy / dx * Tx[r, c - 1]))
    if c < nc - 1:
        out.append(((r, c + 1), dy / dx * Tx[r, c]))
    return out


def theta(d):
    nr, nc, dt, a = d["nrows"], d["ncols"], d["dt"], d["alpha"]
    area = d["dx"] * d["dy"]
    S, O, R, fix = storage(d), d["O"], d["R"], d["fixH"]
    n = nr * nc
    m = lil_matrix((n, n))
    b = np.zeros(n)
    for r in range(nr):
        for c in range(nc):
            k = r * nc + c
            if not np.isnan(fix[r, c]):
                m[k, k] = 1.0
                b[k] = fix[r, c]
                continue
            m[k, k] = area * S[r, c] / dt
            b[k] = area * S[r, c] / dt * O[r, c] + area * R[r, c]
            for (rn, cn), cond in conductances(d, r, c):
                m[k, k] += a * cond
                m[k, rn * nc + cn] -= a * cond
                b[k] += (1 - a) * cond * (O[rn, cn] - O[r, c])
    return spsolve(m.tocsr(), b).reshape(nr, nc)


def explicit(d):
    nr, nc, dt = d["nrows"], d["ncols"], d["dt"]
    area = d["dx"] * d["dy"]
    S, O, R = storage(d), d["O"], d["R"]
    out = O.copy()
    for r in range(nr):
        for c in range(nc):
            flow = sum(cond * (O[rn, cn] - O[r, c]) for (rn, cn), cond in conductances(d, r, c))
            out[r, c] = O[r, c] + dt / (area * S[r, c]) * (flow + area * R[r, c])
    return out


def main():
    mode = sys.argv[1]
    if mode == "exp1":
        from scipy.special import exp1
        print(" ".join(repr(float(exp1(float(u)))) for u in sys.argv[2:]))
        return
    path = sys.argv[2]
    heads = {"line": line, "theta": theta, "explicit": explicit}[mode](load(path))
    for row in heads:
        print(" ".join(repr(float(v)) for v in row))


if __name__ == "__main__":
    main()
