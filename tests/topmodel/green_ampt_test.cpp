// Green-Ampt infiltration excess: the closed form of one step against the
// exact solution, [infiltration_model] line by line, and the cases at the
// edges of ponding.
#include "topmodel/green_ampt.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "framework/grid_registry.h"
#include "topmodel_basin.h"

namespace {

using kalmo_test::InfiltrationSection;
using kalmo_test::SoilSection;
using kalmo_test::TopmodelBasin;

TEST(GreenAmpt, CapacityIsThePositiveRootOfTheMidpointRule) {
  for (double s : {0.01, 1.0, 90.0, 4000.0})
    for (double pw : {1.5, 7.0, 60.0})
      for (bool ponded : {false, true}) {
        const double k = 1.0;
        const GreenAmptPonding p = GreenAmptStep(pw, k, s, ponded);
        // A step that does not reach ponding has no root to check: S = 90 and Pw = 1.5 from a dry
        // start give tp = 60/0.5 = 120 steps.
        if (!p.ponded) continue;
        const double tp = ponded ? 0 : (s / pw) / (pw / k - 1);
        const double fp = pw * tp, a = k * (1 - tp), f = p.capacity;
        EXPECT_GT(f, 0);
        EXPECT_NEAR((f - fp) * (f + fp), a * (f + fp + 2 * s), 1e-12 * f * (f + fp + 2 * s));
      }
}

// K is 1, so the axes are the ratios S/K (0.005 to 5000) and Pw/K (1.05 to under 100), evenly
// spaced in the logarithm: 25 by 20 cases. The closed form is an approximation, so the test bounds
// its relative deviation instead of asking for equality.
TEST(GreenAmpt, ClosedFormAgainstTheExactSolution) {
  kalmo_test::TempDir dir;
  const std::string cases = dir.file("cases.txt");
  {
    // The block closes and so flushes the file before the script reads it; 17 digits carry the
    // doubles over unchanged, so both sides solve the same cases.
    std::ofstream out(cases);
    out.precision(17);
    // The slack of 1e-9 keeps the end point 5000 although the summed steps of 0.25 may round past
    // it.
    for (double ls = std::log10(0.005); ls <= std::log10(5000) + 1e-9; ls += 0.25)
      for (double lp = std::log10(1.05); lp <= 2 + 1e-9; lp += 0.1)
        out << std::pow(10, ls) << " " << std::pow(10, lp) << "\n";
  }
  int status = 0;
  std::istringstream ref(kalmo_test::RunPython("green_ampt_reference.py", cases, &status));
  ASSERT_EQ(status, 0);
  double worst = 0, worstStiff = 0;
  int compared = 0;
  double s = 0, pw = 0, tp = 0, exact = 0;
  while (ref >> s >> pw >> tp >> exact) {
    const GreenAmptPonding p = GreenAmptStep(pw, 1, s, false);
    // A negative exact value stands for a case without ponding, and both sides must agree on that
    // before capacities are compared.
    ASSERT_EQ(p.ponded, exact >= 0) << s << " " << pw;
    if (!p.ponded) continue;
    ++compared;
    const double deviation = std::abs(p.capacity / exact - 1);
    worst = std::max(worst, deviation);
    if (s >= 20) worstStiff = std::max(worstStiff, deviation);
  }
  std::cout << compared << " ponded cases: largest deviation " << worst
            << ", where S/K >= 20: " << worstStiff << "\n";
  // Guards the two limits below: if the script printed nothing, the loop would not run and both
  // deviations would pass as 0.
  EXPECT_GT(compared, 100);
  EXPECT_LT(worst, 0.085);
  EXPECT_LT(worstStiff, 0.03);
}

// Cuts the section short one line further on in each round, so the first line the reader misses is
// prompts[k]. With k = 2 the first two lines and two more remain, and the error must name the
// third prompt.
TEST(GreenAmpt, EveryLineOfTheSectionNamesItsPrompt) {
  const char* prompts[] = {"Intervall fuer ",
                           "Name des Infiltrations-Ueberschuss-Grids fuer ",
                           "Writegrid INFEX in ",
                           "Name des INFEXstatfiles fuer ",
                           "Name des Saettigungs-Merker-Grids fuer ",
                           "Writegrid Satt-Merker in ",
                           "Durch Makroporen versickernder Anteil P fuer "};
  const std::string full = InfiltrationSection().Text();
  for (std::size_t k = 0; k < std::size(prompts); ++k) {
    // The section ends after its switch and k lines.
    std::size_t end = full.find('\n', full.find('\n') + 1);
    for (std::size_t j = 0; j < k; ++j) end = full.find('\n', end + 1);
    TopmodelBasin b;
    EXPECT_EQ(b.Make(SoilSection().Text() + full.substr(0, end + 1)), 17) << k;
    EXPECT_TRUE(b.Logged(std::string("error in control file, ") + prompts[k])) << k << b.Console();
  }
}

// Refusals in the order soil model off (47), differing intervals (17) and missing input grid (33).
// The last two cases show that switches 2 and 0 pass where switch 1 is refused: 2 without the soil
// model, 0 with a differing interval.
TEST(GreenAmpt, SectionErrors) {
  struct Case {
    std::string soilSwitch, infiltrationSwitch, interval;
    const char* hide;  // a grid taken out of the registry
    int code;
    const char* text;
  };
  const Case cases[] = {
      {"0", "1", "60", "", 47,
       "------------ Fehler in der Steuerdatei! ----------------\nDas "
       "Infiltrationsmodell kann nur ausgefuehrt werden"},
      {"1", "1", "30", "", 17,
       "the time interval of [infiltration_model] (30 minutes) differs from that of "
       "[soil_model] (60 minutes)"},
      {"1", "1", "60", "fillable_porosity", 33, "fillable_porosity"},
      {"0", "2", "60", "", 0, ""},
      {"1", "0", "30", "", 0, ""},
  };
  for (const Case& k : cases) {
    TopmodelBasin b;
    // The entry stays in the registry under another name, so a lookup by the old name finds
    // nothing.
    if (*k.hide) b.setting.reader.Entry(k.hide).internalName = "hidden";
    SoilSection s;
    s.moduleSwitch = k.soilSwitch;
    InfiltrationSection i;
    i.moduleSwitch = k.infiltrationSwitch;
    i.interval = k.interval;
    EXPECT_EQ(b.Make(s, i), k.code) << k.text;
    EXPECT_TRUE(b.Logged(k.text)) << b.Console();
  }
  // The macropores' share of the excess: above 1 the excess came out
  // negative, water from nothing.
  for (const char* share : {"1.5", "-0.2"}) {
    TopmodelBasin b;
    InfiltrationSection i;
    i.share = share;
    EXPECT_EQ(b.Make(SoilSection(), i), 17) << share;
    EXPECT_TRUE(b.Logged("impossible value in control file " + b.setting.args.base.controlFilePath +
                         ", line 56, section [infiltration_model], "
                         "Durch Makroporen versickernder Anteil P: " +
                         share + " read, expected a number in [0, 1]"))
        << b.Console();
  }
  TopmodelBasin b;
  // Room for the soil model's ten grids only.
  const int first = b.setting.reader.d->FirstFreeGridEntry();
  // Entries first to first + 9 stay free. The soil model uses them up, and infiltration_excess is
  // the grid that finds none left.
  for (int k = first + 10; k <= GridRegistry::kLastEntry; ++k) {
    b.setting.reader.table[k].hasInternalName = true;
    b.setting.reader.table[k].internalName = "taken" + std::to_string(k);
  }
  EXPECT_EQ(b.Make(SoilSection(), InfiltrationSection()), 12);
  EXPECT_TRUE(b.Logged("no free grid in memeory at 1000")) << b.Console();
  EXPECT_TRUE(
      b.Logged("the grid registry (entries 1 to 999) is full: no entry is left for the "
               "grid infiltration_excess of [infiltration_model]"))
      << b.Console();
}

// One cell's excess after a step: the basin is one row of valid cells with
// K = 72 mm per step and a fillable porosity of 0.3 (S = 90 mm).
struct Cell {
  // Water of the step in mm, written to the precipitation grid.
  double input;
  // Part of the excess, 0 to 1, that goes down macropores and so stays in the input instead of
  // becoming excess.
  double share;
  // The infiltration_saturation marker left by the step before; 1 means the cell starts out
  // ponded.
  double markerBefore;
  double excess;  // expected
  double marker;  // expected
  // The precipitation grid after the step, which is input minus excess in all the cases.
  double inputAfter;
};

// For 150 mm from a dry start, tp = 0.6/1.083 = 0.554, Fp = 83.1 and a = 32.1, which gives a
// capacity of 141.0 and an excess of 9.0 mm. With a share of 0.25, 6.7 mm stay excess and the rest
// returns to the input.
TEST(GreenAmpt, EdgesOfPonding) {
  const double k = 72, s = 90;
  auto capacity = [&](double pw, bool ponded) { return GreenAmptStep(pw, k, s, ponded).capacity; };
  // tp exactly 1: Pw (Pw/K - 1) = S/ ... solved for Pw: Pw^2 - K Pw - S K = 0.
  const double atOne = (k + std::sqrt(k * k + 4 * s * k)) / 2 * (1 + 1e-12);
  const double heavy = 150;
  const Cell cases[] = {
      {k, 0, 0, 0, 0, k},          // Pw = K
      {50, 0, 1, 0, 0, 50},        // below K, ponded before
      {atOne, 0, 0, 0, 1, atOne},  // tp = 1: ponding, nothing left
      {heavy, 0, 0, heavy - capacity(heavy, false), 1, capacity(heavy, false)},
      {heavy, 1, 0, 0, 1, heavy},  // P = 1: all through macropores
      {heavy, 0.25, 0, 0.75 * (heavy - capacity(heavy, false)), 1,
       capacity(heavy, false) + 0.25 * (heavy - capacity(heavy, false))},
      {100, 0, 1, 0, 1, 100},  // ponded before, below capacity
      {300, 0, 1, 300 - capacity(300, true), 1, capacity(300, true)},  // ponded before
  };
  // A cell ponded before has tp = 0 and Fp = 0, so its capacity no longer depends on Pw: 36 +
  // sqrt(14256) = 155.4 mm. That is why 100 mm leaves no excess and 300 mm leaves 144.6.
  EXPECT_NEAR(capacity(100, true), k / 2 + std::sqrt(2 * s * k + k * k / 4), 1e-12);
  // At tp = 1 no time is left after ponding, so a = 0 and the capacity equals the whole input.
  EXPECT_NEAR(capacity(atOne, false), atOne, 1e-9);
  for (const Cell& c : cases) {
    TopmodelBasin b({"11"});
    SoilSection soil;
    soil.codes = "1";
    // With a single soil code, a row keeps just its first value.
    for (std::string& row : soil.rows) row = row.substr(0, row.find(' '));
    soil.rows[10] = "0.5";  // SD 50 mm
    InfiltrationSection infiltration;
    infiltration.share = std::to_string(c.share);
    // Flat: SD = 50 at both cells; SUZ 0, SB 0.5, nFK 100, root 0.5 m.
    b.Fill("topographic_faktor", [](int, int) { return 7.0; });
    ASSERT_EQ(b.Make(soil, infiltration), 0) << b.Console();
    b.model->SelectInputWater(0);
    b.Fill("precipitation", [&](int, int) { return c.input; });
    // Set after Make and before Step, since the step reads the marker as its starting state and
    // then overwrites it.
    b.Get("infiltration_saturation")[1][1] = c.markerBefore;
    b.Step();
    EXPECT_NEAR(b.Get("fillable_porosity")[1][1], 0.3, 1e-12);
    EXPECT_NEAR(b.Get("infiltration_excess")[1][1], c.excess, 1e-9) << c.input;
    EXPECT_EQ(b.Get("infiltration_saturation")[1][1], c.marker) << c.input;
    EXPECT_NEAR(b.Get("precipitation")[1][1], c.inputAfter, 1e-9) << c.input;
  }
}

// The model is still built and keeps its switch, but the step must leave the excess at 0 even
// under 500 mm of input.
TEST(GreenAmpt, SwitchTwoComputesNothing) {
  TopmodelBasin b;
  ASSERT_EQ(b.Make(SoilSection(), InfiltrationSection{"2"}), 0) << b.Console();
  EXPECT_EQ(b.model->InfiltrationSwitch(), 2);
  b.model->SelectInputWater(0);
  b.Fill("precipitation", [](int, int) { return 500.0; });
  b.Step();
  for (int c = 1; c <= 4; ++c) EXPECT_EQ(b.Get("infiltration_excess")[1][c], 0);
  EXPECT_EQ(b.Get("fillable_porosity")[1][1], 0.4);
}

}  // namespace

// The log must hold the general error first and the fatal entry with the reason after it. The last
// search starts at the fatal entry, so the quoted switch value has to follow it; quotes appear
// escaped in the XML.
TEST(GreenAmpt, WithoutTheSoilModelSwitchOneIsAnErrorEntry) {
  TopmodelBasin b;
  SoilSection s;
  s.moduleSwitch = "0";
  ASSERT_EQ(b.Make(s, InfiltrationSection()), 47);
  b.Drop();
  const std::string xml = b.setting.FinishXml();
  const std::size_t error =
      xml.find("<line level=\"1\" description= \"-- Fehler in der Steuerdatei! --;");
  EXPECT_NE(error, std::string::npos) << xml;
  // A FATAL entry follows that says why, naming the switch's line.
  const std::size_t fatal = xml.find(
      "<line level=\"0\" description= \"[infiltration_model] is on, but [soil_model] is off");
  EXPECT_NE(fatal, std::string::npos) << xml;
  EXPECT_LT(error, fatal) << xml;
  EXPECT_NE(xml.find(", [infiltration_model], ignoranzparameter fuer Infiltrationsmodell: "
                     "&quot;1&quot; read",
                     fatal),
            std::string::npos)
      << xml;
}
