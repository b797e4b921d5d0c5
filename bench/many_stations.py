#!/usr/bin/python3
"""Writes the example basin with many stations, to time the set-up over stations.

    bench/many_stations.py <directory> --stations 100000 [--inputs precipitation ...]
                           [--steps 3]

copies examples/basin into <directory> and gives each listed input (default
precipitation, inverse distance weighting) a station file of about N stations (a
full mesh of ceil(sqrt(N)) columns) over the grid and 2 km beyond it, each holding the value of the
example's station nearest to it, and cuts the run to the first steps. The set-up
of an input searches its stations (the distance log, the nearest stations and the
mesh of the bilinear and spline methods, the nearest station of every cell of
Thiessen and method 12); the steps then weight or search them. Inputs: temperature
(method 11), precipitation (1), air_humidity (4), wind_speed (5, a mesh),
global_radiation (12). The precipitation correction evaluates temperature and wind
speed at every precipitation station in every step: with both given many stations
a step costs their product.

Run it from <directory>; compare two builds, or two station counts, in one run:

    cd <directory> && farm-bench --vs '<main>/kalmovzo basin.ctl' -- <branch>/kalmovzo basin.ctl
"""
import argparse
import math
import os
import shutil

import numpy as np

SOURCE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "examples", "basin")
MARGIN = 2000.0


def read_stations(path):
    with open(path) as f:
        lines = f.read().splitlines()
    header = [line.split()[4:] for line in lines[1:4]]
    altitude, x, y = (np.array([float(v) for v in row]) for row in header)
    records = [line.split() for line in lines[5:] if line.strip()]
    return lines[0], altitude, x, y, records


def grid_extent(path):
    head = {}
    with open(path) as f:
        for _ in range(6):
            key, value = f.readline().split()
            head[key.lower()] = float(value)
    width = head["ncols"] * head["cellsize"]
    height = head["nrows"] * head["cellsize"]
    return head["xllcorner"], head["yllcorner"], width, height


def write_input(directory, name, count, steps, extent):
    title, altitude, x, y, records = read_stations(os.path.join(SOURCE, "meteo", name + ".txt"))
    xll, yll, width, height = extent
    side = max(2, int(math.ceil(math.sqrt(count))))
    rows = max(1, int(math.ceil(count / side)))
    mx = np.linspace(xll - MARGIN, xll + width + MARGIN, side)
    my = np.linspace(yll - MARGIN, yll + height + MARGIN, rows)
    gx, gy = np.meshgrid(mx, my)
    sx, sy = gx.ravel(), gy.ravel()
    count = sx.size
    nearest = np.argmin((sx[:, None] - x[None, :]) ** 2 + (sy[:, None] - y[None, :]) ** 2, axis=1)
    with open(os.path.join(directory, "meteo", name + ".txt"), "w") as f:
        f.write(title + f", {count} stations\n")
        for row in (altitude[nearest], sx, sy):
            f.write("YY\tMM\tDD\tHH\t" + "\t".join("%.0f" % v for v in row) + "\n")
        f.write("YY MM DD HH " + " ".join("s%d" % (i + 1) for i in range(count)) + "\n")
        for record in records[:steps]:
            values = np.array([float(v) for v in record[4:]])[nearest]
            f.write(" ".join(record[:4]) + " " + " ".join("%g" % v for v in values) + "\n")


def cut_run(directory, steps):
    """The run ends with the hour of the last record written."""
    path = os.path.join(directory, "basin.ctl")
    with open(path) as f:
        lines = f.read().split("\n")
    start = lines.index("[model_time]")
    last = steps - 1
    for offset, value in ((5, last % 24), (6, last // 24 + 1), (7, 1), (8, 2020)):
        words = lines[start + offset].split(maxsplit=1)
        lines[start + offset] = str(value) + ("  " + words[1] if len(words) > 1 else "")
    with open(path, "w") as f:
        f.write("\n".join(lines))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("directory")
    parser.add_argument("--stations", type=int, default=100000)
    parser.add_argument("--inputs", nargs="+", default=["precipitation"],
                        choices=["temperature", "precipitation", "air_humidity", "wind_speed",
                                 "global_radiation"])
    parser.add_argument("--steps", type=int, default=3)
    args = parser.parse_args()
    if os.path.exists(args.directory):
        shutil.rmtree(args.directory)
    shutil.copytree(SOURCE, args.directory)
    shutil.rmtree(os.path.join(args.directory, "output"), ignore_errors=True)
    os.makedirs(os.path.join(args.directory, "output"))
    extent = grid_extent(os.path.join(SOURCE, "input", "zones.asc"))
    for name in args.inputs:
        write_input(args.directory, name, args.stations, args.steps, extent)
    cut_run(args.directory, args.steps)
    print(os.path.abspath(args.directory))


if __name__ == "__main__":
    main()
