"""Analytical references of soil heat conduction.

erfc T0 Ts kappa t z1 z2 ...: temperatures of a homogeneous half space at T0
after the surface is held at Ts for t seconds, T0 + (Ts - T0) erfc(z / (2
sqrt(kappa t))), one per depth.

freeze Ts T0 Tm lf lu cf cu latent t: the classical two-phase freezing front
of a half space at T0 whose surface is held at Ts below the freezing point
Tm; lf, lu conductivities (W/(m K)) and cf, cu volumetric heat capacities
(J/(m3 K)) of the frozen and unfrozen parts, latent the volumetric latent
heat (J/m3). Prints "gamma depth tolerance": X = 2 gamma sqrt(kf t), gamma
from brentq and the bracket width it reached."""
import sys

import numpy as np
from scipy.optimize import brentq
from scipy.special import erf, erfc


def conduction(args):
    t0, ts, kappa, t = map(float, args[:4])
    for z in map(float, args[4:]):
        print(f"{t0 + (ts - t0) * erfc(z / (2.0 * np.sqrt(kappa * t))):.12g}")


def freezing(args):
    ts, t0, tm, lf, lu, cf, cu, latent, t = map(float, args)
    kf, ku = lf / cf, lu / cu
    r = np.sqrt(kf / ku)

    def stefan(g):
        frozen = lf * (tm - ts) * np.exp(-g * g) / (np.sqrt(np.pi * kf) * erf(g))
        unfrozen = lu * (t0 - tm) * np.exp(-g * g * r * r) / (np.sqrt(np.pi * ku) * erfc(g * r))
        return frozen - unfrozen - latent * g * np.sqrt(kf)

    tolerance = 1e-12
    gamma = brentq(stefan, 1e-6, 10.0, xtol=tolerance)
    print(f"{gamma:.12g} {2.0 * gamma * np.sqrt(kf * t):.12g} {tolerance:.3g}")


if sys.argv[1] == "erfc":
    conduction(sys.argv[2:])
else:
    freezing(sys.argv[2:])
