// The [run_state] block of the state file: every number read back bit for
// bit, the parts found by kind and name, and a block cut short refused.
#include "framework/run_state.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include "framework/state_file.h"

namespace {

// The block written into a temporary file, read back after its head.
struct Stored {
  // The handle belongs to this object: it is opened before either constructor body runs and closed
  // once in the destructor, which also removes the temporary file.
  std::FILE* file = std::tmpfile();
  // Takes the text as it stands, so that a test can store blocks that run_state::Write would not
  // produce.
  explicit Stored(const std::string& text) {
    std::fputs(text.c_str(), file);
    std::rewind(file);
  }
  explicit Stored(const run_state::Block& block) {
    run_state::Write(file, block);
    std::rewind(file);
  }
  ~Stored() { std::fclose(file); }
  // Returns the whole file from its first byte, wherever the last read stopped, and leaves it
  // rewound.
  std::string Text() const {
    std::rewind(file);
    std::string text;
    // c is an int so that EOF stays distinct from a byte of value 0xFF.
    for (int c = 0; (c = std::fgetc(file)) != EOF;) text += static_cast<char>(c);
    std::rewind(file);
    return text;
  }
  // Reading starts behind the head line, which the search consumes; without a head,
  // run_state::Read is not called and problem keeps its old text. The file is not rewound
  // afterwards, since its position tells where the reader stopped.
  bool Read(run_state::Block& block, std::string& problem) const {
    std::rewind(file);
    return state_file::SeekLineContaining(file, run_state::kHead) &&
           run_state::Read(file, block, problem);
  }
};

}  // namespace

TEST(RunStateBlock, EveryNumberReadsBackBitForBit) {
  run_state::Block block;
  block.processes = 3;
  // More than 32 bits hold, so a count narrowed on its way out or in would show.
  block.cells = 5000000000;
  // Each value breaks under a careless format: 1.0 / 3 and 0.1 + 0.2 need 17 significant digits,
  // -0.0 its sign, 4.9e-324 is the smallest subnormal, and NaN and infinity are no ordinary
  // numbers.
  const std::vector<double> awkward = {1.0 / 3,
                                       -0.0,
                                       4.9e-324,
                                       -1.7976931348623157e308,
                                       -9999,
                                       std::numeric_limits<double>::quiet_NaN(),
                                       std::numeric_limits<double>::infinity(),
                                       0.1 + 0.2,
                                       12345.678901234567};
  // The part without numbers stands between two others, so a reader that mishandles a count of 0
  // would lose the grid after it.
  block.parts = {{run_state::kTable, "qd.stat", awkward},
                 {run_state::kModule, "evapotranspiration", {}},
                 {run_state::kGrid, "precipitation", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}}};
  const Stored stored(block);
  // A find result of 0 means that the file begins with this text. 4.9e-324 appears as
  // 4.9406564584124654e-324 because 17 digits are written.
  EXPECT_EQ(stored.Text().find(
                "[run_state]\n3 (number of processes)\n5000000000 (valid cells of this process)\n"
                "3 (parts)\ntable qd.stat 9 (kind, name and count of the numbers that follow)\n"
                "0.33333333333333331 -0 4.9406564584124654e-324 "),
            0u);
  run_state::Block read;
  std::string problem;
  ASSERT_TRUE(stored.Read(read, problem)) << problem;
  EXPECT_EQ(read.processes, 3);
  EXPECT_EQ(read.cells, 5000000000);
  ASSERT_EQ(read.parts.size(), 3u);
  for (std::size_t p = 0; p < 3; ++p) {
    EXPECT_EQ(read.parts[p].kind, block.parts[p].kind);
    EXPECT_EQ(read.parts[p].name, block.parts[p].name);
    ASSERT_EQ(read.parts[p].numbers.size(), block.parts[p].numbers.size());
    for (std::size_t i = 0; i < block.parts[p].numbers.size(); ++i) {
      const double written = block.parts[p].numbers[i], back = read.parts[p].numbers[i];
      // NaN equals nothing, itself included, so only its being NaN is checked. The others are
      // compared as bits, because == would accept 0.0 for -0.0.
      if (std::isnan(written))
        EXPECT_TRUE(std::isnan(back));
      else
        EXPECT_EQ(std::bit_cast<std::uint64_t>(back), std::bit_cast<std::uint64_t>(written))
            << "number " << i << " of part " << p;
    }
  }
}

TEST(RunStateBlock, PartsAreTakenByKindAndNameEachOnce) {
  run_state::Block block;
  block.parts = {{run_state::kTable, "a.stat", {1}},
                 {run_state::kGrid, "a.stat", {2}},
                 {run_state::kTable, "a.stat", {3}}};
  // Both pointers are read after the second Take, so taking a part must leave the numbers of those
  // already taken in place.
  const std::vector<double>* first = block.Take(run_state::kTable, "a.stat");
  const std::vector<double>* second = block.Take(run_state::kTable, "a.stat");
  ASSERT_TRUE(first && second);
  EXPECT_EQ(*first, std::vector<double>{1});
  EXPECT_EQ(*second, std::vector<double>{3}) << "two tables of one name in their order";
  EXPECT_EQ(block.Take(run_state::kTable, "a.stat"), nullptr);
  // The grid is still there although the tables of the same name are used up: the kind is part of
  // the key.
  EXPECT_EQ(*block.Take(run_state::kGrid, "a.stat"), std::vector<double>{2});
  EXPECT_EQ(block.Take(run_state::kModule, "snow_model"), nullptr);
}

TEST(RunStateBlock, ABlockCutShortOrOverfullIsRefusedNamingWhat) {
  const std::string head = "[run_state]\n2 (number of processes)\n";
  // problem: what could not be read; place: where the reader stood.
  const struct {
    std::string text, problem, place;
  } cases[] = {
      {"[run_state]\n(number of processes)\n", "number of processes",
       "state_0, line 2: \"(number\" read"},
      {head, "valid cells of this process", "state_0 ends after line 2"},
      {head + "10 (cells)\n", "number of parts", "state_0 ends after line 3"},
      {head + "10 (cells)\n1 (parts)\n", "head of a part", "state_0 ends after line 4"},
      {head + "10 (cells)\n1 (parts)\ntable t.stat 3 (kind, name, count)\n1 2\n",
       "numbers of table t.stat", "state_0 ends after line 6"},
      {head + "10 (cells)\n4000000000 (parts)\ngrid g 1 (kind, name, count)\n7\n", "head of a part",
       "state_0 ends after line 6"},
      // A number more than the count, wherever it stands, moves the later ones.
      {head + "10 (cells)\n1 (parts)\ntable t.stat 3 (kind, name, count)\n1 9\n2 3\n",
       "numbers of table t.stat (more than its 3)", "state_0 ends after line 7"},
  };
  for (const auto& c : cases) {
    const Stored stored(c.text);
    run_state::Block block;
    std::string problem;
    EXPECT_FALSE(stored.Read(block, problem)) << c.text;
    EXPECT_EQ(problem, c.problem) << c.text;
    // Depends on the position the failed Read left behind; a call to Text() before this would
    // rewind the file and lose the place.
    EXPECT_EQ(state_file::PlaceInFile(stored.file, "state_0"), c.place) << c.text;
  }
}
