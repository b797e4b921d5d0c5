// The routing module's set-up: [routing_model] with its routing descriptions,
// the records for irrigation, the area shares and the refusals of malformed
// descriptions.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "framework/error_codes.h"
#include "framework/statistics_registry.h"
#include "routing/abfluss.h"
#include "submodel_setting.h"

namespace {

using kalmo_test::FileExists;
using kalmo_test::SubModelSetting;

// Zones 1..4 of 5, 2, 3 and 4 cells of 0.01 km².
const std::vector<std::string> kZones = {"1122", "1344", "3144", "13.."};
const char* const kChannel =
    " (Km= 1, Kf= 2, Bm= 5, Bf= 40, Tm= 1, Mm= 30, Mf= 15, I= 0.01, "
    "L= 2000, Ac= 0.1)";
const char* const kValues = "1 1000 10 4 # qmin qmax intervals N\n";

std::string Section(const std::string& descriptions, const std::string& values = kValues,
                    const std::string& descriptors = "0\n", int moduleSwitch = 1) {
  return "[output_interval]\n24\n1\n1 # unit\n[routing_model]\n" + std::to_string(moduleSwitch) +
         " switch\n60 interval\n" + values + "Qstat.txt 2001\nobserved_none.txt\n" + descriptors +
         "0 offset\n" + descriptions;
}

std::string Line(const std::string& head) { return head + kChannel + "\n"; }

using kalmo_test::InDirectory;

struct Routing {
  explicit Routing(const std::string& controlFile, const std::vector<std::string>& zones = kZones,
                   const std::string& inflowFile = "", const ModelDate& start = {0, 1, 1, 2000})
      : setting(zones), here(setting.reader.out.path()) {
    setting.WriteControlFile(controlFile);
    if (!inflowFile.empty()) kalmo_test::WriteTextFile("inflow.txt", inflowFile);
    model = std::make_unique<abflussmodellklasse>(errorWord, setting.args, start, 0, nullptr,
                                                  registry.data(), StatisticsRegistry::kCapacity);
  }
  ~Routing() {
    if (model) model->Cleanup();
  }
  SubModelSetting setting;
  InDirectory here;
  StatisticsRegistry registry;
  int errorWord = -1;
  std::unique_ptr<abflussmodellklasse> model;
};

const std::string kGood = "TG 2 (AE= 0.06, AF= 1.0)\n" + Line("OL 1") +
                          "TG 4 (AE= 0.14, AF= 1.0)\n" + Line("SUMTRIB 2&3") +
                          Line("ZL 1 mode= constant 2.5") + "end of descriptions\n";

}  // namespace

