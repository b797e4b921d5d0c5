"""Potential evapotranspiration after Penman-Monteith for one vegetation
layer over a series of steps of at most 720 minutes, every cell at once.

Imported by the example-basin test: `month_sums` runs the series and returns
the summed transpiration of the layer and the summed soil evaporation.

  penman_monteith.py CASE.json
      The same for a case file: "settings" (c, cs, tau0, tau1, latitude,
      longitude, meridian, interval, end_shift), "steps" ([day, month, hour]
      of each), "cells" (the per-cell arrays of month_sums) and "meteo" (the
      arrays of every step alike); no radiation correction. Prints the
      transpiration and the soil evaporation of each cell, a line a cell. The
sun's daylight split and positions are those of solar_reference.py's model
mode; everything else follows the combination equation with the model's own
constants: clear-sky radiation through a transmissivity, relative sunshine
from relative radiation (kept as the day's mean for the night), net short-wave
and long-wave radiation, the day and the night part of the step.
"""
import json
import math
import os
import sys

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import evapotranspiration_reference as etp  # noqa: E402
import solar_reference as sr  # noqa: E402

SOLAR_CONSTANT = 1367.0
SIGMA = 5.67e-8
KELVIN = 273.15
EXTINCTION = 0.3  # of the canopy for the net radiation


class Settings:
    """The section's coefficients and the place."""

    def __init__(self, c, cs, tau0, tau1, latitude, longitude, meridian, interval,
                 min_to_int_end_hours):
        self.c, self.cs = c, cs
        self.tau0, self.tau1 = tau0, tau1
        self.latitude, self.longitude, self.meridian = latitude, longitude, meridian
        self.interval, self.end_shift = interval, min_to_int_end_hours
        self.threshold = float(etp.threshold(cs))


def saturation_pressure(t):
    """hPa over water."""
    return 6.1078 * np.exp(17.269 * t / (237.3 + t))


def pressure(z, t):
    return 1013 * np.exp(-z / (7991 + 29.33 * t))


def ratio_delta_gamma(t, p):
    delta = 25029 * np.exp(17.26 * t / (237.3 + t)) / (237.3 + t) ** 2
    gamma = 1.6158 * p / (2500.8 - 2.372 * t)
    return delta / gamma


def aerodynamic_resistance(z0, u):
    return np.where(z0 > 2, 25 / (1 + 0.54 * u), 4.72 * np.log(20 / z0) ** 2 / (1 + 0.54 * u))


def surface_resistance(lai, v, rsc, day):
    leafy = (lai > 0) & (v > 0) & (rsc > 0)
    with np.errstate(divide="ignore", invalid="ignore"):
        open_stomata = rsc / (1 - 0.6 ** (lai * v)) if day else 1 / (4e-4 * lai * v)
    return np.where(leafy, open_stomata, np.where(rsc > 0, 2500.0, 0.0))


def sun_of_step(settings, day, month, hour):
    """Daylight fraction, night flag and the cosines of the zenith angle at the
    middle of each hour of daylight in the step."""
    step = settings.interval / 60
    _, _, before, _, _, fd, night = sr.daylight(day, month, settings.latitude,
                                                  settings.longitude, hour, settings.interval,
                                                  settings.end_shift, settings.meridian)
    if night:
        return fd, True, np.zeros(0)
    n = math.ceil(step * fd - 0.001)
    length = step * fd / n
    start = hour + settings.end_shift - step + before
    cosz = [math.cos(sr.PI / 2 - sr.sun_position(day, month, settings.latitude,
                                                  settings.longitude, start + (i + 0.5) * length,
                                                  settings.meridian)[1]) for i in range(n)]
    return fd, False, np.array(cosz)


