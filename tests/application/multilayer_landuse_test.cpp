#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "application/defltuzr.h"
#include "test_support.h"

namespace {

struct Reader {
  kalmo_test::CapturedLog captured;
  std::unique_ptr<defaultini> ini;
  int error = 0;
  explicit Reader(const std::string& control) {
    ini = std::make_unique<defaultini>(error, &captured.log(), "control", nullptr, 0,
                                       defaultini::kRichardsVariant, nullptr);
    ini->controlFile.OpenText(control);
  }
  int Read() {
    try {
      ini->ReadMultilayerLanduse(defaultini::kRichardsVariant);
    } catch (int code) {
      return code;
    }
    return 0;
  }
  const MultilayerLanduseTable& table() const { return ini->Tables().Multilayer(); }
  bool Logged(const std::string& text) const {
    return captured.console().find(text) != std::string::npos;
  }
};

}  // namespace

TEST(MultilayerLanduse, WithoutSectionThereIsNoTable) {
  Reader r("[landuse_table]\n0\n");
  EXPECT_EQ(r.Read(), 0);
  EXPECT_TRUE(r.table().empty());
}

TEST(MultilayerLanduse, EntriesOnOneAndOnSeveralLines) {
  Reader r(
      "[multilayer_landuse]\n2 entries\n"
      "100 forest_grass { Landuse_Layers = 10, 20, -9999; k_extinct = 0.5; }\n"
      "200 orchard { Landuse_Layers = 30;40, 50 ,\n"
      " 60 ; LAI_scale = 8 ;\n"
      "}\n"
      "300 c { the line after the table is not read\n");
  // Only the first ';' ends a list: what follows it up to the next ';' is no
  // entry (30 alone stood against three layers).
  ASSERT_EQ(r.Read(), 110);
  EXPECT_TRUE(r.Logged("[multilayer_landuse], entry 200: \"40, 50 ,\n 60\""));
  Reader ok(
      "[multilayer_landuse]\n2 entries\n"
      "100 forest_grass { Landuse_Layers = 10, 20, -9999; k_extinct = 0.5; }\n"
      "200 orchard { Landuse_Layers = 30,40, 50 ;\n"
      "  LAI_scale = 8 ;\n"
      "}\n"
      "300 c { the line after the table is not read\n");
  ASSERT_EQ(ok.Read(), 0) << ok.captured.console();
  ASSERT_EQ(ok.table().size(), 3u);
  EXPECT_EQ(ok.table()[0].code, 2);
  const MultilayerLanduseRecord& a = ok.table()[1];
  EXPECT_EQ(a.code, 100);
  EXPECT_EQ(a.codeAsRead, 100);
  EXPECT_EQ(a.name, "forest_grass");
  EXPECT_EQ(a.layerCount, 3);
  EXPECT_EQ(a.layerCodes, (std::vector<int>{3, 10, 20, -9999}));
  EXPECT_EQ(a.layerCodesAsRead, a.layerCodes);
  EXPECT_EQ(a.k_extinct, 0.5);
  EXPECT_EQ(a.LAI_scale, 10.0);
  const MultilayerLanduseRecord& b = ok.table()[2];
  EXPECT_EQ(b.layerCodes, (std::vector<int>{3, 30, 40, 50}));
  EXPECT_EQ(b.k_extinct, 0.3);
  EXPECT_EQ(b.LAI_scale, 8);
}

TEST(MultilayerLanduse, LayerCountsMustAgree) {
  Reader r(
      "[multilayer_landuse]\n2\n"
      "1 a { Landuse_Layers = 10, 20; }\n"
      "2 b { Landuse_Layers = 10, 20, 30; }\n");
  EXPECT_EQ(r.Read(), 111);
  EXPECT_TRUE(r.Logged(
      "\nThe numbers of landuse layers has to be equal for all multilayer-landuse types\n"
      "(here: multilayer-landuse type 2: 3 layers, but multilayer-landuse type 1: 2 layers)\n"));
}

TEST(MultilayerLanduse, UnreadableEntriesAreRefused) {
  struct Case {
    std::string entry, logged;
  };
  for (const Case& c : std::vector<Case>{
           // Blank-separated codes would silently make one layer of three.
           {"5 a { Landuse_Layers = 10 20 30; }",
            "multilayer_landuse_table code 5: some "
            "parameters could not be read\n5 a {"},
           {"5 a { Landuse_Layers = 10, grass; }", "code 5: some parameters could not be read"},
           {"5 a { Landuse_Layers = ; }", "code 5: some parameters could not be read"},
           {"5 a { Landuse_Layers; }", "code 5: some parameters could not be read"},
           {"5 a { k_extinct = 0.4; }", "code 5: some parameters could not be read\n5 a {"},
           {"x a { Landuse_Layers = 10; }", "code 1: some parameters could not be read"},
           {"5 " + std::string(200, 'n') + " { Landuse_Layers = 10; }",
            "code 5: the name is longer than 199 characters: nnn"},
       }) {
    SCOPED_TRACE(c.entry.substr(0, 60));
    Reader r("[multilayer_landuse]\n1\n" + c.entry + "\n");
    EXPECT_EQ(r.Read(), 110);
    EXPECT_TRUE(r.Logged(c.logged)) << r.captured.console();
  }
}