TEST(RoutingSetup, BuildsTheDescriptionsAndTheRecordsForIrrigation) {
  Routing run(Section(kGood));
  ASSERT_EQ(run.errorWord, 0) << run.setting.Console();
  abflussmodellklasse& m = *run.model;
  const std::string console = run.setting.Console();
  for (const char* entry :
       {"number inbetween areas (routings)    : 2\n", "number tributaries  total      (OL)  : 3\n",
        " - flowing into another at the end   : 1\n", " - flowing into another at the start : 2\n",
        "so the total of routingchannels is   : 2\n", "number of inflows              (ZL)  : 1\n",
        "number of abstractions         (AL)  : 0\n", "number reservoirs              (SP)  : 0\n",
        "reading routing description 1\n", "reading routing description 2\n"})
    EXPECT_NE(console.find(entry), std::string::npos) << entry << console;
  ASSERT_EQ(m.DescriptionCount(), 2);
  const RoutingTargets& t = *m.GetRoutingTargets();
  EXPECT_EQ(t.order, (std::vector<int>{0, 1, 2, 3}));
  EXPECT_EQ(t.downstream, (std::vector<int>{0, 2, 4, 4, 0}));
  EXPECT_EQ(t.descriptionIndex, (std::vector<int>{0, 0, 1, 0, 2}));
  // Shares of 14 cells: 5, 2, 3 and 4.
  const AreaShares& a = *m.GetAreaShares();
  EXPECT_NEAR(a.share[0], 0.14, 1e-12);
  EXPECT_NEAR(a.share[2], 7.0 / 14, 1e-12);
  EXPECT_NEAR(a.share[4], 1.0, 1e-12);
  const routingclass& first = m.Description(1);
  EXPECT_NEAR(first.AreaShare(0), 2.0 / 7, 1e-12);
  EXPECT_NEAR(first.AreaShare(1), 5.0 / 7, 1e-12);
  EXPECT_NEAR(first.TgArea(), 0.07, 1e-12);
  const routingclass& second = m.Description(2);
  EXPECT_EQ(second.Tributaries(1), (std::vector<int>{3}));
  EXPECT_NEAR(second.AreaShare(0), 4.0 / 14, 1e-12);
  EXPECT_NEAR(second.AreaShare(1), 10.0 / 14, 1e-12);
  EXPECT_EQ(second.AreaShare(2), 0.0);
  EXPECT_EQ(second.InflowValue(0, 1), 2.5);
  EXPECT_NE(console.find("Basin 2: area in contr.file: 0.06 <-> zone-grid 0.07 (adjusted "
                         "to the latter)"),
            std::string::npos);
  EXPECT_EQ(console.find("Basin 4:"), std::string::npos);
  for (const char* file : {"wq_table.001", "wq_table.002", "wq_tabZL.001"})
    EXPECT_TRUE(FileExists(run.setting.reader.out.file(file))) << file;
  EXPECT_EQ(m.DischargeUnit(), 1);
  EXPECT_GT(m.StatisticsPosition(), 0);
  EXPECT_EQ(run.setting.reader.table[m.PrecOnLakesIndex()].internalName, "PrecOnLakes");
  EXPECT_FALSE(m.controlFile.IsOpen());
  // The routing needs the runoff it routes.
  EXPECT_EQ(kalmo_test::ThrownCode([&] { m.SetInputDischarges(nullptr); }), 43);
  EXPECT_NE(run.setting.Console().find(
                "No valid discharges for discharge routing!\nYou have to run the model "
                "including at least precipitation interpolation and soil model\nif discharges "
                "are wished."),
            std::string::npos);
}

TEST(RoutingSetup, CountsOverlappingOccurrences) {
  Routing run(Section("none\n", kValues, "0\n", 0));
  for (const char* text : {"SSS", "SS", "xSSxSS", ""}) {
    EXPECT_EQ(run.model->CountSubstring(text, "SS"),
              CountPatternOccurrences(*run.model, text, "SS"));
  }
  EXPECT_EQ(run.model->CountSubstring("SSS", "SS"), 2);
  EXPECT_EQ(run.model->CountSubstring("xSSxSS", "SS"), 2);
}

TEST(RoutingSetup, DescriptorsAndJoinedCodes) {
  // Three descriptor lines are skipped in the second pass; blanks around "&"
  // join nothing, and a dozen joined codes all count.
  // Codes 1..14, one cell each.
  const std::vector<std::string> zones = {"123456789:;<=>"};
  std::string joined = "SUMTRIB 1";
  for (int code = 2; code <= 13; ++code) joined.append("&").append(std::to_string(code));
  const std::string text = "TG 14 (AE= 0.14, AF= 1)\n" + Line(joined) + "end\n";
  Routing run(Section(text, kValues, "3\n1 5\n2 6\n9 7\n"), zones);
  ASSERT_EQ(run.errorWord, 0) << run.setting.Console();
  EXPECT_EQ(run.model->ObservedColumn(1), 5);
  EXPECT_EQ(run.model->ObservedColumn(9), 7);
  EXPECT_EQ(run.model->Description(1).Tributaries(1).size(), 12u);
  EXPECT_NEAR(run.model->Description(1).AreaShare(1), 13.0 / 14, 1e-12);
  EXPECT_EQ(run.model->GetRoutingTargets()->order.size(), 14u);
  // Each pair on its line, the rest a comment: a third number there was
  // read as the next pair's code (9 took column 2, and 2 none).
  Routing third(Section(text, "1 1000 10 4 000\n", "2\n1 5 9\n2 6\n"), zones);
  ASSERT_EQ(third.errorWord, 0) << third.setting.Console();
  EXPECT_EQ(third.model->ObservedColumn(1), 5);
  EXPECT_EQ(third.model->ObservedColumn(2), 6);
  EXPECT_EQ(third.model->ObservedColumn(9), 0);
  const std::string console = third.setting.Console();
  EXPECT_NE(console.find("[routing_model], column descriptor 1: 5 taken, and \"9\" after it "
                         "passed over as a comment"),
            std::string::npos)
      << console;
  EXPECT_NE(console.find("[routing_model], number of sub-intervals: 4 taken, and \"000\" after "
                         "it passed over as a comment"),
            std::string::npos)
      << console;
  // Blanks around "&" join nothing: subbasin 3 was left out of the channel
  // without a word (its runoff stayed at its outlet).
  Routing spaced(Section("TG 4 (AE= 1, AF= 1)\n" + Line("SUMTRIB 2 & 3") + "end\n"));
  EXPECT_EQ(spaced.errorWord, error_code::kRoutingDescriptionRead);
  EXPECT_NE(spaced.setting.Console().find(
                "routing description of TG 4, SUMTRIB line, SUMTRIB code: 2 & 3 read, expected "
                "the codes joined by \"&\" without blanks (2&3): with blanks they join nothing"),
            std::string::npos)
      << spaced.setting.Console();
}

