#!/usr/bin/python3
"""Writes the benchmark basin: the example basin scaled to 1000 x 1000 cells of 100 m.

Every cell is valid (four subbasins as in the example), 50 stations stand on a
jittered 10 x 5 mesh, and the five inputs of the example (temperature,
precipitation, air humidity, wind speed, global radiation) run by the example's
methods (11, 1, 4, 5, 12) over ten days of hourly records. The generator is
seeded: it writes the same files every time.

    bench/make_bench_case.py <directory> [--steps 2 10]

writes into <directory>:
  input/zones.asc, dem.asc, landuse.asc, soils.asc  the grids
  meteo/<input>.txt                                  the station files
  five_<n>.ctl   the five inputs over n steps
  idw_<n>.ctl    precipitation alone by inverse distance weighting (method 1,
                 weight 2, a search radius covering every station) over n steps
  idw_edr_<n>.ctl  temperature alone by method 11 over n steps
  idw_points.csv/.vrt  the stations and the first record of the IDW input, for
                 gdal_grid
  MpiSpeedFactor.dat   equal shares for every process
"""
import argparse
import math
import os

import numpy as np

COLUMNS, ROWS, CELL = 1000, 1000, 100.0
XLL, YLL = 600000.0, 200000.0
NODATA = -9999
HOURS = 10 * 24
MESH_X, MESH_Y = 10, 5
INPUTS = ("temperature", "precipitation", "air_humidity", "wind_speed", "global_radiation")


def valley_axis(rows):
    return 500.5 + 75.0 * np.sin(rows / 125.0)


def make_grids(rng):
    rows, cols = np.mgrid[1:ROWS + 1, 1:COLUMNS + 1]
    axis = valley_axis(rows)
    across = np.abs(cols - axis) / 25.0
    dem = (520.0 + 1.12 * (ROWS - rows) + 9.0 * across ** 1.45
           + rng.normal(0.0, 4.0, rows.shape))
    zones = np.full(rows.shape, 1, dtype=int)              # lower valley
    zones[(rows <= 667) & (rows > 267) & (cols < axis)] = 2  # west slope
    zones[(rows <= 667) & (rows > 267) & (cols >= axis)] = 3  # east slope
    zones[rows <= 267] = 4                                  # headwater
    landuse = np.where(dem < 1350.0, 10, 20)
    soils = np.where((rows + cols) % 3 == 0, 18, 17)
    return zones, dem, landuse, soils


def write_grid(path, values, integer):
    with open(path, "w") as f:
        f.write(f"ncols {COLUMNS}\nnrows {ROWS}\nxllcorner {XLL:.0f}\n"
                f"yllcorner {YLL:.0f}\ncellsize {CELL:.0f}\nnodata_value {NODATA}\n")
        form = "%d" if integer else "%.1f"
        np.savetxt(f, values, fmt=form)