// A word where a number stands is a read error naming the entry, the key
// and the word, then the general entry: k_extinct and LAI_scale read it as 0.
TEST(MultilayerLanduse, WordsWhereNumbersStandAreRefused) {
  const std::string head = "unreadable value in [multilayer_landuse], entry 5, ";
  for (const auto& [entry, named] : std::vector<std::pair<std::string, std::string>>{
           {"5 a { Landuse_Layers = 10, 20; k_extinct = high; }",
            head + "k_extinct: high read, expected a number"},
           {"5 a { Landuse_Layers = 10, 20; LAI_scale = x8; }", head + "LAI_scale: x8 read"},
           {"5 a { Landuse_Layers = 10, grass; }",
            head + "Landuse_Layers: grass read, expected one land-use code between commas"},
           {"5 a { Landuse_Layers = 10 20 30; }", head + "Landuse_Layers: 10 20 30 read"},
           {"5 a { Landuse_Layers = 10, 20; LAI_scale = inf; }",
            "unreadable value in [multilayer_landuse], entry 5, LAI_scale: inf read, expected a "
            "number"},
           {"5 a { Landuse_Layers = 10, 20; LAI_scale = 1e999; }",
            "impossible value in [multilayer_landuse], entry 5, LAI_scale: 1e999 read, expected a "
            "finite number"},
       }) {
    SCOPED_TRACE(entry);
    Reader r("[multilayer_landuse]\n1\n" + entry + "\n");
    EXPECT_EQ(r.Read(), 110);
    EXPECT_TRUE(r.Logged(named)) << r.captured.console();
    EXPECT_TRUE(r.Logged("multilayer_landuse_table code 5: some parameters could not be read\n"))
        << r.captured.console();
  }
  Reader ok("[multilayer_landuse]\n1\n5 a { Landuse_Layers = 10, 20; k_extinct = 0.5 (dense); }\n");
  ASSERT_EQ(ok.Read(), 0) << ok.captured.console();
  EXPECT_EQ(ok.table()[1].k_extinct, 0.5);
}

// The canopy values below 0 are refused: a negative k_extinct gave the
// layers under the top one more radiation than reached the canopy (the
// example's potential soil evaporation up to three times its own), a
// negative LAI_scale a negative aerodynamic resistance below the top layer
// (the example's potential soil evaporation below 0, its basin balance off
// by 4.6e-4 mm in two days).
// 0 passes: no extinction, no resistance added per leaf area above.
TEST(MultilayerLanduse, NegativeCanopyValuesAreRefused) {
  const std::string head = "impossible value in [multilayer_landuse], entry 5, ";
  for (const auto& [values, refused] : std::vector<std::pair<std::string, std::string>>{
           {"k_extinct = -0.3;", head + "k_extinct: -0.3 read, expected a number >= 0"},
           {"LAI_scale = -10;", head + "LAI_scale: -10 read, expected a number >= 0"},
           {"k_extinct = 0; LAI_scale = 0;", ""},
       }) {
    SCOPED_TRACE(values);
    Reader r("[multilayer_landuse]\n1\n5 a { Landuse_Layers = 10, 20; " + values + " }\n");
    EXPECT_EQ(r.Read(), refused.empty() ? 0 : 110) << r.captured.console();
    if (!refused.empty()) {
      EXPECT_TRUE(r.Logged(refused)) << r.captured.console();
    }
  }
}

TEST(MultilayerLanduse, CountAndEndOfFileErrors) {
  EXPECT_EQ(Reader("[multilayer_landuse]\nsome\n").Read(), 17);
  Reader negative("[multilayer_landuse]\n-1\n");
  EXPECT_EQ(negative.Read(), 110);
  EXPECT_TRUE(negative.Logged("the number of entries must not be negative, not -1"));
  Reader missing("[multilayer_landuse]\n2\n1 a { Landuse_Layers = 10; }\n");
  EXPECT_EQ(missing.Read(), 17);
  EXPECT_TRUE(missing.Logged("entry 2 of 2 in [multilayer_landuse]; (EOF)not found!"));
  Reader open("[multilayer_landuse]\n1\n1 a { Landuse_Layers = 10;\n k_extinct = 1;\n");
  EXPECT_EQ(open.Read(), 17);
  EXPECT_TRUE(open.Logged("'}' of entry 1 of 1 in [multilayer_landuse]; (EOF)not found!"));
}

// A negative count said only "must not be negative", and a count above the
// entries read the next section's head as an entry ("some parameters could
// not be read;[landuse_table]"), or a block without its '}' read the next
// sections as its keys: each refusal now names the count's or the entry's
// line and what stands there.
TEST(MultilayerLanduse, CountsAndBlocksThatRunIntoTheNextSectionNameTheirLines) {
  const std::string entry = "1 a { Landuse_Layers = 10; }\n";
  for (const auto& [text, refused] : std::vector<std::pair<std::string, std::string>>{
           {"-1\n",
            "must not be negative, not -1\ncontrol file, line 2, section [multilayer_landuse], "
            "number of multilayer land uses: \"-1\" read, expected a whole number, 0 or more"},
           {"2\n" + entry + "[landuse_table]\n1\n",
            "[multilayer_landuse]: the count of multilayer land uses (line 2) is 2, but the table "
            "holds 1: line 4 reads \"[landuse_table]\", the head of the next section"},
           {"1\n1 a { Landuse_Layers = 10;\n[landuse_table]\n1\n5 b { x = 1; }\n",
            "line 3, [multilayer_landuse], entry 1: the entry ended at line 4 before its closing "
            "'}': line 4 "
            "reads \"[landuse_table]\", the head of the next section"},
       }) {
    Reader r("[multilayer_landuse]\n" + text);
    EXPECT_EQ(r.Read(), 110) << text;
    EXPECT_TRUE(r.Logged(refused)) << text << "\n" << r.captured.console();
  }
}
