"""Independent reference of regional superposition.

  superposition_reference.py superpose FILE
      FILE: JSON with "valid" (rows of 0/1: the cells computed), "inputs"
      (one grid per input, rows of values), "weights" (per input one weight
      per region, in the order of "codes", the region codes ascending),
      "regions" and "setweights" (per region set its region-code grid and its
      weight grid). Prints, row by row, the value of every valid cell:
      sum over the sets s and inputs q of input_q * weight_q[k] * W_s, where
      k is the region of the truncated code of set s; codes of 0 or less
      contribute nothing. With "marks" (per input rows of 0/1, 1 where the
      input has no value), the marked inputs of a cell leave the region's
      mix and the others' weights are scaled up to the region's whole
      weight; where no input with a positive weight sum is left, the mix
      stays as it is.
"""
import json
import sys

import numpy as np


def superpose(d):
    valid = np.array(d["valid"], dtype=bool)
    inputs = np.array(d["inputs"], dtype=float)
    weights = np.array(d["weights"], dtype=float)
    index = {code: k for k, code in enumerate(d["codes"])}
    marks = np.array(d.get("marks", np.zeros(inputs.shape)), dtype=float)
    out = np.zeros(valid.shape)
    for region_grid, set_weight in zip(d["regions"], d["setweights"]):
        codes = np.trunc(np.array(region_grid, dtype=float)).astype(int)
        w = np.array(set_weight, dtype=float)
        for code, k in index.items():
            cells = (codes == code) & (codes > 0)
            # the inputs weighted by region k, at the cells of that region
            mixed = np.tensordot(weights[:, k], inputs, axes=1)
            kept = np.tensordot(weights[:, k], 1 - marks, axes=1)
            whole = weights[:, k].sum()
            valued = np.tensordot(weights[:, k], inputs * (1 - marks), axes=1)
            left_out = (kept != whole) & (kept > 0)
            mixed = np.where(left_out, valued * whole / np.where(left_out, kept, 1), mixed)
            out[cells] += (mixed * w)[cells]
    return out[valid]


def main():
    command, path = sys.argv[1], sys.argv[2]
    with open(path) as f:
        d = json.load(f)
    if command != "superpose":
        sys.exit("unknown command " + command)
    print(" ".join(repr(float(v)) for v in superpose(d)))


if __name__ == "__main__":
    main()
