"""Analytical references of soil heat conduction.

erfc T0 Ts kappa t z1 z2 ...: temperatures of a homogeneous half space at T0
after the surface is held at Ts for t seconds, T0 + (Ts - T0) erfc(z / (2
sqrt(kappa t))), one per depth.

conductivity lw li dry ts theta U ...: the thermal conductivity (W/(m K)) of
a soil of dry conductivity dry and saturated water content ts holding the
water content theta, of which the fraction U is liquid; one line per group
of four after lw and li (conductivities of water and ice).

freeze Ts T0 width dry ts tr solids latent rho cw ci lw li t level: the depth
at which the temperature is `level` after t seconds in a saturated half
space at T0 whose surface is held at Ts. The water freezes linearly between
0 and -width degC: the unfrozen fraction is U = 1 + T / width there, which
releases the latent heat (ts - tr) latent rho / width per K. The volumetric
heat capacity is solids + (U cw + (1 - U) ci) ts rho, the conductivity that
of `conductivity` at U. The frozen and unfrozen zones are the classical
error-function solutions; the zone in between is the similarity solution
T(z / sqrt(t)), integrated over the temperature with scipy and matched to
both sides by brentq on the depth where the frozen zone ends."""
import sys

import numpy as np
from scipy.integrate import solve_ivp
from scipy.optimize import brentq
from scipy.special import erf, erfc

AIR = 0.0262  # W/(m K)


def thermal_conductivity(lw, li, dry, ts, theta, unfrozen):
    """Geometric mean of the constituents weighted by their volume shares:
    solids 1 - ts, water U theta, ice (1 - U) theta. Air (ts - theta) adds
    its conductivity in parallel, and the mean is taken over the share of
    solids and water alone. Within 0.01 of saturation the air term is left
    out; from U = 0.99 on the water counts as unfrozen: no ice, and at
    saturation the pores hold water alone."""
    solids = 1.0 - ts
    share = min(1.0, solids + theta)
    if share < 1e-5:
        return dry
    frozen = unfrozen < 0.99
    water = unfrozen * theta
    ice = (1.0 - unfrozen) * theta if frozen else 0.0
    if ts - theta < 0.01:
        if not frozen:
            water, ice = ts, 0.0
        return float(np.exp(solids * np.log(dry) + water * np.log(lw) + ice * np.log(li)))
    shares = np.array([solids, water, ice]) / share
    mean = np.exp(np.dot(shares, np.log([dry, lw, li])))
    return float(AIR * (ts - theta) + share * mean)


def conduction(args):
    t0, ts, kappa, t = map(float, args[:4])
    for z in map(float, args[4:]):
        print(f"{t0 + (ts - t0) * erfc(z / (2.0 * np.sqrt(kappa * t))):.12g}")


def conductivity(args):
    lw, li, *cases = map(float, args)
    for dry, ts, theta, unfrozen in zip(*[iter(cases)] * 4):
        print(repr(thermal_conductivity(lw, li, dry, ts, theta, unfrozen)))


def freezing(args):
    ts_, t0, width, dry, ts, tr, solids, latent, rho, cw, ci, lw, li, t, level = map(float, args)

    def unfrozen(T):
        return min(1.0, max(0.0, 1.0 + T / width))

    def lam(T):
        return thermal_conductivity(lw, li, dry, ts, ts, unfrozen(T))

    def sensible(T):
        u = unfrozen(T)
        return solids + (u * cw + (1.0 - u) * ci) * ts * rho

    released = (ts - tr) * latent * rho / width
    lf, lu = lam(-2.0 * width), lam(1.0)
    sf = 2.0 * np.sqrt(lf / sensible(-2.0 * width) * t)
    su = 2.0 * np.sqrt(lu / sensible(1.0) * t)

    def zone(T, y):
        # y = (depth, heat flux lambda dT/dz); the similarity form of
        # C dT/dt = d/dz(lambda dT/dz) with the temperature as variable.
        z, flux = y
        return [lam(T) / flux, -z / (2.0 * t) * (sensible(T) + released)]

    def across(edge):
        # From the depth where the frozen zone ends through the freezing
        # zone, in pieces at the jump of the conductivity at U = 0.99.
        flux = lf * (-width - ts_) * 2.0 / np.sqrt(np.pi) * np.exp(-((edge / sf) ** 2))
        y = [edge, flux / (sf * erf(edge / sf))]
        pieces = []
        for a, b in ((-width, -0.01 * width), (-0.01 * width, 0.0)):
            s = solve_ivp(zone, (a, b), y, method="DOP853", rtol=1e-12, atol=[1e-15, 1e-9],
                          dense_output=True)
            pieces.append((a, b, s.sol))
            y = s.y[:, -1]
        z, flux = y
        below = lu * t0 * 2.0 / np.sqrt(np.pi) * np.exp(-((z / su) ** 2)) / (su * erfc(z / su))
        return flux - below, pieces

    edge = brentq(lambda e: across(e)[0], 1e-4, 50.0, xtol=1e-14)
    for a, b, sol in across(edge)[1]:
        if a <= level <= b:
            print(repr(float(sol(level)[0])))
            return
    sys.exit("level outside the freezing zone")


{"erfc": conduction, "conductivity": conductivity, "freeze": freezing}[sys.argv[1]](sys.argv[2:])
