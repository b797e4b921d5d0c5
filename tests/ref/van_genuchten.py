"""Independent evaluation of the van Genuchten / Mualem relations with numpy.

retention ts tr alpha n m tau [--suction q ...] [--theta q ...]
    Prints the water content and the Mualem relative conductivity at the 30
    fixed suctions (the formulas), then linear interpolations in the table
    whose driest entry (150 m) is theta_res with zero conductivity:
    theta at the given suctions, suction and conductivity at the given
    water contents.
freezing alpha n m factor steps lower
    Prints the unfrozen saturation and its derivative at steps + 1
    temperatures from 0 to lower, and the freezing-point shift at the
    relative saturations k / steps, found by interpolation of the
    temperature on the cold side of the derivative's peak.
"""
import sys

import numpy as np

SUCTIONS = np.array([0, 0.0005, 0.001, 0.002, 0.005, 0.007, 0.01, 0.02, 0.03, 0.05, 0.07,
                     0.1, 0.15, 0.2, 0.3, 0.4, 0.6, 0.8, 1.2, 1.6, 2.6, 3.45, 6.9, 20, 35,
                     50, 75, 100, 125, 150], dtype=float)


def show(label, values):
    print(label, " ".join(repr(float(v)) for v in values))


def effective_saturation(h, alpha, n, m):
    return (1.0 / (1.0 + np.power(alpha * h, n))) ** m


def retention(args):
    ts, tr, alpha, n, m, tau = (float(a) for a in args[:6])
    suctions, thetas, target = [], [], None
    for a in args[6:]:
        if a == "--suction":
            target = suctions
        elif a == "--theta":
            target = thetas
        else:
            target.append(float(a))
    se = effective_saturation(SUCTIONS, alpha, n, m)
    theta = (ts - tr) * se + tr
    kr = se ** tau * (1.0 - (1.0 - se ** (1.0 / m)) ** m) ** 2
    show("theta", theta)
    show("kr", kr)
    table_theta = theta.copy()
    table_theta[-1] = tr
    table_kr = kr.copy()
    table_kr[-1] = 0.0
    show("theta_at_suction", np.interp(suctions, SUCTIONS, table_theta))
    show("suction_at_theta", np.interp(thetas, table_theta[::-1], SUCTIONS[::-1]))
    show("kr_at_theta", np.interp(thetas, table_theta[::-1], table_kr[::-1]))


def freezing(args):
    alpha, n, m, factor = (float(a) for a in args[:4])
    steps, lower = int(args[4]), float(args[5])
    temperatures = np.arange(steps + 1) * (lower / steps)
    y = np.abs(temperatures * factor) * alpha
    unfrozen = (1.0 / (1.0 + y ** n)) ** m
    with np.errstate(divide="ignore", invalid="ignore"):
        derivative = n * m * alpha * factor * y ** (n - 1) * (1.0 + y ** n) ** (-m - 1)
    derivative[0] = 0.0
    peak = int(np.argmax(derivative))  # the warmest of equal maxima
    t_peak = temperatures[peak]
    cold_p = derivative[peak:][::-1]
    cold_t = temperatures[peak:][::-1]
    targets = np.arange(steps + 1) / steps * derivative[peak]
    t_star = np.where(targets <= derivative[-1], lower, np.interp(targets, cold_p, cold_t))
    shift = np.where(t_star >= t_peak, 0.0,
                     np.where(t_star < 1.3 * t_peak, t_star - 1.15 * t_peak,
                              0.5 * (t_star - t_peak)))
    show("unfrozen", unfrozen)
    show("derivative", derivative)
    show("shift", shift)
    print("peak", repr(float(t_peak)))


if __name__ == "__main__":
    {"retention": retention, "freezing": freezing}[sys.argv[1]](sys.argv[2:])