TEST(RoutingSetup, RefusesMalformedDescriptions) {
  struct Case {
    std::string controlFile;
    int code;
    std::string message;
  };
  const std::string valueText =
      "values for min/max specific discharge and/or discharge and time interval splitting   \n"
      "not found in control file";
  const std::string tooLong = "TG 2 (AE= 1, AF= 1)" + std::string(1300, ' ') + "\n";
  const Case cases[] = {
      {Section(kGood, "x 1000 10 4\n"), 17, valueText},
      {Section(kGood, "0 1000 10 4\n"), 17, valueText},
      {Section(kGood, "1 -5 10 4\n"), 17, valueText},
      {Section(kGood, "10 5 10 4\n"), 17, valueText},
      {Section(kGood, "1 1000 0 4\n"), 17, valueText},
      {Section(kGood, "1 1000 10 0\n"), 17, valueText},
      {Section(kGood, kValues, "1\n7 5\n"), 17,
       "error reading a subbasin index for column indexing in routing model"},
      {Section(kGood, kValues, "1\n2 x\n"), 17,
       "error reading a column number for column indexing in routing model"},
      {Section("TG 2 (AE= 1, AF= 1)\n" + Line("OL 1")), 38,
       "error reading a routing description from control file! (eof reached)."},
      {Section(tooLong + "end\n"), 40, "string is too long (max. 1200 chars):\nTG 2"},
      {Section("TG 7 (AE= 1, AF= 1)\nend\n"), 41, "there is no subbasin with code 7"},
      // A number is read whole: a thousands mark or a decimal comma is no
      // part of it (L was 3 m, Mm 25, the TG code 2).
      {Section("TG 2 (AE= 1, AF= 1)\nOL 1 (Km= 1, Kf= 2, Bm= 5, Bf= 40, Tm= 1, Mm= 30, Mf= 15, "
               "I= 0.01, L= 3,000, Ac= 0.1)\nend\n"),
       error_code::kRoutingDescriptionRead,
       "routing description of TG 2, OL 1 line \"(Km= 1, Kf= 2, Bm= 5, Bf= 40, "
       "Tm= 1, Mm= 30, Mf= 15, I= 0.01, L= 3,000, Ac= 0.1)\", L: 3,000 read, expected a number"},
      {Section("TG 2 (AE= 1, AF= 1)\nOL 1 (Km= 1, Kf= 2, Bm= 5, Bf= 40, Tm= 1, Mm= 25,5, Mf= 15, "
               "I= 0.01, L= 2000, Ac= 0.1)\nend\n"),
       error_code::kRoutingDescriptionRead, ", Mm: 25,5 read, expected a number"},
      {Section("TG 2 (AE= 1, AF= 1)\nOL 1 (Km= 1, Kf= 2, Bm= 5, Bf= 40, Tm= 1, Mm= 30, Mf= 15, "
               "I= 0.01, L= 2 000, Ac= 0.1)\nend\n"),
       error_code::kRoutingDescriptionRead,
       ", L: 2 000 read, expected a number, one word (a blank is no thousands mark)"},
      {Section("TG 2x (AE= 1, AF= 1)\nend\n"), error_code::kRoutingDescriptionRead,
       "[routing_model], routing description 1, TG code: 2x read, expected a whole number"},
      {Section("TG 2 (AE= 1,5, AF= 1)\nend\n"), error_code::kRoutingDescriptionRead,
       "routing description of TG 2, TG line, AE: 1,5 read, expected a number"},
      {Section("TG 2 (AE= 1, AF= 1)\n" + Line("OL 9") + "end\n"), 41,
       "there cant be a tributary with code 9 for no subbasin (according to zones)\n"},
      {Section("TG 2 (AE= 1, AF= 1)\n" + Line("OL 2") + "end\n"), 41,
       "subbasin 2: code of tributary 1 (2) is equal to subbasin code!\nIt is not allowed to "
       "rout the outflow of a subbasin back into \nthe same subbasin. Use a reservoir instead.\n"},
      {Section("TG 4 (AE= 1, AF= 1)\n" + Line("SUMTRIB 2&9") + "end\n"), 41,
       "there cant be a tributary with code 9 for no subbasin (according to zones)"},
      {Section("TG 4 (AE= 1, AF= 1)\n" + Line("SUMTRIB 2&4") + "end\n"), 41,
       "subbasin 4: code of tributary 1 (4) is equal"},
      {Section("TG 4 (AE= 1, AF= 1)\n" + Line("OL 2") + "TG 2 (AE= 1, AF= 1)\n" + Line("OL 1") +
               "end\n"),
       41, "the description of TG 2 has to stand before the one of TG 4"},
      // A source in two channels: its water would reach the outlets twice.
      {Section("TG 2 (AE= 1, AF= 1)\n" + Line("OL 1") + "TG 4 (AE= 1, AF= 1)\n" + Line("OL 1") +
               "end\n"),
       41, "subbasin 1 is a tributary of subbasin 2 and again of subbasin 4"},
      {Section("TG 4 (AE= 1, AF= 1)\n" + Line("OL 2") + Line("SUMTRIB 3&2") + "end\n"), 41,
       "subbasin 2 is a tributary of subbasin 4 and again of subbasin 4"},
      {Section("TG 4 (AE= 1, AF= 1)\n" + Line("SUMTRIB 3&2&2") + "end\n"), 41,
       "subbasin 2 is a tributary of subbasin 4 and again of subbasin 4"},
      // Two elements on one result file wrote their rows in blocks under one head.
      {Section("TG 2 (AE= 1, AF= 1)\nSP 1 (file= r1.txt V0= 10 C0= 0 0 0 0 0 0 0 0 0)\n"
               "TG 4 (AE= 1, AF= 1)\nSP 2 (file= r1.txt V0= 10 C0= 0 0 0 0 0 0 0 0 0)\nend\n"
               "[abstraction_rule_reservoir_1]\n1\n0 1\n[abstraction_rule_reservoir_2]\n1\n0 1\n"),
       35,
       "r1.txt is written by reservoir 1 of the routing description of TG 2 too; give each a "
       "file of its own"},
      {Section(
           "TG 4 (AE= 1, AF= 1)\nAL 1 (modus= extern_with_rule r1.txt)\n"
           "SP 1 (file= r1.txt V0= 10 C0= 0 0 0 0 0 0 0 0 0)\nend\n"
           "[abstraction_rule_reservoir_1]\n1\n0 1\n[abstraction_rule_abstraction_1]\n1\n0 1\n"),
       44, "for abstraction 1 of the routing description of TG 4: its result file"},
      // Loops, which no order of the descriptions could route.
      {Section("TG 2 (AE= 1, AF= 1)\n" + Line("OL 4") + "TG 4 (AE= 1, AF= 1)\n" + Line("OL 2") +
               "end\n"),
       41, "the routing descriptions route subbasins in a loop (2 -> 4 -> 2)"},
      {Section("TG 2 (AE= 1, AF= 1)\n" + Line("OL 1") + "TG 1 (AE= 1, AF= 1)\n" + Line("OL 3") +
               "TG 3 (AE= 1, AF= 1)\n" + Line("SUMTRIB 4&2") + "end\n"),
       41, "in a loop (1 -> 2 -> 3 -> 1)"},
      {Section("TG 4 (AE= 1, AF= 1)\n" + Line("ZL 2 m= constant 1") + "end\n"), 42,
       "there is/are only 1 inflow(s) for the entire basin,\n but the codes ranges from 1 to at "
       "least 2! in routing_model"},
      {Section("TG 4 (AE= 1, AF= 1)\n" + Line("ZL 0 m= constant 1") + "end\n"), 42,
       "from 1 to at least 0! in routing_model"},
      {Section("TG 4 (AE= 1, AF= 1)\n" + Line("ZL 1 m= constant 1") + Line("ZL 1 m= intern") +
               "end\n"),
       42, "there is/are only 2 inflow(s)"},
      {Section("TG 4 (AE= 1, AF= 1)\n" + Line("ZL 1 m= pumped 1") + "end\n"), 42,
       "the modus \"pumped\" is not supported for inflow 1"},
      {Section("TG 4 (AE= 1, AF= 1)\n" + Line("ZL 1 m= extern missing.txt 1 5") + "end\n"), 37,
       "error opening missing.txt for inflow 1"},
      {Section("TG 4 (AE= 1, AF= 1)\nAL 1 (abstraction)\nend\n"), 44,
       "the entry of abstraction 1 lacks its value of \"modus\""},
      {Section("TG 4 (AE= 1, AF= 1)\nSP 1 (lake)\nend\n"), 35,
       "for reservoir 1: no \"file =\" found!"},
      // Each reservoir in series would give the abstraction its rate and the
      // inflow receive one: the others' water would leave the basin unseen.
      {Section("TG 2 (AE= 1, AF= 1)\nZL 1 m= intern" + std::string(kChannel) +
               "\nTG 4 (AE= 1, AF= 1)\nAL 1 (modus= intern_with_rule_from_reservoir)\n" +
               "SP 1 (file= r1.txt V0= 10 C0= 0 0 0 0 0 0 0 0 0)\n" +
               "SP 2 (file= r2.txt V0= 10 C0= 0 0 0 0 0 0 0 0 0)\nend\n" +
               "[abstraction_rule_reservoir_1]\n1\n0 1\n[abstraction_rule_reservoir_2]\n1\n0 1\n" +
               "[abstraction_rule_abstraction_1]\n1\n0 1\n"),
       44,
       "abstraction 1 (intern_with_rule_from_reservoir) of the routing description of TG 4 would "
       "take its water from each of the description's 2 reservoirs"},
      {Section(
           "TG 2 (AE= 1, AF= 1)\nZL 1 m= intern" + std::string(kChannel) +
           "\nTG 4 (AE= 1, AF= 1)\nAL 1 (modus= intern_with_rule_from_reservoir)\n" +
           "SP 1 (file= r1.txt V0= 10 C0= 0 0 0 0 0 0 0 0 0)\nend\n" +
           "[abstraction_rule_reservoir_1]\n1\n0 1\n[abstraction_rule_abstraction_1]\n1\n0 1\n"),
       0, ""},
  };
  for (const Case& c : cases) {
    Routing run(c.controlFile);
    EXPECT_EQ(run.errorWord, c.code) << c.message;
    const std::string console = run.setting.Console();
    EXPECT_NE(console.find(c.message), std::string::npos) << c.message << "\n" << console;
  }
}

