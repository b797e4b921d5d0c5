"""Land-use parameters through the probe, against a calendar-based reference.

The reference places the values on real dates (Python's calendar) and
interpolates with numpy, independently of the model's day arithmetic.
"""
import datetime
import math
import os
import subprocess
import tempfile
import unittest

import numpy as np

PROBE = os.path.join(os.environ["KALMO_BUILD_DIR"], "tests", "kalmo_landuse_probe")

MONTHLY_RSC = [50, 51, 52, 53, 54, 55, 56, 57, 58, 59, 60, 61]
ONE_LINE = ("1 grass 0.2 " + " ".join(map(str, MONTHLY_RSC)) +
            " 110 170 250 280 1 2 3 4 0.1 0.2 0.3 0.4 0.5 0.6 0.7 0.8 0.2 0.3 0.4 0.5")
BLOCK = {
    "JulDays": [60, 150, 240, 330],
    "AltDep": [0.05, 0.02, -0.01, -0.03],
    "LAI": [0.5, 3.0, 4.5, 1.0],
    "Albedo": [0.25, 0.18, 0.17, 0.22],
    "n-factor": [0.4, 0.9, 1.0, 0.6],
}
CONTROL = f"""[landuse_table]
2 land uses
{ONE_LINE}
7 mixed_forest {{ method = VariableDayCount; RootDist = 1; TReduWet = 0.95;
  HReduDry = 3.45; JulDays = {' '.join(map(str, BLOCK['JulDays']))};
  Albedo = {' '.join(map(str, BLOCK['Albedo']))}; rsc = 80 60 60 80;
  LAI = {' '.join(map(str, BLOCK['LAI']))}; Z0 = 1 1 1 1; VCF = 1 1 1 1;
  RootDepth = 1 1 1 1; AltDep = {' '.join(map(str, BLOCK['AltDep']))};
  n-factor = {' '.join(map(str, BLOCK['n-factor']))}; }}
"""


def probe(control, code, date, altitude):
    result = subprocess.run(
        [PROBE, control, str(code), str(date.day), str(date.month), str(date.year),
         str(altitude)], capture_output=True, text=True, timeout=60)
    values = {}
    for line in result.stdout.splitlines():
        key, value = line.split(" ", 1)
        values[key] = value
    return result.returncode, values, result.stderr


def fixpoint_reference(values, days, day, shifts):
    """Periodic interpolation: the last fixpoint, unshifted, a year back."""
    shifted = [d + s for d, s in zip(days, shifts)]
    xp = [days[-1] - 366] + shifted
    fp = [values[-1]] + values
    x = day - 366 if day > shifted[-1] else day
    return float(np.interp(x, xp, fp))


def monthly_reference(date):
    """The monthly values stand on the 15th of their month."""
    anchor = date.replace(day=15)
    if date.day < 15:
        previous = (anchor - datetime.timedelta(days=28)).replace(day=15)
        points = [previous, anchor]
    else:
        following = (anchor + datetime.timedelta(days=31)).replace(day=15)
        points = [anchor, following]
    return float(np.interp(date.toordinal(), [p.toordinal() for p in points],
                           [MONTHLY_RSC[p.month - 1] for p in points]))


class LanduseProbeTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.control = os.path.join(self.dir.name, "run.ctl")
        with open(self.control, "w") as f:
            f.write(CONTROL)

    def tearDown(self):
        self.dir.cleanup()

    def test_block_parameters_follow_shifted_fixpoints(self):
        dates = [datetime.date(2001, 1, 5), datetime.date(2000, 2, 29),
                 datetime.date(2003, 6, 1), datetime.date(2004, 9, 30),
                 datetime.date(2001, 12, 31), datetime.date(2004, 12, 31)]
        for date in dates:
            day = date.timetuple().tm_yday
            for altitude in (400.0, 1234.5, 37.0):
                with self.subTest(date=date, altitude=altitude):
                    code, values, err = probe(self.control, 7, date, altitude)
                    self.assertEqual(code, 0, err)
                    shifts = [math.trunc(a * (altitude - 400)) for a in BLOCK["AltDep"]]
                    for key, name in (("LAI", "LeafAreaIndex"), ("Albedo", "Albedo")):
                        self.assertAlmostEqual(
                            float(values[name]),
                            fixpoint_reference(BLOCK[key], BLOCK["JulDays"], day, shifts),
                            places=12)
                    # The n-factor is not shifted by altitude.
                    self.assertAlmostEqual(
                        float(values["NFactor"]),
                        fixpoint_reference(BLOCK["n-factor"], BLOCK["JulDays"], day, [0] * 4),
                        places=12)
                    self.assertEqual(float(values["SurfaceIntercepResistance"]), 20)
                    self.assertEqual(float(values["StemDiameter"]), 0.01)

    def test_one_line_form_uses_monthly_resistances(self):
        start = datetime.date(2003, 12, 20)
        for offset in range(0, 450, 3):
            date = start + datetime.timedelta(days=offset)
            with self.subTest(date=date):
                code, values, err = probe(self.control, 1, date, 400)
                self.assertEqual(code, 0, err)
                self.assertAlmostEqual(float(values["SurfaceCanopyResistance"]),
                                       monthly_reference(date), places=12)
                self.assertEqual(values["SurfaceEvaporationResistance"],
                                 values["SurfaceCanopyResistance"])
                self.assertEqual(float(values["NFactor"]), -9999.9)

    def test_bad_table_and_out_of_year_shift_stop_with_their_codes(self):
        code, _, err = probe(self.control, 7, datetime.date(2001, 11, 20), 7000)
        self.assertEqual(code, 152)
        self.assertIn("altitude correction resulted in a Julian day of 390 for fix point 1", err)
        with open(self.control, "w") as f:
            f.write(CONTROL.replace("LAI = 0.5 3.0 4.5 1.0", "LAI = 0.5 3.0 4.5"))
        code, _, err = probe(self.control, 7, datetime.date(2001, 11, 20), 400)
        self.assertEqual(code, 29)
        self.assertIn("landuse table code 7: some values could not be read", err)


if __name__ == "__main__":
    unittest.main()
