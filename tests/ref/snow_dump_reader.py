#!/usr/bin/env python3
"""Reads a snow-model dump file (.dmp) field by field with numpy.

usage: snow_dump_reader.py FILE N_SNOW N_LU
Prints one line per field, "name v1 v2 ...": the four layer arrays of
levels 0..N_SNOW, the upper index, the six cell values, the land-use
layers, elevation and precipitation, the doubles that follow ("rest"),
the date as four little-endian int32 and last "bytes SIZE".
"""
import sys

import numpy as np


def main():
    path, n, lu = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
    data = open(path, "rb").read()
    doubles = np.frombuffer(data[:-16], dtype="<f8")
    ints = np.frombuffer(data[-16:], dtype="<i4")
    pos = 0
    out = []

    def take(name, count):
        nonlocal pos
        values = doubles[pos:pos + count]
        pos += count
        out.append(name + " " + " ".join(repr(float(v)) for v in values))

    for name in ("solid", "liquid", "thickness", "density"):
        take(name, n + 1)
    take("upper_index", 1)
    for name in ("snow_evaporation", "snowstorage_solid", "snowstorage_liquid",
                 "snow_storage_total", "air_temperature", "albedo"):
        take(name, 1)
    take("landuse", lu)
    take("elevation", 1)
    take("precipitation", 1)
    take("rest", len(doubles) - pos)
    out.append("date " + " ".join(str(int(v)) for v in ints))
    out.append("bytes %d" % len(data))
    print("\n".join(out))


if __name__ == "__main__":
    main()