// A description is read as its lines stand: of two faults in it, the one on
// the earlier line is named, whatever the kinds of the two elements (before,
// every OL was read before every SUMTRIB, ZL, AL and SP, so that a fault of
// an OL named itself before one of a SUMTRIB above it). The elements keep
// their running numbers, OL before SUMTRIB, in any order of the lines.
TEST(RoutingSetup, OfTwoFaultsOfADescriptionTheEarlierLineIsNamed) {
  const std::string badOutlet =
      "OL 1 (Km= 1x, Kf= 2, Bm= 5, Bf= 40, Tm= 1, Mm= 30, Mf= 15, I= 0.01, L= 2000, Ac= 0.1)\n";
  const struct {
    std::string lines;
    int code;
    const char* named;
  } cases[] = {
      {Line("SUMTRIB 2&9") + badOutlet, 41, "there cant be a tributary with code 9"},
      {badOutlet + Line("SUMTRIB 2&9"), 38, "OL 1 line"},
      {Line("ZL 2 m= constant 1") + Line("OL 9"), 42, "there is/are only 1 inflow(s)"},
      {"AL 1 (abstraction)\n" + Line("SUMTRIB 2&9"), 44,
       "the entry of abstraction 1 lacks its value of \"modus\""},
      {"SP 1 (lake)\n" + Line("ZL 1 m= pumped 1"), 35, "for reservoir 1: no \"file =\" found!"},
      {Line("ZL 1 m= pumped 1") + "SP 1 (lake)\n", 42, "the modus \"pumped\" is not supported"},
  };
  for (const auto& c : cases) {
    Routing run(Section("TG 4 (AE= 1, AF= 1)\n" + c.lines + "end\n"));
    EXPECT_EQ(run.errorWord, c.code) << c.lines;
    EXPECT_NE(run.setting.Console().find(c.named), std::string::npos) << c.named << "\n"
                                                                      << run.setting.Console();
  }
  for (const std::string& lines :
       {Line("OL 1") + Line("SUMTRIB 2&3"), Line("SUMTRIB 2&3") + Line("OL 1")}) {
    Routing run(Section("TG 4 (AE= 1, AF= 1)\n" + lines + "end\n"));
    ASSERT_EQ(run.errorWord, 0) << run.setting.Console();
    const routingclass& r = run.model->Description(1);
    EXPECT_EQ(r.SourceCode(1), 1) << lines;
    EXPECT_EQ(r.SourceCode(2), 2) << lines;
    EXPECT_EQ(r.Tributaries(2), (std::vector<int>{3})) << lines;
    EXPECT_EQ(run.model->GetRoutingTargets()->order, (std::vector<int>{0, 1, 2, 3})) << lines;
  }
}

