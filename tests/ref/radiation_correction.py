"""Reference correction factors of planar slopes.

  radiation_correction.py model|noaa CASES
      Every line of CASES: "day month latitude longitude meridian hour
      interval_minutes splittings slope_deg aspect_deg year". Prints the factor
      sum(beam * min(max(0, cos theta), 5 cos z)) / sum(beam * cos z) over the
      step's sub-intervals, with cos theta = cos b cos z + sin b sin z cos(A - aspect).
      model: the sun of solar_reference.py's model mode, with the night part of
      every sub-interval; noaa: the NOAA sun at the sub-interval's middle, a
      sub-interval counting as day when the sun is above the horizon there.
"""
import functools
import math
import os
import subprocess
import sys
import tempfile

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import solar_reference as sr  # noqa: E402

SOLAR_CONSTANT = 1367.0


def beam(length, day_part, elevation):
    if elevation <= 0.017:
        return 0.0
    return length * day_part * SOLAR_CONSTANT * 0.86 ** (0.9 / math.cos(sr.PI / 2 - elevation))


def night_part(a, b, length, rise, sset):
    rise, sset = (24 + rise) % 24, (24 + sset) % 24
    before = rise - a if a <= rise < b else 0.0
    if sset > rise:
        after = 0.0 if (sset > b and b > rise) else (b - sset if a < sset < b else length)
    else:
        after = 0.0 if sset > b else (b - sset if sset > a else (length if rise > b else 0.0))
    w = (before + after) / length
    if w > 1:
        w -= 1
    if w > 0.95:
        w = 1.0
    return w, before


def noaa_suns(year, month, day, utc_hours, lat, lon):
    with tempfile.NamedTemporaryFile('w', suffix='.txt', delete=False) as f:
        for h in utc_hours:
            f.write('%d %d %d %.12f %.12f %.12f\n' % (year, month, day, h, lat, lon))
        name = f.name
    try:
        here = os.path.dirname(os.path.abspath(__file__))
        out = subprocess.check_output([sys.executable, os.path.join(here, 'solar_reference.py'),
                                       'noaa', name], text=True)
    finally:
        os.unlink(name)
    rows = [list(map(float, line.split())) for line in out.splitlines() if line.strip()]
    return [(math.radians(az), math.radians(el)) for el, az, _, _ in rows]


@functools.lru_cache(maxsize=None)
def sun_series(mode, d, m, lat, lon, meridian, hour, interval, n, year):
    """Beam, cos z and azimuth of every sub-interval of the step."""
    step = interval / 60.0
    length = step / n
    t = [hour - (1 - 0.5 / n) * step + k * length for k in range(n)]
    rise, sset, _ = sr.sunrise_sunset(d, m, lat, lon, meridian)
    if mode == 'noaa':
        suns = noaa_suns(year, m, d, [ti - meridian / 15.0 for ti in t], lat, lon)
    beams, cosz, az = [], [], []
    for k, ti in enumerate(t):
        if mode == 'model':
            w, before = night_part(ti - length / 2, ti + length / 2, length, rise, sset)
            if 1 - w < 0.05:
                beams.append(0.0), cosz.append(1.0), az.append(0.0)
                continue
            a, el, _ = sr.sun_position(d, m, lat, lon, ti + before - w * length / 2, meridian)
        else:
            a, el = suns[k]
            w = 0.0 if el > 0 else 1.0
        beams.append(beam(length, 1 - w, el))
        cosz.append(math.cos(sr.PI / 2 - el))
        az.append(a)
    return np.array(beams), np.array(cosz), np.array(az)


def factor(mode, d, m, lat, lon, meridian, hour, interval, n, slope, aspect, year):
    beams, cosz, az = sun_series(mode, d, m, lat, lon, meridian, hour, interval, n, year)
    # The model turns degrees into radians and elevation into zenith with its
    # own slightly short pi.
    b, asp = slope * sr.PI / 180, aspect * sr.PI / 180
    sinz = np.sqrt(np.maximum(0.0, 1 - cosz ** 2))
    cos_theta = math.cos(b) * cosz + math.sin(b) * sinz * np.cos(az - asp)
    horizontal = np.sum(beams * cosz)
    if horizontal <= 0:
        return 0.0
    return np.sum(beams * np.minimum(np.maximum(0.0, cos_theta), 5 * cosz)) / horizontal


def factor_grid(mode, d, m, lat, lon, meridian, hour, interval, n, slope, aspect, year):
    """factor() for arrays of slopes and aspects (degrees) at once."""
    beams, cosz, az = sun_series(mode, d, m, lat, lon, meridian, hour, interval, n, year)
    horizontal = np.sum(beams * cosz)
    if horizontal <= 0:
        return np.zeros_like(slope)
    b, asp = slope[..., None] * sr.PI / 180, aspect[..., None] * sr.PI / 180
    sinz = np.sqrt(np.maximum(0.0, 1 - cosz ** 2))
    cos_theta = np.cos(b) * cosz + np.sin(b) * sinz * np.cos(az - asp)
    return np.sum(beams * np.minimum(np.maximum(0.0, cos_theta), 5 * cosz), axis=-1) / horizontal


def main():
    mode, cases = sys.argv[1], sys.argv[2]
    for line in open(cases):
        if not line.strip():
            continue
        v = line.split()
        d, m = int(v[0]), int(v[1])
        lat, lon, meridian, hour, interval = map(float, v[2:7])
        n = int(v[7])
        slope, aspect = float(v[8]), float(v[9])
        print('%.17g' % factor(mode, d, m, lat, lon, meridian, hour, interval, n, slope, aspect,
                               int(v[10])))


if __name__ == '__main__':
    main()
