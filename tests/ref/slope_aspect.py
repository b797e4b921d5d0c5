"""Slope and aspect of an ASCII elevation grid, as references.

usage: slope_aspect.py DEM.asc
Prints four grids of the cells of rows and columns 2..n-1, one row a line:
numpy slope, numpy aspect, then GDAL slope and GDAL aspect. numpy takes the
downslope azimuth from atan2 of the central differences of the four direct
neighbours; GDAL is gdaldem with the Zevenbergen-Thorne algorithm, which uses
the same differences (its results are 32-bit floats).
"""
import sys

import numpy as np
from osgeo import gdal

gdal.UseExceptions()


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


if __name__ == "__main__":
    main(sys.argv[1])
