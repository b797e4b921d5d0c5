// The TOPMODEL soil model's step: against a numpy re-implementation on a
// valley of three subbasins with Green-Ampt and flow-time zones, the water
// balance of its stores, the base-flow recession, the saturated area, the
// flow-time routing, glaciers and lakes.
#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "topmodel_basin.h"

namespace {

using kalmo_test::InfiltrationSection;
using kalmo_test::SoilSection;
using kalmo_test::TopmodelBasin;

// The grids are indexed from 1, so the loops over cells run from 1 to kRows and kCols inclusive.
// Only the index vectors read from Python start at 0.
constexpr int kRows = 20, kCols = 15;

// Three subbasins side by side down a valley; the corners lie outside.
std::vector<std::string> ValleyRows() {
  std::vector<std::string> rows;
  for (int r = 1; r <= kRows; ++r) {
    std::string row;
    for (int c = 1; c <= kCols; ++c) {
      // Row 1 loses columns 1, 2, 14 and 15 and the last row loses column 1, which leaves 295 of
      // the 300 cells valid. Code that forgets to ask Valid therefore meets nodata at both ends of
      // the grid.
      const bool outside = (r == 1 && (c <= 2 || c >= 14)) || (r == kRows && c == 1);
      // Columns 1 to 5 become subbasin 1, 6 to 10 subbasin 2 and 11 to 15 subbasin 3.
      row += outside ? '.' : static_cast<char>('1' + (c <= 5 ? 0 : (c <= 10 ? 1 : 2)));
    }
    rows.push_back(row);
  }
  return rows;
}

// The index grows down the valley with r and falls off to both sides of column 8. The c % 3 term
// breaks the symmetry, so that mirrored columns do not all behave alike. Row 20, column 8 gives 5
// + 5 - 0 + 0.2 = 10.2.
double ValleyIndex(int r, int c) { return 5 + 0.25 * r - 0.35 * std::abs(c - 8) + 0.1 * (c % 3); }

// A fixed pseudo-random sequence in [0, 1).
struct Lcg {
  // The start value is fixed, so each new Valley replays the same rain. The comparison between
  // thread counts depends on this.
  std::uint64_t s = 12345;
  double Next() {
    // The product wraps modulo 2^64, which is defined behaviour for unsigned integers and part of
    // the generator.
    s = s * 6364136223846793005ULL + 1442695040888963407ULL;
    // The upper 53 bits divided by 2^53 fit a double exactly, so the result can be 0 but never
    // reaches 1.
    return static_cast<double>(s >> 11) / 9007199254740992.0;
  }
};

// The valley with varying soils, weights, snow and flow times.
struct Valley {
  // rrueck holds one value per subbasin. With withCapacityGap one cell, row 5 and column 7, gets a
  // storage capacity of 0, so a run also passes through the handling of a cell that can hold
  // nothing.
  explicit Valley(const std::string& rrueck = "0.3 0 0.5", bool withCapacityGap = true)
      : b(ValleyRows()) {
    auto& r = b.setting.reader;
    // The weights run from 0.5 to 1.0, so a mean that ignored the cell area would differ visibly
    // from the weighted one.
    r.Give("RelCellArea", "w.asc", [&](int row, int c) {
      return b.Valid(row, c) ? 0.5 + 0.05 * ((row * 7 + c) % 11) : kNodata;
    });
    // The two snow depths lie on either side of the 10 mm at which the model starts to send part
    // of the input off directly (see the snow rows of kCellCases), so both branches are used in
    // each run.
    r.Give("snowstorage_solid", "snow.asc", [&](int row, int c) {
      return b.Valid(row, c) ? ((row + 2 * c) % 9 == 0 ? 12.0 : 3.0) : kNodata;
    });
    // The times are 100, 3700, 7300 and 10900 s. At hourly steps they fall into flow-time zones 1
    // to 4, the numbers RunValley writes as zonecell.
    r.Give("flow_times", "fzt.asc", [&](int row, int c) {
      return b.Valid(row, c) ? 3600.0 * ((row + c) % 4) + 100 : kNodata;
    });
    b.Fill("topographic_faktor", ValleyIndex);
    b.Fill("hydraulic_conductivity", [](int row, int c) { return 1e-6 * (1 + (row * c) % 5); });
    b.Fill("available_soil_moisture", [withCapacityGap](int row, int c) {
      return withCapacityGap && row == 5 && c == 7 ? 0.0 : 60.0 + 5 * ((row + c) % 7);
    });
    b.Fill("soil_storage", [](int row, int c) { return 0.3 + 0.05 * ((row * 3 + c) % 9); });
    b.Fill("root_depth1", [](int row, int) { return 0.3 + 0.02 * (row % 5); });
    section.rrueck = rrueck;
  }
  SoilSection Section() const {
    SoilSection s;
    // Row 12 of the soil section is Rrueck, as in the list of names in RunValley.
    s.rows[12] = section.rrueck;
    return s;
  }
  // Hourly input water of step k.
  double Input(int k, int row, int c) {
    (void)k;
    (void)row;
    (void)c;
    // Each call takes the next number whatever its arguments are, so the order of the calls
    // decides which cell gets which rain. About six cells in ten stay dry; the others get less
    // than 16 mm, for example 10 mm at u = 0.85.
    const double u = rng.Next();
    return u < 0.6 ? 0.0 : 40 * (u - 0.6);
  }
  struct {
    std::string rrueck;
  } section;
  TopmodelBasin b;
  Lcg rng;
};

// Reading stops at the first token that is not a number. Callers must cut off a leading label
// first, or the result is empty.
std::vector<double> Numbers(const std::string& line) {
  std::istringstream in(line);
  std::vector<double> v;
  double x = 0;
  while (in >> x) v.push_back(x);
  return v;
}

// The tolerance is relative for values above 1 in size and absolute below, so that values near 0
// do not demand impossible precision. A NaN on either side makes the comparison false, which fails
// the caller's check.
bool Close(double a, double b, double rel) {
  return std::abs(a - b) <= rel * std::max({std::abs(a), std::abs(b), 1.0});
}

// Runs the valley for the given steps; writes the basin file for the
// reference on the way. Returns the model's Qg and SDmean per step.
std::vector<std::vector<double>> RunValley(Valley& v, int steps, const std::string& basinFile) {
  // The parameters and start grids are written before Make and the steps, because the steps change
  // states such as soil_storage in place. The reference has to start from the same values as the
  // model.
  TopmodelBasin& b = v.b;
  InfiltrationSection infiltration;
  infiltration.share = "0.2";
  std::ofstream out(basinFile);
  // Seventeen significant digits carry a double through text without loss. Fewer would put
  // rounding of the input into a comparison at 1e-10.
  out.precision(17);
  SoilSection s = v.Section();
  out << kRows << " " << kCols << " 3 " << steps << " 1\n60 2 0.2\n";
  // The order is that of the rows in SoilSection: the name at position k labels s.rows[k]. The
  // tests that set rows by number, such as s.rows[4] for SHmax or s.rows[10] for SDini, can be
  // read against this list.
  const char* names[] = {"m",     "Tkorr",  "Kkorr",  "k_ELS_QD", "SHmax",  "k_ELS_QI", "k_ELS_QBB",
                         "alpha", "QBBini", "SUZini", "SDini",    "Pgrenz", "Rrueck",   "QDsnow"};
  for (int k = 0; k < 14; ++k)
    out << names[k] << " " << s.rows[static_cast<std::size_t>(k)] << "\n";
  // Writes one grid as one line, row by row, with 0 for cells outside. The name is not written, so
  // the order of the calls below is what tells the grids apart and must match what the reference
  // reads.
  auto grid = [&](const std::string& name, auto value) {
    for (int r = 1; r <= kRows; ++r)
      for (int c = 1; c <= kCols; ++c) out << (b.Valid(r, c) ? value(r, c) : 0.0) << " ";
    out << "\n";
    (void)name;
  };
  // Gives a cell reader for a named grid. The name is captured by value because the parameter no
  // longer exists when the inner function runs.
  auto of = [&](const char* name) {
    return [&b, name](int r, int c) { return b.Get(name)[r][c]; };
  };
  grid("zone", of("zonegrid_soilmodel"));
  grid("ti", of("topographic_faktor"));
  grid("k", of("hydraulic_conductivity"));
  grid("sb", of("soil_storage"));
  grid("nfk", of("available_soil_moisture"));
  grid("dp", [](int, int) { return 0.2; });
  grid("suction", [](int, int) { return 300.0; });
  // The zone is the flow time in whole hourly steps plus one. It must follow the flow_times
  // formula in Valley: 7300 s at (r + c) % 4 = 2 gives zone 3.
  grid("zonecell", [](int r, int c) { return static_cast<double>((r + c) % 4 + 1); });
  // The grid is missing when a test has renamed its entry. The reference then gets a weight of 1
  // for each valid cell.
  const Grid weight = b.Get("RelCellArea");
  grid("w", [weight](int r, int c) { return weight ? weight[r][c] : 1.0; });
  grid("snow", of("snowstorage_solid"));
  grid("root1", of("root_depth1"));
  // An EXPECT is used because the ASSERT macros return without a value and do not compile in a
  // function that returns one.
  EXPECT_EQ(b.Make(s, infiltration), 0) << b.Console();
  b.model->SelectInputWater(0);
  // A Grid is a handle on the model's cells, so what is written through it is the input of the
  // next step.
  Grid input = b.Get("precipitation");
  std::vector<std::vector<double>> result;
  for (int k = 1; k <= steps; ++k) {
    for (int r = 1; r <= kRows; ++r)
      for (int c = 1; c <= kCols; ++c) {
        // A number is drawn for valid cells only. The step's input goes to the file and to the
        // model in the same loop, so both see identical water.
        const double p = b.Valid(r, c) ? v.Input(k, r, c) : 0.0;
        if (b.Valid(r, c)) input[r][c] = p;
        out << p << " ";
      }
    out << "\n";
    b.Step(k % 24);
    // Subbasins count from 1, so entry 0 is left out. The three runoffs are followed by the three
    // mean deficits, which makes the six values per step that the reference prints.
    std::vector<double> row(b.model->GetTotalRunoff()[0] + 1, b.model->GetTotalRunoff()[0] + 4);
    const std::vector<double>& sd = b.model->Runoff().sdMean;
    row.insert(row.end(), sd.begin() + 1, sd.end());
    result.push_back(row);
  }
  return result;
}

// The run on one thread is compared with the reference within 1e-10. The run on four threads is
// then compared with the first one exactly, so it needs no reference of its own.
TEST(TopmodelSoil, StepsAgreeWithTheNumpyReferenceOnOneAndFourThreads) {
  std::vector<std::vector<double>> results[2];
  std::vector<std::vector<double>> grids[2];
  const char* names[] = {"soil_storage",
                         "saturation_deficite",
                         "unsaturated_zone_storage",
                         "interflow_storage",
                         "saturated_soil_partition",
                         "inaktive_soil_moisture",
                         "inaktive_field_capacity",
                         "infiltration_excess"};
  std::string basinFile;
  for (int run = 0; run < 2; ++run) {
    omp_set_num_threads(run == 0 ? 1 : 4);
    // A fresh Valley for each run resets both the stores and the rain sequence. Sharing one would
    // start the second run from the first one's end state.
    Valley v;
    basinFile = v.b.setting.reader.out.file("basin.txt");
    results[run] = RunValley(v, 200, basinFile);
    for (const char* name : names) {
      std::vector<double> values;
      for (int r = 1; r <= kRows; ++r)
        for (int c = 1; c <= kCols; ++c)
          if (v.b.Valid(r, c)) values.push_back(v.b.Get(name)[r][c]);
      grids[run].push_back(values);
    }
    if (run == 0) {
      int status = 0;
      std::istringstream ref(kalmo_test::RunPython("topmodel_reference.py", basinFile, &status));
      ASSERT_EQ(status, 0);
      std::string line;
      // Two lines are skipped: the means of the set-up and the topographic index per cell.
      // SetUpMeansAgreeWithNumpyOnAValley checks those.
      ASSERT_TRUE(std::getline(ref, line) && std::getline(ref, line));  // the set-up
      for (std::size_t k = 0; k < results[0].size(); ++k) {
        ASSERT_TRUE(std::getline(ref, line));
        const std::vector<double> expected = Numbers(line);
        ASSERT_EQ(expected.size(), 6u);
        for (std::size_t i = 0; i < 6; ++i)
          ASSERT_TRUE(Close(results[0][k][i], expected[i], 1e-10))
              << "step " << k + 1 << " value " << i << ": " << results[0][k][i] << " vs "
              << expected[i];
      }
      for (std::size_t g = 0; g < std::size(names); ++g) {
        ASSERT_TRUE(std::getline(ref, line));
        // Each grid line starts with a label, which is cut off at the first blank. The reference
        // must print the grids in the order of names and their cells row by row without the
        // outside ones, as they were collected above.
        const std::vector<double> expected = Numbers(line.substr(line.find(' ')));
        ASSERT_EQ(expected.size(), grids[0][g].size());
        for (std::size_t i = 0; i < expected.size(); ++i)
          ASSERT_TRUE(Close(grids[0][g][i], expected[i], 1e-10))
              << names[g] << " cell " << i << ": " << grids[0][g][i] << " vs " << expected[i];
      }
    }
    for (const auto& g : grids[run])
      for (double x : g) ASSERT_TRUE(std::isfinite(x));
  }
  // Equality is exact on purpose: sums over cells must not depend on how the cells are shared
  // among the threads. A tolerance here would hide a reduction whose order varies.
  EXPECT_EQ(results[0], results[1]);
  EXPECT_EQ(grids[0], grids[1]);
}

// Runs the index script with the given arguments and returns one vector per printed line. Rows and
// columns count from 0 here, unlike in the grids.
std::vector<std::vector<double>> PythonGrid(const std::string& arguments) {
  int status = 0;
  std::istringstream in(kalmo_test::RunPython("topographic_index.py", arguments, &status));
  EXPECT_EQ(status, 0);
  std::vector<std::vector<double>> rows;
  std::string line;
  while (std::getline(in, line)) rows.push_back(Numbers(line));
  return rows;
}

TEST(TopmodelSoil, FlowAccumulationIndexOfAPlane) {
  const std::vector<std::vector<double>> ti = PythonGrid("plane 12 6 50 0.08");
  ASSERT_EQ(ti.size(), 12u);
  // On a plane the cell in row i drains i + 1 cells of its own column, so its area per unit of
  // contour is (i + 1) x 50 and the index is the logarithm of that over the slope. Row 0 gives ln
  // 625 = 6.44 and row 11 gives ln 7500 = 8.92.
  for (std::size_t i = 0; i < ti.size(); ++i)
    for (double v : ti[i])
      EXPECT_NEAR(v, std::log((static_cast<double>(i) + 1) * 50 / 0.08), 1e-12) << i;
}

TEST(TopmodelSoil, SetUpMeansAgreeWithNumpyOnAValley) {
  const std::vector<std::vector<double>> ti = PythonGrid("valley 20 15 100");
  ASSERT_EQ(ti.size(), static_cast<std::size_t>(kRows));
  for (bool weighted : {true, false}) {
    Valley v;
    // The Python rows count from 0 and the grid's from 1, hence the shift by one in both
    // directions.
    v.b.Fill("topographic_faktor", [&](int r, int c) {
      return ti[static_cast<std::size_t>(r - 1)][static_cast<std::size_t>(c - 1)];
    });
    // With another internal name the weight grid is no longer found under RelCellArea. The model
    // then takes its unweighted path, and RunValley writes weights of 1.
    if (!weighted) v.b.setting.reader.Entry("RelCellArea").internalName = "unused";
    const std::string basinFile = v.b.setting.reader.out.file("basin.txt");
    // With 0 steps RunValley writes the file and makes the model, so the values compared below are
    // those of the set-up alone.
    RunValley(v, 0, basinFile);
    int status = 0;
    std::istringstream ref(kalmo_test::RunPython("topmodel_reference.py", basinFile, &status));
    ASSERT_EQ(status, 0);
    std::string line;
    ASSERT_TRUE(std::getline(ref, line));
    // The line holds five quantities for three subbasins each, in blocks of three. Quantity 2 of
    // subbasin 3, a mean deficit, is at 2 x 3 + 3 - 1 = 8.
    const std::vector<double> setup = Numbers(line.substr(line.find(' ')));
    ASSERT_EQ(setup.size(), 15u);
    const auto& q = v.b.model->Runoff();
    const std::vector<const std::vector<double>*> fields = {&q.lambda, &q.q0, &q.sdMean, &q.qb};
    for (std::size_t f = 0; f < 5; ++f)
      for (std::size_t u = 1; u <= 3; ++u) {
        const double value = f < 4 ? (*fields[f])[u] : v.b.model->GetTotalRunoff()[0][u];
        EXPECT_TRUE(Close(value, setup[f * 3 + u - 1], 1e-12))
            << "quantity " << f << " subbasin " << u << ": " << value << " vs "
            << setup[f * 3 + u - 1] << (weighted ? " weighted" : "");
      }
    ASSERT_TRUE(std::getline(ref, line));
    const std::vector<double> tip = Numbers(line.substr(line.find(' ')));
    // Counts the valid cells only, since the reference leaves out the others.
    std::size_t i = 0;
    for (int r = 1; r <= kRows; ++r)
      for (int c = 1; c <= kCols; ++c)
        if (v.b.Valid(r, c)) {
          ASSERT_LT(i, tip.size());
          EXPECT_TRUE(Close(v.b.Get("topographic_faktor")[r][c], tip[i++], 1e-12)) << r << " " << c;
        }
  }
}

// The water of a subbasin in mm over its area: the cell stores less the
// mean deficit, the runoff in the flow-time zones and the two reservoirs.
struct Stores {
  // All four are in mm over the subbasin's weighted area, so that they can be added.
  double cells = 0, deficit = 0, zones = 0, reservoirs = 0;
  // The deficit is water missing from the saturated zone, so it counts negatively: a deficit that
  // falls by 1 mm is 1 mm gained.
  double Total() const { return cells - deficit + zones + reservoirs; }
};

// Cells held saturated (lake cells) count with their area only: what they
// hold is the lake's.
Stores StoresOf(TopmodelBasin& b, int u, Grid held = nullptr) {
  const bodenmodellklasse& m = *b.model;
  Stores s;
  double weight = 0;
  const Grid zones = b.Get("zonegrid_soilmodel"), w = b.Get("RelCellArea");
  for (int r = 1; r <= kRows; ++r)
    for (int c = 1; c <= kCols; ++c) {
      if (!b.Valid(r, c) || static_cast<int>(zones[r][c]) != u) continue;
      // The weight is added before held cells are skipped. Their area stays in the divisor, as it
      // does in the mean input of CheckSubbasinBalances; swapping the two lines would scale the
      // stores differently from the input.
      weight += w[r][c];
      if (held && held[r][c] != kNodata) continue;
      // The soil storage and the inactive store are fractions of a capacity in mm, so each is
      // multiplied by its own: 0.5 of 100 mm is 50 mm. The other two stores are in mm already.
      const double water =
          b.Get("soil_storage")[r][c] * b.Get("available_soil_moisture")[r][c] +
          b.Get("inaktive_soil_moisture")[r][c] * b.Get("inaktive_field_capacity")[r][c] +
          b.Get("unsaturated_zone_storage")[r][c] + b.Get("interflow_storage")[r][c];
      s.cells += w[r][c] * water;
    }
  s.cells /= weight;
  const std::size_t i = static_cast<std::size_t>(u);
  s.deficit = m.Runoff().sdMean[i];
  const std::vector<ZoneRecord>& z = m.FlowTimeZones(u);
  // Water of zone n arrives n - 1 steps after it was produced, so zone 1 has nothing left on its
  // way at the end of a step and the sum starts at 2. The records hold weighted sums over cells,
  // hence the division.
  for (std::size_t k = 2; k < z.size(); ++k) s.zones += z[k].sx / weight;
  // A reservoir releases the share 1 - e of its content in a step and keeps e. What it still holds
  // therefore follows from its last outflow q as q e / (1 - e). With e = 0.8, a content of 10
  // releases 2 and keeps 2 x 0.8 / 0.2 = 8.
  const double e = std::exp(-60 / m.Parameters().kQd[i]);
  const double e2 = std::exp(-60 / m.Parameters().kQbb[i]);
  s.reservoirs = m.Runoff().qdOut[i] * e / (1 - e) + m.Runoff().qbb[i] * e2 / (1 - e2);
  return s;
}

// Steps a valley made with its sections 200 times and checks every
// subbasin's balance: the water its cells took in is its runoff and the
// change of its stores. Held cells (lakes) keep their rain.
void CheckSubbasinBalances(Valley& v, Grid held = nullptr) {
  // Make must have succeeded before the call. The start stores are taken before the first step, so
  // the set-up's own values cancel out of the balance. Position 0 of the arrays stays unused, as
  // subbasins count from 1.
  TopmodelBasin& b = v.b;
  b.model->SelectInputWater(0);
  Stores start[4];
  for (int u = 1; u <= 3; ++u) start[u] = StoresOf(b, u, held);
  double input[4] = {}, output[4] = {};
  const Grid zones = b.Get("zonegrid_soilmodel"), w = b.Get("RelCellArea");
  for (int k = 1; k <= 200; ++k) {
    double sum[4] = {}, weight[4] = {};
    for (int r = 1; r <= kRows; ++r)
      for (int c = 1; c <= kCols; ++c) {
        if (!b.Valid(r, c)) continue;
        // Held cells get rain too, which keeps the random sequence independent of the lakes. Their
        // rain is left out of the sum below while their area still counts.
        const double p = v.Input(k, r, c);
        b.Get("precipitation")[r][c] = p;
        const int u = static_cast<int>(zones[r][c]);
        if (!held || held[r][c] == kNodata) sum[u] += w[r][c] * p;
        weight[u] += w[r][c];
      }
    b.Step(k % 24);
    for (int u = 1; u <= 3; ++u) {
      input[u] += sum[u] / weight[u];
      output[u] += b.model->GetTotalRunoff()[0][u];
    }
  }
  for (int u = 1; u <= 3; ++u) {
    const Stores end = StoresOf(b, u, held);
    // What came in, less what went out, must equal the gain in the stores. The tolerance grows
    // with the water turned over, because rounding adds up over 200 steps.
    const double residual = input[u] - output[u] - (end.Total() - start[u].Total());
    EXPECT_LT(std::abs(residual), 1e-9 * (input[u] + output[u]))
        << "subbasin " << u << ": input " << input[u] << " output " << output[u]
        << " change of the deficit " << end.deficit - start[u].deficit;
  }
}

TEST(TopmodelSoil, SubbasinBalanceClosesWithoutCapillaryRise) {
  // Rrueck is 0 in all three subbasins, which switches off the exchange between the saturated zone
  // and the root zone.
  Valley v("0 0 0");
  InfiltrationSection infiltration;
  infiltration.share = "0.2";
  ASSERT_EQ(v.b.Make(v.Section(), infiltration), 0) << v.b.Console();
  CheckSubbasinBalances(v);
}

TEST(TopmodelSoil, BalanceResidualsWithCapillaryRiseAreReported) {
  // This is the run with an exchange between the root zone and the saturated zone, where no closed
  // balance is demanded: the terms are printed and the residual need only be finite. The cell
  // without capacity is left out.
  Valley v("0.3 0.3 0.3", false);
  TopmodelBasin& b = v.b;
  ASSERT_EQ(b.Make(v.Section(), InfiltrationSection{"0"}), 0) << b.Console();
  b.model->SelectInputWater(0);
  Stores start = StoresOf(b, 2);
  double input = 0, output = 0;
  const Grid zones = b.Get("zonegrid_soilmodel"), w = b.Get("RelCellArea");
  for (int k = 1; k <= 200; ++k) {
    double sum = 0, weight = 0;
    for (int r = 1; r <= kRows; ++r)
      for (int c = 1; c <= kCols; ++c) {
        if (!b.Valid(r, c)) continue;
        // The rain is drawn and set for every valid cell before the other subbasins are skipped,
        // because the step works on the whole valley.
        const double p = v.Input(k, r, c);
        b.Get("precipitation")[r][c] = p;
        if (static_cast<int>(zones[r][c]) != 2) continue;
        sum += w[r][c] * p;
        weight += w[r][c];
      }
    b.Step(k % 24);
    input += sum / weight;
    output += b.model->GetTotalRunoff()[0][2];
  }
  const Stores end = StoresOf(b, 2);
  const double residual = input - output - (end.Total() - start.Total());
  std::cout << "capillary rise on, subbasin 2 over 200 steps: input " << input << " output "
            << output << " change of cells " << end.cells - start.cells << ", of the deficit "
            << end.deficit - start.deficit << ", of the zones " << end.zones - start.zones
            << ", of the reservoirs " << end.reservoirs - start.reservoirs << "; residual "
            << residual << " mm\n";
  EXPECT_TRUE(std::isfinite(residual));
}

// One subbasin of 4 x 5 cells with a flat topographic index.
struct Flat {
  // With the same index everywhere each cell's deficit equals the subbasin mean, so one number
  // describes the whole basin and results can be worked out by hand.
  Flat() : b({"11111", "11111", "11111", "11111"}) { b.Fill("topographic_faktor", Index); }
  static double Index(int, int) { return 8; }
  static SoilSection Section(const std::string& method, const std::string& sdIni,
                             const std::string& tkorr) {
    SoilSection s;
    s.codes = "1";
    s.method = method;
    // The default rows hold a value per subbasin. Just the first is kept, because this section has
    // a single code.
    for (std::string& row : s.rows) row = row.substr(0, row.find(' '));
    s.rows[1] = tkorr;
    // The initial store of row 9 and Rrueck in row 12 are set to 0, so that neither stored water
    // nor return flow disturbs the quantity under test.
    s.rows[9] = "0";
    s.rows[10] = sdIni;
    s.rows[12] = "0";
    return s;
  }
  TopmodelBasin b;
};

TEST(TopmodelSoil, BaseFlowRecessionFollowsTheAnalyticalCurve) {
  Flat f;
  f.b.Fill("soil_storage", [](int, int) { return 1.0; });
  // QB(0) = 0.5 mm per step at m = 30 mm, SD = 0.3 x 100 mm and an index of 8.
  std::ostringstream tkorr;
  tkorr.precision(17);
  // The exponent 9 is the index 8 plus SD / m = 30 / 30. Solving for Tkorr this way makes the
  // first base flow exactly 0.5 mm, which the check after Make confirms.
  tkorr << 0.5 * std::exp(9.0) / 3.6e9;
  ASSERT_EQ(f.b.Make(Flat::Section("1", "0.3", tkorr.str()), InfiltrationSection{"0"}), 0)
      << f.b.Console();
  f.b.model->SelectInputWater(0);
  // A reference, so it shows the values of the latest step. The deficit before a step has to be
  // copied for that reason.
  const auto& q = f.b.model->Runoff();
  EXPECT_NEAR(q.qb[1], 0.5, 1e-12);
  double worst = 0;
  for (int k = 0; k < 2000; ++k) {
    const double before = q.sdMean[1];
    f.b.Step();
    // Without rain the base flow is the one thing that changes the deficit, so the deficit must
    // grow by exactly the flow of the same step.
    EXPECT_NEAR(q.sdMean[1], before + q.qb[1], 1e-9 * q.sdMean[1]);
    // Base flow falls with exp(-SD / m) while SD grows by QB, so dQB/dt = -QB^2 / m, which has
    // this solution. The first step still flows at the start rate, hence k from 0; at k = 30 the
    // curve gives 1 / (2 + 1) = 0.333 mm.
    const double exact = 1 / (1 / 0.5 + k / 30.0);
    worst = std::max(worst, std::abs(q.qb[1] / exact - 1));
  }
  std::cout << "largest deviation of QB from 1/(1/Q0 + t/m) over 2000 steps: " << worst << "\n";
  // The model moves in finite steps and the curve is continuous, so a small deviation is expected
  // and bounded rather than required to vanish.
  EXPECT_LT(worst, 0.005);
}

TEST(TopmodelSoil, SaturatedWhereTheIndexExceedsLambdaPlusTheMeanDeficit) {
  Valley v("0 0 0");
  v.b.Fill("soil_storage", [](int, int) { return 1.0; });
  ASSERT_EQ(v.b.Make(v.Section(), InfiltrationSection{"0"}), 0);
  v.b.model->SelectInputWater(0);
  const auto& q = v.b.model->Runoff();
  // Copied before the step, because the cell deficits of a step come from the mean at its start
  // and the step then updates the mean.
  const std::vector<double> sdMean = q.sdMean;
  v.b.Step();
  const Grid zones = v.b.Get("zonegrid_soilmodel");
  int saturated = 0;
  for (int r = 1; r <= kRows; ++r)
    for (int c = 1; c <= kCols; ++c) {
      if (!v.b.Valid(r, c)) continue;
      const std::size_t u = static_cast<std::size_t>(zones[r][c]);
      // A cell's deficit is the mean less m times the excess of its index over lambda, so it is 0
      // or less from this index on. With m = 30 mm and a mean of 60 mm, the index must lie 2 above
      // lambda.
      const bool wet = ValleyIndex(r, c) >= q.lambda[u] + sdMean[u] / v.b.model->Parameters().m[u];
      EXPECT_EQ(v.b.Get("saturation_deficite")[r][c] <= 0, wet) << r << " " << c;
      saturated += wet ? 1 : 0;
    }
  // Without a saturated cell the loop would hold trivially and show nothing.
  EXPECT_GT(saturated, 0);
}

TEST(TopmodelSoil, DirectRunoffTravelsThroughTheZonesAndTheReservoir) {
  Flat f;
  // The one cell at 7300 s falls into zone 3. The others are within the first hour, so nothing but
  // the pulse set below can arrive late.
  f.b.setting.reader.Give("flow_times", "fzt.asc",
                          [](int r, int c) { return r == 2 && c == 3 ? 7300.0 : 1000.0; });
  SoilSection s = Flat::Section("1", "0.3", "1e-6");
  s.rows[4] = "1000";  // SHmax: no saturation excess
  ASSERT_EQ(f.b.Make(s, InfiltrationSection{"2"}), 0) << f.b.Console();
  f.b.model->SelectInputWater(0);
  const auto& q = f.b.model->Runoff();
  const double e = std::exp(-60.0 / f.b.model->Parameters().kQd[1]);
  Grid excess = f.b.Get("infiltration_excess");
  // The pulse is written straight into the excess grid: 100 mm in one of 20 cells is 5 mm over the
  // subbasin, the value expected in the third step.
  excess[2][3] = 100;
  std::vector<double> zone, out;
  for (int k = 1; k <= 6; ++k) {
    f.b.Step();
    // Cleared after the first step, so that a single pulse travels through the zones.
    excess[2][3] = 0;
    zone.push_back(q.qdZone[1]);
    out.push_back(q.qdOut[1]);
  }
  // Zone 3: two steps on its way, then the subbasin mean of 20 cells.
  EXPECT_EQ(zone, (std::vector<double>{0, 0, 5, 0, 0, 0}));
  // The reservoir takes in the 5 mm and releases the share 1 - e in the same step. After that
  // nothing enters, so each outflow is e times the one before.
  EXPECT_NEAR(out[2], (1 - e) * 5, 1e-12);
  for (int k = 3; k < 6; ++k)
    EXPECT_NEAR(out[static_cast<std::size_t>(k)], out[2] * std::pow(e, k - 2), 1e-12);
}

TEST(TopmodelSoil, OutletCellsOfFlowTimeZeroSendTheirDirectRunoff) {
  Valley v("0 0 0");
  // One outlet cell lies in subbasin 3 and one in subbasin 1. Both are changed before Make,
  // because the zones are built from the flow times during the set-up.
  v.b.setting.reader.Get("flow_times")[kRows][kCols] = 0;
  v.b.setting.reader.Get("flow_times")[kRows][5] = 0;
  ASSERT_EQ(v.b.Make(v.Section(), InfiltrationSection{"0"}), 0) << v.b.Console();
  EXPECT_TRUE(v.b.Logged("1 cells of subbasin 1 have a flow time of 0 or less"));
  v.b.model->SelectInputWater(0);
  const Grid zones = v.b.Get("zonegrid_soilmodel"), w = v.b.Get("RelCellArea");
  double produced[4] = {}, routed[4] = {}, weight[4] = {};
  for (int r = 1; r <= kRows; ++r)
    for (int c = 1; c <= kCols; ++c)
      if (v.b.Valid(r, c)) weight[static_cast<int>(zones[r][c])] += w[r][c];
  for (int k = 1; k <= 30; ++k) {
    for (int r = 1; r <= kRows; ++r)
      for (int c = 1; c <= kCols; ++c)
        if (v.b.Valid(r, c)) v.b.Get("precipitation")[r][c] = k <= 20 ? 30.0 : 0.0;
    v.b.Step();
    for (int r = 1; r <= kRows; ++r)
      for (int c = 1; c <= kCols; ++c)
        if (v.b.Valid(r, c))
          produced[static_cast<int>(zones[r][c])] += w[r][c] * v.b.Get("directflow")[r][c];
    for (int u = 1; u <= 3; ++u)
      routed[u] += v.b.model->Runoff().qdZone[static_cast<std::size_t>(u)];
  }
  for (int u = 1; u <= 3; ++u) {
    const auto& z = v.b.model->FlowTimeZones(u);
    double transit = 0;
    for (std::size_t k = 2; k < z.size(); ++k) transit += z[k].sx;
    EXPECT_GT(produced[u], 0);
    // qdZone is a mean over the subbasin, so it is multiplied by the weight to compare with the
    // sum over cells. Runoff of a cell with flow time 0 that was not routed would be missing on
    // the left side.
    EXPECT_NEAR(routed[u] * weight[u] + transit, produced[u], 1e-9 * produced[u]) << u;
  }
}

TEST(TopmodelSoil, GlacierSubbasinsTakeTheGlacierOutflowEveryStep) {
  // Both a flowing and a dry glacier are tried, as an outflow of 0 must not be taken for an absent
  // glacier.
  for (const double outflow : {2.0, 0.0}) {
    TopmodelBasin b;
    b.setting.reader.Give("ice_firn", "ice.asc",
                          [](int r, int c) { return r == 3 && c == 4 ? 1.0 : kNodata; });
    ASSERT_EQ(b.Make(SoilSection()), 0);
    b.model->SelectInputWater(0);
    b.Fill("precipitation", [](int, int) { return 5.0; });
    // Set before Step, because the step adds it to the runoff of its own subbasin.
    b.model->GetGlacierOutflow()[3] = outflow;
    b.Step();
    const auto& q = b.model->Runoff();
    // The total is made of direct runoff, interflow and the glacier outflow. Base flow has no part
    // in it, which fits the mean deficit of 0 checked below.
    EXPECT_EQ(b.model->GetTotalRunoff()[0][3], q.qdOut[3] + q.qi[3] + outflow);
    EXPECT_GT(b.model->GetTotalRunoff()[0][1], 0);
    EXPECT_EQ(b.model->Runoff().sdMean[3], 0);
    // The glacier cell is held saturated.
    EXPECT_EQ(b.Get("soil_storage")[3][4], 1);
    EXPECT_EQ(b.Get("saturation_deficite")[3][4], 0);
    // A glacier subbasin never keeps last step's entry.
    b.model->GetGlacierOutflow()[3] = 0;
    b.Step(2);
    EXPECT_EQ(b.model->GetTotalRunoff()[0][3], q.qdOut[3] + q.qi[3]);
  }
}

// The cells beside a glacier send what they give as direct runoff and
// interflow to the routing as in any subbasin, beside the glacier outflow:
// over a run it leaves through Qg or waits in the flow-time zones and the
// direct runoff's reservoir.
TEST(TopmodelSoil, CellsBesideAGlacierSendTheirRunoff) {
  TopmodelBasin b;
  b.setting.reader.Give("ice_firn", "ice.asc",
                        [](int r, int c) { return r == 3 && c == 4 ? 1.0 : kNodata; });
  ASSERT_EQ(b.Make(SoilSection()), 0) << b.Console();
  b.model->SelectInputWater(0);
  const Grid zones = b.Get("zonegrid_soilmodel");
  const double e = std::exp(-60.0 / b.model->Parameters().kQd[3]);
  double given = 0, routed = 0, cells = 0, glacier = 0;
  for (int k = 1; k <= 30; ++k) {
    b.Fill("precipitation", [k](int, int) { return k <= 20 ? 30.0 : 0.0; });
    // Cycles through 1, 2 and 0, so an outflow mixed into the routed water would show up as a
    // difference that changes from step to step.
    const double outflow = k % 3;
    b.model->GetGlacierOutflow()[3] = outflow;
    b.Step(k % 24 + 1);
    // Reset each step because the loop counts the cells again. The count is the same every time
    // and is used after the last step.
    cells = 0;
    for (int r = 1; r <= 3; ++r)
      for (int c = 1; c <= 4; ++c)
        if (b.Valid(r, c) && zones[r][c] == 3) {
          given += b.Get("directflow")[r][c] + b.Get("interflow")[r][c];
          cells += 1;
        }
    // The glacier outflow is taken off first, as it did not come from the cells. Multiplying by
    // the number of cells turns the mean back into a sum that can be compared with given.
    routed += (b.model->GetTotalRunoff()[0][3] - outflow) * cells;
    glacier += outflow;
  }
  const auto& z = b.model->FlowTimeZones(3);
  // What the reservoir still holds is derived from its last outflow, as in StoresOf. Interflow
  // needs no such term, because it leaves in the step that produces it.
  double held = b.model->Runoff().qdOut[3] * e / (1 - e) * cells;
  for (std::size_t k = 2; k < z.size(); ++k) held += z[k].sx;
  EXPECT_GT(given, 100);
  EXPECT_NEAR(routed + held, given, 1e-9 * given);
  EXPECT_EQ(b.model->Runoff().sdMean[3], 0);
}

TEST(TopmodelSoil, LakeCellsKeepTheirInputWaterAndStaySaturated) {
  TopmodelBasin b;
  b.setting.reader.Give("lake_codes", "lakes.asc",
                        [](int r, int c) { return r == 1 && c == 1 ? 1.0 : kNodata; });
  b.setting.reader.Give("ponding_storage_top", "pond.asc", b.OnValid(0));
  b.setting.reader.Give("max_ponding_storage", "maxpond.asc", b.OnValid(2));
  ASSERT_EQ(b.Make(SoilSection(), InfiltrationSection(), "[lake_model]\n1\n1\n"), 0) << b.Console();
  b.model->SelectInputWater(0);
  // Far more than the soil can take in during one step, so an ordinary cell must pond and give
  // excess. The lake cell is expected to show neither.
  b.Fill("precipitation", [](int, int) { return 150.0; });
  b.Step();
  EXPECT_EQ(b.Get("precipitation")[1][1], 150);
  EXPECT_EQ(b.Get("infiltration_excess")[1][1], 0);
  EXPECT_EQ(b.Get("infiltration_saturation")[1][1], 0);
  EXPECT_EQ(b.Get("saturation_deficite")[1][1], 0);
  // Its neighbour ponds.
  EXPECT_GT(b.Get("infiltration_excess")[1][2], 0);
  EXPECT_LT(b.Get("precipitation")[1][2], 150);
}

// A lake held saturated neither gives water to the saturated zone below it
// nor takes any: its subbasin's water closes over the cells that take part,
// the mean deficit, the zones and the reservoirs, whatever deficit the lake
// cells' index would give them.
TEST(TopmodelSoil, SubbasinBalanceClosesAroundALake) {
  Valley v("0 0 0");
  TopmodelBasin& b = v.b;
  auto& reader = b.setting.reader;
  // Nine cells inside subbasin 2 become a lake, while subbasins 1 and 3 have none and serve as a
  // control in the same run.
  reader.Give("lake_codes", "lakes.asc", [&b](int r, int c) {
    return b.Valid(r, c) && r >= 8 && r <= 10 && c >= 6 && c <= 8 ? 1.0 : kNodata;
  });
  reader.Give("ponding_storage_top", "pond.asc", b.OnValid(0));
  reader.Give("max_ponding_storage", "maxpond.asc", b.OnValid(2));
  InfiltrationSection infiltration;
  infiltration.share = "0.2";
  ASSERT_EQ(b.Make(v.Section(), infiltration, "[lake_model]\n1\n1\n"), 0) << b.Console();
  // The lake grid itself is the mask: a cell counts as held wherever it is not nodata.
  CheckSubbasinBalances(v, b.Get("lake_codes"));
}

TEST(TopmodelSoil, RootZoneWithoutCapacityPassesItsWaterOn) {
  Valley v("0.3 0.3 0.3");
  // The storage is a fraction of the capacity, so a capacity of 0 invites a division by 0. The
  // test asks that no infinity or NaN gets into a store, where it would stay for all later steps.
  v.b.Fill("available_soil_moisture", [](int, int) { return 0.0; });
  ASSERT_EQ(v.b.Make(v.Section(), InfiltrationSection{"1"}), 0);
  v.b.model->SelectInputWater(0);
  for (int k = 1; k <= 20; ++k) {
    v.b.Fill("precipitation", [&](int r, int c) { return v.Input(k, r, c); });
    v.b.Step();
    for (int u = 1; u <= 3; ++u) ASSERT_TRUE(std::isfinite(v.b.model->GetTotalRunoff()[0][u]));
  }
  for (const char* name : {"soil_storage", "unsaturated_zone_storage", "interflow_storage",
                           "saturation_deficite", "directflow"})
    for (int r = 1; r <= kRows; ++r)
      for (int c = 1; c <= kCols; ++c)
        if (v.b.Valid(r, c)) {
          ASSERT_TRUE(std::isfinite(v.b.Get(name)[r][c])) << name;
        }
}

}  // namespace

