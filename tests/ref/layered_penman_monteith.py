"""Potential evapotranspiration after Penman-Monteith through a canopy of
layers, every cell at once, for one step of a day and a night part.

  layered_penman_monteith.py CASE.json
      "interval" (minutes), "c0" (the diffuse share of the radiation cubic),
      "fd", "fn" (the day's and the night's share of the step) and per-cell
      arrays: "t_day", "t_night", "z", "humidity", "u", "s" (relative
      sunshine), "short_wave" (net short-wave radiation, Wh/m2), "rse",
      "k", "lai_scale" (of the cell's multilayer entry), "lake" (1 for open
      water under the lowest layer), "z0_water"; and per layer (outer index)
      and cell: "present", "lai", "v", "rsc", "rsi", "z0". Prints a line a
      cell: the transpiration of each layer, the interception evaporation of
      each layer, then the soil evaporation.

The top layer takes the step's net radiation less the soil heat flux; each
layer absorbs its cover times the share 1 - exp(-k LAI) of what the layers
above left, the soil the rest under the lowest present layer. The top
layer's aerodynamic resistance is that of its roughness; below it grows by
lai_scale s/m per unit of leaf area above. Open water replaces the lowest
layer's canopy, takes the energy that reaches it whole and leaves no soil
evaporation.
"""
import json
import sys

import numpy as np

SIGMA = 5.67e-8
KELVIN = 273.15


def saturation_pressure(t):
    return 6.1078 * np.exp(17.269 * t / (237.3 + t))


def delta_over_gamma(t, p):
    delta = 25029 * np.exp(17.26 * t / (237.3 + t)) / (237.3 + t) ** 2
    gamma = 1.6158 * p / (2500.8 - 2.372 * t)
    return delta / gamma


def aerodynamic_resistance(z0, u):
    with np.errstate(divide="ignore"):
        rough = 4.72 * np.log(20 / z0) ** 2 / (1 + 0.54 * u)
    return np.where(z0 > 2, 25 / (1 + 0.54 * u), rough)


def surface_resistance(lai, v, rsc, open_stomata):
    leafy = (lai > 0) & (v > 0) & (rsc > 0)
    with np.errstate(divide="ignore", invalid="ignore"):
        by_day = rsc / (1 - 0.6 ** (lai * v))
        by_night = 1 / (4e-4 * lai * v)
    return np.where(leafy, np.where(open_stomata, by_day, by_night),
                    np.where(rsc > 0, 2500.0, 0.0))


def part(case, layers, frac, day):
    """Transpiration and interception evaporation of each layer and the soil
    evaporation of the part."""
    t = np.asarray(case["t_day" if day else "t_night"], dtype=float)
    z = np.asarray(case["z"], dtype=float)
    p = 1013 * np.exp(-z / (7991 + 29.33 * t))
    es = saturation_pressure(t)
    e = es * np.asarray(case["humidity"], dtype=float)
    ratio = delta_over_gamma(t, p)
    lam = 694.67 - 0.6589 * t
    c0 = case["c0"]
    long_wave = (SIGMA * case["interval"] / 60 * frac * (t + KELVIN) ** 4
                 * (0.48 - 0.065 * np.sqrt(e)) * (c0 + (1 - c0) * np.asarray(case["s"])))
    energy = ((np.asarray(case["short_wave"]) - long_wave) * 0.9 if day else -long_wave) / lam
    present = layers["present"] > 0
    last = present.shape[0] - 1 - np.argmax(present[::-1], axis=0)
    lake = np.asarray(case["lake"]) > 0
    u = np.asarray(case["u"], dtype=float)
    rse = np.asarray(case["rse"], dtype=float)
    vapour_term = frac * case["interval"] * 60 * 0.216876 * np.maximum(0, es - e) / (t + KELVIN)
    transpiration = np.zeros(present.shape)
    interception = np.zeros(present.shape)
    soil = np.zeros(t.shape)
    leaf_above = np.zeros(t.shape)
    top_resistance = aerodynamic_resistance(layers["z0"][0], u)
    for layer in range(present.shape[0]):
        here = present[layer]
        water = here & lake & (last == layer)
        lai = np.where(water, 0.0, layers["lai"][layer])
        v = np.where(water, 0.0, layers["v"][layer])
        rsc = np.where(water, 0.0, layers["rsc"][layer])
        z0 = np.where(water, case["z0_water"], layers["z0"][layer])
        absorbed = v * energy * (1 - np.exp(-np.asarray(case["k"]) * lai))
        energy = np.where(here, np.maximum(0, energy - absorbed), energy)
        if layer == 0:
            top_resistance = aerodynamic_resistance(z0, u)
            ra = top_resistance
        else:
            ra = np.asarray(case["lai_scale"]) * leaf_above + top_resistance
        rs = surface_resistance(lai, v, rsc, day | water)
        aerodynamic = vapour_term / ra
        absorbed = np.where(water, absorbed + energy, absorbed)
        transpiration[layer] = np.where(
            here, (aerodynamic + absorbed * ratio) / (ratio + 1 + rs / ra), 0)
        interception[layer] = np.where(
            here & ~water,
            (aerodynamic + absorbed * ratio) / (ratio + 1 + layers["rsi"][layer] / ra), 0)
        soil += np.where(here & ~water & (last == layer),
                         (energy * ratio + aerodynamic) / (ratio + 1 + rse / ra), 0)
        leaf_above += np.where(here, layers["lai"][layer], 0)
    return transpiration, interception, soil


def main(path):
    with open(path) as f:
        case = json.load(f)
    layers = {key: np.asarray(case[key], dtype=float)
              for key in ("present", "lai", "v", "rsc", "rsi", "z0")}
    cells = len(case["t_day"])
    transpiration = np.zeros((layers["present"].shape[0], cells))
    interception = np.zeros_like(transpiration)
    soil = np.zeros(cells)
    for frac, day in ((case["fn"], False), (case["fd"], True)):
        if frac >= 0.01:
            a, b, c = part(case, layers, frac, day)
            transpiration, interception, soil = transpiration + a, interception + b, soil + c
    transpiration, interception = np.maximum(0, transpiration), np.maximum(0, interception)
    for cell in range(cells):
        values = list(transpiration[:, cell]) + list(interception[:, cell]) + [soil[cell]]
        print(" ".join("%.17g" % x for x in values))


if __name__ == "__main__":
    main(sys.argv[1])