def make_stations(rng, dem):
    """A 10 x 5 mesh (10 km by 20 km), each station moved by up to 1 km."""
    stations = []
    for j in range(MESH_Y):
        for i in range(MESH_X):
            x = XLL + 5000.0 + 10000.0 * i + rng.uniform(-1000.0, 1000.0)
            y = YLL + 10000.0 + 20000.0 * j + rng.uniform(-1000.0, 1000.0)
            row = ROWS - int((y - YLL) // CELL)
            col = int((x - XLL) // CELL) + 1
            stations.append((f"S{j}{i}", round(x), round(y), round(dem[row - 1, col - 1])))
    return stations


def weather(rng, stations):
    """Hourly series per station, one array of HOURS x stations per input."""
    n = len(stations)
    hours = np.arange(HOURS)
    alt = np.array([s[3] for s in stations], dtype=float)
    day_cycle = np.sin(2 * math.pi * (hours % 24 - 9) / 24.0)
    synoptic = 4.0 * np.sin(2 * math.pi * hours / (24 * 8.0))
    temperature = (1.0 - 0.0058 * (alt[None, :] - 500.0) + 4.0 * day_cycle[:, None]
                   + synoptic[:, None] + rng.normal(0.0, 0.4, (HOURS, n)))
    # Showers: every station wet now and then, so the stations seldom agree.
    rain = rng.gamma(0.6, 1.5, (HOURS, n)) * (rng.uniform(0, 1, (HOURS, n)) < 0.6)
    precipitation = np.round(rain * (1.0 + 0.0006 * (alt - 560.0))[None, :], 2)
    wet = (precipitation > 0.05)
    humidity = np.clip(0.62 - 0.18 * day_cycle[:, None] + 0.3 * wet
                       + rng.normal(0.0, 0.04, (HOURS, n)), 0.2, 1.0)
    wind = np.clip(2.0 + 0.0015 * (alt[None, :] - 560.0) + 3.0 * wet
                   + 1.5 * np.abs(np.sin(2 * math.pi * hours / 97.0))[:, None]
                   + rng.normal(0.0, 0.5, (HOURS, n)), 0.2, None)
    elevation = np.clip(np.sin(2 * math.pi * (hours % 24 - 6) / 24.0), 0.0, None)
    radiation = (330.0 * elevation)[:, None] * (1.0 + 0.0001 * alt[None, :])
    radiation = radiation * rng.uniform(0.85, 1.0, (HOURS, n))
    return {"temperature": (temperature, "%.1f"), "precipitation": (precipitation, "%.2f"),
            "air_humidity": (humidity, "%.2f"), "wind_speed": (wind, "%.1f"),
            "global_radiation": (radiation, "%.0f")}


def write_stations(path, name, stations, values, form):
    with open(path, "w") as f:
        f.write(f"{name} of the benchmark basin, hourly\n")
        for k in (3, 1, 2):
            f.write("YY\tMM\tDD\tHH\t" + "\t".join(str(s[k]) for s in stations) + "\n")
        f.write("YY MM DD HH " + " ".join(s[0] for s in stations) + "\n")
        for h in range(HOURS):
            day, hour = divmod(h, 24)
            f.write(f"2020 1 {day + 1} {hour} " + " ".join(form % v for v in values[h]) + "\n")


def section(name, method, third, result, write, stat, radius, lower, upper):
    return (f"[{name}]\n{method}\nmeteo/{name}.txt\n{third}\n{result}\n{write}\n1\n{stat}\n"
            f"9999\n2\n0.5\n{radius}\n0\n1\n{lower}\n{lower}\n{upper}\n{upper}\n0\n")


SECTIONS = {
    "temperature": lambda: section("temperature", 11, "1000 2000 0 1 50", "temperature.asc",
                                   53, "temperature.stat 2024", 1e9, -60, 60),
    "precipitation": lambda: section("precipitation", 1, "-", "precipitation.asc", 13,
                                     "precipitation.stat 4024", 1e9, 0, 500),
    "air_humidity": lambda: section("air_humidity", 4, "-", "air_humidity.asc", 50,
                                    "air_humidity.stat 0", 1e9, 0, 1),
    "wind_speed": lambda: section("wind_speed", 5, "-", "wind_speed.asc", 350,
                                  "wind_speed.stat 1024", 1e9, 0, 60),
    "global_radiation": lambda: section("global_radiation", 12, "0.02", "global_radiation.asc",
                                        6, "global_radiation.stat 0", 1e9, 0, 1500),
}

SUBMODELS = ("RegionalSuperposition", "radiation_correction", "evapotranspiration",
             "snow_model", "interception_model", "SiltingUpModel", "unsatzon_model",
             "SurfaceRoutingModel", "irrigation", "groundwater_flow", "routing_model",
             "special_output")


def control_file(inputs, steps, correction):
    last = steps - 1
    text = ["[output_interval]\n24\n0\n0\n60\nWriteAsciiGrids = 1\nWriteDoubleGrids = 0\n"
            "InitialStateDirectory = input/\nDefaultOutputDirectory = output/\n",
            "[output_list]\n0\n", "[coordinates]\n47.05\n8.55\n15\n0\n",
            f"[meteo_data_count]\n{len(inputs)}\n[meteo_names]\n" + "".join(
                i + "\n" for i in inputs),
            "[zone_grid]\nzones.asc\n[elevation_model]\ndem.asc\n",
            "[standard_grids]\n3\nlanduse.asc landuse 0\nsoils.asc soil_types 0\n"
            "albedo albedo 0 readcode = 0 defaultValue = 0.2\n"
            "[variable_grids]\n0\n[region_transition_distance]\n10000\n",
            f"[model_time]\n0\n1\n1\n2020\n{last % 24}\n{last // 24 + 1}\n1\n2020\n",
            "[landuse_table]\n2\n"
            "10 forest { method = VariableDayCount; RootDist = 1; TReduWet = 0.9; "
            "HReduDry = 3.45; JulDays = 1 101 201 366; LAI = 5 5 5 5; "
            "RootDepth = 0.5 0.5 0.5 0.5; VCF = 0.5 0.5 0.5 0.5; Z0 = 0.2 0.2 0.2 0.2; "
            "rsc = 70 70 70 70; Albedo = 0.25 0.25 0.25 0.25; AltDep = 0 0 0 0; }\n"
            "20 grass { method = VariableDayCount; RootDist = 1; TReduWet = 0.9; "
            "HReduDry = 3.45; JulDays = 1 101 201 366; LAI = 2 2 2 2; "
            "RootDepth = 0.2 0.2 0.2 0.2; VCF = 0.9 0.9 0.9 0.9; Z0 = 0.03 0.03 0.03 0.03; "
            "rsc = 60 60 60 60; Albedo = 0.2 0.2 0.2 0.2; AltDep = 0 0 0 0; }\n",
            "[soil_table]\n2\n17 sandyloam 20 40 2e-5 250 1 0.41 0.065 7.5 1.89 4 0.3 500 0.6\n"
            "18 clay 21 41 3e-6 260 1 0.38 0.068 0.8 1.09 4 0.3 400 0.5\n"]
    text += [SECTIONS[i]() for i in inputs]
    text.append("[precipitation_correction]\n" + ("1\n" if correction else "0\n")
                + "0.5\n1.02\n0.015\n1.08\n0.08\n")
    text.append("[substance_transport]\n0\n")
    text += [f"[{m}]\n0\n60\n" for m in SUBMODELS]
    return "".join(text)


def write_points(directory, stations, values):
    with open(os.path.join(directory, "idw_points.csv"), "w") as f:
        f.write("x,y,value\n")
        for s, v in zip(stations, values):
            f.write(f"{s[1]},{s[2]},{v:.2f}\n")
    with open(os.path.join(directory, "idw_points.vrt"), "w") as f:
        f.write('<OGRVRTDataSource>\n <OGRVRTLayer name="idw_points">\n'
                '  <SrcDataSource>idw_points.csv</SrcDataSource>\n'
                '  <GeometryType>wkbPoint</GeometryType>\n'
                '  <GeometryField encoding="PointFromColumns" x="x" y="y" z="value"/>\n'
                ' </OGRVRTLayer>\n</OGRVRTDataSource>\n')


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("directory")
    parser.add_argument("--steps", type=int, nargs="+", default=[2, 10])
    args = parser.parse_args()
    rng = np.random.default_rng(20200101)
    for sub in ("input", "meteo", "output"):
        os.makedirs(os.path.join(args.directory, sub), exist_ok=True)
    zones, dem, landuse, soils = make_grids(rng)
    grids = os.path.join(args.directory, "input")
    write_grid(os.path.join(grids, "zones.asc"), zones, True)
    write_grid(os.path.join(grids, "dem.asc"), dem, False)
    write_grid(os.path.join(grids, "landuse.asc"), landuse, True)
    write_grid(os.path.join(grids, "soils.asc"), soils, True)
    stations = make_stations(rng, dem)
    series = weather(rng, stations)
    for name, (values, form) in series.items():
        write_stations(os.path.join(args.directory, "meteo", name + ".txt"), name, stations,
                       values, form)
    write_points(args.directory, stations, series["precipitation"][0][0])
    for steps in args.steps:
        for prefix, inputs, correction in (("five", INPUTS, True),
                                           ("idw", ("precipitation",), False),
                                           ("idw_edr", ("temperature",), False)):
            with open(os.path.join(args.directory, f"{prefix}_{steps}.ctl"), "w") as f:
                f.write(control_file(inputs, steps, correction))
    with open(os.path.join(args.directory, "MpiSpeedFactor.dat"), "w") as f:
        f.write("1\n")


if __name__ == "__main__":
    main()
