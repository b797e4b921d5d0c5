#!/usr/bin/env python3
"""Reads a soil-column dump file (.dmp) field by field with struct.

usage: soil_dump_reader.py FILE N_SOIL N_SNOW N_LU HEAT SNOW
Prints one line per field, "name v1 v2 ...", and last "bytes READ SIZE".
"""
import struct
import sys


def main():
    path, n, m, lu, heat, snow = sys.argv[1], *map(int, sys.argv[2:7])
    data = open(path, "rb").read()
    pos = 0
    N = n + m + 1
    out = []

    def take(name, fmt, count=1):
        nonlocal pos
        size = struct.calcsize("<" + fmt * count)
        values = struct.unpack_from("<" + fmt * count, data, pos)
        pos += size
        out.append(name + " " + " ".join(repr(v) for v in values))

    take("roots", "i")
    take("suction", "d")
    take("input_rate", "d")
    take("baseflow", "d")
    take("real_transpiration", "d", lu + 1)
    for name in ("source", "sink", "suction_start", "theta_start", "theta_iter", "head", "z",
                 "q", "interflow", "theta_sat", "thickness", "theta_aux", "theta_res", "theta"):
        take(name, "d", N)
    if heat:
        for name in ("unfrozen", "temperature", "lambda", "dE_dT", "heat_capacity", "heat_flux",
                     "temperature_copy"):
            take(name, "d", N)
        take("dt_h", "d")
    if snow:
        for name in ("swe_solid", "swe_liquid", "density", "snow_thickness"):
            take(name, "d", m + 1)
        take("snow_values", "d", 4)
    take("soil_type", "i")
    if lu > 0:
        take("landuse", "d", lu)
    take("date", "i", 4)
    take("n_w", "d")
    take("dt_w", "d")
    take("top", "i")
    if heat:
        take("n_h", "d")
        take("k_h", "i")
        take("t_air_t_b", "d", 2)
    out.append("bytes %d %d" % (pos, len(data)))
    print("\n".join(out))


if __name__ == "__main__":
    main()
