"""Reference values for the solar geometry tests.

  solar_reference.py model CASES REFERENCE_MERIDIAN
      The model's own coarse formulas (cosine declination, tabulated equation
      of time), evaluated independently for every line
      "day month latitude longitude hour interval_minutes shift_hours" of CASES.
  solar_reference.py noaa CASES
      The NOAA solar position algorithm (after Meeus) without refraction for
      every line "year month day hour_utc latitude longitude".

Every output line holds the results of one case, separated by blanks.
"""
import math
import sys

PI = 3.141592653
DEG = 57.29577952383886
MONTH_DAYS = [31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31]
# First-of-month equation of time in minutes, December .. December, January.
EOT_TABLE = [11.3, -3.2, -13.6, -12.6, -4.2, 2.8, 2.5, -3.5, -6.3, -0.3, 10.0, 16.4, 11.3, -3.2]


def declination(day, month):
    j = day + sum(MONTH_DAYS[:month - 1])
    return -23.4 * math.cos((j + 10) * 2 * math.pi / 365.0)


def equation_of_time(day, month):
    length = MONTH_DAYS[month - 1]
    w = (day - 1) / length
    return ((1 - w) * EOT_TABLE[month] + w * EOT_TABLE[month + 1]) / 60.0


def cos_zenith(lat, dec, t):
    c = (math.cos(lat / DEG) * math.cos(dec / DEG) * math.cos((12 - t) / 12 * PI)
         + math.sin(lat / DEG) * math.sin(dec / DEG))
    return max(-1.0, min(1.0, c))


def sun_position(day, month, lat, lon, hour, meridian):
    lat = math.fmod(lat, 360.0)
    lon = math.fmod(lon, 360.0)
    t = math.fmod(hour - (meridian - lon) / 15 + equation_of_time(day, month) + 24, 24)
    dec = declination(day, month)
    cz = cos_zenith(lat, dec, t)
    zen = math.acos(cz)
    # Azimuth from north through the spherical triangle pole-zenith-sun.
    hour_angle = (12 - t) / 12 * PI
    x = (math.cos(lat / DEG) * math.sin(dec / DEG)
         - math.cos(hour_angle) * math.cos(dec / DEG) * math.sin(lat / DEG)) / math.sin(zen) \
        if math.sin(zen) > 0 else float('nan')
    az = math.acos(x) if -1 < x < 1 else 3.14159265359
    morning = az
    if t > 12:
        az = 6.28318530718 - az
    return az, PI / 2 - zen, morning


def sun_elevation(day, month, lat, lon, hour, meridian):
    t = hour - (meridian - lon) / 15 + equation_of_time(day, month)
    return 90 - math.degrees(math.acos(cos_zenith(lat, declination(day, month), t)))


def sunrise_sunset(day, month, lat, lon, meridian):
    x = math.tan(math.fmod(lat, 360) / DEG) * math.tan(declination(day, month) / DEG)
    if not abs(x) <= 1:
        return 24.0, 0.0, x
    half = 6.0 if x == 0 else 12 / PI * math.acos(x)
    shift = (meridian - math.fmod(lon, 360)) / 15 - equation_of_time(day, month)
    return half + shift, 24 - half + shift, x


def daylight(day, month, lat, lon, hour, interval, shift, meridian):
    rise, sset, x = sunrise_sunset(day, month, lat, lon, meridian)
    step = interval / 60
    end = hour + shift
    start = end - (step if interval <= 1440 else 24)
    if x > 1:   # the sun never sets
        return 0.0, 24.0, 0.0, 0.0, 0.0, 1.0, 0
    if x < -1:  # the sun never rises
        return 24.0, 0.0, 0.0, step, 1.0, 0.0, 1
    rise = (rise + 24) % 24
    sset = (sset + 24) % 24
    before = rise - start if start <= rise < end else 0.0
    if sset > rise:
        if rise < end < sset:
            after = 0.0
        elif start < sset < end:
            after = end - sset
        else:
            after = step
    else:
        if end < sset:
            after = 0.0
        elif start < sset:
            after = end - sset
        elif end < rise:
            after = step
        else:
            after = 0.0
    night = (before + after) / (24 if interval > 1440 else step)
    if night > 1:
        night -= 1
    if night > 0.95:
        return rise, sset, before, after, 1.0, 0.0, 1
    return rise, sset, before, after, night, 1 - night, 1 if 1 - night < 0.05 else 0


