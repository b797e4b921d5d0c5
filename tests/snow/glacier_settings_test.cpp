// The [ice_firn] and [permafrost] sections, the melt on glacierized cells
// and the firn walk, against hand values.
#include "snow/glacier_settings.h"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>

#include "snow/glacier_melt.h"
#include "vertical_module_fixture.h"

namespace {

using kalmo_test::ModuleSettings;
using kalmo_test::ThrownCode;

// Lines 1 to 22, then for dynamic methods 23 to 52 and the given line 53.
std::string IceFirn(int method, const std::string& total = "qglac.txt",
                    const std::string& geometry = "3 2000 0.5\n31 1\n28.5 1.36 4 1\n",
                    const std::string& line53 = "1500 0.5\n") {
  std::ostringstream t;
  t << method << " method\n2 DDFice\n1.5 DDFfirn\n1 DDFsnow\n0.1 MF\n0.01 Aice_min\n0.02\n"
    << "0.005\n0.01\n100 kice\n200 kfirn\n50 ksnow\n5 Qice\n6 Qfirn\n7 Qsnow\n"
    << "firn.asc\n3\nfirn.txt 1001\nice.asc\n4\nice.txt 1002\n"
    << total << " 1003\n";
  // Methods below 11 are written in the short form of 22 lines. That includes the unknown method
  // 3, which the error cases use.
  if (method < 11) return t.str();
  t << "qsg.txt 1004\n0 read\n"
    << geometry << "firnstack.asc\n5\nfirn_we.txt 1005\n"
    << "gmb.asc\n6\ngmbold.asc\n7\ngmb1.txt 1006\ngmb2.txt 1007\n0.8 debris\n"
    << "snow_wo.txt 1008\n";
  // Write codes 1, 3, 5, 7 and 0 (a units digit 9 is no write code).
  for (int k = 39; k <= 52; k += 2) t << "g" << k << ".asc\n" << k % 10 % 9 << "\n";
  return t.str() + line53;
}

// The outcome of one read. A code of 0 stands for a read that threw nothing, and the settings then
// hold what was read.
struct Read {
  int code = 0;
  GlacierSettings settings;
  std::string console;
};

// Reads a section given without its head, so the first line of the text is the method line. The
// fixture lives for this call, which is why the console text is copied into the result before
// returning.
Read ReadIceFirn(const std::string& text) {
  ModuleSettings s;
  modelobject reader(s.args.base);
  reader.name = "snow_model";
  reader.controlFile.OpenText(text);
  Read r;
  // When the read throws, the assignment inside the lambda is not reached and the settings stay at
  // their defaults, so error cases should look at the code and the console alone.
  r.code = ThrownCode([&] { r.settings = ReadGlacierSettings(reader); });
  r.console = s.Console();
  return r;
}

TEST(WarmStartGlaciers, IceFirnSectionForStaticAndDynamicMethods) {
  const Read stat = ReadIceFirn(IceFirn(2));
  ASSERT_EQ(stat.code, 0) << stat.console;
  const GlacierSettings& s = stat.settings;
  EXPECT_EQ(s.method, 2);
  EXPECT_EQ(s.DDFice, 2);
  EXPECT_EQ(s.Aice_max, 0.02);
  EXPECT_EQ(s.ksnow_els, 50);
  EXPECT_EQ(s.initialFirn, 6);
  EXPECT_EQ(s.iceMelt.fileName, "ice.asc");
  EXPECT_EQ(s.iceMelt.writeCode, 4);
  EXPECT_EQ(s.totalTable.code, 1003);
  EXPECT_EQ(s.snowOnIceTable.fileName, "qglac_qsgl_.txt");
  EXPECT_EQ(s.snowOnIceTable.code, 1003);
  EXPECT_EQ(s.snowWithoutGlaciersTable.code, 0);
  // A name without '.' takes the mark at its end.
  EXPECT_EQ(ReadIceFirn(IceFirn(1, "qglac")).settings.snowOnIceTable.fileName, "qglac_qsgl_");
  // With dots in both the directory and the file name, the mark goes before the last one, not the
  // first.
  EXPECT_EQ(SnowOnIceTableName("dir.v2/q.tab"), "dir.v2/q_qsgl_.tab");

  const Read dyn = ReadIceFirn(IceFirn(11));
  ASSERT_EQ(dyn.code, 0) << dyn.console;
  const GlacierSettings& d = dyn.settings;
  // A dynamic section gives this name itself, so nothing is derived from the total table.
  EXPECT_EQ(d.snowOnIceTable.fileName, "qsg.txt");
  EXPECT_EQ(d.firn_levels, 3);
  EXPECT_EQ(d.firn_base, 2000);
  EXPECT_EQ(d.deltafirnper100m, 0.5);
  EXPECT_EQ(d.GMBEvalDay, 31);
  EXPECT_EQ(d.GMBEvalMonth, 1);
  EXPECT_EQ(d.numElevBands, 4);
  EXPECT_EQ(d.extraWeightFactorBand0, 1);
  EXPECT_EQ(d.debrisScaling, 0.8);
  EXPECT_EQ(d.snowWithoutGlaciersTable.code, 1008);
  EXPECT_EQ(d.evaporationOnGlacier.fileName, "g51.asc");
  EXPECT_EQ(d.evaporationOnGlacier.writeCode, 1);
  EXPECT_EQ(d.maxSnowPackToCreateGlacier, 1500);
  EXPECT_EQ(d.relSizeNewGlacier, 0.5);
  EXPECT_FALSE(d.newGlacierDefaults);
  EXPECT_EQ(dyn.console.find("optional parameters"), std::string::npos);

  // Line 53 is optional.
  const Read without = ReadIceFirn(IceFirn(13, "q.txt", "3 2000 0.5\n31 1\n28.5 1.36 4 1\n", ""));
  // Leaving the line out is not an error: the read succeeds, uses 1000 and 0.25, and says so on
  // the console.
  ASSERT_EQ(without.code, 0) << without.console;
  EXPECT_EQ(without.settings.maxSnowPackToCreateGlacier, 1000);
  EXPECT_EQ(without.settings.relSizeNewGlacier, 0.25);
  EXPECT_NE(without.console.find("Could not read the two optional parameters "
                                 "maxSnowPackToCreateGlacier (double),\n"),
            std::string::npos);
}

TEST(WarmStartGlaciers, IceFirnSectionErrors) {
  // One section text with the code it should throw and a piece of the console output. An empty
  // message is found in any output, so such a row checks the code alone.
  struct Case {
    std::string text;
    int code;
    const char* message;
  };
  const std::string day = "3 2000 0.5\n";
  const std::string va = "28.5 1.36 4 1\n";
  // Dates are checked as day and month together: 30 February is refused, while 29 February passes
  // because it occurs in leap years. The cut to 30 characters leaves exactly three whole lines (9
  // + 9 + 12), so the read fails at the missing fourth value. In the optional last line a blank
  // followed by a new section gives the defaults with code 0, whereas a lone number or a word is
  // refused with 80.
  const Case cases[] = {
      {IceFirn(3), 80, "Method for glacier melt must be 1(resp 11 for dynamic model; t-index)"},
      {IceFirn(14), 80, "or 13 (dynamic glaciers with T-Index"},
      {IceFirn(11, "q", "3 2000 x\n31 1\n" + va), 80,
       "Could not read the three parameters firn_levels (int),\nfirn_base (double), and "
       "deltafirnper100m (double)  \nfor dynamic glacier modelling "},
      {IceFirn(11, "q", "0 2000 0.5\n31 1\n" + va), 80, "firn_levels must be at least 1; here 0"},
      {IceFirn(11, "q", day + "31 x\n" + va), 80,
       "Could not read the two parameters GMBEvalDay (int 1...31)\n"},
      {IceFirn(11, "q", day + "30 2\n" + va), 80,
       "The evaluation date GMBEvalDay 30, GMBEvalMonth "
       "2 never occurs"},
      {IceFirn(11, "q", day + "1 13\n" + va), 80, "GMBEvalMonth 13 never occurs"},
      {IceFirn(11, "q", day + "0 5\n" + va), 80, "GMBEvalDay 0,"},
      {IceFirn(11, "q", day + "29 2\n" + va), 0, ""},
      {IceFirn(11, "q", day + "31 12\n28.5 1.36 4\n"), 80,
       "Could not read the four parameters VAscaling, VAexponent, numElevBands and "
       "extraWeightFactorBand0\n"},
      {IceFirn(1).substr(0, 30), 17, "for ; snow_model"},
      // The optional last line gives both numbers: with one, or a word
      // ("0,25"), it gave the defaults.
      {IceFirn(11, "q", day + "31 1\n" + va, "1500\n[permafrost]\n"), 80,
       "Could not read the two optional parameters maxSnowPackToCreateGlacier (double),\nand "
       "relSizeNewGlacier (double) for dynamic glacier modelling \n"},
      {IceFirn(11, "q", day + "31 1\n" + va, "1500 0,25\n"), 80,
       ", line 53, , maxSnowPackToCreateGlacier relSizeNewGlacier: \"1500 0,25\" read, expected "
       "two numbers"},
      {IceFirn(11, "q", day + "31 1\n" + va, "new glaciers 1500 0.25\n"), 80,
       "relSizeNewGlacier: \"new glaciers 1500 0.25\" read"},
      {IceFirn(11, "q", day + "31 1\n" + va, "\n[permafrost]\n1\n"), 0,
       "Could not read the two optional parameters"},
  };
  for (const Case& k : cases) {
    const Read r = ReadIceFirn(k.text);
    EXPECT_EQ(r.code, k.code) << k.text;
    EXPECT_NE(r.console.find(k.message), std::string::npos) << r.console;
  }
}

// A table's line left out shifts the next line's value into its name: the
// next section's head after the static lines, or the one-value line of the
// read parameter before the three numbers of the firn, whose code came from
// the line after it. Each was taken, or refused by a later line for a value
// that was not its own.
TEST(WarmStartGlaciers, ATableLineLeftOutIsRefusedWhereTheShiftShows) {
  struct Case {
    int method;
    int line;  // of IceFirn(method), counted from 0, left out
    std::string facts;
  };
  const Case cases[] = {
      {1, 20, "line 23: \"[interception_model]\" read in section [ice_firn]"},
      {1, 21, "line 23: \"[interception_model]\" read in section [ice_firn]"},
      {2, 17,
       "line 19, section [ice_firn], name of the qfirn-statistic-file: \"ice.asc\" read, "
       "expected a file name and its statistics code on one line"},
      {11, 22,
       "line 24, section [ice_firn], name of the qSnowOnGlac-statistic-file: \"0\" read, "
       "expected a file name and its statistics code on one line"},
      {11, 20, "line 24, section [ice_firn], name of the qSnowOnGlac-statistic-file: \"0\" read"},
  };
  for (const Case& k : cases) {
    // The read parameter without a comment, as the example writes it.
    std::string section = IceFirn(k.method);
    // With its comment the line would hold two words, as a name and a code do; the bare "0" cannot
    // fill both places. Static sections lack this line, hence the test for npos. The 8 characters
    // replaced include both line breaks.
    if (const std::size_t at = section.find("\n0 read\n"); at != std::string::npos)
      section.replace(at, 8, "\n0\n");
    std::istringstream in(section);
    std::string text = "[ice_firn]\n", line;
    for (int n = 0; std::getline(in, line); ++n)
      if (n != k.line) text += line + "\n";
    text += "[interception_model]\n1\n";
    ModuleSettings s;
    modelobject reader(s.args.base);
    reader.name = "snow_model";
    reader.controlFile.OpenText(text);
    // Moves the reader past the head, so that its next line is the method, while line numbers in
    // messages still count from the start of the text.
    reader.SeekSection("[ice_firn]", true);
    EXPECT_EQ(ThrownCode([&] { ReadGlacierSettings(reader); }), 17) << k.method << " " << k.line;
    EXPECT_NE(s.Console().find(k.facts), std::string::npos) << k.facts << "\n" << s.Console();
  }
}

// Values no glacier can have stop with 17 naming the key and the value: a
// recession constant of -5 melted 82,988 mm on the second day.
TEST(WarmStartGlaciers, IceFirnImpossibleValues) {
  struct Case {
    int line;  // of IceFirn(11), counted from 0
    std::string value;
    std::string key;
    std::string expected;
  };
  const std::string notNegative = "a number >= 0";
  const std::string meltFactor = "a number in [0, 1000]";
  const std::string startContent = "a number in [0, 10000]";
  // A row with an empty key is a value that must be accepted. These rows pin the bounds: 1000 and
  // 10000 are still allowed, a recession constant may be 0, and relSizeNewGlacier may be 1 but not
  // 0.
  const Case cases[] = {
      {9, "-5", "kice_els", notNegative},
      {10, "-1e-3", "kfirn_els", notNegative},
      {11, "-50", "ksnow_els", notNegative},
      {1, "-2", "DDFice", meltFactor},
      // Beyond the bounds the melt and the outflow ran to inf.
      {1, "1e308", "DDFice", meltFactor},
      {1, "1000", "", ""},
      {3, "-1", "DDFsnow", meltFactor},
      {4, "-0.1", "MF", meltFactor},
      {4, "2e3", "MF", meltFactor},
      {6, "-0.02", "Aice_max", meltFactor},
      {12, "-5", "initial Qice_els", startContent},
      {12, "1e308", "initial Qice_els", startContent},
      {12, "10000", "", ""},
      {14, "-7", "initial Qsnow_els", startContent},
      {26, "0 1.36 4 1", "VAscaling", "a number > 0"},
      {26, "28.5 -1 4 1", "VAexponent", "a number > 0"},
      {26, "28.5 1.36 0 1", "numElevBands", "a number >= 1"},
      {26, "28.5 1.36 4 -1", "extraWeightFactorBand0", notNegative},
      {36, "-0.8", "global debris scaling factor (requirede when using a debris_on_glaciers grid)",
       notNegative},
      {52, "-1 0.5", "maxSnowPackToCreateGlacier", notNegative},
      {52, "1500 1.5", "relSizeNewGlacier", "a number in (0, 1]"},
      {52, "1500 0", "relSizeNewGlacier", "a number in (0, 1]"},
      // A constant of 0 passes the inflow on within its step.
      {9, "0", "", ""},
      {52, "0 1", "", ""},
  };
  for (const Case& k : cases) {
    std::istringstream in(IceFirn(11));
    std::string text = "[ice_firn]\n", line;
    // The value replaces the whole line, including the comment behind it, and the number of lines
    // stays the same. Rows for lines with several numbers must therefore give all of them.
    for (int n = 0; std::getline(in, line); ++n) text += (n == k.line ? k.value : line) + "\n";
    ModuleSettings s;
    modelobject reader(s.args.base);
    reader.name = "snow_model";
    reader.controlFile.OpenText(text);
    reader.SeekSection("[ice_firn]", true);
    const int code = ThrownCode([&] { ReadGlacierSettings(reader); });
    EXPECT_EQ(code, k.key.empty() ? 0 : 17) << k.line << " " << k.value << "\n" << s.Console();
    if (k.key.empty()) continue;
    // The section's head stands on line 1; the key without its label's " for".
    const std::string message = "impossible value in control file, line " +
                                std::to_string(k.line + 2) + ", section [ice_firn], " + k.key +
                                ": " + (k.line == 26 || k.line == 52 ? "" : k.value);
    EXPECT_NE(s.Console().find(message), std::string::npos) << message << "\n" << s.Console();
    EXPECT_NE(s.Console().find("expected " + k.expected), std::string::npos) << s.Console();
  }
}

// The refusals of 80 name, after their old text, the file the user wrote,
// the line there, the value read and what was expected.
TEST(WarmStartGlaciers, RefusalsNameFileLineAndValue) {
  struct Case {
    std::string section;  // after its head
    const char* facts;
  };
  const std::string va = "28.5 1.36 4 1\n";
  const Case cases[] = {
      {IceFirn(3),
       "run.ctl, line 3, [ice_firn], Glacier-Method: \"3\" read, expected 1, 2, 11, 12 or 13"},
      {IceFirn(11, "q", "3 2000 x\n31 1\n" + va),
       "run.ctl, line 27, [ice_firn], firn_levels firn_base deltafirnper100m: \"3 2000 x\" read, "
       "expected three numbers"},
      {IceFirn(11, "q", "0 2000 0.5\n31 1\n" + va),
       "run.ctl, line 27, [ice_firn], firn_levels: \"0 2000 0.5\" read"},
      {IceFirn(11, "q", "3 2000 0.5\n31 x\n" + va),
       "run.ctl, line 28, [ice_firn], GMBEvalDay GMBEvalMonth: \"31 x\" read"},
      {IceFirn(11, "q", "3 2000 0.5\n30 2\n" + va),
       "run.ctl, line 28, [ice_firn], GMBEvalDay GMBEvalMonth: \"30 2\" read, expected a day"},
      {IceFirn(11, "q", "3 2000 0.5\n31 12\n28.5 1.36 4\n"),
       "run.ctl, line 29, [ice_firn], VAscaling VAexponent numElevBands extraWeightFactorBand0: "
       "\"28.5 1.36 4\" read, expected four numbers"},
  };
  for (const Case& k : cases) {
    ModuleSettings s;
    s.ControlWithSymbol("[ice_firn]\n" + k.section);
    modelobject reader(s.args.base);
    reader.name = "snow_model";
    ASSERT_TRUE(reader.controlFile.Open(s.controlPath));
    reader.SeekSection("[ice_firn]", true);
    EXPECT_EQ(ThrownCode([&] { ReadGlacierSettings(reader); }), 80);
    EXPECT_NE(s.Console().find(k.facts), std::string::npos) << k.facts << "\n" << s.Console();
  }
  ModuleSettings s;
  s.ControlWithSymbol("[permafrost]\n2 method\n");
  modelobject reader(s.args.base);
  ASSERT_TRUE(reader.controlFile.Open(s.controlPath));
  reader.SeekSection("[permafrost]", true);
  EXPECT_EQ(ThrownCode([&] { ReadPermafrostSettings(reader); }), 80);
  EXPECT_NE(s.Console().find("run.ctl, line 3, [permafrost], Permafrost-Method: \"2\" read, "
                             "expected 1"),
            std::string::npos)
      << s.Console();
}

TEST(WarmStartGlaciers, PermafrostSection) {
  ModuleSettings s;
  modelobject reader(s.args.base);
  reader.name = "snow_model";
  reader.controlFile.OpenText("1 method\n30 days\n5 mm\nthaw.txt 1009\n1e-10 ksat\n");
  const PermafrostSettings p = ReadPermafrostSettings(reader);
  EXPECT_EQ(p.Min_Snow_Age_Refreeze, 30);
  EXPECT_EQ(p.Max_SWE_SnowFree, 5);
  EXPECT_EQ(p.thawDepthTable.fileName, "thaw.txt");
  EXPECT_EQ(p.reducedKsat, 1e-10);
  // Opening new text replaces the old one in the same reader, but the console keeps collecting, so
  // the later checks search all output of this test.
  reader.controlFile.OpenText("2 method\n");
  EXPECT_EQ(ThrownCode([&] { ReadPermafrostSettings(reader); }), 80);
  EXPECT_NE(s.Console().find("method for permafrost melt must be 1 (alpha*sqrt(time))"),
            std::string::npos);
  // Days and water equivalents are not negative.
  for (const char* text : {"1\n-30 days\n5 mm\n", "1\n30 days\n-5 mm\n"}) {
    reader.controlFile.OpenText(text);
    EXPECT_EQ(ThrownCode([&] { ReadPermafrostSettings(reader); }), 17) << text;
  }
  EXPECT_NE(s.Console().find("Max_SWE_SnowFree: -5 read, expected a number >= 0"),
            std::string::npos)
      << s.Console();
}

// Factors chosen for easy hand values: MF of 2.4 gives 0.1 per hourly step, and two firn levels go
// with the arrays of three used in the firn walk, whose entry 0 is the total.
GlacierSettings Melt(int method) {
  GlacierSettings s;
  s.method = method;
  s.DDFice = 6;
  s.DDFfirn = 4;
  s.DDFsnow = 3;
  s.MF = 2.4;
  s.firn_levels = 2;
  return s;
}

TEST(WarmStartGlaciers, MeltFormulasOfTheGlacierMethods) {
  GlacierMeltInput in;
  in.T = 5;
  in.radiation = 200;
  in.snowFactor = 0.001;
  in.iceFactor = 0.002;
  in.debris = 0.5;
  in.stepsPerDay = 24;
  for (int method : {1, 11}) {
    // The second argument is the temperature at which melt begins, so 5 degrees give the factor 4
    // in the expected values. Snow then melts 4 x 3 / 24 = 0.5.
    const GlacierMeltRates m = GlacierMelt(Melt(method), 1, in);
    EXPECT_DOUBLE_EQ(m.snow, 4 * 3 / 24.0);
    EXPECT_DOUBLE_EQ(m.ice, 4 * 0.5 * 6 / 24.0);  // debris halves the ice melt
    EXPECT_DOUBLE_EQ(m.firn, 4 * 4 / 24.0);       // but not the firn melt
  }
  for (int method : {2, 12, 13}) {
    const GlacierMeltRates m = GlacierMelt(Melt(method), 1, in);
    // The radiation methods add 2.4 / 24 = 0.1 to factor times radiation, 0.001 x 200 = 0.2 for
    // snow and 0.002 x 200 = 0.4 for ice. Firn uses the snow factor, so it melts 1.2 like snow,
    // while ice melts 4 x 0.5 x 0.5 = 1.
    EXPECT_DOUBLE_EQ(m.snow, 4 * (0.1 + 0.2));
    EXPECT_DOUBLE_EQ(m.ice, 4 * (0.1 + 0.4) * 0.5);
    EXPECT_DOUBLE_EQ(m.firn, 4 * (0.1 + 0.2));
  }
  // Exactly at the threshold there is no melt, although the radiation is still 200.
  in.T = 1;
  const GlacierMeltRates none = GlacierMelt(Melt(12), 1, in);
  EXPECT_EQ(none.snow + none.ice + none.firn, 0);
}

// The global debris factor scales the ice melt of every glacier cell, with
// the cell's "debris_on_glaciers" value where the grid is given and alone
// (a cell value of 1) where it is not; snow and firn melt keep theirs.
TEST(WarmStartGlaciers, GlobalDebrisFactorScalesIceMeltAlsoWithoutTheGrid) {
  GlacierMeltInput in;
  in.T = 5;
  in.radiation = 200;
  in.snowFactor = 0.001;
  in.iceFactor = 0.002;
  in.stepsPerDay = 24;
  for (int method : {11, 12}) {
    SCOPED_TRACE(method);
    const GlacierMeltRates plain = GlacierMelt(Melt(method), 1, in);
    GlacierSettings scaled = Melt(method);
    scaled.debrisScaling = 0.25;
    const GlacierMeltRates noGrid = GlacierMelt(scaled, 1, in);
    EXPECT_DOUBLE_EQ(noGrid.ice, plain.ice * 0.25);
    EXPECT_EQ(noGrid.snow, plain.snow);
    EXPECT_EQ(noGrid.firn, plain.firn);
    // The cell value and the global factor multiply: 2 x 0.25 = 0.5 of the plain ice melt.
    in.debris = 2;  // a cell of the grid
    EXPECT_DOUBLE_EQ(GlacierMelt(scaled, 1, in).ice, plain.ice * 0.5);
    // The input is shared by both passes of the loop. Without this reset the second method's plain
    // melt would already contain the cell value 2, and the ratio of 0.5 would no longer hold.
    in.debris = 1;
  }
}

TEST(WarmStartGlaciers, FirnWalkGivesWhatTheLevelsHold) {
  GlacierSettings s = Melt(11);
  // The rates offer 50 of ice melt and 30 of firn melt, and no snow melt.
  const GlacierMeltRates rates{0, 50, 30};
  struct Case {
    double levels[3];
    double snowMelt;
    double firn1, firn2, fromFirn, fromIce;
  };
  // The walk empties level 1 before level 2, and ice supplies what the firn cannot. With 20 and 15
  // stored, a demand of 30 takes all of level 1 and 10 of level 2, leaving 5. With 20 and 5
  // stored, firn gives 25 and ice the last 5.
  const Case cases[] = {
      {{35, 20, 15}, 0, 0, 5, 30, 0},    {{25, 20, 5}, 0, 0, 0, 25, 5},
      {{25, -9999, 25}, 0, 0, 0, 25, 5},  // nodata counts as 0
      {{35, 20, 15}, 10, 0, 15, 20, 0},   // the step's snow melt is subtracted
      {{35, 20, 15}, 40, 20, 15, 0, 0},
  };
  for (const Case& k : cases) {
    double levels[3] = {k.levels[0], k.levels[1], k.levels[2]};
    // Starts equal to the total in entry 0. The call has to keep both in step with the levels,
    // which the last two checks of the loop confirm.
    double firnWater = levels[0];
    const IceFirnMelt m = MeltIceAndFirn(s, rates, k.snowMelt, 0, levels, firnWater, -9999);
    EXPECT_EQ(levels[1], k.firn1);
    EXPECT_EQ(levels[2], k.firn2);
    EXPECT_EQ(m.fromFirn, k.fromFirn);
    EXPECT_EQ(m.fromIce, k.fromIce);
    EXPECT_EQ(levels[0], levels[1] + levels[2]);
    EXPECT_EQ(firnWater, levels[0]);
  }
  // Without firn the ice melts; static glaciers melt by their code.
  double levels[3] = {0, 0, 0}, firnWater = 0;
  // With empty levels the ice rate applies, less the snow melt of the step: 50 - 10 = 40.
  EXPECT_EQ(MeltIceAndFirn(s, rates, 10, 0, levels, firnWater, -9999).fromIce, 40);
  s.method = 1;
  // Static glaciers choose by the code argument, 1 for ice and 2 for firn, and are called without
  // a level array.
  EXPECT_EQ(MeltIceAndFirn(s, rates, 10, 1, nullptr, firnWater, -9999).fromIce, 40);
  const IceFirnMelt firn = MeltIceAndFirn(s, rates, 10, 2, nullptr, firnWater, -9999);
  EXPECT_EQ(firn.fromFirn, 20);
  EXPECT_EQ(firn.fromIce, 0);
  // Snow melt of 60 exceeds the ice rate of 50, and the result stops at 0 instead of going
  // negative.
  EXPECT_EQ(MeltIceAndFirn(s, rates, 60, 1, nullptr, firnWater, -9999).fromIce, 0);
}

}  // namespace
