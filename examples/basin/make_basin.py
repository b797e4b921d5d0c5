#!/usr/bin/python3
"""Writes the grids and station files of the example basin.

A valley of 40 x 30 cells (200 m) that rises from its outlet in the south to
a ridge in the north, in four subbasins, with four stations on a 2 x 2 mesh
and one month (January 2020) of hourly temperature, precipitation, air
humidity, wind speed and global radiation. The TOPMODEL run adds the
topographic index of the elevation model as written, the flow times to the
subbasin outlets and the initial relative soil storage. The irrigation codes
put the grass of the lower valley under river water and the grass of the west
slope under groundwater. The aquifer of the groundwater model is one layer
under the soil, held at fixed heads in the outlet cells; the rivers follow the
valley bottom. Run once; the files it writes are kept with the example, so
runs never depend on this script.
"""
import math
import os
import sys

import numpy as np

COLUMNS, ROWS, CELL = 40, 30, 200.0
XLL, YLL = 600000.0, 200000.0
NODATA = -9999
HOURS = 31 * 24
HERE = os.path.dirname(os.path.abspath(__file__))
# Surface flow speed of the flow times, m/s.
FLOW_SPEED = 0.15

# Stations: (name, x, y, altitude), two columns of two.
STATIONS = [
    ("Outlet", 601500.0, 201000.0, 560.0),
    ("Bridge", 606500.0, 201200.0, 910.0),
    ("Alp", 601400.0, 205300.0, 1320.0),
    ("Ridge", 606600.0, 205400.0, 1730.0),
]


def cell_centre(row, col):
    """Row 1 is the northern edge."""
    return XLL + (col - 0.5) * CELL, YLL + (ROWS - row + 0.5) * CELL


def valley_axis(row):
    return 20.5 + 3.0 * math.sin(row / 5.0)


def make_grids(rng):
    rows, cols = np.mgrid[1:ROWS + 1, 1:COLUMNS + 1]
    axis = np.array([valley_axis(r) for r in range(1, ROWS + 1)])[:, None]
    across = np.abs(cols - axis)
    dem = (520.0 + 28.0 * (ROWS - rows) + 9.0 * across ** 1.45
           + rng.normal(0.0, 4.0, rows.shape))
    # The basin: an irregular ellipse around the valley.
    shape = ((cols - 20.5) / 18.5) ** 2 + ((rows - 15.5) / 14.6) ** 2
    inside = shape <= 1.0 + 0.08 * np.sin(cols / 3.0) * np.cos(rows / 4.0)
    zones = np.full(rows.shape, NODATA, dtype=int)
    zones[inside & (rows > 20)] = 1                        # lower valley
    zones[inside & (rows <= 20) & (rows > 8) & (cols < axis)] = 2   # west slope
    zones[inside & (rows <= 20) & (rows > 8) & (cols >= axis)] = 3  # east slope
    zones[inside & (rows <= 8)] = 4                        # headwater
    landuse = np.where(dem < 1350.0, 10, 20)
    soils = np.where((rows + cols) % 3 == 0, 18, 17)
    return zones, dem, landuse, soils


def write_grid(name, values, integer, form="{:.1f}"):
    with open(os.path.join(HERE, "input", name), "w") as f:
        f.write(f"ncols {COLUMNS}\nnrows {ROWS}\nxllcorner {XLL:.0f}\n"
                f"yllcorner {YLL:.0f}\ncellsize {CELL:.0f}\nnodata_value {NODATA}\n")
        for row in values:
            if integer:
                f.write(" ".join(str(int(v)) for v in row) + "\n")
            else:
                f.write(" ".join(form.format(v) for v in row) + "\n")


def read_grid(name):
    """The values of an ASCII grid of input/, as written."""
    with open(os.path.join(HERE, "input", name)) as f:
        return np.loadtxt(f, skiprows=6)


