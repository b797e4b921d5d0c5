// Interception: hand-computed buckets for the edge cases, the water balance
// of every cell, layer and step over random runs, and the tracers' mass.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "registry_lookup.h"
#include "vertical/interzep.h"
#include "vertical_module_fixture.h"

namespace {

using kalmo_test::ModuleSettings;

std::string SectionText(int method, const std::string& storageName = "si.grd",
                        double thickness = 0.2) {
  std::ostringstream t;
  t << "[interception_model]\n1 switch\n60 interval\n"
    << method << " method\ntf.grd\n0\ntfstat 0\nei.grd\n0\neistat 0\n"
    << storageName << "\n0\nsistat 0\n"
    << thickness << " thickness\n0 readgrid\n";
  return t.str();
}

// A basin of the given zone rows with n vegetation layers whose inputs the
// test sets cell by cell.
struct Basin {
  ModuleSettings s;
  LanduseTable landuse = LanduseTable(3);
  MultilayerLanduseTable multilayer = MultilayerLanduseTable(2);
  int layers;
  std::unique_ptr<interzeptionsmodellklasse> module;

  // Sets up the inputs only. The module is made by Build, so a test can add grids and change cells
  // in between.
  Basin(const std::vector<std::string>& zones, int n, const std::string& section)
      : s(zones), layers(n) {
    s.Control(section);
    // Land use 1 holds 1 mm per unit leaf area, land use 2 takes the
    // section's thickness.
    landuse[1].IntercepCap = 1;
    landuse[2].IntercepCap = -1;
    multilayer[1].layerCount = n;
    s.args.landuseTable = &landuse;
    if (n > 1) s.args.multilayerLanduseTable = &multilayer;
    // Layer 0 stands for the whole cell: it has the two potential rates but no land use, leaf area
    // or cover of its own.
    for (int l = 0; l <= n; ++l) {
      const std::string k = std::to_string(l);
      if (l > 0) {
        Give("landuse" + k, 1);
        Give("leaf_area_index" + k, 2);
        Give("vegetation_coverage_degree" + k, 1);
      }
      Give("pot_transpiration" + k, 0);
      Give("potential_InterceptionEvap" + k, 0);
    }
    Give("precipitation", 0);
  }
  void Give(const std::string& name, double value) {
    s.reader.Give(name, name + ".asc", [value](int, int) { return value; });
  }
  // Returns the registered grid itself, so a test writes straight into what the module reads.
  Grid operator()(const std::string& name) { return s.Get(name); }
  void Build() {
    int errorWord = 1;
    module = std::make_unique<interzeptionsmodellklasse>(errorWord, s.args);
    ASSERT_EQ(errorWord, 0) << s.Console();
  }
  ~Basin() {
    if (module) module->Cleanup();
  }
};

// One cell with one layer. Methods 1 and 11 let the stored water evaporate at the rate t, methods
// 2 and 12 at q, and method 5 not at all; from 11 on, interception comes before snow.
struct EdgeCase {
  const char* what;
  int method;
  double input, cover, lai;
  int landuse;  // 1: 1 mm per leaf area, 2: the thickness 0.2
  double storage, t, q, glacier;
  // Expected after the step.
  double evaporation, stored, throughfall0, tAfter;
};

TEST(Interception, EdgeCasesByHand) {
  // The bucket is filled first, what exceeds its capacity spills, and only then does water
  // evaporate. In the last case 0.8 + 1 exceeds the capacity 1 by 0.8, which spills, and 0.3
  // evaporates from the 1 left, leaving 0.7; evaporating first would spill 0.5 and leave 1. In
  // "method 2, Q below S" 0.5 + 1 stays under the capacity 2, Q takes 1 and T falls from 3 to 2.
  const EdgeCase cases[] = {
      {"cover 0: all throughfall", 1, 5, 0, 2, 1, 0, 3, 0, 0, 0, 0, 5, 3},
      {"IntercepCap -1: LAI x thickness", 1, 5, 1, 2, 2, 0, 0.1, 0, 0, 0.1, 0.3, 4.6, 0},
      {"LAI 0: all spills", 1, 5, 0.5, 0, 1, 0, 3, 0, 0, 0, 0, 5, 3},
      {"S equal to T, method 1", 1, 1, 1, 2, 1, 0, 1, 0, 0, 1, 0, 0, 0},
      {"method 2, Q above T", 2, 1, 1, 2, 1, 0, 0.5, 2, 0, 1, 0, 0, 0},
      {"method 2, Q below S", 2, 1, 1, 2, 1, 0.5, 3, 1, 0, 1, 0.5, 0, 2},
      {"glacier 1 after snow", 1, 5, 1, 2, 1, 0, 3, 0, 1, 0, 0, 0, 3},
      {"glacier 1 before snow: input passes on", 11, 5, 1, 2, 1, 0, 3, 0, 1, 0, 0, 5, 3},
      {"method 5: fill and spill only", 5, 5, 1, 2, 1, 0, 3, 0, 0, 0, 2, 3, 3},
      {"stored water spills first", 1, 1, 1, 1, 1, 0.8, 0.3, 0, 0, 0.3, 0.7, 0.8, 0},
  };
  for (const EdgeCase& k : cases) {
    Basin b({"1"}, 1, SectionText(k.method));
    b.Give("GlacierizedCells", k.glacier);
    b("precipitation")[1][1] = k.input;
    b("vegetation_coverage_degree1")[1][1] = k.cover;
    b("leaf_area_index1")[1][1] = k.lai;
    b("landuse1")[1][1] = k.landuse;
    // With a single layer the cell's rate and the layer's start alike and, as checked below, must
    // end alike.
    b("pot_transpiration1")[1][1] = b("pot_transpiration0")[1][1] = k.t;
    b("potential_InterceptionEvap1")[1][1] = k.q;
    b.Build();
    b("interception_storage1")[1][1] = k.storage;
    b.module->RunStep(1, 2, 3, 2001);
    EXPECT_NEAR(b("interception_evaporation0")[1][1], k.evaporation, 1e-12) << k.what;
    EXPECT_NEAR(b("interception_storage0")[1][1], k.stored, 1e-12) << k.what;
    EXPECT_NEAR(b("throughfall0")[1][1], k.throughfall0, 1e-12) << k.what;
    EXPECT_NEAR(b("pot_transpiration1")[1][1], k.tAfter, 1e-12) << k.what;
    EXPECT_EQ(b("pot_transpiration0")[1][1], b("pot_transpiration1")[1][1]) << k.what;
  }
}

TEST(Interception, NamesGridsAndTablesPerLayer) {
  // A name with an extension gets the layer number before the dot, one without gets it at the end;
  // layer 0 keeps the plain name.
  Basin b({"11"}, 2, SectionText(1, "out/storage"));
  const int first = b.s.reader.d->FirstFreeGridEntry();
  b.Build();
  EXPECT_EQ(b.s.reader.Entry("interception_storage1").fileName, "out/storage_Layer_1");
  EXPECT_EQ(b.s.reader.Entry("throughfall2").fileName, "tf_Layer_2.grd");
  EXPECT_EQ(b.s.reader.Entry("interception_evaporation0").fileName, "ei.grd");
  EXPECT_EQ(b.module->GetMethod(), 1);
  b.module->Cleanup();
  // Reset so that the destructor does not clean up a second time. The first free entry must then
  // be back where it was before Build.
  b.module.reset();
  EXPECT_EQ(b.s.reader.d->FirstFreeGridEntry(), first);
}

// Construction fails in three ways: no input grids, no room for the module's own grids, and a
// method that is not a number. Cleanup has to cope with each half-built module.
TEST(Interception, MissingGridsAndFullRegistry) {
  {
    ModuleSettings s({"1"});
    s.Control(SectionText(1));
    int errorWord = 0;
    interzeptionsmodellklasse module(errorWord, s.args);
    EXPECT_EQ(errorWord, 33) << s.Console();
    module.Cleanup();
  }
  {
    Basin b({"1"}, 1, SectionText(1));
    // Filled after Basin has registered the inputs, so the lookups succeed and it is the module's
    // own grids that find no room.
    b.s.FillRegistry();
    int errorWord = 0;
    interzeptionsmodellklasse module(errorWord, b.s.args);
    EXPECT_EQ(errorWord, 12);
    EXPECT_NE(b.s.Console().find("no free grid left"), std::string::npos) << b.s.Console();
    module.Cleanup();
  }
  {
    Basin b({"1"}, 1, "[interception_model]\n1 switch\n60 interval\nnone method\n");
    int errorWord = 0;
    interzeptionsmodellklasse module(errorWord, b.s.args);
    EXPECT_EQ(errorWord, 17);
    module.Cleanup();
  }
}

// Only the top layer must be present: the layer below an absent one gets
// what the absent one would have passed on.
TEST(Interception, AbsentLayerPassesItsInflowOn) {
  Basin b({"1"}, 3, SectionText(5));
  b("precipitation")[1][1] = 10;
  b("vegetation_coverage_degree1")[1][1] = 0.5;
  b("leaf_area_index1")[1][1] = 1;
  b("landuse2")[1][1] = kNodata;
  b.Build();
  b.module->RunStep(1, 2, 3, 2001);
  // Layer 1 catches half of the 10, holds 1 and spills 4, which with the uncovered 5 makes 9.
  // Layer 3 gets these 9, holds 2 for its leaf area of 2 and passes 7 on. Layer 2 reports 0
  // throughfall although the 9 go past it. Method 5 evaporates nothing, so 3 stay stored in the
  // cell.
  EXPECT_DOUBLE_EQ(b("throughfall1")[1][1], 9);
  EXPECT_EQ(b("throughfall2")[1][1], 0);
  EXPECT_EQ(b("interception_storage2")[1][1], 0);
  EXPECT_DOUBLE_EQ(b("interception_storage3")[1][1], 2);
  EXPECT_DOUBLE_EQ(b("throughfall0")[1][1], 7);
  EXPECT_DOUBLE_EQ(b("interception_storage0")[1][1], 3);
}

// After snow the snow cover's outflow comes down, whatever the method.
TEST(Interception, AfterSnowTakesTheSnowCoverOutflow) {
  for (int method : {1, 5, 11}) {
    Basin b({"1"}, 1, SectionText(method));
    b.Give("snowcover_outflow", 4);
    b("precipitation")[1][1] = 9;
    // With no cover the throughfall equals the input, so it shows which source was read: 9 from
    // the precipitation or 4 from the snow cover.
    b("vegetation_coverage_degree1")[1][1] = 0;
    b.Build();
    b.module->RunStep(1, 2, 3, 2001);
    EXPECT_EQ(b("throughfall0")[1][1], method >= 11 ? 9 : 4) << method;
  }
}

// Random input, cover and leaf area over 48 hourly steps: every layer and
// the cell close their balance to round-off, and the potential
// transpiration is lowered by what the method says, never below 0.
TEST(Interception, WaterBalanceOverRandomRuns) {
  const std::vector<std::string> zones = {"1212", "2.21"};
  for (int layers : {1, 2})
    for (int method : {1, 2, 11, 12}) {
      Basin b(zones, layers, SectionText(method));
      // The seeds differ between the eight runs, from 18 for one layer and method 1 to 46 for two
      // layers and method 12, and stay the same from one test run to the next.
      std::mt19937 random(static_cast<unsigned>(17 * layers + method));
      std::uniform_real_distribution<double> unit(0, 1);
      b.Build();
      const auto cells = [&](auto body) {
        for (int r = 1; r <= 2; ++r)
          for (int c = 1; c <= 4; ++c)
            if (b.s.reader.Valid(r, c)) body(r, c);
      };
      for (int step = 1; step <= 48; ++step) {
        // Indexed by (r * 4 + c) * (layers + 1) + l; with two layers the largest index is 12 * 3 +
        // 2 = 38, well inside the 72 values.
        std::vector<double> before(3 * 8 * (layers + 1)), t(before.size());
        cells([&](int r, int c) {
          b("precipitation")[r][c] = unit(random) < 0.3 ? 0 : 6 * unit(random);
          double t0 = 0;
          for (int l = 1; l <= layers; ++l) {
            const std::string k = std::to_string(l);
            b("vegetation_coverage_degree" + k)[r][c] = unit(random);
            b("leaf_area_index" + k)[r][c] = 5 * unit(random);
            b("landuse" + k)[r][c] = unit(random) < 0.5 ? 1 : 2;
            b("pot_transpiration" + k)[r][c] = 0.4 * unit(random);
            b("potential_InterceptionEvap" + k)[r][c] = 0.4 * unit(random);
            t0 += b("pot_transpiration" + k)[r][c];
          }
          // The extra 0.1 makes the cell's rate differ from the sum of its layers. With two layers
          // the module must lower this rate by what the layers lost, not sum them anew; with one
          // layer it must take over the layer's rate, and the 0.1 is gone.
          b("pot_transpiration0")[r][c] = t0 + 0.1;
          for (int l = 0; l <= layers; ++l) {
            const std::size_t i = static_cast<std::size_t>((r * 4 + c) * (layers + 1) + l);
            before[i] = b("interception_storage" + std::to_string(l))[r][c];
            t[i] = b("pot_transpiration" + std::to_string(l))[r][c];
          }
        });
        b.module->RunStep(step, 2, 3, 2001);
        cells([&](int r, int c) {
          const auto at = [&](const std::string& n, int l) {
            return b(n + std::to_string(l))[r][c];
          };
          const auto i = [&](int l) {
            return static_cast<std::size_t>((r * 4 + c) * (layers + 1) + l);
          };
          double inflow = b("precipitation")[r][c], lowered = 0;
          for (int l = 1; l <= layers; ++l) {
            const double e = at("interception_evaporation", l);
            const double ds = at("interception_storage", l) - before[i(l)];
            EXPECT_NEAR(inflow, ds + e + at("throughfall", l), 1e-12) << layers << method;
            const double tl = at("pot_transpiration", l);
            EXPECT_GE(tl, 0);
            // Method 1 evaporates at most the transpiration, so the whole of e comes off it.
            // Method 2 follows the other rate and can evaporate more than the transpiration, which
            // then stops at 0.
            const double expected = method % 10 == 1 ? e : std::min(t[i(l)], e);
            EXPECT_NEAR(t[i(l)] - tl, expected, 1e-12) << layers << " " << method;
            lowered += t[i(l)] - tl;
            inflow = at("throughfall", l);
          }
          const double ds0 = at("interception_storage", 0) - before[i(0)];
          EXPECT_NEAR(b("precipitation")[r][c],
                      ds0 + at("interception_evaporation", 0) + at("throughfall", 0), 1e-12);
          if (layers > 1) {
            EXPECT_NEAR(t[i(0)] - at("pot_transpiration", 0), lowered, 1e-12);
          } else {
            EXPECT_EQ(at("pot_transpiration", 0), at("pot_transpiration", 1));
          }
        });
      }
    }
}

TracerRecord Tracer(bool evaporating) {
  TracerRecord r;
  r.id = evaporating ? "eva" : "con";
  r.evaporating = evaporating ? 1 : 0;
  r.max_conc = 1e9;
  r.half_time = -9999;
  r.path = "";
  r.statext = "txt";
  r.gridext = "grd";
  return r;
}

TEST(Interception, TracersKeepTheirMassOrFollowTheWater) {
  Basin b({"1"}, 1, SectionText(1));
  b("leaf_area_index1")[1][1] = 1;
  b("vegetation_coverage_degree1")[1][1] = 0.5;
  b.Give("concflux_tracer_1_input", 0);
  b.Give("concflux_tracer_2_snow_model", 0);
  b.Build();
  TracerTable tracers{TracerRecord{}, Tracer(false), Tracer(true)};
  int errorWord = 1;
  b.module->InitTracers(errorWord, 2, &tracers, nullptr, 0);
  ASSERT_EQ(errorWord, 0) << b.s.Console();
  Grid cin1 = b("concflux_tracer_1_input"), cin2 = b("concflux_tracer_2_snow_model");
  Grid cs1 = b("concstor_tracer_1_interception_model"),
       cout1 = b("concflux_tracer_1_interception_model");
  Grid cs2 = b("concstor_tracer_2_interception_model"),
       cout2 = b("concflux_tracer_2_interception_model");
  // The evaporating tracer by hand: a full bucket mixes, its overflow
  // joins the direct throughfall.
  const double steps[2][3] = {{4, 2, 0.5}, {2, 5, 0.5}};  // P, Cin, T
  // The capacity is 1 and the cover 0.5. Step 1: 2 mm at concentration 2 enter the bucket, 1
  // spills, 0.5 evaporates and 0.5 at 2 stays. Step 2: 1 mm at 5 joins it, (0.5 * 2 + 1 * 5) / 1.5
  // = 4, and 0.5 spills at 4. The uncovered 1 mm falls through at 5, so the throughfall has (5 +
  // 2) / 1.5. Evaporation leaves this tracer's concentration as it is.
  for (const auto& s : steps) {
    b("precipitation")[1][1] = s[0];
    cin2[1][1] = s[1];
    b("pot_transpiration1")[1][1] = s[2];
    b.module->RunStep(1, 2, 3, 2001);
  }
  EXPECT_NEAR(cs2[1][1], 4, 1e-12);
  EXPECT_NEAR(cout2[1][1], 7 / 1.5, 1e-12);
  // The conservative tracer over a random run.
  std::mt19937 random(5);
  std::uniform_real_distribution<double> unit(0, 1);
  double in = 0, out = 0;
  // The storage of this tracer is an amount, not a concentration, so it enters the balance without
  // being multiplied by the stored water. What the bucket holds at the start is taken off.
  const double start = cs1[1][1];
  for (int step = 0; step < 48; ++step) {
    b("precipitation")[1][1] = 5 * unit(random);
    b("vegetation_coverage_degree1")[1][1] = unit(random);
    b("pot_transpiration1")[1][1] = 0.5 * unit(random);
    cin1[1][1] = 10 * unit(random);
    b.module->RunStep(1, 2, 3, 2001);
    in += cin1[1][1] * b("precipitation")[1][1];
    out += cout1[1][1] * b("throughfall1")[1][1];
  }
  EXPECT_NEAR(in, out + cs1[1][1] - start, 1e-9 * in);
  b.module->FreeTracers();
}

// No source grid for the tracer is registered, so its initialisation stops with 33, and
// FreeTracers must still work afterwards.
TEST(Interception, TracerInputMustExist) {
  Basin b({"1"}, 1, SectionText(1));
  b.Build();
  TracerTable tracers{TracerRecord{}, Tracer(false)};
  int errorWord = 0;
  b.module->InitTracers(errorWord, 1, &tracers, nullptr, 0);
  EXPECT_EQ(errorWord, 33);
  b.module->FreeTracers();
}

}  // namespace
