// The point output of [special_output]: its key readers, the files and
// their rows, sums over sub-steps, flushing and the construction errors.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "application/special_output_class.h"
#include "application/special_output_keys.h"
#include "domain_builder.h"
#include "framework/grid_registry.h"
#include "test_support.h"

namespace {

using kalmo_test::ReadTextFile;
using kalmo_test::WriteTextFile;

// A newline at the end of the text adds no empty element, but blank lines inside it are kept. The
// line counts below are therefore the three head lines plus one line per step.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The sample text sets traps for a plain search: "GRID" ends in "ID" but is a value, and the real
// key stands as "ID=soil " without blanks around the sign and with one after the value, which has
// to be trimmed.
TEST(SpecialOutputKeys, WholeKeysBeforeTheirEqualSign) {
  const std::string text = "Symbol = GRID; Level = 1, 2;\tID=soil ; Xcoords = 1 2;\nXcoords = 3;";
  EXPECT_EQ(ReadKeyString(text, "ID"), "soil");
  EXPECT_EQ(ReadKeyString(text, "Symbol"), "GRID");
  EXPECT_EQ(ReadKeyString("header = first ;", "header"), "first");
  // The header is the one value that may hold several words, of which the first is kept.
  // ReadKeyString refuses a second word.
  EXPECT_EQ(ReadKeyFirstWord("header = two words;", "header"), "two");
  // Without a ";" the value runs to the end of the text.
  EXPECT_EQ(ReadKeyString("filename = out.txt", "filename"), "out.txt");
  EXPECT_EQ(ReadKeyInt("numfiles = 3; rest", "numfiles"), 3);
  EXPECT_EQ(ReadKeyInt("numfiles =\t-2;", "numfiles"), -2);
  // A number is read whole: "2x" and "0x10" were 2 and 0.
  EXPECT_THROW(ReadKeyInt("numfiles = 2x;", "numfiles"), SpecialOutputSyntaxError);
  EXPECT_THROW(ReadKeyInt("numfiles = 0x10;", "numfiles"), SpecialOutputSyntaxError);
  EXPECT_THROW(ReadKeyInt("numfiles = many;", "numfiles"), SpecialOutputSyntaxError);
  // Both names contain "ID" but neither is that whole key, so the key counts as absent, and for a
  // single value that is an error.
  EXPECT_THROW(ReadKeyString("IDs = 3; GRID = 4;", "ID"), SpecialOutputSyntaxError);

  std::vector<double> xs;
  ReadKeyDoubleList(text, "Xcoords", xs);  // the last occurrence counts
  EXPECT_EQ(xs, (std::vector<double>{3}));
  std::vector<int> levels;
  ReadKeyIntList(text, "Level", levels);
  EXPECT_EQ(levels, (std::vector<int>{1, 2}));
  std::vector<int> none;
  // A missing list key is no error, unlike a missing single value. The vector is left as it was,
  // here empty, and the caller has to judge whether an empty list is acceptable.
  ReadKeyIntList(text, "Ycoords", none);
  EXPECT_TRUE(none.empty());
  // The list readers append and do not clear: the 3 read above stays in front of 1.5 and 2000.
  // Commas, blanks, tabs and newlines all separate numbers.
  ReadKeyDoubleList("Ycoords = 1.5,\n  2e3\t;", "Ycoords", xs);
  EXPECT_EQ(xs, (std::vector<double>{3, 1.5, 2000}));
  EXPECT_THROW(ReadKeyDoubleList("Ycoords = 1 x2;", "Ycoords", xs), SpecialOutputSyntaxError);
  EXPECT_THROW(ReadKeyIntList("Level = 1.5;", "Level", levels), SpecialOutputSyntaxError);

  // A block runs from behind the first "{" up to and including the first "}", without matching
  // nested braces. The first call thus returns the file's own keys together with its first entity,
  // the second call the next entity, and the brace closing the file block is left over. Each call
  // also cuts what it has passed from the string, so the order of calls matters.
  std::string blocks = "f {\n header = h;\n entity { ID = a; }\n entity {ID = b;}\n}\n";
  EXPECT_EQ(ExtractBraceBlock(blocks), "\n header = h;\n entity { ID = a; }");
  EXPECT_EQ(ExtractBraceBlock(blocks), "ID = b;}");
  EXPECT_EQ(blocks, "\n}\n");
  EXPECT_FALSE(ContainsWord(blocks, "entity"));
  // Only the start of the word needs a boundary: "identity" does not count, while "entity2" does.
  EXPECT_FALSE(ContainsWord("ID = identity;", "entity"));
  EXPECT_TRUE(ContainsWord("entity2 {", "entity"));
  EXPECT_THROW(ExtractBraceBlock(blocks), SpecialOutputSyntaxError);
}

// A value is one word: a second word was passed over without a word, so that
// a file name with a blank wrote the file of its first word and "numfiles =
// 1 2" read 1.
TEST(SpecialOutputKeys, AWordAfterTheValueIsRefusedNamingTheKeyAndTheValue) {
  const struct {
    const char* text;
    const char* key;
    const char* message;
  } cases[] = {
      {"filename = my points.txt;", "filename", "key \"filename\": \"my points.txt\" read"},
      {"ID = temperature x;", "ID", "key \"ID\": \"temperature x\" read"},
      {"Symbol = T max;", "Symbol", "key \"Symbol\": \"T max\" read"},
      {"numfiles = 1 2;", "numfiles",
       "key \"numfiles\": \"1 2\" read, expected one whole number (the value ends at the \";\")"},
  };
  // The message stays empty when nothing is thrown, so a reader that accepts the value fails the
  // comparison too. Only the beginning of the message is compared, up to the length of the
  // expected text.
  for (const auto& c : cases) {
    std::string message;
    try {
      if (std::string_view(c.key) == "numfiles")
        ReadKeyInt(c.text, c.key);
      else
        ReadKeyString(c.text, c.key);
    } catch (const SpecialOutputSyntaxError& error) {
      message = error.what();
    }
    EXPECT_EQ(message.substr(0, std::string_view(c.message).size()), c.message) << c.text;
  }
}

// A 3 x 4 model (lower left 1000/2000, cells of 100) with its registry:
// 1 zones, 2 "MPIRegions", 3 the stack "soil_moisture" alone, 4
// "temperature", 5 "interflow".
const std::vector<std::string> kZoneRows = {"12..", "1223", ".333"};

// Holds a complete small model whose grids the tests change between samples. SetUp leaves out the
// output object itself, because a test first writes its control file and may change args; Make
// then builds it. The arguments point into members of the fixture, so the output must not outlive
// it.
class SpecialOutput : public ::testing::Test {
 protected:
  void SetUp() override {
    zoneGrid = Filled([](int r, int c) { return Zone(r, c); });
    regions = Filled([](int r, int c) { return Zone(r, c) == kNodata ? kNodata : 0.0; });
    // Each cell tells its own place: row 2, column 2 holds 22. Cell (1,4) holds 14 although it
    // lies outside the model, so the -9999 expected there comes from the model's area and not from
    // the temperature grid.
    temperature = Filled([](int r, int c) { return 10.0 * r + c; });
    interflow = Filled([](int, int) { return 0.0; });
    stack = cells.Alloc3DMatrix(1, 3, 1, 4, 2, 3);
    for (int r = 1; r <= 3; ++r)
      for (int c = 1; c <= 4; ++c)
        for (int k = 1; k <= 2; ++k) stack[r][c][k] = 100.0 * k + 10 * r + c;
    Register(1, "[zone_grid]", zoneGrid, nullptr, 1);
    Register(2, "MPIRegions", regions, nullptr, 1);
    Register(3, "soil_moisture", nullptr, stack, 2);
    Register(4, "temperature", temperature, nullptr, 1);
    Register(5, "interflow", interflow, nullptr, 1);

    args.base.log = &captured.log();
    args.base.controlFilePath = dir.file("run.ctl");
    args.base.outputDirectory = &directory;
    args.SetRegistry(registry.data());
    args.base.domain = kalmo_test::ThreeZoneModel(&codeMap, zones.data());
    args.subStepCount = 3;
  }
  // The bounds have to repeat those of the allocation. The output is local to the test body and is
  // gone before its grids are freed here.
  void TearDown() override {
    for (Grid g : {zoneGrid, regions, temperature, interflow}) cells.FreeMatrix(g, 1, 3, 1, 4, 3);
    cells.Free3DMatrix(stack, 1, 3);
  }
  // Takes row and column from 1, as the grids do, and shifts them to the text's count from 0. A
  // "." is a cell outside the model.
  static double Zone(int r, int c) {
    const char ch = kZoneRows[r - 1][c - 1];
    return ch == '.' ? kNodata : ch - '0';
  }
  template <typename F>
  Grid Filled(F value) {
    Grid g = cells.matrix(1, 3, 1, 4, 3);
    for (int r = 1; r <= 3; ++r)
      for (int c = 1; c <= 4; ++c) g[r][c] = value(r, c);
    return g;
  }
  void Register(int i, const std::string& name, Grid grid, Stack s, int levels) {
    GridEntry& e = registry[i];
    e.hasFileName = e.hasInternalName = true;
    e.fileName = name + ".asc";
    e.internalName = name;
    e.grid = grid;
    e.stack = s;
    e.levels = levels;
  }
  void Section(const std::string& body) {
    WriteTextFile(dir.file("run.ctl"), "[special_output]\n1 switch\n60 interval\n" + body);
  }
  std::unique_ptr<SpecialOutputClass> Make() {
    // Construction errors arrive in this word and not as exceptions. Starting from -1 tells a
    // constructor that never set it from one that reported success with 0.
    errorWord = -1;
    return std::make_unique<SpecialOutputClass>(errorWord, args);
  }
  // One model step: the sub-steps with their interflow, then the end.
  void Step(SpecialOutputClass& output, int hour, int subSteps) {
    // Interflow changes before each sub-step's sample, so a sum differs from any single reading.
    // Temperature is set only after the sub-steps, so the row shows the value at the end of the
    // step. The last call, with false, completes the row.
    for (int k = 1; k <= subSteps; ++k) {
      interflow[3][2] = k + hour;
      output.Sample(hour, 2, 1, 2000, true, k);
    }
    temperature[1][1] = 11 + hour;
    output.Sample(hour, 2, 1, 2000, false, 0);
  }

