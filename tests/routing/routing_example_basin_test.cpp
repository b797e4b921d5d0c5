// The routing section of the example basin, switched on: its descriptions,
// area shares and channel tables over the basin's four subbasins.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

#include "framework/statistics_registry.h"
#include "routing/abfluss.h"
#include "submodel_setting.h"
#include "test_support.h"

namespace {

using kalmo_test::FileExists;
using kalmo_test::ReadTextFile;
using kalmo_test::SourcePath;

// The zone grid as rows of digits, '.' for nodata.
std::vector<std::string> BasinZones() {
  std::istringstream in(ReadTextFile(SourcePath("examples/basin/input/zones.asc")));
  std::string key;
  double value = 0;
  int ncols = 0, nrows = 0;
  for (int k = 0; k < 6; ++k) {
    in >> key >> value;
    if (key == "ncols") ncols = static_cast<int>(value);
    if (key == "nrows") nrows = static_cast<int>(value);
  }
  std::vector<std::string> rows(static_cast<std::size_t>(nrows), std::string());
  for (auto& row : rows)
    for (int c = 0; c < ncols; ++c) {
      in >> value;
      row += value < 0 ? '.' : static_cast<char>('0' + static_cast<int>(value));
    }
  return rows;
}

// The control file, whose routing is switched on, with its symbol written out.
std::string SwitchedOnControlFile() {
  std::string text = ReadTextFile(SourcePath("examples/basin/basin.ctl"));
  for (std::size_t at; (at = text.find("$time")) != std::string::npos;) text.replace(at, 5, "60");
  return text;
}

// The routing built from text in the setting's output directory, where it
// writes its tables; errors land in errorWord.
std::unique_ptr<abflussmodellklasse> BuildRouting(kalmo_test::SubModelSetting& setting,
                                                  const std::string& text,
                                                  StatisticsRegistry& registry, int& errorWord) {
  setting.WriteControlFile(text);
  kalmo_test::InDirectory here(setting.reader.out.path());
  return std::make_unique<abflussmodellklasse>(errorWord, setting.args, ModelDate{0, 1, 1, 2020}, 0,
                                               nullptr, registry.data(),
                                               StatisticsRegistry::kCapacity);
}

// One edit of the example's control file each: the set-up ends with the
// code, and the console names what was wrong.
struct EditCase {
  const char* name;
  std::string from, to;
  int code;
  std::string message;
};

void ExpectEditsEndSetUp(const std::vector<EditCase>& cases) {
  for (const EditCase& c : cases) {
    kalmo_test::SubModelSetting setting(BasinZones(), 200);
    std::string text = SwitchedOnControlFile();
    const std::size_t at = text.find(c.from);
    ASSERT_NE(at, std::string::npos) << c.name;
    text.replace(at, c.from.size(), c.to);
    StatisticsRegistry registry;
    int errorWord = -1;
    std::unique_ptr<abflussmodellklasse> model = BuildRouting(setting, text, registry, errorWord);
    EXPECT_EQ(errorWord, c.code) << c.name << "\n" << setting.Console();
    if (!c.message.empty()) {
      EXPECT_NE(setting.Console().find(c.message), std::string::npos) << c.name << "\n"
                                                                      << setting.Console();
    }
    model->Cleanup();
  }
}

}  // namespace