def topographic_index(dem):
    """ln(a / tan beta) of the elevation model by the D8 method of the
    TOPMODEL tests' reference, the grid continued one row south at the
    valley's fall so that the last row drains out of it."""
    sys.path.insert(0, os.path.join(HERE, "..", "..", "tests", "ref"))
    import topographic_index as reference
    z = np.vstack([dem, dem[-1:] - 28.0])
    return reference.index(z, CELL)


def flow_times(zones, dem):
    """Seconds from each cell to the lowest cell of its subbasin, along the
    straight line at FLOW_SPEED; half a cell more, so every cell takes time."""
    rows, cols = np.mgrid[1:ROWS + 1, 1:COLUMNS + 1]
    times = np.full(zones.shape, float(NODATA))
    for code in np.unique(zones[zones != NODATA]):
        inside = zones == code
        lowest = np.argmin(np.where(inside, dem, np.inf))
        r0, c0 = np.unravel_index(lowest, zones.shape)
        distance = CELL * np.hypot(rows - 1 - r0, cols - 1 - c0) + CELL / 2
        times[inside] = distance[inside] / FLOW_SPEED
    return times


def soil_storage(zones, ti):
    """Wetter where the index is high, between 0.3 and 0.9."""
    storage = np.clip(0.6 + 0.05 * (ti - np.mean(ti[zones != NODATA])), 0.3, 0.9)
    return np.where(zones != NODATA, storage, NODATA)


def write_topmodel_grids(zones):
    dem = read_grid("dem.asc")
    ti = topographic_index(dem)
    write_grid("topo_index.asc", ti, False, "{:.6f}")
    write_grid("flow_times.asc", flow_times(zones, dem), False, "{:.0f}")
    write_grid("soil_storage.asc", soil_storage(zones, read_grid("topo_index.asc")), False,
               "{:.3f}")


def irrigation_codes(zones, landuse):
    """Entry 1 (from the rivers) on the grass of subbasin 1, the outlet's,
    entry 2 (from groundwater) on the grass of subbasin 2, 0 elsewhere."""
    codes = np.where(zones != NODATA, 0, NODATA)
    grass = landuse == 20
    codes[grass & (zones == 1)] = 1
    codes[grass & (zones == 2)] = 2
    return codes


def ice_firn(zones, dem):
    """A small static glacier on the high west ridge of the headwater: firn
    (2) above 1650 m, bare ice (1) from 1550 m, nodata elsewhere."""
    codes = np.full(zones.shape, NODATA)
    glacier = (zones == 4) & (dem >= 1550.0)
    codes[glacier] = 1
    codes[glacier & (dem >= 1650.0)] = 2
    return codes


