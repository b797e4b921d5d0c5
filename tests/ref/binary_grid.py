"""Reads a binary grid file by its documented layout and prints, one line
each: the 12 header values; count, minimum, maximum, sum, mean and sample
standard deviation of the values above nodata + 1 (numpy); then the rows.

usage: binary_grid.py FILE double|float
"""
import os
import sys

import numpy as np

path, kind = sys.argv[1], sys.argv[2]
dtype = np.float64 if kind == "double" else np.float32
data = np.fromfile(path, dtype=dtype)
header = data[:12].astype(np.float64)
ncols, nrows, nodata = int(header[0]), int(header[1]), header[5]
if os.path.getsize(path) != (12 + ncols * nrows) * np.dtype(dtype).itemsize:
    sys.exit("file size does not match the header")
values = data[12:].astype(np.float64).reshape(nrows, ncols)
counted = values[values > nodata + 1]
if counted.size:
    std = counted.std(ddof=1) if counted.size > 2 else -9999.0
    stats = [counted.size, counted.min(), counted.max(), counted.sum(), counted.mean(), std]
else:
    stats = [0, 0, 0, 0, -9999.0, -9999.0]
print(" ".join(repr(float(v)) for v in header))
print(" ".join(repr(float(v)) for v in stats))
for row in values:
    print(" ".join(repr(float(v)) for v in row))
