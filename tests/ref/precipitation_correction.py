"""Independent reference of the precipitation correction's regression refit.

  precipitation_correction.py refit FILE
      FILE: JSON with the regression "H1", "H2", "a" and "b" (elements 0..3),
      "trend" ([constant, x, y] or null), "N" (the precipitation input's
      station nodata), "top" (the basin's maximum elevation), "threshold",
      "rain" and "snow" ([constant, slope] each), "temperature" and "wind"
      ([value at 0, gradient] of a straight profile over the elevation, or
      null when the input is missing), "NT" and "NU" (their station nodata).
      Prints a[0..3], b[0..3], H2, the trend (3 values, or the input's when
      it has none) and the number of sampled elevations.

  The corrected precipitation at elevation z of segment k is
  (a[k] + b[k] z) * factor(z), the factor U(z) * slope + constant of the
  rain pair when T(z) > threshold, else of the snow pair (T below -NT counts
  as threshold + 1, U below -NU as 0). A segment is refitted by
  numpy.polyfit over the elevations start, start + step, ... <= top, at most
  1001 of them, and otherwise scaled by the factor at its end:
    H1 > 0: segment 1 over [0, H1] in steps of H1 / 10; segment 2 becomes the
      straight line from segment 1 at H1 to segment 3 at H2 when H2 > H1.
    H1 <= 0: segment 1 scaled at H1; when H2 > 0 segment 2 over [0, H2] in
      steps of H2 / 10, and H2 moves to where segments 2 and 3 meet when their
      gradients differ by more than 1e-4.
    Segment 3 over [H2, max(2 H2, top)] in steps of (top - H2) / 10 when top
    > H2, else scaled at H2.
  The trend plane's departure from the lower intercept is scaled by the mean
  of every factor met.
"""
import json
import sys

import numpy as np

MAX_SAMPLES = 1001


def refit(d):
    a = list(d["a"])
    b = list(d["b"])
    H1, H2, top = d["H1"], d["H2"], d["top"]
    thr = d["threshold"]
    factors = []

    def factor(z):
        T = thr + 1.0
        if d["temperature"] is not None:
            T = d["temperature"][0] + d["temperature"][1] * z
            if T < -d["NT"]:
                T = thr + 1.0
        U = 0.0
        if d["wind"] is not None:
            U = d["wind"][0] + d["wind"][1] * z
            if U < -d["NU"]:
                U = 0.0
        pair = d["rain"] if T > thr else d["snow"]
        f = U * pair[1] + pair[0]
        factors.append(f)
        return f

    def scale(k, z):
        f = factor(z)
        a[k] *= f
        b[k] *= f

    samples = [0]

    def fit(k, start, step, end):
        if (end - start) / step > MAX_SAMPLES - 1:
            step = (end - start) / (MAX_SAMPLES - 1)
        zs = []
        i = 0
        while start + i * step <= end:
            zs.append(start + i * step)
            i += 1
        samples[0] += len(zs)
        pc = [(a[k] + b[k] * z) * factor(z) for z in zs]
        b[k], a[k] = np.polyfit(np.array(zs), np.array(pc), 1)

    if a[1] < -d["N"]:
        return a, b, H2, d["trend"], 0
    a1 = a[1]
    middle = False
    if H1 > 0:
        fit(1, 0.0, H1 / 10, H1)
    else:
        scale(1, H1)
        if H2 > 0:
            fit(2, 0.0, H2 / 10, H2)
            middle = True
    if top > H2:
        fit(3, H2, (top - H2) / 10, max(2 * H2, top))
    else:
        scale(3, H2)
    if H1 > 0:
        if H2 > H1:
            b[2] = (b[3] * H2 + a[3] - (b[1] * H1 + a[1])) / (H2 - H1)
            a[2] = (b[1] - b[2]) * H1 + a[1]
    elif middle and abs(b[3] - b[2]) > 1e-4:
        H2 = (a[2] - a[3]) / (b[3] - b[2])
    trend = d["trend"]
    if trend is not None:
        f = float(np.mean(factors))
        trend = [a[1] + f * (trend[0] - a1), f * trend[1], f * trend[2]]
    return a, b, H2, trend, samples[0]


def main():
    command, path = sys.argv[1], sys.argv[2]
    with open(path) as f:
        d = json.load(f)
    if command != "refit":
        sys.exit("unknown command " + command)
    a, b, H2, trend, samples = refit(d)
    trend = trend if trend is not None else [0.0, 0.0, 0.0]
    print(" ".join(repr(float(v)) for v in list(a) + list(b) + [H2] + list(trend) + [samples]))


if __name__ == "__main__":
    main()