// The refusals above go on to name the file and place, what was read there
// and what was expected.
TEST(RoutingSetup, RefusalsNameWhatWasReadAndWhatWasExpected) {
  struct Case {
    std::string controlFile;
    std::string facts;
  };
  const std::string codes = " read, expected a subbasin code of the zone grid (1, 2, 3, 4)";
  const Case cases[] = {
      {Section(kGood, "1 1000 0 4\n"),
       ", [routing_model]: \"1 1000 0 4\" read, expected the smallest and the largest specific "
       "discharge"},
      {Section(kGood, kValues, "1\n7 5\n"),
       ", [routing_model], column descriptor 1: \"7\"" + codes},
      {Section(kGood, kValues, "1\n2 x\n"),
       ", [routing_model], column descriptor 1: \"x\" read after the subbasin code, expected the "
       "column of its observed discharge"},
      {Section("TG 7 (AE= 1, AF= 1)\nend\n"),
       ", [routing_model], routing description 1: \"TG 7\"" + codes},
      {Section("TG 2 (AE= 1, AF= 1)\n" + Line("OL 9") + "end\n"),
       ", [routing_model], routing description of TG 2: tributary 1: 9" + codes},
      {Section("TG 4 (AE= 1, AF= 1)\n" + Line("ZL 2 m= constant 1") + "end\n"),
       ", [routing_model], routing description of TG 4: \"ZL 2\" read, expected each inflow "
       "number from 1 to the count of ZL elements in all descriptions (1) once"},
      {Section("TG 4 (AE= 1, AF= 1)\n" + Line("ZL 1 m= pumped 1") + "end\n"),
       "routing description of TG 4: ZL 1: expected the mode constant, extern or intern"},
  };
  for (const Case& c : cases) {
    Routing run(c.controlFile);
    const std::string console = run.setting.Console();
    EXPECT_NE(console.find(c.facts), std::string::npos) << c.facts << "\n" << console;
  }
}