namespace {

// One cell's step by hand: a flat subbasin of two equal cells, nFK 100 mm,
// drainable porosity 0.2, root depth 0.5 m (V = 100 Rrueck), m 30 mm,
// Pgrenz 5 mm, QDsnow 0.5, drainage K Kkorr = 0.72 mm per step, interflow
// kept exp(-1/3) per step.
struct CellCase {
  const char* what;
  // These go into the soil section. sdIni is a fraction of the 100 mm capacity, so 0.8 starts with
  // a deficit of 80 mm.
  double rrueck, shmax, sdIni;
  // These are filled into the grids, except sif, which goes in through the section. The table
  // below initialises by position, so a field added or moved here must be moved in every row.
  double sb, sif, suz, ssp, sbia, nfkia, sbOld, p, snow;
  // Expected: SB, SD, SSP, SIF before the interflow, SUZ before the
  // drainage, QD, the input water after the step, SBia, nFKia.
  double eSb, eSd, eSsp, eSif, eSuz, eQd, eP, eSbia, eNfkia;
};

// The first row in numbers: of the 2 mm in the interflow store 0.5 x 2/5 x 2 = 0.4 mm returns to
// the root zone, so SB rises by 0.4/100 to 0.504 and SIF falls to 1.6. In the row with input above
// Pgrenz, 5 of the 8 mm enter the root zone (0.55) and 3 go to SUZ. Where the inactive store
// overflows, 0.98 x 100 + 4 is 2 mm too much; 0.9 x 10 + 2 = 11 exceeds its 10 mm, so 1 mm is left
// for SUZ.
const CellCase kCellCases[] = {
    // W = 2 <= A = 50: F = 0.5 x 2/5 x 2; V = 50 <= SD = 80: SSP = 1 - 80/50.
    {"return flow W <= A",
     0.5,
     5,
     0.8,
     0.5,
     2,
     0,
     0,
     1,
     0,
     0.5,
     0,
     0,
     0.504,
     80,
     -0.6,
     1.6,
     0,
     0,
     0,
     1,
     0},
    // W = 4 > A = 1: F = 0.5 x 0.8 x 1.
    {"return flow W > A",
     0.5,
     5,
     0.8,
     0.99,
     4,
     0,
     0,
     1,
     0,
     0.99,
     0,
     0,
     0.994,
     80,
     -0.6,
     3.6,
     0,
     0,
     0,
     1,
     0},
    // SHmax 0.001: no return flow, SIF above SHmax runs off.
    {"return flow off",
     0.5,
     0.001,
     0.8,
     0.5,
     4,
     0,
     0,
     1,
     0,
     0.5,
     0,
     0,
     0.5,
     80,
     -0.6,
     0.001,
     0,
     3.999,
     0,
     1,
     0},
    // V = 50 > SD = 0 <= 0.1: kap fills the root zone.
    {"capillary, saturated", 0.5, 5, 0, 0.5, 0, 0, 0, 1, 0, 0.5, 0, 0, 1, 50, 1, 0, 0, 0, 0, 1, 0},
    // SSPneu = 0.6 <= SSP: kap = 100 x 0.6 x 0.2; the inactive store adds 0.5 x 10.
    {"capillary, SSP above",
     0.5,
     5,
     0.2,
     0.5,
     0,
     0,
     0.8,
     0.5,
     10,
     0.7,
     0,
     0,
     0.62,
     37,
     0.6,
     0,
     0,
     0,
     0,
     1,
     0},
    // k0 = 4, kap = 4 + 46 x 0.4/0.8.
    {"capillary, SSP below",
     0.5,
     5,
     0.2,
     0.5,
     0,
     0,
     0.2,
     1,
     0,
     0.7,
     0,
     0,
     0.77,
     47,
     0.6,
     0,
     0,
     0,
     0,
     1,
     0},
    // V = 70 <= SD = 80: SSPneu = 1 - 80/70 is not above y = 0.9: nothing moves.
    {"deficit below V, SSPneu not above y",
     0.7,
     5,
     0.8,
     0.5,
     0,
     0,
     0,
     0.5,
     10,
     0.5,
     0,
     0,
     0.5,
     80,
     1 - 80.0 / 70,
     0,
     0,
     0,
     0,
     0.5,
     10},
    // V = 0: SSPneu = 1 above y = 0.1: kap = (90 + 100) x 0.5, nFKia = -100.
    {"deficit below V, SSPneu above y",
     0,
     5,
     0.8,
     0.5,
     0,
     0,
     0,
     0.5,
     90,
     0.5,
     0,
     0,
     0.5,
     175,
     1,
     0,
     0,
     0,
     0,
     0.5,
     -100},
    {"snow of 10 mm keeps the input",
     0,
     5,
     0.8,
     0.5,
     0,
     0,
     0,
     1,
     0,
     0.5,
     4,
     10,
     0.54,
     80,
     1,
     0,
     0,
     0,
     4,
     1,
     0},
    {"snow above 10 mm takes QDsnow",
     0,
     5,
     0.8,
     0.5,
     0,
     0,
     0,
     1,
     0,
     0.5,
     4,
     10.1,
     0.52,
     80,
     1,
     0,
     0,
     2,
     2,
     1,
     0},
    {"input above Pgrenz", 0, 5, 0.8, 0.5, 0, 0, 0, 1, 0, 0.5, 8, 0, 0.55, 80, 1, 0, 3, 0, 8, 1, 0},
    {"overflow into SUZ", 0, 5, 0.8, 0.98, 0, 0, 0, 1, 0, 0.98, 4, 0, 1, 80, 1, 0, 2, 0, 4, 1, 0},
    // V = 50 <= SD: nFKia stays 10; the overflow fills the inactive store.
    {"overflow into the inactive store",
     0.5,
     5,
     0.8,
     0.98,
     0,
     0,
     0,
     0.5,
     10,
     0.98,
     4,
     0,
     1,
     80,
     -0.6,
     0,
     0,
     0,
     4,
     0.7,
     10},
    {"inactive store overflows",
     0.5,
     5,
     0.8,
     0.98,
     0,
     0,
     0,
     0.9,
     10,
     0.98,
     4,
     0,
     1,
     80,
     -0.6,
     0,
     1,
     0,
     4,
     1,
     0},
    // SUZ 100 above SD - SHmax = 75: 25 to SIF, of which 20 run off.
    {"drainage store overflows",
     0,
     5,
     0.8,
     0.5,
     0,
     100,
     0,
     1,
     0,
     0.5,
     0,
     0,
     0.5,
     80,
     1,
     5,
     75,
     20,
     0,
     1,
     0},
    // SD = 3 below SHmax: all of SUZ to SIF.
    {"deficit below SHmax", 0, 5, 0.03, 0.5, 0, 2, 0, 1, 0, 0.5, 0, 0, 0.5, 3, 1, 2, 0, 0, 0, 1, 0},
};

}  // namespace

