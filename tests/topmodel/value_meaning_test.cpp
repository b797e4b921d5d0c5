// A value outside the ones meant for its line, but with a meaning the run
// keeps: the reader says once what the run will do with it, and does it.
#include <gtest/gtest.h>

#include <string>

#include "framework/control_file.h"
#include "framework/modelobject.h"
#include "groundwater/groundwater_settings.h"
#include "model_object_builder.h"
#include "routing/rule_table.h"
#include "tables/parameter_tables.h"
#include "test_support.h"
#include "topmodel/soil_model_settings.h"

namespace {

using kalmo_test::CapturedLog;

const char* const kRuleSection = "[abstraction_rule_reservoir_4]";

std::string GroundwaterLines(int method) {
  return std::to_string(method) +
         "\n10\n0.001\n1\n1.5\n0\n1\n0 0\npoints.txt\nhead.asc\n0\nfx.asc\n0\nfy.asc\n0\n"
         "balance.asc\n0\n";
}

std::string TopmodelLines(int method) {
  std::string s = std::to_string(method) + "\n";
  for (int g = 0; g < 8; ++g) s += "grid" + std::to_string(g) + ".asc\n0\n";
  s += "peak.asc\n";
  for (int t = 0; t < 9; ++t) s += "table" + std::to_string(t) + ".txt 0\n";
  return s;
}

// The value that the run goes on with: the method read, or for a rule table
// the lookup of a state, which the warning leaves as the table makes it.
using Reader = double (*)(modelobject&, CapturedLog&, double state);

double GroundwaterMethod(modelobject& m, CapturedLog&, double) {
  return ReadGroundwaterSettings(m).method;
}

double TopmodelMethod(modelobject& m, CapturedLog&, double) { return ReadSoilModelLines(m).method; }

double IrrigationMethod(modelobject& m, CapturedLog&, double) {
  ParameterTables tables;
  tables.ReadIrrigationTables(m);
  return tables.Irrigation()[1].method;
}

double RuleLookup(modelobject& m, CapturedLog& log, double state) {
  RuleTable table;
  table.Read(log.log(), m.controlFile, kRuleSection);
  return table.Lookup(state, table.ColumnFor(6, 1));
}

std::string RuleSection(const std::string& body) {
  return std::string(kRuleSection) + "\n" + body + "[next]\n";
}

}  // namespace

TEST(ValueMeaning, WarnsOnceAndKeepsWhatThePartsMakeOfTheValue) {
  struct Case {
    const char* what;
    const char* name;
    std::string control;
    Reader read;
    double state, kept;
    std::string warning;  // empty: no warning at all
  };
  const std::string irrigation = "[irrigation]\n1\n[irrigation_table]\n1\n1 maize ";
  const Case cases[] = {
      {"groundwater method 3", "groundwater_flow", GroundwaterLines(3), GroundwaterMethod, 0, 3,
       "WARNING: method for groundwater_flow is 3, which is not 1 (SOR) or 2 (line solver): no "
       "sweep, the heads of a sub-step stay as they start it"},
      {"groundwater method 2", "groundwater_flow", GroundwaterLines(2), GroundwaterMethod, 0, 2,
       ""},
      {"TOPMODEL method 5", "soil_model", TopmodelLines(5), TopmodelMethod, 0, 5,
       "WARNING: method for soil_model is 5, which is not 1 or 2: works as 1, without the delayed "
       "base flow QBB"},
      {"TOPMODEL method 2", "soil_model", TopmodelLines(2), TopmodelMethod, 0, 2, ""},
      {"irrigation method 7", "control", irrigation + "7 1 2.5 0.3\n", IrrigationMethod, 0, 7,
       "WARNING: method for irrigation code 1 is 7, which is not 1..4: no demand is computed, its "
       "cells keep the amounts that the grid \"irrigation_amounts\" holds"},
      {"irrigation method 0", "control", irrigation + "0 1 2.5 0.3\n", IrrigationMethod, 0, 0,
       "WARNING: method for irrigation code 1 is 0, which is not 1..4: its cells are not "
       "irrigated"},
      {"irrigation method 3", "control", irrigation + "3 1 2.5 0.3\n", IrrigationMethod, 0, 3, ""},
      // A row short of its numbers and states that fall are refused (the
      // rule tables' tests); equal states make a step.
      {"equal thresholds", "routing_model", RuleSection("3\n0 0\n5 2\n5 4\n"), RuleLookup, 5, 2,
       ""},
      // A cap of 0 caps nothing; -1 is no entry.
      {"cap 0", "routing_model", RuleSection("2\n0 0\n10 4\nTargetCap = 0\n"), RuleLookup, 5, 2,
       "WARNING: TargetCap of column 1 of [abstraction_rule_reservoir_4] is 0, which is not above "
       "0: the column is not capped"},
      {"cap -1", "routing_model", RuleSection("2\n0 0\n10 4\nTargetCap = -1\n"), RuleLookup, 5, 2,
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CapturedLog captured;
    kalmo_test::ModelObjectBuilder builder(captured.log());
    modelobject object(builder.Size(10, 10).Args());
    object.name = c.name;
    object.controlFile.OpenText(c.control);
    EXPECT_DOUBLE_EQ(c.read(object, captured, c.state), c.kept);
    // The console shows the entry without its level; the diagnostics file
    // holds the level.
    const std::string console = captured.console();
    const std::string xml = captured.FinishXml();
    int warnings = 0;
    for (std::size_t p = xml.find("level=\"2\""); p != std::string::npos;
         p = xml.find("level=\"2\"", p + 1))
      ++warnings;
    EXPECT_EQ(warnings, c.warning.empty() ? 0 : 1) << xml;
    if (!c.warning.empty()) {
      EXPECT_NE(console.find(c.warning.substr(std::string("WARNING: ").size())), std::string::npos)
          << console;
    }
  }
}