def model(cases, meridian):
    for line in open(cases):
        if not line.strip():
            continue
        d, m, lat, lon, hour, interval, shift = line.split()
        d, m = int(d), int(m)
        lat, lon, hour, interval, shift = map(float, (lat, lon, hour, interval, shift))
        az, el, morning = sun_position(d, m, lat, lon, hour, meridian)
        rise, sset, _ = sunrise_sunset(d, m, lat, lon, meridian)
        values = [declination(d, m), equation_of_time(d, m), az, el, morning,
                  sun_elevation(d, m, lat, lon, hour, meridian), rise, sset]
        values += daylight(d, m, lat, lon, hour, interval, shift, meridian)
        print(' '.join('%.17g' % v for v in values))


def julian_day(year, month, day, hour):
    if month <= 2:
        year -= 1
        month += 12
    a = year // 100
    b = 2 - a + a // 4
    return (math.floor(365.25 * (year + 4716)) + math.floor(30.6001 * (month + 1))
            + day + b - 1524.5 + hour / 24.0)


def noaa(cases):
    for line in open(cases):
        if not line.strip():
            continue
        year, month, day, hour, lat, lon = line.split()
        year, month, day = int(year), int(month), int(day)
        hour, lat, lon = float(hour), float(lat), float(lon)
        jc = (julian_day(year, month, day, hour) - 2451545.0) / 36525.0
        l0 = (280.46646 + jc * (36000.76983 + jc * 0.0003032)) % 360
        m = 357.52911 + jc * (35999.05029 - 0.0001537 * jc)
        e = 0.016708634 - jc * (0.000042037 + 0.0000001267 * jc)
        r = math.radians
        c = (math.sin(r(m)) * (1.914602 - jc * (0.004817 + 0.000014 * jc))
             + math.sin(r(2 * m)) * (0.019993 - 0.000101 * jc) + math.sin(r(3 * m)) * 0.000289)
        omega = 125.04 - 1934.136 * jc
        apparent = l0 + c - 0.00569 - 0.00478 * math.sin(r(omega))
        obliquity = (23 + (26 + (21.448 - jc * (46.815 + jc * (0.00059 - jc * 0.001813))) / 60) / 60
                     + 0.00256 * math.cos(r(omega)))
        dec = math.asin(math.sin(r(obliquity)) * math.sin(r(apparent)))
        y = math.tan(r(obliquity) / 2) ** 2
        eot = 4 * math.degrees(y * math.sin(2 * r(l0)) - 2 * e * math.sin(r(m))
                               + 4 * e * y * math.sin(r(m)) * math.cos(2 * r(l0))
                               - 0.5 * y * y * math.sin(4 * r(l0)) - 1.25 * e * e * math.sin(2 * r(m)))
        solar_minutes = (hour * 60 + eot + 4 * lon) % 1440
        ha = solar_minutes / 4 - 180
        phi = r(lat)
        cz = math.sin(phi) * math.sin(dec) + math.cos(phi) * math.cos(dec) * math.cos(r(ha))
        zen = math.acos(max(-1.0, min(1.0, cz)))
        ca = (math.sin(phi) * math.cos(zen) - math.sin(dec)) / (math.cos(phi) * math.sin(zen))
        a = math.degrees(math.acos(max(-1.0, min(1.0, ca))))
        az = (a + 180) % 360 if ha > 0 else (540 - a) % 360
        # Geometric sunrise and sunset (centre of the disc on the horizon).
        x = -math.tan(phi) * math.tan(dec)
        if abs(x) <= 1:
            ha0 = math.degrees(math.acos(x))
            noon = (720 - 4 * lon - eot) / 60
            rise, sset = noon - ha0 / 15, noon + ha0 / 15
        else:
            rise, sset = float('nan'), float('nan')
        print('%.17g %.17g %.17g %.17g' % (90 - math.degrees(zen), az, rise, sset))


if __name__ == '__main__':
    if sys.argv[1] == 'model':
        model(sys.argv[2], float(sys.argv[3]))
    else:
        noaa(sys.argv[2])
