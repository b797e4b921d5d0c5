#!/usr/bin/env python3
"""Subbasin runoff of the unsaturated zone, written with numpy from the model
description: a cell's direct runoff and interflow reach the outlet after its
flow-time zone minus one steps, every step divides by the subbasin's whole
weight, and each flow passes a linear reservoir before it joins the baseflow.

Reads a case file (see read_case) and prints, per step and subbasin, the
values QD QDd QI QIi QBb Qg with 17 significant digits."""
import sys

import numpy as np


def read_case(path):
    with open(path) as f:
        tokens = f.read().split()
    pos = 0

    def take(n=1):
        nonlocal pos
        values = [float(v) for v in tokens[pos:pos + n]]
        pos += n
        return values

    dt, sub_steps, subbasins, cells, steps = take(5)
    sub_steps, subbasins, cells, steps = int(sub_steps), int(subbasins), int(cells), int(steps)
    kelsqd = np.array(take(subbasins))
    kelsqi = np.array(take(subbasins))
    table = np.array(take(3 * cells)).reshape(cells, 3)  # subbasin, zone, weight
    # direct runoff, interflow, baseflow per step, sub-step and cell
    flows = np.array(take(steps * sub_steps * cells * 3)).reshape(steps, sub_steps, cells, 3)
    return dt, sub_steps, subbasins, table, flows, kelsqd, kelsqi


def main():
    dt, n, subbasins, table, flows, kelsqd, kelsqi = read_case(sys.argv[1])
    steps = flows.shape[0]
    subbasin = table[:, 0].astype(int)
    zone = table[:, 1].astype(int)
    weight = table[:, 2]
    # The step's amounts: the sum of the sub-steps' amounts.
    step_sum = flows.sum(axis=1)
    qdd = np.zeros(subbasins + 1)
    qii = np.zeros(subbasins + 1)
    for t in range(steps):
        out = []
        for s in range(1, subbasins + 1):
            cells = subbasin == s
            total = weight[cells].sum()
            sent = t - (zone[cells] - 1)  # the step whose runoff arrives now
            arrived = sent >= 0
            index = np.where(cells)[0][arrived]
            qd = (step_sum[sent[arrived], index, 0] * weight[index]).sum() / total
            qi = (step_sum[sent[arrived], index, 1] * weight[index]).sum() / total
            qb = max(0.0, (step_sum[t, cells, 2] * weight[cells]).sum() / total)
            a = np.exp(-dt / kelsqd[s - 1])
            qdd[s] = a * qdd[s] + (1 - a) * qd
            a = np.exp(-dt / kelsqi[s - 1])
            qii[s] = a * qii[s] + (1 - a) * qi
            out += [qd, qdd[s], qi, qii[s], qb, qdd[s] + qii[s] + qb]
        print(" ".join("%.17g" % v for v in out))


if __name__ == "__main__":
    main()
