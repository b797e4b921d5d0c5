"""Independent references of the soil column with numpy and scipy, using the
soil relations of the model: the 30-point tables of van_genuchten.py and
their linear interpolation.

steady ts tr alpha n m tau ksat q psi_bottom heights...
    The steady profile of a constant downward flux q: with z the height above
    the point of suction psi_bottom, dpsi/dz = 1 - q / K(psi), integrated
    upward by solve_ivp. Prints the water content at the heights.
transient ts tr alpha n m tau ksat q psi_init depth nodes hours...
    Infiltration at the rate q into a column of the given depth at the
    uniform suction psi_init, its bottom held at that suction: a
    mass-conservative (modified Picard) solution of the mixed-form Richards
    equation on nodes cells. Prints the cell depths and, per time, the water
    contents and the water stored above the initial state.
"""
import os
import sys

import numpy as np
from scipy.integrate import solve_ivp
from scipy.linalg import solve_banded

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from van_genuchten import SUCTIONS, effective_saturation  # noqa: E402


class Tables:
    def __init__(self, ts, tr, alpha, n, m, tau, ksat):
        se = effective_saturation(SUCTIONS, alpha, n, m)
        self.theta_table = (ts - tr) * se + tr
        self.theta_table[-1] = tr
        self.kr_table = se ** tau * (1.0 - (1.0 - se ** (1.0 / m)) ** m) ** 2
        self.kr_table[-1] = 0.0
        self.ksat = ksat

    def theta(self, psi):
        return np.interp(psi, SUCTIONS, self.theta_table)

    def conductivity(self, psi):
        theta = self.theta(psi)
        return self.ksat * np.interp(theta, self.theta_table[::-1], self.kr_table[::-1])

    def capacity(self, psi):
        """-dtheta/dpsi, the slope of the table segment (one-sided at 0)."""
        delta = 1e-6
        lower = np.maximum(psi - delta, 0.0)
        return (self.theta(lower) - self.theta(psi + delta)) / (psi + delta - lower)


def show(label, values):
    print(label, " ".join(repr(float(v)) for v in np.atleast_1d(values)))


def steady(args):
    t = Tables(*(float(a) for a in args[:7]))
    q, psi_bottom = float(args[7]), float(args[8])
    heights = np.array([float(a) for a in args[9:]])
    solution = solve_ivp(lambda z, psi: 1.0 - q / t.conductivity(psi), (0.0, heights.max()),
                         [psi_bottom], t_eval=heights, rtol=1e-10, atol=1e-12, max_step=0.005)
    show("theta", t.theta(solution.y[0]))


def picard_step(t, psi, dt, q, psi_bottom, dx):
    """One implicit step in suction (positive); None when it fails.

    Cell i holds dx (theta_new - theta_old) / dt = inflow above - outflow
    below, the downward flux between cells i and i + 1 being
    K_half (1 + (psi[i+1] - psi[i]) / dx), the one to the bottom suction
    K (1 + (psi_bottom - psi[-1]) / (dx / 2)); theta_new is linearised around
    the iterate by the table slope (modified Picard).
    """
    theta_old = t.theta(psi)
    guess = psi.copy()
    n = psi.size
    for _ in range(60):
        k = t.conductivity(guess)
        k_half = 0.5 * (k[:-1] + k[1:])
        c = t.capacity(guess)
        store = c * dx / dt
        diag = store.copy()
        diag[:-1] += k_half / dx
        diag[1:] += k_half / dx
        diag[-1] += k[-1] / (dx / 2)
        bands = np.zeros((3, n))
        bands[0, 1:] = -k_half / dx
        bands[1] = diag
        bands[2, :-1] = -k_half / dx
        inflow = np.concatenate(([q], k_half))
        outflow = np.concatenate((k_half, [k[-1] * (1.0 + psi_bottom / (dx / 2))]))
        rhs = (t.theta(guess) - theta_old) * dx / dt + store * guess - (inflow - outflow)
        new = np.maximum(solve_banded((1, 1), bands, rhs), 0.0)
        if np.max(np.abs(new - guess)) < 1e-7:
            return new
        guess = new
    return None


def transient(args):
    t = Tables(*(float(a) for a in args[:7]))
    q, psi_init, depth = float(args[7]), float(args[8]), float(args[9])
    nodes = int(args[10])
    hours = [float(a) for a in args[11:]]
    dx = depth / nodes
    show("depth", (np.arange(nodes) + 0.5) * dx)
    psi = np.full(nodes, psi_init)
    theta_init = t.theta(psi)
    now, dt = 0.0, 0.5
    for hour in hours:
        end = hour * 3600.0
        while now < end - 1e-9:
            step = min(dt, end - now)
            new = picard_step(t, psi, step, q, psi_init, dx)
            if new is None:
                dt = step / 2
                continue
            psi, now = new, now + step
            dt = min(step * 1.3, 30.0)
        theta = t.theta(psi)
        show("theta_%g" % hour, theta)
        show("stored_%g" % hour, np.sum(theta - theta_init) * dx)


if __name__ == "__main__":
    {"steady": steady, "transient": transient}[sys.argv[1]](sys.argv[2:])