TEST(RoutingSetup, RightOrderOfDescriptionsIsAccepted) {
  Routing run(Section("TG 2 (AE= 1, AF= 1)\n" + Line("OL 1") + "TG 4 (AE= 1, AF= 1)\n" +
                      Line("OL 2") + "end\n"));
  EXPECT_EQ(run.errorWord, 0) << run.setting.Console();
}

TEST(RoutingSetup, ExternInflows) {
  struct Case {
    std::string zl;  // after "ZL 1 m= extern inflow.txt"
    ModelDate start;
    int code;
    std::string message;
    double water;
  };
  const std::string file =
      "date and inflow\n99 12 31 23 1.5 7\n2000 1 1 0 2.5 8\n2000 1 1 1 3.5 9\n";
  const Case cases[] = {
      {" 2 5", {0, 1, 1, 2000}, 0, "", 2.5},
      {" 2 6", {0, 1, 1, 2000}, 0, "", 8},
      {" 2 5", {23, 31, 12, 1999}, 0, "", 1.5},
      {" 9 5",
       {0, 1, 1, 2000},
       38,
       "error searching in inflow.txt for row 9\nactual reached row: 4",
       0},
      {" 2 5",
       {5, 1, 1, 2000},
       38,
       "starting date 1.1.2000, 5. h in inflow.txt not found (search started at row 2)",
       0},
      {" 2 7",
       {0, 1, 1, 2000},
       38,
       "there is not the required number of columns in inflow.txt for reading ZL[1] and the "
       "follwoing 0 tracer values starting from column 7",
       0},
  };
  for (const Case& c : cases) {
    Routing run(
        Section("TG 4 (AE= 0.14, AF= 1)\n" + Line("ZL 1 m= extern inflow.txt" + c.zl) + "end\n"),
        kZones, file, c.start);
    ASSERT_EQ(run.errorWord, c.code) << c.zl << run.setting.Console();
    if (c.code == 0)
      EXPECT_EQ(run.model->Description(1).InflowValue(0, 1), c.water) << c.zl;
    else
      EXPECT_NE(run.setting.Console().find(c.message), std::string::npos) << run.setting.Console();
  }
}

