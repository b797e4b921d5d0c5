"""Roots of the snow energy balance by scipy's brentq.

wetbulb: prints "T rh z root" for a grid of air temperatures, humidities and
elevations, the root of the wet-bulb equation v(Tw) = e.
surface: reads lines "T rh N albedo G u P S R minutes" from stdin and prints
the root X (K) of the cold branch's Q(X) in [150, 300], or nan without one.
"""
import math
import sys

import numpy as np
from scipy.optimize import brentq


def saturation(T):
    if T + 273.16 > 273.16:
        return 6.1078 * math.exp(17.08085 * T / (T + 234.175))
    return 6.1071 * math.exp(22.4429 * T / (T + 172.44))


def wetbulb():
    for T in np.linspace(-10, 25, 15):
        for rh in [0.0, 0.05, 0.2, 0.5, 0.8, 1.0]:
            for z in [0.0, 1500.0, 3000.0]:
                e = max(saturation(T) * rh, 0.01)
                p = 1013.25 * (1 - 0.0065 * z / 288.15) ** 5.255

                def f(w):
                    return (6.1115 * math.exp(22.46 * w / (272.62 + w))
                            - p * (T - w) * 0.00066 * (1 + 0.00115 * w) - e)

                print(T, rh, z, repr(brentq(f, -150, T + 5, xtol=1e-10)))


def surface():
    for line in sys.stdin:
        T, rh, N, alb, G, u, P, S, R, minutes = map(float, line.split())
        e = saturation(T) * rh
        k = 0.24 if P != 0 else (0.08 if N <= 0.2 else (0.17 if N < 0.6 else 0.2))
        TK = T + 273.16
        lin = 5.67e-8 * TK ** 4 * (0.61 + 0.05 * math.sqrt(e)) * (1 + k * N * N)
        K = (1 - alb) * G * 60 / minutes
        qp = (4180 * T * R + 2100 * T * S) / (minutes * 60)
        w = 0.18 + 0.098 * u

        def q(X):
            x = X - 273.16
            ei = 6.1071 * math.exp(22.4429 * x / (x + 172.44))
            return (K + lin - 5.67e-8 * X ** 4 + 18.85 * w * (TK - X)
                    + 32.82 * w * (e - ei) + qp + 1.0)

        try:
            print(repr(brentq(q, 150, 300, xtol=1e-10)))
        except ValueError:
            print("nan")


if __name__ == "__main__":
    {"wetbulb": wetbulb, "surface": surface}[sys.argv[1]]()
