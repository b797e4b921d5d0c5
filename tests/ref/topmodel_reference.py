#!/usr/bin/env python3
"""TOPMODEL soil model with Green-Ampt infiltration excess, written with numpy
from the model description: set-up of the subbasin means, then the steps.

Reads a basin file (see read_basin) and prints per step the total runoff and
the mean deficit of every subbasin, then the final cell grids."""
import math
import sys

import numpy as np


def read_basin(path):
    with open(path) as f:
        tokens = f.read().split()
    pos = 0

    def take(n=1):
        nonlocal pos
        v = tokens[pos:pos + n]
        pos += n
        return v

    nrows, ncols, nz, nsteps, nlayers = (int(v) for v in take(5))
    dt, method, macropore = (float(v) for v in take(3))
    params = {}
    for _ in range(14):
        name = take()[0]
        params[name] = np.array([float(v) for v in take(nz)])
    grids = {}
    names = ["zone", "ti", "k", "sb", "nfk", "dp", "suction", "zonecell", "w", "snow"]
    names += ["root%d" % l for l in range(1, nlayers + 1)]
    for name in names:
        grids[name] = np.array([float(v) for v in take(nrows * ncols)]).reshape(nrows, ncols)
    inputs = [np.array([float(v) for v in take(nrows * ncols)]).reshape(nrows, ncols)
              for _ in range(nsteps)]
    return dict(nrows=nrows, ncols=ncols, nz=nz, dt=dt, method=int(method),
                macropore=macropore, p=params, g=grids, inputs=inputs, nlayers=nlayers)


def minutes(h):
    return h * 60 if h >= 0.001 else 60.0