TEST(RoutingSetup, ExampleBasinSection) {
  kalmo_test::SubModelSetting setting(BasinZones(), 200);
  const std::string text = SwitchedOnControlFile();
  ASSERT_NE(text.find("[routing_model]\n1\n"), std::string::npos);
  StatisticsRegistry registry;
  int errorWord = -1;
  std::unique_ptr<abflussmodellklasse> model = BuildRouting(setting, text, registry, errorWord);
  ASSERT_EQ(errorWord, 0) << setting.Console();
  ASSERT_EQ(model->DescriptionCount(), 2);
  EXPECT_EQ(model->Totals().ol, 1);
  EXPECT_EQ(model->Totals().sumtrib, 1);
  EXPECT_EQ(model->Totals().ampersand, 1);
  EXPECT_EQ(model->Totals().zl, 1);
  // 243, 218, 207 and 175 cells of 0.04 km²: the given areas are the grid's.
  const AreaShares& a = *model->GetAreaShares();
  EXPECT_NEAR(a.share[0], 843 * 0.04, 1e-9);
  EXPECT_NEAR(a.share[2], (218.0 + 175) / 843, 1e-12);
  EXPECT_NEAR(a.share[1], 1.0, 1e-12);
  EXPECT_EQ(setting.Console().find("Basin "), std::string::npos) << setting.Console();
  const routingclass& lower = model->Description(2);
  EXPECT_NEAR(lower.AreaShare(0), 243.0 / 843, 1e-12);
  EXPECT_NEAR(lower.AreaShare(1), 600.0 / 843, 1e-12);
  EXPECT_EQ(lower.InflowValue(0, 1), 0.5);
  for (int k = 1; k <= 2; ++k) {
    const routingclass& r = model->Description(k);
    for (int i = 1; i <= r.Counts().Channels(); ++i) {
      const WqTable& t = r.Table(i);
      EXPECT_NEAR(t.specificDischarge[1], 1, 1e-12);
      EXPECT_NEAR(t.specificDischarge[21], 2000, 1e-9);
      EXPECT_GE(t.subChannels, 1);
    }
  }
  for (const char* file : {"wq_table.004", "wq_table.002", "wq_tabZL.001"})
    EXPECT_TRUE(FileExists(setting.reader.out.file(file))) << file;
  model->Cleanup();
}

// Descriptions that would lose elements or fall back to default channels
// without a word are refused at set-up, naming the line.
TEST(RoutingSetup, DescriptionsThatWouldDropOrDefaultElementsAreRefused) {
  const std::string ol =
      "OL 4 (Km= 2, Kf= 5, Bm= 4, Bf= 30, Tm= 0.8, Mm= 25, Mf= 12, I= 0.03, "
      "L= 3000, Ac= 7.0)";
  const std::vector<EditCase> cases = {
      {"mistyped keyword ends the descriptions", ol, "Ol" + ol.substr(2), 38,
       "the line \"Ol 4 (Km= 2"},
      {"elements after the ending line", "TG 1 (", "end of the upper basin\nTG 1 (", 38,
       "the line \"end of the upper basin\" ends the routing descriptions, but the element \"TG 1"},
      {"truncated OL line", ", L= 3000, Ac= 7.0)", ")", 38,
       "the OL 4 line gives no readable finite value L (value 9 of ten"},
      // A number is read whole: nan is none, nor is a decimal comma.
      {"SUMTRIB area nan", "Ac= 24.0", "Ac= nan", 38, "Ac: nan read, expected a number"},
      {"SUMTRIB area with a decimal comma", "Ac= 24.0", "Ac= 24,0", 38,
       "routing description of TG 1, SUMTRIB 2 line \"(Km= 3, Kf= 8"},
      {"ZL slope unreadable", "I= 0.01, L= 2000", "I= x, L= 2000", 38,
       "the ZL 1 line gives no readable finite value I"},
      {"TG area inf", "AE= 15.72", "AE= inf", 38,
       "routing description of TG 2, TG line, AE: inf read, expected a number"},
      {"TG area beyond the doubles", "AE= 15.72", "AE= 1e999", 38,
       "routing description of TG 2: area inf"},
  };
  ExpectEditsEndSetUp(cases);
}

