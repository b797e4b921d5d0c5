#!/usr/bin/env python3
"""Solutes moved with one water sub-step through one soil column, written
with numpy from the model description: an explicit upwind balance per layer
from the top down, outflows scaled to the water a layer holds and capped at
the flow times the highest concentration, then the saturated zone mixed.

Four readings beside the description's text: the part of a scaled outflow
that the level above carries is (cut-off rate) x f x concentration, f =
1000 dt, like every other face (the text writes dt); what leaves the last
transported layer downwards enters the layer below it; and an amount leaves
only in the direction of its water (downward and lateral loads not below 0,
a negative amount above gives nothing); the deepest layer gives through its
bottom what its own water carries there, like every other layer, instead of
all it receives.

Reads a case file of whitespace-separated numbers (see read_case) and prints
the levels 0..n of the profile, the four loads (interflow, baseflow, river,
bottom) and the first aquifer layer's value, 17 significant digits each."""
import sys

import numpy as np

DRY = 0.001
LIMITED = 0.99999


def read_case(path):
    values = [float(v) for v in open(path).read().split()]
    head = values[:14]
    n = int(head[0])
    case = dict(n=n, g=int(head[1]), dt=head[2], D=head[3], qisum=head[4], aout=head[5],
                base=head[6], gwmodel=head[7] != 0, aquifer=head[8], cgw=head[9],
                evaporating=head[10] != 0, cm=head[11], river=head[12])
    arrays = np.array(values[14:]).reshape(12, n + 1)
    for name, row in zip(['q', 'theta', 'theta0', 'thetas', 'd', 'z', 'QI', 'B', 'R', 'Sin',
                          'Sout', 'x'], arrays):
        case[name] = row.copy()
    return case


def active_range(c):
    n, g, R, Sin, Sout = c['n'], c['g'], c['R'], c['Sin'], c['Sout']
    if g >= n:
        return n
    m = g + 1
    if m < n and R[g + 2] > 0:
        m = g + 2
        while m < n and R[m + 1] > 0:
            m += 1
    while m < n and (Sin[m + 1] > 0 or Sout[m + 1] > 0):
        m += 1
    return min(m, n)


def scaling(c, m):
    n = c['n']
    r = np.ones(n + 1)
    for l in range(1, m + 1):
        if c['theta0'][l] <= 0:
            continue
        W = c['theta0'][l] * c['d'][l] / c['dt']
        O = c['QI'][l] + c['B'][l] - c['q'][l] + c['Sout'][l]
        if O > W and W > 0:
            r[l] = W / O
    return r