TEST(TopmodelSoil, CellBranchesByHandOnOneAndFourThreads) {
  for (const CellCase& k : kCellCases)
    for (const int threads : {1, 4}) {
      omp_set_num_threads(threads);
      // Two cells with the same index and states keep the local deficit equal to the mean, so each
      // value can be checked in one cell. Having two also gives the threads something to share.
      TopmodelBasin b({"11"});
      b.setting.reader.Give("snowstorage_solid", "snow.asc", b.OnValid(0));
      b.Fill("topographic_faktor", [](int, int) { return 7.0; });
      SoilSection s;
      s.codes = "1";
      std::ostringstream v;
      v << k.rrueck;
      s.rows = {"0.03", "1e-6", "0.01",  "2",  std::to_string(k.shmax), "3", "10", "0.01", "0", "0",
                "0",    "5",    v.str(), "0.5"};
      // The interflow store gets its start value through this row. The unsaturated zone store is
      // filled from the table after Make and does not keep what the section gave it.
      s.rows[9] = std::to_string(k.sif);
      s.rows[10] = std::to_string(k.sdIni);
      ASSERT_EQ(b.Make(s, InfiltrationSection{"0"}), 0) << k.what << b.Console();
      b.model->SelectInputWater(0);
      const std::pair<const char*, double> before[] = {{"soil_storage", k.sb},
                                                       {"unsaturated_zone_storage", k.suz},
                                                       {"saturated_soil_partition", k.ssp},
                                                       {"inaktive_soil_moisture", k.sbia},
                                                       {"inaktive_field_capacity", k.nfkia},
                                                       {"soil_storage_old", k.sbOld},
                                                       {"precipitation", k.p},
                                                       {"snowstorage_solid", k.snow}};
      // Must come after Make, so that these values replace the ones from the set-up and are what
      // the step starts from.
      for (const auto& [name, value] : before) b.Fill(name, [value](int, int) { return value; });
      b.Step();
      const double keep = std::exp(-1.0 / 3), sd = k.eSd;
      // Drainage slows with the deficit and cannot exceed what the store holds. At SD = 80 mm it
      // is 0.72 x exp(-80/30) = 0.05 mm, so a store of 3 mm ends at 2.95; an empty store gives 0.
      const double drained = std::min(0.72 * (sd >= 0 ? std::exp(-sd / 30) : 1), k.eSuz);
      EXPECT_NEAR(b.Get("soil_storage")[1][1], k.eSb, 1e-12) << k.what;
      EXPECT_NEAR(b.Get("saturation_deficite")[1][1], k.eSd, 1e-12) << k.what;
      EXPECT_NEAR(b.Get("saturated_soil_partition")[1][1], k.eSsp, 1e-12) << k.what;
      // The table gives SIF before the outflow. The part kept and the part that flows off add up
      // to it, so the two checks together show that no interflow is lost.
      EXPECT_NEAR(b.Get("interflow_storage")[1][1], k.eSif * keep, 1e-12) << k.what;
      EXPECT_NEAR(b.Get("interflow")[1][1], k.eSif * (1 - keep), 1e-12) << k.what;
      EXPECT_NEAR(b.Get("unsaturated_zone_storage")[1][1], k.eSuz - drained, 1e-12) << k.what;
      EXPECT_NEAR(b.Get("directflow")[1][1], k.eQd, 1e-12) << k.what;
      EXPECT_NEAR(b.Get("precipitation")[1][1], k.eP, 1e-12) << k.what;
      EXPECT_NEAR(b.Get("inaktive_soil_moisture")[1][1], k.eSbia, 1e-12) << k.what;
      EXPECT_NEAR(b.Get("inaktive_field_capacity")[1][1], k.eNfkia, 1e-12) << k.what;
      EXPECT_NEAR(b.model->Runoff().qbc[1], drained, 1e-12) << k.what;
      // Delayed base flow: alpha, with exp(-SD/m) above a deficit of 0.
      EXPECT_NEAR(b.model->Runoff().qbbc[1], 0.01 * (sd >= 0 ? std::exp(-sd / 30) : 1), 1e-12)
          << k.what;
    }
}