// Values that cannot describe a channel, an outlet or a reservoir stop the
// set-up, naming the line and the value; a slope of 0 keeps its default,
// with a WARNING.
TEST(RoutingSetup, ImpossibleValuesOfTheDescriptionsAreRefused) {
  const std::string head = "section [routing_model], routing description of TG ";
  const std::vector<EditCase> cases = {
      {"negative length", "L= 3000", "L= -3000", 38,
       head + "2, OL 4 line \"(Km= 2, Kf= 5, Bm= 4, Bf= 30, Tm= 0.8, Mm= 25, Mf= 12, I= 0.03, "
              "L= -3000, Ac= 7.0)\", L: -3000 read, expected a number > 0"},
      {"zero area", "L= 4000, Ac= 24.0", "L= 4000, Ac= 0", 38, head + "1, SUMTRIB 2 line \"(Km= 3"},
      {"zero area named", "L= 4000, Ac= 24.0", "L= 4000, Ac= 0", 38,
       "Ac: 0 read, expected a number > 0"},
      {"negative slope", "I= 0.01, L= 2000", "I= -0.01, L= 2000", 38,
       head + "1, ZL 1 line \"(Km= 1, Kf= 2"},
      {"negative slope named", "I= 0.01, L= 2000", "I= -0.01, L= 2000", 38,
       "I: -0.01 read, expected a number >= 0"},
      // Told once at set-up.
      {"slope 0", "I= 0.03", "I= 0", 0,
       "I= 0, L= 3000, Ac= 7.0)\": I is 0, which is not above 0: the channel takes the default "
       "0.001"},
      {"storage constant -2", "(Km= 2, Kf= 5", "(Km= -2, Kf= 5", 0,
       "Km is -2, which is not above 0: the channel takes the default 0.01"},
      {"TG area 0", "AE= 15.72", "AE= 0", 38,
       head + "2, TG line, area: 0 read, expected a number > 0"},
      {"TG factor negative", "AE= 33.72, AF= 1.0", "AE= 33.72, AF= -1", 38,
       head + "1, TG line, factor: -1 read, expected a number > 0"},
      {"negative V0", "V0= 150000", "V0= -150000", 35,
       head + "1, SP 1 line, V0: -150000 read, expected a number >= 0"},
      {"V0 0", "V0= 150000", "V0= 0", 0, ""},
      // A constant inflow that is no number flowed downstream as nan.
      {"constant inflow nan", "mode= constant 0.5", "mode= constant nan", 38,
       "routing description of TG 1, ZL 1 line, constant inflow: nan read, expected "
       "a number"},
      // A negative one took the runoff above it unrecorded, and of -5 m3/s
      // all of it: the example's outlet gave 0 for three days.
      {"constant inflow negative", "mode= constant 0.5", "mode= constant -5", 38,
       head + "1, ZL 1 line, constant inflow: -5 read, expected a number >= 0"},
      {"constant inflow 0", "mode= constant 0.5", "mode= constant 0", 0, ""},
  };
  ExpectEditsEndSetUp(cases);
}

