"""GDAL as the reference for ASCII grids.

usage: gdal_grids.py make OUT.asc   writes a grid with gdal_translate -of AAIGrid
       gdal_grids.py read FILE      prints what GDAL reads from FILE
       gdal_grids.py mask FILE      prints which cells GDAL reads as nodata
The first two print "ncols nrows xllcorner yllcorner cellsize nodata" and then
the rows as GDAL reads them (as doubles); mask prints "ncols nrows" and then
the rows with 1 for a cell of no value, 0 for a cell of data: a cell whose
value, as GDAL reads the file in the data type of its own choice, equals the
nodata value of the header, as a GIS compares them. (GDAL's own mask band of a
float grid takes a cell a few digits off the nodata value for one.)
"""
import subprocess
import sys
import tempfile
import os

import numpy as np
from osgeo import gdal

gdal.UseExceptions()


def show(path):
    ds = gdal.OpenEx(path, open_options=["DATATYPE=Float64"])
    x0, dx, _, y0, _, dy = ds.GetGeoTransform()
    band = ds.GetRasterBand(1)
    values = band.ReadAsArray().astype(np.float64)
    print(ds.RasterXSize, ds.RasterYSize, repr(x0), repr(y0 + dy * ds.RasterYSize),
          repr(dx), repr(float(band.GetNoDataValue())))
    for row in values:
        print(" ".join(repr(float(v)) for v in row))


def make(out):
    ncols, nrows, cell = 7, 5, 25.0
    xll, yll = 695691.565284, 3450012.5
    rng = np.random.default_rng(4)
    values = np.round(rng.uniform(-50, 900, (nrows, ncols)), 3)
    values[0, 0] = values[2, 3] = values[4, 6] = -9999.0
    with tempfile.TemporaryDirectory() as tmp:
        src = os.path.join(tmp, "src.tif")
        ds = gdal.GetDriverByName("GTiff").Create(src, ncols, nrows, 1, gdal.GDT_Float64)
        ds.SetGeoTransform((xll, cell, 0, yll + nrows * cell, 0, -cell))
        ds.GetRasterBand(1).SetNoDataValue(-9999.0)
        ds.GetRasterBand(1).WriteArray(values)
        ds = None
        subprocess.run(["gdal_translate", "-q", "-of", "AAIGrid", src, out], check=True)
    show(out)


def mask(path):
    ds = gdal.Open(path)
    band = ds.GetRasterBand(1)
    values = band.ReadAsArray()
    marker = np.array(band.GetNoDataValue()).astype(values.dtype)
    nodata = np.isnan(values) if np.isnan(marker) else values == marker
    print(ds.RasterXSize, ds.RasterYSize)
    for row in nodata:
        print(" ".join("1" if v else "0" for v in row))


if sys.argv[1] == "make":
    make(sys.argv[2])
elif sys.argv[1] == "mask":
    mask(sys.argv[2])
else:
    show(sys.argv[2])