TEST(TopmodelSoil, StabilityIndexAndItsFlatAndEmptyCells) {
  struct Case {
    double depth, density, slope;
    double expected;
  };
  // SD = 80 mm with drainable porosity 0.2: the saturated height is
  // z - 0.4 m; cohesion 3 + 2, friction angle 0.5 (tangent of the value).
  auto index = [](double z, double rho, double deg) {
    // The deficit of 80 mm over a porosity of 0.2 puts the water table 0.4 m below the surface.
    // The saturated height is limited to between 0 and the depth: 0.6 m for a soil of 1 m, and 0
    // for one of 0.3 m.
    const double a = deg * 3.14159265359 / 180, h = std::min(z, std::max(0.0, z - 0.4));
    return (std::cos(a) * (1 - 999.7 * h / (z * rho)) * std::tan(0.5) + 5 / (9.81 * z * rho)) /
           std::sin(a);
  };
  // The first two cases have a wet and a dry soil column. In the others the index is set to -1:
  // slope 0, depth 0 and density 0 would each divide by 0, and a vertical slope is excluded as
  // well.
  const Case cases[] = {{1.0, 1800, 30, index(1.0, 1800, 30)},
                        {0.3, 1800, 30, index(0.3, 1800, 30)},
                        {1.0, 1800, 0, -1},
                        {1.0, 1800, 90, -1},
                        {0, 1800, 30, -1},
                        {1.0, 0, 30, -1}};
  for (const Case& k : cases) {
    TopmodelBasin b({"11"});
    b.Fill("topographic_faktor", [](int, int) { return 7.0; });
    const std::pair<const char*, double> grids[] = {{"root_cohesion", 3},
                                                    {"soil_cohesion", 2},
                                                    {"wet_soil_density", k.density},
                                                    {"internal_friction_angle", 0.5},
                                                    {"soil_depth", k.depth},
                                                    {"soil_stability_index", 0},
                                                    {"slope_angle", k.slope}};
    // The grids are given before Make, as the model switches the stability index on during the
    // set-up. The name doubles as the file name.
    for (const auto& [name, value] : grids) b.setting.reader.Give(name, name, b.OnValid(value));
    SoilSection s;
    s.codes = "1";
    for (std::string& row : s.rows) row = row.substr(0, row.find(' '));
    // SDini of 0.8 gives the 80 mm on which the expected values rest, and a uniform index passes
    // it to both cells unchanged.
    s.rows[10] = "0.8";
    s.rows[12] = "0";
    ASSERT_EQ(b.Make(s, InfiltrationSection{"0"}), 0);
    ASSERT_TRUE(b.model->StabilityOn());
    b.model->SelectInputWater(0);
    b.Step();
    EXPECT_NEAR(b.Get("soil_stability_index")[1][1], k.expected, 1e-12)
        << k.depth << " " << k.slope;
  }
}