// The values of a description are read by their place, the names before
// "=" being free text: a name of another place ("Kf= 5, Km= 2") was read as
// the value of the place it stood at, and a value beyond the last place was
// passed over. The keys of a reservoir are read by name, whole: "V0old=" was
// taken for V0.
TEST(RoutingSetup, NamesOutOfTheirPlaceAndKeysHoldingAKeyAreRefused) {
  const std::vector<EditCase> cases = {
      {"channel values swapped", "(Km= 2, Kf= 5", "(Kf= 5, Km= 2", 38,
       ": \"Kf=\" stands at value 1 after \"=\", which is read as Km (the order: Km, Kf, Bm, Bf, "
       "Tm, Mm, Mf, I, L, Ac):\n (Kf= 5, Km= 2"},
      {"a value beyond the tenth", "L= 3000, Ac= 7.0)", "L= 3000, Ac= 7.0, Km= 3)", 38,
       "routing description, OL 4 line in "},
      {"a value beyond the tenth, named", "L= 3000, Ac= 7.0)", "L= 3000, Ac= 7.0, Km= 3)", 38,
       " gives 11 values after \"=\" (\"Km=\" is value 11), but 10 are read"},
      {"TG values swapped", "AE= 15.72, AF= 1.0", "AF= 1.0, AE= 15.72", 38,
       ": \"AF=\" stands at value 1 after \"=\", which is read as AE"},
      // Without its values the TG line read those of the next line, and then
      // an area of 0 that it does not hold.
      {"TG line without values", "TG 2 (AE= 15.72, AF= 1.0)", "TG 2 (15.72 1.0)", 38,
       "routing description of TG 2, TG line, AE: \"(15.72 1.0)\" read, expected AE= and a "
       "number"},
      // A second description of one subbasin routed its outflow once more.
      {"a subbasin heading two descriptions", "TG 1 (AE= 33.72", "TG 2 (AE= 33.72", 41,
       "routing description of TG \"2\" given twice in "},
      {"a subbasin heading two descriptions, where", "TG 1 (AE= 33.72", "TG 2 (AE= 33.72", 41,
       "[routing_model] (lines 656 and 658): give it once"},
      {"a key holding V0", "V0= 150000", "V0old= 5 V0= 150000", 35,
       ", routing description, SP 1 line: \"V0old\" read, expected file, V0, C0 or dTmin"},
      // Read at its first "=": which volume was meant is not clear.
      {"V0 given twice", "V0= 150000", "V0= 150000 V0= 90000", 35, "key \"V0\" given twice in "},
      {"V0 given twice, where", "V0= 150000", "V0= 150000 V0= 90000", 35,
       ", routing description, SP 1 line: give it once, so that it is clear which one is meant"},
      {"a key holding file", "(file= reservoir_1.txt", "(resultfile= reservoir_1.txt", 35,
       ", routing description, SP 1 line: \"resultfile\" read, expected file, V0, C0 or dTmin; did "
       "you mean file?"},
      {"an input file's column out of its place", "(modus= extern_with_rule abstraction_2.txt)",
       "(modus= from_file column= 0 input_file= taken.txt result= a.txt)", 44,
       ": \"column=\" stands at value 2 after \"=\", which is read as nothing"},
      // Free names keep their places.
      {"free names", "(Km= 2, Kf= 5", "(K_main= 2, K_flood= 5", 0, ""},
  };
  ExpectEditsEndSetUp(cases);
}