def transport(c):
    n, dt, D, cm = c['n'], c['dt'], c['D'], c['cm']
    f = 1000 * dt
    q, th, th0, d = c['q'], c['theta'], c['theta0'], c['d']
    A = c['x'].copy()   # start values
    X = c['x'].copy()   # current values
    m = active_range(c)
    r = scaling(c, m)
    limited = r <= LIMITED
    cgw = c['cgw'] if c['gwmodel'] else 0.0
    loads = np.zeros(4)

    def share(F, l):
        return (dt * F / d[l]) * A[l] / th0[l] if th0[l] > DRY else 0.0

    def cut(l, rate, anydiff):
        # the level above's solute in the part of a scaled outflow cut off
        if l == 1:
            rest = D - q[0]
            ok = rest != 0 if anydiff else rest > 0
            return max(X[0], 0.0) * rate / rest if ok else 0.0
        return (rate * f * max(X[l - 1], 0.0) / (th[l - 1] * 1000 * d[l - 1])
                if th[l - 1] > 0 else 0.0)

    def lateral_amount(l, F, anydiff):
        Fr = r[l] * F
        if not limited[l]:
            v = share(F, l)
        else:
            v = share(Fr, l)
            if (anydiff and l == 1) or th0[l - 1] > DRY:
                v += cut(l, F - Fr, anydiff)
        return max(0.0, min(v, F * cm * f))

    def lateral_conc(l, F):
        Fr = r[l] * F
        if limited[l]:
            return (F - Fr) * X[l - 1] * f + X[l] * Fr * f
        return F * X[l] * f

    below = 0.0
    for l in range(1, m + 1):
        rising = cgw * c['R'][l] * f if c['gwmodel'] else 0.0
        Tin = c['Sin'][l] * c['river'] * f if c['Sin'][l] > 0 else 0.0
        if not c['evaporating']:
            if l == 1:
                if q[0] < 0:
                    top = min(-q[0] * cm * f, (-q[0] / (D - q[0])) * A[0]) if D - q[0] > 0 else 0.0
                else:
                    top = -min(q[0] * cm * f, share(q[0], 1))
            else:
                top = below
            if q[l] > 0:
                if l == n:
                    bot = 0.0
                else:
                    up = (dt * -q[l] / d[l + 1]) * A[l + 1] / th0[l + 1] if th0[l + 1] > DRY else 0.0
                    bot = max(-q[l] * cm * f, up)
            elif not limited[l]:
                bot = max(0.0, min(share(-q[l], l), -q[l] * cm * f))
            else:
                qr = r[l] * q[l]
                bot = max(0.0, min(share(-qr, l) + cut(l, qr - q[l], False), -q[l] * cm * f))
            tqi = lateral_amount(l, c['QI'][l], False)
            tb = lateral_amount(l, c['B'][l], False) - rising
            ts = lateral_amount(l, c['Sout'][l], True)
            X[l] = A[l] + top - bot - tqi - tb - ts + Tin
            if l == 1:
                X[0] -= top
        else:
            if l == 1:
                top = -q[0] * A[0] * f if q[0] < 0 else -q[0] * A[1] * f
            else:
                top = below
            if q[l] <= 0:
                if not limited[l]:
                    bot = -A[l] * q[l] * f
                else:
                    qr = r[l] * q[l]
                    bot = -A[l] * qr * f - (q[l] - qr) * X[l - 1] * f
            else:
                bot = -A[l + 1] * q[l] * f if l < n else 0.0
            tqi = lateral_conc(l, c['QI'][l])
            tb = lateral_conc(l, c['B'][l]) - rising
            ts = lateral_conc(l, c['Sout'][l])
            net = top - bot - tqi - tb - ts + Tin
            X[l] = (A[l] * d[l] * th0[l] * 1000 + net) / (th[l] * d[l] * 1000) if th[l] > 0 else 0.0
        loads += [tqi, tb, ts, 0.0]
        below = bot
    if m < n and not c['evaporating']:
        X[m + 1] += below
    elif m == n:
        loads[3] = below
    if c['evaporating']:
        loads[0] = loads[0] / f / c['qisum'] if c['qisum'] > 0 else 0.0
        loads[1] = loads[1] / f / c['base'] if c['base'] > 0 else 0.0
        loads[2] = loads[2] / f / c['aout'] if c['gwmodel'] and c['aout'] > 0 else 0.0
    # the saturated zone
    g = min(max(c['g'], 1), n)
    ks = np.arange(g, n + 1)
    H = c['aquifer'] - (c['z'][0] - c['z'][n]) if c['gwmodel'] else 0.0
    gw = 0.0
    if c['evaporating']:
        s = np.sum(X[ks] * th[ks] * d[ks])
        v = np.sum(th[ks] * d[ks])
        if c['gwmodel']:
            s += c['cgw'] * c['thetas'][n] * H
            v += c['thetas'][n] * H
        cs = s / v if v > 0 else 0.0
        X[ks] = cs
        if c['gwmodel']:
            gw = cs
    else:
        M = np.sum(X[ks])
        V = np.sum(th[ks] * d[ks])
        if c['gwmodel']:
            M += c['cgw'] * c['thetas'][g] * 1000 * H
            V += H * c['thetas'][g]
        X[ks] = d[ks] * th[ks] * M / V if V > 0 else 0.0
        if c['gwmodel']:
            gw = M / V / 1000 if V > 0 else 0.0
    return X, loads, gw


def main():
    X, loads, gw = transport(read_case(sys.argv[1]))
    print(' '.join('%.17g' % v for v in list(X) + list(loads) + [gw]))


if __name__ == '__main__':
    main()
