#!/usr/bin/python3
"""Writes the main job at scale: the example basin with every cell split into factor x factor.

The example's grids are refined by nearest neighbour (the elevation model by
bilinear interpolation, so that slopes stay smooth) over the same extent, so
stations, subbasin areas and the routing descriptions stay valid; a factor of
10 gives 400 x 300 cells of 20 m, about 84,000 of them in the basin. The control
file is the example's basin.ctl with every module on, over the given number of
hourly steps and with its control points moved to the same place.

    bench/make_main_case.py <directory> [--factor 10] [--steps 3]

writes into <directory>: input/*.asc, meteo/*.txt, MpiSpeedFactor.dat and
main_<steps>.ctl; run it there, e.g. `kalmovzo main_3.ctl`.
"""
import argparse
import os
import re
import shutil

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
EXAMPLE = os.path.join(HERE, "..", "examples", "basin")


def read_grid(path):
    with open(path) as f:
        header = [next(f) for _ in range(6)]
        values = np.loadtxt(f)
    return header, values


def refine(values, factor, smooth):
    if smooth:
        rows, cols = values.shape
        # Cell centres of the fine grid in units of coarse cells.
        r = (np.arange(rows * factor) + 0.5) / factor - 0.5
        c = (np.arange(cols * factor) + 0.5) / factor - 0.5
        r0 = np.clip(np.floor(r).astype(int), 0, rows - 2)
        c0 = np.clip(np.floor(c).astype(int), 0, cols - 2)
        fr = np.clip(r - r0, 0.0, 1.0)[:, None]
        fc = np.clip(c - c0, 0.0, 1.0)[None, :]
        v = values
        return ((1 - fr) * ((1 - fc) * v[np.ix_(r0, c0)] + fc * v[np.ix_(r0, c0 + 1)])
                + fr * ((1 - fc) * v[np.ix_(r0 + 1, c0)] + fc * v[np.ix_(r0 + 1, c0 + 1)]))
    return np.repeat(np.repeat(values, factor, axis=0), factor, axis=1)


def write_grid(path, header, values, factor):
    keys = [line.split()[0] for line in header]
    given = dict(line.split() for line in header)
    nrows, ncols = values.shape
    given.update(ncols=str(ncols), nrows=str(nrows),
                 cellsize=f"{float(given['cellsize']) / factor:g}")
    integer = np.all(values == np.round(values))
    with open(path, "w") as f:
        f.write("".join(f"{k} {given[k]}\n" for k in keys))
        np.savetxt(f, values, fmt="%d" if integer else "%.6g")


def control_file(steps, factor):
    with open(os.path.join(EXAMPLE, "basin.ctl")) as f:
        text = f.read()
    last = steps - 1
    text = text.replace("23     # end hour\n31     # day",
                        f"{last % 24}     # end hour\n{last // 24 + 1}     # day")

    def moved(match):
        row, col = int(match.group(1)), int(match.group(2))
        centre = factor // 2
        return f"{(row - 1) * factor + centre} {(col - 1) * factor + centre}{match.group(3)}"
    return re.sub(r"^(\d+) (\d+)(  # control point)", moved, text, flags=re.M)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("directory")
    parser.add_argument("--factor", type=int, default=10)
    parser.add_argument("--steps", type=int, default=3)
    args = parser.parse_args()
    grids = os.path.join(args.directory, "input")
    os.makedirs(grids, exist_ok=True)
    os.makedirs(os.path.join(args.directory, "output"), exist_ok=True)
    for name in sorted(os.listdir(os.path.join(EXAMPLE, "input"))):
        header, values = read_grid(os.path.join(EXAMPLE, "input", name))
        fine = refine(values, args.factor, name == "dem.asc")
        write_grid(os.path.join(grids, name), header, fine, args.factor)
    shutil.copytree(os.path.join(EXAMPLE, "meteo"), os.path.join(args.directory, "meteo"),
                    dirs_exist_ok=True)
    shutil.copy(os.path.join(EXAMPLE, "MpiSpeedFactor.dat"), args.directory)
    with open(os.path.join(args.directory, f"main_{args.steps}.ctl"), "w") as f:
        f.write(control_file(args.steps, args.factor))


if __name__ == "__main__":
    main()