// After a value the description expects the next key, a "," or the closing
// ")": a word there was passed over without a word, so "L= 3 km" ran a 3 m
// channel. Such words are refused, naming the line, the key, the value and
// the words; a comment after the closing ")" is free, and a line without
// parentheses no longer runs into the next one ("AF= 1.0" then "OL 4" read
// "1.0OL").
TEST(RoutingSetup, WordsAfterAValueAreRefused) {
  const std::string at = "section [routing_model], routing description of TG ";
  const std::string alone =
      " read, expected the value alone, followed by the next key (name=), a \",\" or the closing "
      "\")\": \"";
  const std::vector<EditCase> cases = {
      {"a unit after a length", "L= 3000, Ac= 7.0", "L= 3 km, Ac= 7.0", 38,
       "line 657, " + at +
           "2, OL 4 line \"(Km= 2, Kf= 5, Bm= 4, Bf= 30, Tm= 0.8, Mm= 25, Mf= 12, "
           "I= 0.03, L= 3 km, Ac= 7.0)\", L: 3 km" +
           alone + "km\" is no key and no comment"},
      {"a unit after the area", "AE= 15.72, AF", "AE= 15.72 km2, AF", 38,
       "line 656, " + at + "2, TG line, AE: 15.72 km2" + alone + "km2\""},
      // A word in place of a code or number was read as 0, and refused as a
      // 0 the line does not hold ("TG 0" read).
      {"a word for the TG code", "TG 2 (AE", "TG two (AE", 38,
       "line 656, section [routing_model], routing description 1, TG code: two read, expected a "
       "whole number"},
      {"no TG code", "TG 2 (AE", "TG (AE", 38,
       "routing description 1, TG code: no word before \"(AE=\" read, expected a whole number"},
      {"a word for an OL code", "OL 4 (Km", "OL four (Km", 38,
       "line 657, " + at + "2, OL line, OL code: four read, expected a whole number"},
      {"a word after \"&\"", "SUMTRIB 2&3", "SUMTRIB 2&three", 38,
       "code after \"&\": three read, expected a whole number"},
      {"a word for the ZL number", "ZL 1 mode", "ZL one mode", 38,
       "ZL line, ZL number: one read, expected a whole number"},
      {"a word for the area", "AE= 15.72", "AE= large", 38,
       "line 656, " + at + "2, TG line, AE: large read, expected a number"},
      {"a word for a constant inflow", "constant 0.5", "constant none", 38,
       "line 660, " + at + "1, ZL 1 line, constant inflow: none read, expected a number"},
      {"a word after the TG code", "TG 2 (AE", "TG 2 upper (AE", 38,
       "line 656, section [routing_model], routing description 1, TG code: 2 upper" + alone},
      {"a word after an OL code", "OL 4 (Km", "OL 4 hills (Km", 38,
       "line 657, " + at + "2, OL line, OL code: 4 hills" + alone},
      {"codes joined with blanks", "SUMTRIB 2&3", "SUMTRIB 2 & 3", 38,
       "line 659, " + at +
           "1, SUMTRIB line, SUMTRIB code: 2 & 3 read, expected the codes joined "
           "by \"&\" without blanks (2&3): with blanks they join nothing"},
      {"a unit after a constant inflow", "constant 0.5", "constant 0.5 m3/s", 38,
       "line 660, " + at + "1, ZL 1 line, constant inflow: 0.5 m3/s" + alone + "m3/s\""},
      {"a word after the result file", "abstraction_2.txt)", "abstraction_2.txt extra)", 44,
       "line 661, " + at + "1, AL 2 line, result file: abstraction_2.txt extra" + alone},
      {"a unit of another name", "(modus= extern_with_rule abstraction_2.txt)",
       "(modus= extern abstraction_2.txt 0.2 0.5 10 l/s)", 44,
       "AL 2 line, unit: l/s read, expected m3/s (also m^3/s or m3s), mm, or none for mm per "
       "routing step"},
      {"a unit after an input's column", "(modus= extern_with_rule abstraction_2.txt)",
       "(modus= from_file input_file= taken.txt column= 0 m3/s result= a.txt)", 44,
       "AL 2 line, column: 0 m3/s" + alone},
      {"a unit after V0", "V0= 150000", "V0= 150000 m3", 35,
       "line 662, " + at + "1, SP 1 line, V0: 150000 m3" + alone},
      {"a tenth start concentration", "0 0 0 0 0 0 0 0 0 dTmin", "0 0 0 0 0 0 0 0 0 0 dTmin", 35,
       "SP 1 line, C0: 0 0 read, expected nine numbers, one per possible tracer, and no more"},
      {"a unit after dTmin", "dTmin= 300)", "dTmin= 300 s)", 35, "SP 1 line, dTmin: 300 s" + alone},
      {"a comment after the closing parenthesis", "TG 2 (AE= 15.72, AF= 1.0)",
       "TG 2 (AE= 15.72, AF= 1.0) the upper valley", 0, ""},
      {"a TG line without parentheses", "TG 2 (AE= 15.72, AF= 1.0)", "TG 2 AE= 15.72 AF= 1.0", 0,
       ""},
      {"units the abstraction reads", "(modus= extern_with_rule abstraction_2.txt)",
       "(modus= extern abstraction_2.txt 0.2 0.5 10 m3/s)", 0, ""},
      {"mm written out", "(modus= extern_with_rule abstraction_2.txt)",
       "(modus= extern abstraction_2.txt 0.2 0.5 10 mm)", 0, ""},
  };
  ExpectEditsEndSetUp(cases);
}