// A row of an inflow file that the number reader refuses ("0,5") was taken
// for the end of the file wherever it stood in the block read: the start
// date was "not found" or the search for the first row "reached row 0". It
// is refused where the reader reaches it, naming the file, the line, the
// word and what was expected; rows after the start are reached by the steps.
TEST(RoutingSetup, InflowRowsAreNamedByLineAndWord) {
  const struct Case {
    std::string rows;  // after the header line
    int code;
    std::string message;
    double water;
  } cases[] = {
      {"99 12 31 22 1 7\n99 12 31 23 0,5 7\n2000 1 1 0 2.5 8\n", 38,
       "unreadable value in inflow.txt, line 3: 0,5 read, expected a number (value 1 of 2 after "
       "the date) for ZL 1 of the routing description of TG 4",
       0},
      {"2000 1 1 0 0,5 8\n2000 1 1 1 3.5 9\n", 38,
       "unreadable value in inflow.txt, line 2: 0,5 read, expected a number (value 1 after the "
       "date) for ZL 1",
       0},
      {"2000 1 1 0 2.5 8\n2000 1 1 1 0,5 9\n", 0, "", 2.5},
      {"2000 1 1 0 2.5 8 m3/s\n", 38, "inflow.txt, line 2: m3/s read, expected a number", 0},
      {"99 12 31 23 1.5 7\n2000 1 1 1 3.5 9\n", 38,
       "starting date 1.1.2000, 0. h in inflow.txt not found (search started at row 2)\n"
       "inflow.txt: the rows of lines 2 to 3 run from 31.12.1999, 23. h to 1.1.2000, 1. h, "
       "expected a row of 1.1.2000, 0. h",
       0},
      {"99 12 31 23 1.5 7\n2000 1 1 0 2.5\n", 38,
       "unreadable value in inflow.txt, line 3: the row ends after 1 value, expected 2 values "
       "after the date, as the first data row (line 2) holds",
       0},
  };
  for (const Case& c : cases) {
    Routing run(
        Section("TG 4 (AE= 0.14, AF= 1)\n" + Line("ZL 1 m= extern inflow.txt 2 5") + "end\n"),
        kZones, "date and inflow\n" + c.rows);
    ASSERT_EQ(run.errorWord, c.code) << c.rows << run.setting.Console();
    if (c.code == 0)
      EXPECT_EQ(run.model->Description(1).InflowValue(0, 1), c.water) << c.rows;
    else
      EXPECT_NE(run.setting.Console().find(c.message), std::string::npos) << c.message << "\n"
                                                                          << run.setting.Console();
  }
}

TEST(RoutingSetup, NamesSubbasinsWhoseRunoffReachesNoDescription) {
  const std::string warning = "head no routing description and flow into none";
  struct Case {
    std::string descriptions;
    std::string named;  // empty: no warning
  };
  const Case cases[] = {
      {"TG 2 (AE= 1, AF= 1)\n" + Line("OL 1") + "end\n", "subbasin(s) 3 4 head"},
      {"TG 2 (AE= 1, AF= 1)\n" + Line("OL 1") + "TG 4 (AE= 1, AF= 1)\n" + Line("SUMTRIB 2") +
           "end\n",
       "subbasin(s) 3 head"},
      {kGood, ""},
      {"end of descriptions\n", ""},
  };
  for (const Case& c : cases) {
    Routing run(Section(c.descriptions));
    EXPECT_EQ(run.errorWord, 0) << run.setting.Console();
    const std::string console = run.setting.Console();
    if (c.named.empty())
      EXPECT_EQ(console.find(warning), std::string::npos) << console;
    else
      EXPECT_NE(console.find(c.named + " no routing description"), std::string::npos) << console;
  }
}
