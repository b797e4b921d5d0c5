"""A zone grid whose nodata value is GDAL's float one (-3.4028234663852886e+38,
as GDAL's tools write a grid of floats) gives the run that nodata value, which
the headers of the text grids and stacks give with every digit. Every grid and
stack the example writes as text, on one to three processes of both builds and
by the TOPMODEL program, holds its nodata cells as its header says: GDAL, the
independent reader, reads every cell outside the basin as nodata, and no cell
holds the value cut to six digits (-3.40282e+38), which a GIS reads as data.
Before, every such cell was written cut."""
import os
import subprocess
import sys
import unittest

import numpy as np
from osgeo import gdal

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import test_example_basin as basin  # noqa: E402
import test_topmodel_basin as topmodel  # noqa: E402

gdal.UseExceptions()

GDAL_FLOAT_NODATA = -3.4028234663852886e+38
# A value within this share of the nodata value is the nodata value cut.
CUT = 1e-5


def gdal_zone_grid(directory):
    """The example's zone grid as GDAL writes a grid of floats: its cells of
    no value hold GDAL's float nodata value."""
    path = os.path.join(directory, "input", "zones.asc")
    source = gdal.Open(path)
    values = source.GetRasterBand(1).ReadAsArray().astype(np.float32)
    values[values == -9999] = GDAL_FLOAT_NODATA
    floats = os.path.join(directory, "zones.tif")
    grid = gdal.GetDriverByName("GTiff").Create(floats, source.RasterXSize, source.RasterYSize, 1,
                                               gdal.GDT_Float32)
    grid.SetGeoTransform(source.GetGeoTransform())
    grid.GetRasterBand(1).SetNoDataValue(GDAL_FLOAT_NODATA)
    grid.GetRasterBand(1).WriteArray(values)
    grid = source = None
    subprocess.run(["gdal_translate", "-q", "-of", "AAIGrid", floats, path], check=True)
    for name in (floats, path + ".aux.xml"):
        if os.path.exists(name):
            os.remove(name)
    with open(path) as f:
        header = [next(f) for _ in range(6)]
    assert float(header[5].split()[1]) == GDAL_FLOAT_NODATA, header[5]


def outside_the_basin(directory):
    # The band lives as long as its dataset.
    zones = gdal.Open(os.path.join(directory, "input", "zones.asc"))
    return zones.GetRasterBand(1).ReadAsArray() == np.float32(GDAL_FLOAT_NODATA)


def grid_faults(path, outside):
    """What GDAL reads wrongly of a text grid: cells outside the basin read
    as data, and cells of the cut nodata value read as data. A cell is
    nodata when the value GDAL reads equals its nodata value in the data
    type GDAL chose, as a GIS compares them."""
    grid = gdal.Open(path)
    band = grid.GetRasterBand(1)
    values = band.ReadAsArray()
    header = band.GetNoDataValue()
    nodata = values == np.array(header).astype(values.dtype)
    with open(path) as f:
        cells = np.array([[float(v) for v in line.split()] for line in f.readlines()[6:]
                          if line.strip()])
    cut = np.abs(cells - header) <= CUT * abs(header)
    faults = []
    if (outside & ~nodata).any():
        faults.append(f"{int((outside & ~nodata).sum())} cells outside the basin read as data")
    if (cut & ~nodata).any():
        faults.append(f"{int((cut & ~nodata).sum())} cells of the cut nodata value read as data")
    return faults


def stack_faults(path):
    """Values of a text stack that are its nodata value cut: each must be
    the header's text."""
    with open(path) as f:
        lines = f.read().split("\n")
    text = next(line for line in lines[:12] if line.startswith("nodata")).split("\t")[1]
    header = float(text)
    cut = sum(1 for line in lines[12:] if line and line != text and
              abs(float(line) - header) <= CUT * abs(header))
    return [f"{cut} values of the cut nodata value"] if cut else []


class NodataTextTest(basin.InTemporaryDirectory):
    def assert_nodata_as_the_headers_say(self, directory, least):
        """Every text grid and stack of output/; least: how many of them
        there must be, and how many of them must carry GDAL's nodata value."""
        outside = outside_the_basin(directory)
        checked, with_gdal_nodata, faults = 0, 0, {}
        for name in sorted(os.listdir(os.path.join(directory, "output"))):
            path = os.path.join(directory, "output", name)
            with open(path, "rb") as f:
                start = f.read(12)
            if start.startswith(b"ncols"):
                found = grid_faults(path, outside)
            elif start.startswith(b"stack_ncols"):
                found = stack_faults(path)
            else:
                continue
            with open(path) as f:
                with_gdal_nodata += "-3.4028234663852886e+38" in f.read(1000)
            checked += 1
            if found:
                faults[name] = found
        self.assertEqual(faults, {})
        self.assertGreaterEqual(checked, least)
        self.assertGreaterEqual(with_gdal_nodata, least // 2)

    def test_every_text_grid_and_stack_on_one_to_three_processes(self):
        jobs = [("one", [basin.KALMOVZO])]
        for name, (program, launcher) in basin.LAUNCHERS.items():
            jobs += [(f"{name}{n}", launcher + ["-np", str(n), program]) for n in (2, 3)]
        for tag, command in jobs:
            with self.subTest(job=tag):
                directory = basin.copy_example(self.path(tag), basin.until_day(1), soil=True)
                gdal_zone_grid(directory)
                result = basin.run(directory, command + [basin.CONTROL])
                self.assertEqual(result.returncode, 0, result.stdout[-3000:] + result.stderr)
                self.assert_nodata_as_the_headers_say(directory, 60)

    def test_every_text_grid_of_the_topmodel_program(self):
        directory = topmodel.copy_example(self.path("topmodel"), topmodel.ending(1))
        gdal_zone_grid(directory)
        result = topmodel.run_program(directory, [topmodel.CONTROL])
        self.assertEqual(result.returncode, 0, result.stdout[-3000:] + result.stderr)
        self.assert_nodata_as_the_headers_say(directory, 20)


if __name__ == "__main__":
    unittest.main()
