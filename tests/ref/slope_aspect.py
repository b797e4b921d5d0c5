"""Slope and aspect of an ASCII elevation grid, as references.

usage: slope_aspect.py DEM.asc
       slope_aspect.py --filled DEM.asc
Prints four grids of the cells of rows and columns 2..n-1, one row a line:
numpy slope, numpy aspect, then GDAL slope and GDAL aspect. numpy takes the
downslope azimuth from atan2 of the central differences of the four direct
neighbours; GDAL is gdaldem with the Zevenbergen-Thorne algorithm, which uses
the same differences (its results are 32-bit floats).

With --filled: the whole slope and aspect grids (-9999 for no value), the
border and the cells beside a hole filled in two passes, row by row, from
the valid neighbours as they stand: the slope by their mean, the aspect by
the direction of the mean of their unit vectors. Then, for each cell, 1
where its plain mean of aspects would lie more than 90 degrees off.
"""
import sys

import numpy as np
from osgeo import gdal

gdal.UseExceptions()


NODATA = -9999.0


def filled(z, cell, nodata):
    rows, cols = z.shape
    slope = np.full(z.shape, NODATA)
    aspect = np.full(z.shape, NODATA)
    hole = z == nodata
    inner = ~(hole[:-2, 1:-1] | hole[2:, 1:-1] | hole[1:-1, :-2] | hole[1:-1, 2:])
    dz_east = (z[1:-1, 2:] - z[1:-1, :-2]) / (2 * cell)
    dz_north = (z[:-2, 1:-1] - z[2:, 1:-1]) / (2 * cell)
    slope[1:-1, 1:-1] = np.where(inner, np.degrees(np.arctan(np.hypot(dz_east, dz_north))),
                                 NODATA)
    aspect[1:-1, 1:-1] = np.where(
        inner, np.mod(np.degrees(np.arctan2(-dz_east, -dz_north)), 360.0), NODATA)
    off = np.zeros(z.shape)
    for _ in range(2):
        for r in range(rows):
            for c in range(cols):
                if hole[r, c]:
                    continue
                for grid in (aspect, slope):
                    if grid[r, c] != NODATA:
                        continue
                    values = np.array([grid[r + i, c + j] for i in (-1, 0, 1) for j in (-1, 0, 1)
                                       if (i, j) != (0, 0) and 0 <= r + i < rows
                                       and 0 <= c + j < cols and grid[r + i, c + j] != NODATA])
                    if values.size == 0:
                        continue
                    if grid is slope:
                        grid[r, c] = values.mean()
                        continue
                    vector = np.exp(1j * np.radians(values)).sum()
                    grid[r, c] = np.mod(np.degrees(np.angle(vector)), 360.0)
                    gap = abs(values.mean() - grid[r, c])
                    off[r, c] = min(gap, 360 - gap) > 90
    return slope, aspect, off


def main(path):
    ds = gdal.OpenEx(path, open_options=["DATATYPE=Float64"])
    cell = ds.GetGeoTransform()[1]
    z = ds.GetRasterBand(1).ReadAsArray().astype(np.float64)
    north, south = z[:-2, 1:-1], z[2:, 1:-1]
    west, east = z[1:-1, :-2], z[1:-1, 2:]
    dz_east = (east - west) / (2 * cell)
    dz_north = (north - south) / (2 * cell)
    slope = np.degrees(np.arctan(np.hypot(dz_east, dz_north)))
    # The slope faces down the gradient: east and north components negated.
    aspect = np.mod(np.degrees(np.arctan2(-dz_east, -dz_north)), 360.0)
    grids = [slope, aspect]
    for what in ("slope", "aspect"):
        out = gdal.DEMProcessing("", ds, what, format="MEM", alg="ZevenbergenThorne")
        grids.append(out.GetRasterBand(1).ReadAsArray().astype(np.float64)[1:-1, 1:-1])
    for grid in grids:
        for row in grid:
            print(" ".join(repr(float(v)) for v in row))


def main_filled(path):
    ds = gdal.OpenEx(path, open_options=["DATATYPE=Float64"])
    cell = ds.GetGeoTransform()[1]
    band = ds.GetRasterBand(1)
    z = band.ReadAsArray().astype(np.float64)
    for grid in filled(z, cell, band.GetNoDataValue()):
        for row in grid:
            print(" ".join(repr(float(v)) for v in row))


if __name__ == "__main__":
    if sys.argv[1] == "--filled":
        main_filled(sys.argv[2])
    else:
        main(sys.argv[1])