  kalmo_test::TempDir dir;
  // Needs dir to be declared before it, since members are initialised in order of declaration. The
  // closing slash is required because file names are appended directly.
  std::string directory = dir.path() + "/";
  kalmo_test::CapturedLog captured;
  GridRegistry registry;
  memory_handling cells;
  Grid zoneGrid = nullptr, regions = nullptr, temperature = nullptr, interflow = nullptr;
  Stack stack = nullptr;
  std::vector<int> codeMap = {0, 1, 2, 3};
  std::vector<ZoneRecord> zones = std::vector<ZoneRecord>(4);
  SubModelArgs args;
  int errorWord = -1;
};

// Points: T at (1,1), (2,2) and the nodata cell (1,4); the stack at (2,3)
// level 1, (3,4) level 2 and (1,1) level 3 beyond its levels; interflow at
// y on the lower edge (3,2); an ID no grid has.
const char* kPoints =
    "numfiles = 2;\n"
    "file1 {\n"
    "  header = Point values;\n"
    "  filename = points.txt;\n"
    "  entity {\n"
    "    ID = temperature; Symbol = T;\n"
    "    Xcoords = 1050, 1150, 1350; Ycoords = 2250 2150 2250;\n"
    "  }\n"
    "  entity { Symbol = GRID; Level = 1 2 3; ID = soil_moisture;\n"
    "    Xcoords = 1250 1350 1050; Ycoords = 2150 2050 2250; }\n"
    "  entity { ID = interflow; Symbol = q; Xcoords = 1150; Ycoords = 2000; }\n"
    "  entity { ID = missing; Symbol = m; Xcoords = 1050; Ycoords = 2150; }\n"
    "}\n"
    "file2\n"
    "{\n"
    "  header = dates; filename = dates.txt;\n"
    "}\n"
    "[next_section]\n";

TEST_F(SpecialOutput, PointsOfGridsAndStacksPerStep) {
  Section(kPoints);
  auto output = Make();
  ASSERT_EQ(errorWord, 0) << captured.console();
  ASSERT_EQ(output->FileCount(), 2u);
  // Three temperature points, three of the stack, one of interflow and one of the unknown ID,
  // which still gets its column.
  EXPECT_EQ(output->File(0).pointCount, 8);
  // The row size used is 8 bytes for each point and one more, plus 32: (8 + 1) * 8 + 32 = 104,
  // which gives 20164 rows. The file without points has 8 + 32 = 40 bytes per row and so 52428
  // rows.
  EXPECT_EQ(output->File(0).rowCapacity, 2097152 / (9 * 8 + 32));
  EXPECT_EQ(output->File(1).rowCapacity, 52428);
  EXPECT_EQ(output->File(0).entityList[1].registryEntry.Index(), 3);
  EXPECT_EQ(output->File(0).entityList[0].registryEntry.Index(), 4);
  // Its owner holds a stack read at points at every cell (a flux stack
  // would hold none).
  EXPECT_TRUE(registry[output->File(0).entityList[1].registryEntry.Index()].sampledAtPoints);
  EXPECT_NE(captured.console().find("file teilmod, compiled at "), std::string::npos);
  for (int hour = 1; hour <= 3; ++hour) Step(*output, hour, 3);
  // Three rows are far from filling the buffer, so they reach the files only here, and the files
  // can be read only afterwards.
  output->Cleanup();

  const auto lines = Lines(ReadTextFile(dir.file("points.txt")));
  ASSERT_EQ(lines.size(), 6u);
  // The column names give column before row, and then the level: x = 1350 is (1350 - 1000) / 100 =
  // 3.5, column 4, and y = 2250 lies in the top row, hence T/4/1. The lower edge y = 2000 still
  // belongs to row 3.
  EXPECT_EQ(
      lines[0],
      "YY\tMM\tDD\tHH\tT/1/1\tT/2/2\tT/4/1\tGRID/3/2/1\tGRID/4/3/2\tGRID/1/1/3\tq/2/3\tm/1/2");
  // Of the header "Point values" only the first word is written.
  EXPECT_EQ(lines[1], "Point");
  EXPECT_EQ(lines[2],
            "YY\tMM\tDD\tHH\tT/1050/2250\tT/1150/2150\tT/1350/2250\tGRID/1250/2150/1"
            "\tGRID/1350/2050/2\tGRID/1050/2250/3\tq/1150/2000\tm/1050/2150");
  // Interflow sums its three sub-steps: (1 + h) + (2 + h) + (3 + h).
  EXPECT_EQ(lines[3], "2000\t1\t2\t1\t12\t22\t-9999\t123\t234\t-9999\t9\t-9999");
  // In hour 3 interflow sums 4 + 5 + 6 = 15. The -9999 values stand for the cell outside the
  // model, level 3 of a stack with two levels, and the ID that no grid has.
  EXPECT_EQ(lines[5], "2000\t1\t2\t3\t14\t22\t-9999\t123\t234\t-9999\t15\t-9999");
  EXPECT_EQ(ReadTextFile(dir.file("dates.txt")),
            "YY\tMM\tDD\tHH\ndates\nYY\tMM\tDD\tHH\n2000\t1\t2\t1\n2000\t1\t2\t2\n2000\t1\t2\t3\n");
  EXPECT_NE(captured.console().find("write " + dir.file("points.txt")), std::string::npos);
  // Three rows of 8 * 8 + 32 = 96 bytes make 288. The spare 8 bytes counted for the capacity are
  // not part of the filled size.
  EXPECT_NE(captured.console().find("(288 of 2097152 buffer-bytes)"), std::string::npos);
}

TEST_F(SpecialOutput, OneSubStepWritesTheValueAtTheEndOfTheStep) {
  args.subStepCount = 1;
  Section(kPoints);
  auto output = Make();
  ASSERT_EQ(errorWord, 0) << captured.console();
  // With a single sub-step there is nothing to add up, so interflow is read at the end of the step
  // like temperature: 1 + 5 = 6.
  EXPECT_FALSE(output->File(0).entityList[2].summing);
  Step(*output, 5, 1);
  output->Cleanup();
  EXPECT_EQ(Lines(ReadTextFile(dir.file("points.txt")))[3],
            "2000\t1\t2\t5\t16\t22\t-9999\t123\t234\t-9999\t6\t-9999");
}

TEST_F(SpecialOutput, FlushesKeepTheRowsInOrder) {
  // 90000 points leave room for two rows in the buffer.
  std::string xs, ys;
  for (int i = 0; i < 90000; ++i) {
    xs += " 1050";
    ys += " 2250";
  }
  Section(
      "numfiles = 1;\nbig {\n header = h; filename = big.txt;\n entity { ID = temperature; "
      "Symbol = T; Xcoords =" +
      xs + "; Ycoords =" + ys + "; }\n}\n");
  auto output = Make();
  ASSERT_EQ(errorWord, 0) << captured.console();
  // A row takes 90001 * 8 + 32 = 720040 bytes, and 2097152 holds two of them.
  EXPECT_EQ(output->File(0).rowCapacity, 2);
  Step(*output, 1, 3);
  EXPECT_EQ(output->File(0).RowsFilled(), 1);
  Step(*output, 2, 3);  // full: appended at the end of the step
  EXPECT_EQ(output->File(0).RowsFilled(), 0);
  // Three head lines and two rows.
  EXPECT_EQ(Lines(ReadTextFile(dir.file("big.txt"))).size(), 5u);
  Step(*output, 3, 3);
  // Writes a buffer that is only partly filled. The row of hour 4 must then follow it once, with
  // nothing repeated or lost.
  output->FlushAll();  // as at Ctrl-C choice 3
  Step(*output, 4, 3);
  output->Cleanup();
  const auto lines = Lines(ReadTextFile(dir.file("big.txt")));
  ASSERT_EQ(lines.size(), 7u);
  for (int hour = 1; hour <= 4; ++hour) {
    const std::string t = std::to_string(11 + hour);
    const std::string start = "2000\t1\t2\t" + std::to_string(hour) + "\t" + t + "\t" + t + "\t";
    // Hour 1 stands behind the three head lines, at index 3. Comparing the first two of the 90000
    // equal values is enough to know the row.
    EXPECT_EQ(lines[static_cast<std::size_t>(hour) + 2].substr(0, start.size()), start) << hour;
  }
}

TEST_F(SpecialOutput, SwitchedOffMissingOrEmpty) {
  WriteTextFile(dir.file("run.ctl"), "[other]\n1\n");
  auto missing = Make();
  EXPECT_EQ(errorWord, 0);
  EXPECT_EQ(missing->IsActive(), 0);
  EXPECT_EQ(missing->FileCount(), 0u);
  // An output without files must still accept the calls of the model run.
  missing->Sample(1, 1, 1, 2000, false, 0);
  missing->Cleanup();

  WriteTextFile(dir.file("run.ctl"), "[special_output]\n0\n60\nnumfiles = 1;\n");
  // There is no file block behind "numfiles = 1", which would be an error if it were read; the
  // switch 0 ends the reading before that.
  EXPECT_EQ(Make()->FileCount(), 0u);
  Section("numfiles = 0;\n");
  EXPECT_EQ(Make()->FileCount(), 0u);
  EXPECT_EQ(errorWord, 0);
}

TEST_F(SpecialOutput, ConstructionErrors) {
  struct Case {
    std::string entity;
    int code;
    const char* message;
  };
  // Points are counted from 0 in the messages. The left edge x = 1000 and the upper edge y = 2000
  // + 3 * 100 = 2300 already lie outside, whereas the lower edge is inside. Code 1008 stands for a
  // place outside the grid, 1006 for unequal counts of X and Y, 1007 for levels that do not fit,
  // and 104 for syntax.
  const Case cases[] = {
      {"ID = temperature; Symbol = T; Xcoords = 1000; Ycoords = 2100;", 1008,
       "x-coordinate 1000, defined as point 0 for entity temperature, is located outside the "
       "actual grid."},
      {"ID = temperature; Symbol = T; Xcoords = 1100 1100; Ycoords = 2100 2300;", 1008,
       "y-coordinate 2300, defined as point 1 for entity temperature"},
      {"ID = temperature; Symbol = T; Xcoords = 1e300; Ycoords = 2100;", 1008, "x-coordinate"},
      {"ID = temperature; Symbol = T; Xcoords = 1100 1200; Ycoords = 2100;", 1006,
       "count of X coordinates dos not match the number of Y coordinates for entity temperature"},
      {"ID = soil_moisture; Symbol = S; Level = 1; Xcoords = 1100 1200; Ycoords = 2100 2100;", 1007,
       "number of levels dos not match the number of X and Y coordinates for entity "
       "soil_moisture. EIther each point has a level or none has."},
      {"ID = soil_moisture; Symbol = S; Xcoords = 1100; Ycoords = 2100;", 1007,
       "entity soil_moisture names a stack, so each of its points needs a \"Level\"."},
      {"Symbol = T; Xcoords = 1100; Ycoords = 2100;", 104, "key \"ID\" not found"},
      {"ID = temperature; Symbol = T; Xcoords = 1100 x; Ycoords = 2100;", 104,
       "value \"x\" of key \"Xcoords\" is not a number"},
      // Keys typed otherwise were passed over: an entity without points, or a
      // stack's points without their levels.
      {"ID = temperature; Symbol = T; Xcoord = 1100; Ycoord = 2100;", 104,
       "Error in section [special_output]: unknown key: Xcoord read, expected header, filename, "
       "ID, Symbol, Xcoords, Ycoords or Level; did you mean Xcoords"},
      {"ID = soil_moisture; Symbol = S; Levels = 1; Xcoords = 1100; Ycoords = 2100;", 104,
       "unknown key: Levels read"},
      {"ID = temperature; Symbol = T; Xcoords 1100; Ycoords = 2100;", 104,
       "\"Xcoords 1100\" is no statement \"key = value;\""},
  };
  for (const Case& k : cases) {
    Section("numfiles = 1;\nf {\n header = h; filename = f.txt;\n entity { " + k.entity +
            " }\n}\n");
    Make();
    EXPECT_EQ(errorWord, k.code) << k.entity;
    EXPECT_NE(captured.console().find(k.message), std::string::npos) << captured.console();
  }
  // Errors in the frame around the entities: the number of files, blocks that are missing or not
  // closed, and a file block's own keys and words.
  const std::pair<std::string, const char*> sections[] = {
      {"files = 1;\n", "key \"numfiles\" not found"},
      {"numfiles = 2;\nf {\n header = h; filename = f.txt;\n}\n", "the control file ends before"},
      {"numfiles = 1;\nf {\n header = h; filename = f.txt;\n", "ends inside a file block"},
      {"numfiles = 1;\nf {\n header = h;\n}\n", "key \"filename\" not found"},
      {"numfiles = 1;\nf {\n header = h; filename = f.txt;\n entiy { ID = temperature; Symbol = "
       "T; Xcoords = 1100; Ycoords = 2100; }\n}\n",
       "unknown word before \"{\": entiy read, expected entity; did you mean entity?"},
  };
  for (const auto& [body, message] : sections) {
    Section(body);
    Make();
    EXPECT_EQ(errorWord, 104) << body;
    EXPECT_NE(captured.console().find(message), std::string::npos) << body;
  }
  // The directory does not exist, so opening the file already fails during construction.
  Section("numfiles = 1;\nf {\n header = h; filename = nodir/f.txt;\n}\n");
  Make();
  EXPECT_EQ(errorWord, kalmo_test::DocumentedOutputCode("special output files", 1));
  EXPECT_NE(captured.console().find("error opening file for special output of file\n" + directory +
                                    "nodir/f.txt\n-> check file name, disk space or user rights"),
            std::string::npos);
}

// A key given twice was read at one of its entries without a word: the
// file's and each entity's keys are named with their lines and the one
// taken.
TEST_F(SpecialOutput, AKeyGivenTwiceIsNamedWithItsLines) {
  // Xcoords = 1000 alone would be refused as outside the grid, so the error word 0 confirms that
  // the last list is taken. For the header it is the first entry that counts.
  Section(
      "numfiles = 1;\nf {\n header = h; filename = f.txt;\n entity { ID = temperature; Symbol = "
      "T; Xcoords = 1000; Ycoords = 2100;\n Xcoords = 1100; }\n header = g;\n}\n");
  auto output = Make();
  EXPECT_EQ(errorWord, 0) << captured.console();
  const std::string file = dir.file("run.ctl");
  for (const std::string& message :
       {"key \"header\" given twice in " + file +
            ", [special_output], file block 1 (lines 6 and 9): the first, of line 6, is taken",
        "key \"Xcoords\" given twice in " + file +
            ", [special_output], file block 1, entity 1 (lines 7 and 8): the last, of line 8, is "
            "taken"})
    EXPECT_NE(captured.console().find(message), std::string::npos) << captured.console();
}

TEST_F(SpecialOutput, FileThatCannotBeAppendedStopsTheFlush) {
  ASSERT_EQ(mkdir(dir.file("sub").c_str(), 0700), 0);
  Section("numfiles = 1;\nf {\n header = h; filename = sub/f.txt;\n}\n");
  auto output = Make();
  ASSERT_EQ(errorWord, 0);
  Step(*output, 1, 1);
  // The file has to go first, because rmdir removes only an empty directory. The flush opens the
  // file anew by its path and therefore notices the loss.
  std::remove(dir.file("sub/f.txt").c_str());
  rmdir(dir.file("sub").c_str());
  try {
    output->FlushAll();
    FAIL() << "no error";
  } catch (int code) {
    EXPECT_EQ(code, kalmo_test::DocumentedOutputCode("special output files", 2));
  }
  EXPECT_NE(captured.console().find("\nerror opening file " + directory + "sub/f.txt"),
            std::string::npos);
}

// A full disk (the file leads to /dev/full): the head's write, or the rows'
// at a flush, stops the run with 18 naming the file.
TEST_F(SpecialOutput, AWriteThatDoesNotReachTheFileStopsWith18) {
  Section("numfiles = 1;\nf {\n header = h; filename = f.txt;\n}\n");
  // Opening /dev/full succeeds and writing to it fails for lack of space, so this reaches the
  // write error and not the open error.
  ASSERT_EQ(symlink("/dev/full", dir.file("f.txt").c_str()), 0);
  Make();
  EXPECT_EQ(errorWord, kalmo_test::DocumentedOutputCode("special output files", 3));
  EXPECT_NE(captured.console().find("write error " + directory + "f.txt"), std::string::npos)
      << captured.console();
  // Removes the link, not the device, so that the next construction can write its head to an
  // ordinary file.
  std::remove(dir.file("f.txt").c_str());
  auto output = Make();
  ASSERT_EQ(errorWord, 0);
  Step(*output, 1, 1);
  // The row is still in the buffer at this point. Swapping the file for the link now lets the head
  // succeed and the append fail, and a flush reports that by throwing, not through the error word.
  std::remove(dir.file("f.txt").c_str());
  ASSERT_EQ(symlink("/dev/full", dir.file("f.txt").c_str()), 0);
  EXPECT_EQ(kalmo_test::ThrownCode([&] { output->FlushAll(); }), 18);
}

}  // namespace