def weather(rng):
    """Hourly series per station, one array of HOURS x 4 per input."""
    hours = np.arange(HOURS)
    alt = np.array([s[3] for s in STATIONS])
    day_cycle = np.sin(2 * math.pi * (hours % 24 - 9) / 24.0)
    synoptic = 4.0 * np.sin(2 * math.pi * hours / (24 * 8.0))
    temperature = (1.0 - 0.0058 * (alt[None, :] - 500.0) + 4.0 * day_cycle[:, None]
                   + synoptic[:, None] + rng.normal(0.0, 0.4, (HOURS, 4)))
    # A temperature inversion on the first three days: the valley is colder.
    temperature[:72] += np.clip(alt - 900.0, 0, None)[None, :] * 0.004 - 2.0

    # Storms: start hour, length in hours, intensity in mm/h.
    rain = np.zeros(HOURS)
    for start, length, mm in [(50, 14, 1.2), (160, 30, 0.8), (300, 8, 3.0),
                              (420, 20, 1.5), (600, 36, 0.6), (700, 10, 2.2)]:
        shape = np.sin(np.linspace(0.0, math.pi, length)) ** 2
        rain[start:start + length] += mm * shape
    enhancement = 1.0 + 0.0006 * (alt - 560.0)
    precipitation = rain[:, None] * enhancement[None, :]
    precipitation *= rng.uniform(0.7, 1.3, (HOURS, 4))
    precipitation[precipitation < 0.05] = 0.0
    wet = (rain > 0.05)[:, None]

    humidity = np.clip(0.62 - 0.18 * day_cycle[:, None] + 0.3 * wet
                       + rng.normal(0.0, 0.04, (HOURS, 4)), 0.2, 1.0)
    wind = np.clip(2.0 + 0.0015 * (alt[None, :] - 560.0) + 3.0 * wet
                   + 1.5 * np.abs(np.sin(2 * math.pi * hours / 97.0))[:, None]
                   + rng.normal(0.0, 0.5, (HOURS, 4)), 0.2, None)
    elevation = np.clip(np.sin(2 * math.pi * (hours % 24 - 6) / 24.0), 0.0, None)
    clear = np.where(wet[:, 0], 0.25, 1.0)
    radiation = (330.0 * elevation * clear)[:, None] * (1.0 + 0.0001 * alt[None, :])
    radiation *= rng.uniform(0.85, 1.0, (HOURS, 4))
    radiation[elevation == 0.0] = 0.0
    return {"temperature": (temperature, "%.1f"), "precipitation": (precipitation, "%.2f"),
            "air_humidity": (humidity, "%.2f"), "wind_speed": (wind, "%.1f"),
            "global_radiation": (radiation, "%.0f")}


def write_stations(name, values, form):
    with open(os.path.join(HERE, "meteo", name + ".txt"), "w") as f:
        f.write(f"{name} of the example basin, hourly, January 2020\n")
        for k in (3, 1, 2):
            f.write("YY\tMM\tDD\tHH\t" + "\t".join(f"{s[k]:.0f}" for s in STATIONS) + "\n")
        f.write("YY MM DD HH " + " ".join(s[0] for s in STATIONS) + "\n")
        for h in range(HOURS):
            day, hour = divmod(h, 24)
            f.write(f"2020 1 {day + 1} {hour} "
                    + " ".join(form % v for v in values[h]) + "\n")


# The aquifer: conductivity (m/s), storage coefficient, thickness (m; layer 1
# takes the soil profile's depth wherever it has a value).
AQUIFER_K, AQUIFER_S, AQUIFER_THICKNESS = 5e-5, 0.1, 2.0
# The rivers: depth below the surface and width (m), leakage coefficient (1/s).
RIVER_DEPTH, RIVER_WIDTH, RIVER_LEAKAGE = 1.5, 5.0, 1e-5


def river_cells(zones):
    """The cell nearest the valley axis in every row of the basin."""
    rivers = np.zeros(zones.shape, dtype=bool)
    for row in range(1, ROWS + 1):
        column = int(round(valley_axis(row)))
        rivers[row - 1, column - 1] = zones[row - 1, column - 1] != NODATA
    return rivers


def outlet_cells(zones):
    """The basin's last row within a cell of the valley axis."""
    last = max(r for r in range(1, ROWS + 1) if (zones[r - 1] != NODATA).any())
    axis = valley_axis(last)
    cells = np.zeros(zones.shape, dtype=bool)
    for column in range(1, COLUMNS + 1):
        cells[last - 1, column - 1] = (abs(column - axis) <= 1.0
                                       and zones[last - 1, column - 1] != NODATA)
    return cells