def run(b):
    dt, nz = b["dt"], b["nz"]
    p, g = b["p"], b["g"]
    m = p["m"] * 1000
    kqd = np.array([minutes(v) for v in p["k_ELS_QD"]])
    kqbb = np.array([minutes(v) for v in p["k_ELS_QBB"]])
    fqi = np.exp(-dt / np.array([minutes(v) for v in p["k_ELS_QI"]]))
    alpha = p["alpha"] * dt / 60
    pgrenz = p["Pgrenz"] * (dt / 60) ** 0.6
    cells = [(r, c, int(g["zone"][r, c]) - 1) for r in range(b["nrows"])
             for c in range(b["ncols"]) if g["zone"][r, c] > 0]
    w = g["w"]
    K = g["k"] * dt * 60000
    # Set-up: mean topographic index, base flow at zero deficit, offsets.
    lam = np.zeros(nz)
    ws = np.zeros(nz)
    for r, c, u in cells:
        lam[u] += w[r, c] * g["ti"][r, c]
        ws[u] += w[r, c]
    lam /= ws
    q0 = np.exp(np.log(6e7 * dt * p["Tkorr"]) - lam)
    tip = np.zeros_like(g["ti"])
    sd = np.zeros_like(g["ti"])
    for r, c, u in cells:
        tip[r, c] = (g["ti"][r, c] - lam[u]) * m[u]
        sd[r, c] = p["SDini"][u] * g["nfk"][r, c]
    sdmean = np.zeros(nz)
    for r, c, u in cells:
        sdmean[u] += w[r, c] * sd[r, c]
    sdmean /= ws
    for r, c, u in cells:
        sd[r, c] = sdmean[u] - tip[r, c]
    sb = g["sb"].copy()
    nfk = g["nfk"]
    suz = np.zeros_like(sb)
    sif = np.zeros_like(sb)
    for r, c, u in cells:
        sif[r, c] = p["SUZini"][u]
    sbia = np.ones_like(sb)
    nfkia = np.zeros_like(sb)
    ssp = np.zeros_like(sb)
    sbold = sb.copy()
    marker = np.zeros_like(sb)
    ie = np.zeros_like(sb)
    qdout = np.zeros(nz)
    qbb = p["QBBini"].copy() if b["method"] == 2 else np.zeros(nz)
    qi0 = np.zeros(nz)
    for r, c, u in cells:
        qi0[u] += w[r, c] * (1 - fqi[u]) * sif[r, c]
    qi0 /= ws
    qb0 = q0 * np.exp(-sdmean / m)
    setup = dict(lam=lam, q0=q0, sdmean=sdmean.copy(), qb=qb0, qg=qi0 + qb0,
                 tip=np.array([tip[r, c] for r, c, u in cells]))
    zones = g["zonecell"].astype(int)
    maxz = np.zeros(nz, dtype=int)
    for r, c, u in cells:
        maxz[u] = max(maxz[u], zones[r, c])
    # Per zone: sx, weight; weights cumulative from the last zone down.
    fzt_sx = [np.zeros(maxz[u] + 1) for u in range(nz)]
    fzt_w = [np.zeros(maxz[u] + 1) for u in range(nz)]
    for r, c, u in cells:
        fzt_w[u][zones[r, c]] += w[r, c]
    for u in range(nz):
        for k in range(maxz[u], 1, -1):
            fzt_w[u][k - 1] += fzt_w[u][k]
    out = []
    for pw_grid in b["inputs"]:
        pw_grid = pw_grid.copy()
        # Green-Ampt on the state of the previous step.
        for r, c, u in cells:
            dtheta = (1 - suz[r, c] / sd[r, c]) * g["dp"][r, c] if sd[r, c] > 0 else 0.0
            root = max(g["root%d" % l][r, c] for l in range(1, b["nlayers"] + 1))
            if root > 0:
                dtheta += (1 - sb[r, c]) * nfk[r, c] * 0.001 / root
            pw, k = pw_grid[r, c], K[r, c]
            ie[r, c] = 0
            if pw <= k or k <= 0 or dtheta <= 0:
                marker[r, c] = 0
                continue
            s = dtheta * g["suction"][r, c]
            tp = 0.0 if marker[r, c] >= 0.5 else (s / pw) / (pw / k - 1)
            if tp > 1:
                marker[r, c] = 0
                continue
            fp = pw * tp
            a = k * (1 - tp)
            cap = a / 2 + math.sqrt(fp * fp + a * (2 * s + fp) + a * a / 4)
            i = min(pw, cap)
            ie[r, c] = (pw - i) * (1 - b["macropore"])
            pw_grid[r, c] = i + (pw - i) * b["macropore"]
            marker[r, c] = 1
        # The soil step.
        for u in range(nz):
            fzt_sx[u][1:-1] = fzt_sx[u][2:].copy()
            fzt_w[u][1:-1] = fzt_w[u][2:].copy()
            fzt_sx[u][-1] = 0
            fzt_w[u][-1] = 0
        acc = {n: [np.zeros(nz), np.zeros(nz)] for n in ("q", "sd", "qi", "qbb")}

        def add(name, u, value, weight):
            acc[name][0][u] += weight * value
            acc[name][1][u] += weight

        for r, c, u in cells:
            wc = w[r, c]
            sdc = sdmean[u] - tip[r, c]
            root = g["root1"][r, c]
            for l in range(2, b["nlayers"] + 1):
                v = g["root%d" % l][r, c]
                if v > -9999:
                    root = max(root, v)
            V = 1000 * g["dp"][r, c] * root * p["Rrueck"][u]
            n = nfk[r, c]
            if p["SHmax"][u] > 0.001 and n > 0:
                W = sif[r, c]
                A = (1 - sb[r, c]) * n
                ratio = W / p["SHmax"][u]
                F = p["Rrueck"][u] * ratio * (W if W <= A else (A if W > 0 else 0))
                sif[r, c] -= F
                sb[r, c] += F / n
            if V > sdc:
                if sdc <= 0.1:
                    kap = (1 - sb[r, c]) * n
                    ssp[r, c] = 1
                else:
                    new = 1 - sdc / V
                    if ssp[r, c] >= new:
                        kap = n * new * (sbold[r, c] - sb[r, c])
                    else:
                        k0 = ssp[r, c] * n * (sbold[r, c] - sb[r, c])
                        kap = k0 + ((1 - sb[r, c]) * n - k0) * (new - ssp[r, c]) / (1 - ssp[r, c])
                    ssp[r, c] = new
                sdc += kap
                if n > 0:
                    sb[r, c] += kap / n
                sdc += (1 - sbia[r, c]) * nfkia[r, c]
                nfkia[r, c] = 0
                sbia[r, c] = 1
            else:
                new = 1 - sdc / V if V > 0 else 1.0
                y = 1 - nfkia[r, c] / n if n > 0 else 1.0
                if new > y:
                    kap = (nfkia[r, c] + n * new) * (1 - sbia[r, c])
                    sdc += kap
                    nfkia[r, c] = -n * new
                ssp[r, c] = new
            add("sd", u, sdc, wc)
            P = pw_grid[r, c]
            qsnow = 0.0
            if g["snow"][r, c] > 10 and P > 0:
                qsnow = P * p["QDsnow"][u]
                P -= qsnow
            if n <= 0:
                suz[r, c] += P
            elif P > pgrenz[u]:
                sb[r, c] += pgrenz[u] / n
                suz[r, c] += P - pgrenz[u]
            else:
                sb[r, c] += P / n
            if sb[r, c] > 1:
                if nfkia[r, c] < 1:
                    suz[r, c] += (sb[r, c] - 1) * n
                    sb[r, c] = 1
                else:
                    sbia[r, c] += (sb[r, c] - 1) * n / nfkia[r, c]
                    sb[r, c] = 1
                    if sbia[r, c] > 1:
                        suz[r, c] += (sbia[r, c] - 1) * nfkia[r, c]
                        sbia[r, c] = 1
                        nfkia[r, c] = 0
            sbold[r, c] = sb[r, c]
            shmax = p["SHmax"][u]
            qd = 0.0
            if suz[r, c] > sdc - shmax:
                if sdc >= shmax:
                    sif[r, c] += suz[r, c] - (sdc - shmax)
                    suz[r, c] = sdc - shmax
                else:
                    sif[r, c] += suz[r, c]
                    suz[r, c] = 0
            if sif[r, c] > shmax:
                qd = sif[r, c] - shmax
                sif[r, c] = shmax
            qi = sif[r, c] * (1 - fqi[u])
            sif[r, c] -= qi
            add("qi", u, qi, wc)
            qd += qsnow + ie[r, c]
            z = zones[r, c]
            fzt_sx[u][z] += wc * qd
            fzt_w[u][z] += wc
            kk = K[r, c] * p["Kkorr"][u]
            q = kk * math.exp(-sdc / m[u]) if sdc >= 0 else kk
            q = min(q, suz[r, c])
            suz[r, c] -= q
            add("q", u, q, wc)
            if b["method"] == 2:
                add("qbb", u, alpha[u] * math.exp(-sdc / m[u]) if sdc >= 0 else alpha[u], wc)
            sd[r, c] = sdc
        qg = np.zeros(nz)
        for u in range(nz):
            qdzone = fzt_sx[u][1] / fzt_w[u][1]
            e = math.exp(-dt / kqd[u])
            qdout[u] = e * qdout[u] + (1 - e) * qdzone
            qi = acc["qi"][0][u] / acc["qi"][1][u]
            qbc = acc["q"][0][u] / acc["q"][1][u]
            qb = q0[u] * math.exp(-sdmean[u] / m[u])
            qbbc = 0.0
            if b["method"] == 2:
                qbbc = acc["qbb"][0][u] / acc["qbb"][1][u]
                e2 = math.exp(-dt / kqbb[u])
                qbb[u] = e2 * qbb[u] + (1 - e2) * qbbc
            sdmean[u] = acc["sd"][0][u] / acc["sd"][1][u] + qb - qbc + qbbc
            qg[u] = qdout[u] + qi + qb + qbb[u]
        out.append((qg, sdmean.copy()))
    return setup, out, dict(SB=sb, SD=sd, SUZ=suz, SIF=sif, SSP=ssp, SBia=sbia, nFKia=nfkia, IE=ie)


def main():
    b = read_basin(sys.argv[1])
    setup, steps, grids = run(b)
    print("setup", " ".join("%.17g" % v for name in ("lam", "q0", "sdmean", "qb", "qg")
                            for v in setup[name]))
    print("tip", " ".join("%.17g" % v for v in setup["tip"]))
    for qg, sdm in steps:
        print(" ".join("%.17g" % v for v in qg), " ".join("%.17g" % v for v in sdm))
    valid = b["g"]["zone"] > 0
    for name in ("SB", "SD", "SUZ", "SIF", "SSP", "SBia", "nFKia", "IE"):
        print(name, " ".join("%.17g" % v for v in grids[name][valid]))


if __name__ == "__main__":
    main()
