"""Outflow of a plane under constant rain by the kinematic wave.

usage: kinematic_wave.py RAIN L ALPHA M RAIN_END CALLS T_IN
    The plane of length L (m) takes RAIN (m/s) until RAIN_END (s); its
    discharge per unit width is q = ALPHA h^M. Printed: the water (m2 per
    unit width) that leaves the plane's lower end during each of CALLS
    intervals of T_IN s.

The rising limb q = ALPHA (RAIN t)^M holds up to the time of concentration
t_c = (L / (ALPHA RAIN^(M-1)))^(1/M), equilibrium RAIN L up to RAIN_END;
after it the characteristic that leaves the steady profile at x0 with
depth h0 (RAIN x0 = ALPHA h0^M) reaches the end when
L = x0 + ALPHA M h0^(M-1) (t - RAIN_END), solved for h0 with brentq.
"""
import sys

from scipy.integrate import quad
from scipy.optimize import brentq


def outflow(t, rain, length, alpha, m, rain_end):
    t_c = (length / (alpha * rain ** (m - 1))) ** (1 / m)
    if t <= min(t_c, rain_end):
        return alpha * (rain * t) ** m
    if t <= rain_end:
        return rain * length
    if t_c > rain_end:
        raise SystemExit("rain shorter than the time of concentration is not covered")
    elapsed = t - rain_end
    h_end = (rain * length / alpha) ** (1 / m)

    def reach(h):
        return alpha * h ** m / rain + alpha * m * h ** (m - 1) * elapsed - length

    h0 = brentq(reach, 0.0, h_end, xtol=1e-15, rtol=1e-14)
    return alpha * h0 ** m


def main():
    rain, length, alpha, m, rain_end = map(float, sys.argv[1:6])
    calls, t_in = int(sys.argv[6]), float(sys.argv[7])
    t_c = (length / (alpha * rain ** (m - 1))) ** (1 / m)
    for k in range(calls):
        a, b = k * t_in, (k + 1) * t_in
        # The kinks at t_c and at the end of the rain as break points.
        points = [p for p in (t_c, rain_end) if a < p < b]
        value, _ = quad(outflow, a, b, args=(rain, length, alpha, m, rain_end), points=points or None,
                        epsabs=1e-14, epsrel=1e-12, limit=200)
        print(repr(value))


if __name__ == "__main__":
    main()