def write_groundwater_grids(zones):
    """One aquifer layer with fixed heads 1 m below the outlet cells' surface,
    and the river grids along the valley bottom."""
    dem = read_grid("dem.asc")
    inside = zones != NODATA

    def basin(value):
        return np.where(inside, value, NODATA)
    write_grid("aquifer_thickness_1.asc", basin(AQUIFER_THICKNESS), False)
    for name in ("gw_k_x_1.asc", "gw_k_y_1.asc"):
        write_grid(name, basin(AQUIFER_K), False, "{:g}")
    write_grid("gw_storage_coeff_1.asc", basin(AQUIFER_S), False, "{:g}")
    write_grid("gw_boundary_fix_h_1.asc",
               np.where(outlet_cells(zones), dem - 1.0, NODATA), False)
    write_grid("gw_boundary_fix_q_1.asc", basin(0.0), False, "{:g}")
    rivers = river_cells(zones)
    for name, value, form in (("river_depth.asc", RIVER_DEPTH, "{:.1f}"),
                              ("river_width.asc", RIVER_WIDTH, "{:.1f}"),
                              ("kolmation.asc", RIVER_LEAKAGE, "{:g}")):
        write_grid(name, np.where(rivers, value, np.where(inside, 0.0, NODATA)), False, form)
    write_grid("river_links.asc", np.where(rivers, zones, NODATA), True)


def main():
    rng = np.random.default_rng(20200101)
    os.makedirs(os.path.join(HERE, "input"), exist_ok=True)
    os.makedirs(os.path.join(HERE, "meteo"), exist_ok=True)
    zones, dem, landuse, soils = make_grids(rng)
    write_grid("zones.asc", zones, True)
    write_grid("dem.asc", dem, False)
    write_grid("landuse.asc", landuse, True)
    write_grid("soils.asc", soils, True)
    for name, (values, form) in weather(rng).items():
        write_stations(name, values, form)
    write_topmodel_grids(zones)
    write_grid("irrigation_codes.asc", irrigation_codes(zones, read_grid("landuse.asc")), True)
    write_groundwater_grids(zones)
    write_grid("SurfStorSiltingUp.asc", np.where(zones != NODATA, 0.0, NODATA), False)
    write_lake_grids(zones)
    write_grid("ice_firn.asc", ice_firn(zones, read_grid("dem.asc")), True)
    write_slide_fractions(zones)


def write_lake_grids(zones):
    """The lake variant: lake 1 on the two lowest cells of subbasin 2, at its
    outlet, its surface 1 m above the higher of them (nodata: no lake); every
    other cell may pond 5 mm, a lake cell up to the lake's surface (m)."""
    dem = read_grid("dem.asc")
    inside = zones == 2
    lowest = np.argsort(np.where(inside, dem, np.inf), axis=None)[:2]
    lake = np.zeros(zones.shape, dtype=bool)
    lake[np.unravel_index(lowest, zones.shape)] = True
    codes = np.where(lake, 1, NODATA)
    surface = dem[lake].max() + 1.0
    ponding = np.where(zones != NODATA, np.where(lake, surface - dem, 0.005), NODATA)
    write_grid("lake_codes.asc", codes, True)
    write_grid("max_ponding_storage.asc", ponding, False, "{:.3f}")


def slide_fractions(zones, dem):
    """The shares of a cell's sliding snow towards its neighbours north, west,
    east and south: each lower neighbour's drop over the sum of the drops, 0
    towards higher ones and where no neighbour is lower."""
    padded = np.pad(dem, 1, constant_values=np.inf)
    drops = []
    for dr, dc in ((-1, 0), (0, -1), (0, 1), (1, 0)):
        neighbour = padded[1 + dr:1 + dr + ROWS, 1 + dc:1 + dc + COLUMNS]
        drops.append(np.clip(dem - neighbour, 0.0, None))
    total = sum(drops)
    inside = zones != NODATA
    return [np.where(inside, np.divide(d, total, out=np.zeros_like(d), where=total > 0), NODATA)
            for d in drops]


def write_slide_fractions(zones):
    """The slide shares of the snow model's slide method, from the elevation
    model as written."""
    for k, share in enumerate(slide_fractions(zones, read_grid("dem.asc")), start=1):
        write_grid(f"slidefraction{k}.asc", share, False, "{:.4f}")


if __name__ == "__main__":
    main()