def clear_sky(settings, day, month, fd, cosz, p):
    """Wh/m2 of the step's daylight through the day's transmissivity."""
    if cosz.size == 0 or cosz[cosz.size // 2] <= 0.017:
        return np.zeros_like(p)
    tau = settings.tau0 + settings.tau1 * math.cos(
        (day + 10 + (month - 1) * 30.5) * 2 * 3.14159265359 / 365)
    length = settings.interval / 60 * fd / cosz.size
    return sum(SOLAR_CONSTANT * length * tau ** (p / 1013 / c) * c for c in cosz)


def relative_sunshine(settings, ratio):
    cs = settings.cs
    s = cs[0] + cs[1] * ratio + cs[2] * ratio ** 2 + cs[3] * ratio ** 3
    return np.where(ratio <= settings.threshold, 0.0, np.clip(s, 0, 1))


def part(settings, cell, t, e_vapour, es, p, s, short_wave, frac, day):
    """Transpiration and soil evaporation of the day or the night part."""
    c0 = settings.c[0]
    lam = 694.67 - 0.6589 * t
    long_wave = (SIGMA * settings.interval / 60 * frac * (t + KELVIN) ** 4
                 * (0.48 - 0.065 * np.sqrt(e_vapour)) * (c0 + (1 - c0) * s))
    available = ((short_wave - long_wave) * 0.9 if day else -long_wave) / lam
    absorbed = cell["v"] * available * (1 - np.exp(-EXTINCTION * cell["lai"]))
    remaining = np.maximum(0, available - absorbed)
    ratio = ratio_delta_gamma(t, p)
    ra = aerodynamic_resistance(cell["z0"], cell["u"])
    rs = surface_resistance(cell["lai"], cell["v"], cell["rsc"], day)
    aerodynamic = (frac * settings.interval * 60 * 0.216876 * np.maximum(0, es - e_vapour)
                   / (t + KELVIN) / ra)
    soil = (remaining * ratio + aerodynamic) / (ratio + 1 + cell["rse"] / ra)
    transpiration = (aerodynamic + absorbed * ratio) / (ratio + 1 + rs / ra)
    return transpiration, soil


def month_sums(settings, steps, cell, meteo, factor):
    """Summed transpiration and soil evaporation (mm) of every cell.

    steps: (day, month, hour) of each record; cell: per-cell arrays "z",
    "albedo", "lai", "v", "rsc", "z0", "rse"; meteo(k): the arrays "t",
    "humidity" (1/1), "u", "radiation" (Wh/m2 in the step) of step k;
    factor(k): the radiation correction factor of every cell in step k.
    """
    c = settings.c
    sunshine_mean = np.full(cell["z"].shape, 0.5)
    counting, counted = False, 0
    transpiration = np.zeros(cell["z"].shape)
    evaporation = np.zeros(cell["z"].shape)
    for k, (day, month, hour) in enumerate(steps):
        fd, night, cosz = sun_of_step(settings, day, month, hour)
        # The day's mean relative sunshine serves the following night.
        if fd > 0.05 and not counting:
            sunshine_mean[:] = 0
            counting, counted = True, 1
        elif fd > 0.05:
            counted += 1
        elif counting:
            sunshine_mean = sunshine_mean / counted
            counting = False
        values = dict(cell, **meteo(k))
        t = values["t"]
        p = pressure(cell["z"], t)
        if night:
            s, short_wave = sunshine_mean, np.zeros_like(t)
        else:
            clear = clear_sky(settings, day, month, fd, cosz, p)
            with np.errstate(divide="ignore", invalid="ignore"):
                ratio = np.clip(np.where(clear > 0, values["radiation"] / clear, 0), 0, 1)
            s = np.where(clear > 0, relative_sunshine(settings, ratio), 0.0)
            global_radiation = ((1 - c[0]) * s * (factor(k) - 1) + 1) * values["radiation"]
            global_radiation = np.minimum(global_radiation, 1260 * settings.interval / 60 * fd)
            sunshine_mean = sunshine_mean + s
            short_wave = global_radiation * (1 - cell["albedo"])
        es = saturation_pressure(t)
        e_vapour = es * values["humidity"]
        layer, soil = np.zeros_like(t), np.zeros_like(t)
        for frac, is_day in ((1 - fd, False), (fd, True)):
            if frac >= 0.01:
                a, b = part(settings, values, t, e_vapour, es, p, s, short_wave, frac, is_day)
                layer, soil = layer + a, soil + b
        transpiration += np.maximum(0, layer)
        evaporation += soil
    return transpiration, evaporation


def main(path):
    with open(path) as f:
        case = json.load(f)
    s = case["settings"]
    settings = Settings(s["c"], s["cs"], s["tau0"], s["tau1"], s["latitude"], s["longitude"],
                        s["meridian"], s["interval"], s["end_shift"])
    cell = {key: np.array(value, dtype=float) for key, value in case["cells"].items()}
    meteo = {key: np.array(value, dtype=float) for key, value in case["meteo"].items()}
    steps = [tuple(step) for step in case["steps"]]
    transpiration, evaporation = month_sums(settings, steps, cell, lambda k: meteo,
                                            lambda k: 1.0)
    for a, b in zip(transpiration, evaporation):
        print("%.17g %.17g" % (a, b))


if __name__ == "__main__":
    main(sys.argv[1])
