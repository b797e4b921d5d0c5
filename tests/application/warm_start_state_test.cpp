// The state-file blocks of the unsaturated zone and the snow model: every
// number read back bit for bit, the older six-digit form still read, the
// checks against the control file, and the models' reading and writing.
#include <gtest/gtest.h>
#include <unistd.h>

#include <bit>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "framework/state_file.h"
#include "registry_lookup.h"
#include "snow/snow_state_block.h"
#include "snow/snowmod.h"
#include "submodel_setting.h"
#include "unsatzon/unsatzon.h"
#include "unsatzon/unsatzon_state_block.h"
#include "unsatzon_basin.h"
#include "vertical_module_fixture.h"

namespace {

using kalmo_test::ReadTextFile;
using kalmo_test::ThrownCode;
using kalmo_test::WriteTextFile;

// A file holding the text, rewound for reading.
struct TextFile {
  // The stream is open for both reading and writing and vanishes when closed. This struct owns it
  // and closes it once, so pass it by reference and do not copy it.
  std::FILE* f = std::tmpfile();
  explicit TextFile(const std::string& text = "") {
    std::fputs(text.c_str(), f);
    std::rewind(f);
  }
  ~TextFile() { std::fclose(f); }
  // Rewinding first gives the whole content wherever the last write ended, and C requires such a
  // repositioning between writing to a stream and reading from it. The character is kept as an int
  // so that EOF stays distinct from every byte.
  std::string Text() const {
    std::rewind(f);
    std::string t;
    for (int c = 0; (c = std::fgetc(f)) != EOF;) t += static_cast<char>(c);
    return t;
  }
};

// Parameters of two subbasins (codes 3 and 8).
SubbasinParameters TwoSubbasins() {
  // Entry 0 of each list is a filler, as subbasins count from 1: subbasin 1 has code 3 and
  // subbasin 2 code 8. The third (1.0 / 3) has no finite decimal form and so needs all 17 digits,
  // and the drainage density of 0 serves the case of a stored zero.
  SubbasinParameters p;
  p.codes = {0, 3, 8};
  p.kelsqd = {0, 120, 240};
  p.kelsqi = {0, 600, 1200};
  p.channelNetworkDensity = {0, 0.5, 0};
  p.kelsqlat = {0, 1.0 / 3, 0.125};
  p.qbRedFactor = {0, 0.1, 0.2};
  p.snowRunoffFraction = {0, 0.3, 0.4};
  return p;
}

// The zones and reservoirs of one tracer beside the water: subbasin 1 with
// two zones, subbasin 2 with one.
struct Runoff {
  // The sizes below follow from two substances (0 is the water, 1 the tracer), three subbasin
  // places with 0 unused, two flow paths and three zone places: 2 * 2 * 3 * 3 = 36 records and 2 *
  // 3 * 2 = 12 reservoirs.
  std::vector<int> zoneCounts = {0, 2, 1};
  std::vector<ZoneRecord> records = std::vector<ZoneRecord>(2 * 2 * 3 * 3);
  std::vector<double> reservoirs = std::vector<double>(2 * 3 * 2, 0.0);
  // The functions handed out refer to this object, so it must outlive the state and stay where it
  // is; writes through the state land in the vectors above.
  RunoffZoneState State() {
    RunoffZoneState s;
    s.tracerCount = 1;
    s.zoneCount = [this](int i) { return zoneCounts[static_cast<std::size_t>(i)]; };
    s.zones = [this](int t, int i, bool interflow) {
      // Returns the first of three neighbouring records, to be indexed by zone. Tracer 1, subbasin
      // 2, interflow gives ((1 * 3 + 2) * 2 + 1) * 3 = 33, so its zones 0 to 2 are records 33 to
      // 35, the last of the 36.
      return &records[static_cast<std::size_t>(((t * 3 + i) * 2 + (interflow ? 1 : 0)) * 3)];
    };
    s.reservoir = [this](int t, int i, bool interflow) -> double& {
      // The same order without the zones: tracer 1, subbasin 2, interflow is entry 11, the last of
      // the 12.
      return reservoirs[static_cast<std::size_t>((t * 3 + i) * 2 + (interflow ? 1 : 0))];
    };
    return s;
  }
};

// Values that a careless text form would change: fractions without an exact binary form, a very
// small exponent, more digits than six, and a zero whose sign an ordinary comparison would not
// miss.
const double kAwkward[] = {0.1, 1.0 / 3, 1e-300, 12345.678901234567, -0.0};

// The remainder picks the value and the quotient scales it, so that later numbers differ from
// earlier ones: k = 7 gives 1e-300 * (1 + 1) = 2e-300. A number read into the wrong place
// therefore shows.
double Awkward(std::size_t k) { return kAwkward[k % 5] * (1 + static_cast<double>(k / 5)); }

Runoff FilledRunoff() {
  Runoff r;
  std::size_t k = 0;
  // Initialisers in braces are evaluated from left to right, so the repeated k++ is well defined.
  // Record z takes k from 5z to 5z + 4, that is the five awkward values times z + 1; the 36
  // records use up 0 to 179 and the reservoirs go on from 180.
  for (ZoneRecord& z : r.records)
    z = {Awkward(k++), Awkward(k++), Awkward(k++), Awkward(k++), Awkward(k++)};
  for (double& v : r.reservoirs) v = Awkward(k++);
  return r;
}

struct ReadResult {
  int code;
  std::string console;
};

// Reads the block text (head included) into a fresh runoff state.
ReadResult ReadBlock(const std::string& text, const SubbasinParameters& p, Runoff& into) {
  kalmo_test::CapturedLog log;
  TextFile file(text);
  // The lambda returns nothing, which ASSERT_NE needs, whereas ReadBlock itself returns a value. A
  // code of 0 means that nothing was thrown.
  const int code = ThrownCode([&] {
    char head[100];
    // The block reader starts behind the section head, so the head is taken off first. The line
    // numbers in its messages still count from the top of the file, head included.
    ASSERT_NE(std::fgets(head, sizeof head, file.f), nullptr);
    RunoffZoneState s = into.State();
    UnsatzonBlockReader(log.log(), file.f, "state.txt").Read(p, s);
  });
  return {code, log.console()};
}

std::string WrittenBlock(Runoff& r, const SubbasinParameters& p = TwoSubbasins()) {
  TextFile file;
  WriteUnsatzonBlock(file.f, p, r.State());
  return file.Text();
}

// Writes a filled state, reads it into a fresh one and compares bits, then checks the text itself,
// since later runs depend on its layout.
TEST(WarmStartGlaciers, UnsatzonBlockReadsBackEveryDoubleBitForBit) {
  Runoff written = FilledRunoff();
  RunoffZoneState w = written.State();
  // Unscaled values in the first stored zone of the water, so that the expected text below can be
  // written out by hand.
  w.zones(0, 1, false)[1] = {0.1, 1.0 / 3, 1e-300, 12345.678901234567, -0.0};
  // This reservoir is the last number of the block, which lets the end of the text be checked
  // along with the sign of the zero.
  w.reservoir(1, 2, true) = -0.0;
  const std::string text = WrittenBlock(written);
  Runoff read;
  const ReadResult r = ReadBlock(text, TwoSubbasins(), read);
  ASSERT_EQ(r.code, 0) << r.console << text;
  RunoffZoneState in = read.State();
  // An ordinary comparison takes -0.0 and 0.0 as equal; comparing the bits does not.
  auto bits = [](double v) { return std::bit_cast<std::uint64_t>(v); };
  for (int t = 0; t <= 1; ++t)
    for (int i = 1; i <= 2; ++i) {
      for (bool interflow : {false, true}) {
        EXPECT_EQ(bits(in.reservoir(t, i, interflow)), bits(w.reservoir(t, i, interflow)));
        // Zone 0 is not stored.
        for (int z = 1; z <= written.zoneCounts[static_cast<std::size_t>(i)]; ++z)
          EXPECT_EQ(std::memcmp(&in.zones(t, i, interflow)[z], &w.zones(t, i, interflow)[z],
                                sizeof(ZoneRecord)),
                    0)
              << t << " " << i << " " << z;
      }
    }
  EXPECT_NE(text.find("[unsatzon_model]\n2 (number of subasins)\n3\t8\t(code)\n"
                      "120 240 (kelsqd in min)\n"),
            std::string::npos)
      << text;
  // Seventeen significant digits bring any double back exactly. Numbers that need fewer stay
  // short, as 0.125 does.
  EXPECT_NE(text.find("0.33333333333333331 0.125 (inverse recession constant"), std::string::npos);
  EXPECT_NE(text.find("1 (number of tracers)\n0 (0=runoff, 1...9 = tracers)\n1 2 (zone 1 and "
                      "maxzeit)\n0.10000000000000001 0.33333333333333331 1e-300 "
                      "12345.678901234567 -0 (zoneFZT_QD.n/.sx/.zonenwert/.rel/.RelCellSum)\n"),
            std::string::npos)
      << text;
  // The block closes with an empty line after the last reservoir; the 17 characters are that line,
  // the number with its label and the line break before it.
  EXPECT_EQ(text.substr(text.size() - 17), "\n-0 (QIi[1][2])\n\n");
}

// The labels in parentheses differ from those written today, so only the numbers may matter to the
// reader. The stored 0.333333 differs from the 1.0 / 3 of the parameters by about one part in a
// million, which the check against the control file must let pass.
TEST(WarmStartGlaciers, UnsatzonBlockInTheSixDigitFormStillReads) {
  std::string text =
      "[unsatzon_model]\n2 (number of subasins)\n3\t8\t(code)\n120 240 (kelsqd in min)\n"
      "600 1200 (kelsqi in min)\n0.5 0 (drainage density)\n0.333333 0.125 (inverse)\n"
      "0.1 0.2 (max. baseflow)\n0.3 0.4 (surface runoff fraction of snowmelt)\n"
      "0 (number of tracers)\n0 (0=runoff, 1...9 = tracers)\n"
      "1 2 (zone 1 and maxzeit)\n1 2.5 3 0.25 4 (zoneFZT_QD)\n5 6 7 8 9 (zoneFZT_QI)\n"
      "11 12 13 14 15 (zoneFZT_QD)\n16 17 18 19 20 (zoneFZT_QI)\n0.123457 (QDd[0][1])\n"
      "2e-05 (QIi[0][1])\n2 1 (zone 2 and maxzeit)\n21 22 23 24 25 (QD)\n26 27 28 29 30 (QI)\n"
      "31 (QDd[0][2])\n32 (QIi[0][2])\n\n";
  Runoff read;
  read.zoneCounts = {0, 2, 1};
  RunoffZoneState s = read.State();
  // The text stores 0 tracers, and a state that still announced one would be refused for its
  // tracer count.
  s.tracerCount = 0;
  kalmo_test::CapturedLog log;
  TextFile file(text);
  char head[100];
  ASSERT_NE(std::fgets(head, sizeof head, file.f), nullptr);
  ASSERT_EQ(ThrownCode([&] {
              UnsatzonBlockReader(log.log(), file.f, "state.txt").Read(TwoSubbasins(), s);
            }),
            0)
      << log.console();
  EXPECT_EQ(s.zones(0, 1, false)[1].sx, 2.5);
  // Within a subbasin each zone gives its direct runoff line and then its interflow line, so the
  // fourth record line, 16 to 20, is the interflow of zone 2, and 20 is its fifth field.
  EXPECT_EQ(s.zones(0, 1, true)[2].RelCellSum, 20);
  EXPECT_EQ(s.reservoir(0, 1, false), 0.123457);
  EXPECT_EQ(s.reservoir(0, 1, true), 2e-5);
  EXPECT_EQ(s.zones(0, 2, true)[1].n, 26);
  EXPECT_EQ(s.reservoir(0, 2, true), 32);
}

// A case may change the parameters and the state, which stand for the control file, or the stored
// text. Refusals end with code 71 and name the quantity, mostly with both values.
TEST(WarmStartGlaciers, UnsatzonBlockChecksAgainstTheControlFile) {
  struct Case {
    const char* what;
    std::function<void(SubbasinParameters&, Runoff&, std::string&)> change;
    int code;
    const char* message;
  };
  // Replaces the first occurrence only. A failed assertion leaves just this lambda, not the test.
  auto replace = [](std::string& t, const std::string& from, const std::string& to) {
    const std::size_t at = t.find(from);
    ASSERT_NE(at, std::string::npos) << from;
    t.replace(at, from.size(), to);
  };
  // The first four cases bracket the tolerance, which is relative: a factor of 1 + 5e-6 passes,
  // while 1 + 1e-4 turns 1200 into 1200.12 and is refused. A stored 0 leaves no room for a
  // relative difference, so even 1e-9 against it is refused.
  const Case cases[] = {
      {"kelsqi off by 5e-6",
       [](SubbasinParameters& p, Runoff&, std::string&) { p.kelsqi[2] *= 1 + 5e-6; }, 0, ""},
      {"kelsqi off by 1e-4",
       [](SubbasinParameters& p, Runoff&, std::string&) { p.kelsqi[2] *= 1 + 1e-4; }, 71,
       "error in storage file content reading kelsqi:\nvalue in actual control is:   1200.12\nbut "
       "value in storage file is: 1200\nKalmo throws..."},
      {"stored 0 against 0", [](SubbasinParameters&, Runoff&, std::string&) {}, 0, ""},
      {"stored 0 against 1e-9",
       [](SubbasinParameters& p, Runoff&, std::string&) { p.channelNetworkDensity[2] = 1e-9; }, 71,
       "reading flussdichte:"},
      {"changed zone count",
       [](SubbasinParameters&, Runoff& r, std::string&) { r.zoneCounts[2] = 3; }, 71,
       "maxzeit of actual subbasin:\nvalue in actual control is:   3\nbut value in storage file "
       "is: 1"},
      {"four numbers on a zone line",
       [&](SubbasinParameters&, Runoff&, std::string& t) {
         // Cuts the last number and the blank before it from the first interflow line, leaving
         // four fields in front of the label.
         const std::size_t end = t.find(" (zoneFZT_QI");
         const std::size_t last = t.rfind(' ', end - 1);
         t.erase(last, end - last);
       },
       71,
       "number of fields for zonal statistics QI:\nvalue in actual control is:   5\nbut value in "
       "storage file is: 4"},
      {"other subbasin count",
       [](SubbasinParameters& p, Runoff&, std::string&) {
         // All lists grow together, so that the count of subbasins is the only thing that differs:
         // 3 in the control file against 2 stored.
         p.codes.push_back(9);
         for (auto* v : {&p.kelsqd, &p.kelsqi, &p.channelNetworkDensity, &p.kelsqlat,
                         &p.qbRedFactor, &p.snowRunoffFraction})
           v->push_back(1);
       },
       71, "number of subbasins:\nvalue in actual control is:   3"},
      {"other code", [](SubbasinParameters& p, Runoff&, std::string&) { p.codes[2] = 9; }, 71,
       "subbasin code:"},
      {"unreadable number",
       [&](SubbasinParameters&, Runoff&, std::string& t) { replace(t, "600 1200", "600 x"); }, 71,
       "reading kelsqi:\nthe value in the storage file cannot be read"},
      {"unreadable reservoir",
       [&](SubbasinParameters&, Runoff&, std::string& t) {
         // Replaces everything from the start of the line to the label, whatever number stands
         // there.
         const std::size_t at = t.find(" (QIi[1][2])");
         const std::size_t begin = t.rfind('\n', at) + 1;
         t.replace(begin, at - begin, "nothing");
       },
       71, "reading QIi:\nthe value in the storage file cannot be read"},
      // A zone record that is not finite ran on into every later step.
      {"nan in a zone record",
       [&](SubbasinParameters&, Runoff&, std::string& t) {
         const std::size_t line = t.rfind('\n', t.find(" (zoneFZT_QI")) + 1;
         const std::size_t second = t.find(' ', line) + 1;
         t.replace(second, t.find(' ', second) - second, "nan");
       },
       71,
       "error in storage file content reading zoneFZT_QI[0][1] zone 1:\nthe value in the storage "
       "file cannot be read\nKalmo throws...\nstate.txt, line 14: \"nan\" read"},
      {"inf in a tracer's zone record",
       [&](SubbasinParameters&, Runoff&, std::string& t) {
         // Searching on from the tracer's own heading skips the water's part, which has the same
         // zone lines. The line after "2 1 (zone 2" is the direct runoff of zone 1, and its first
         // number is replaced.
         const std::size_t at = t.find("1 (0=runoff, 1...9 = tracers)");
         const std::size_t line = t.find('\n', t.find("2 1 (zone 2", at)) + 1;
         t.replace(line, t.find(' ', line) - line, "-inf");
       },
       71,
       "error in storage file content reading zoneFZT_QD[1][2] zone 1:\nthe value in the "
       "storage file cannot be read\nKalmo throws...\nstate.txt, line 33: \"-inf\" read"},
      {"other tracer count",
       [](SubbasinParameters&, Runoff& r, std::string& t) {
         (void)r;
         const std::size_t at = t.find("1 (number of tracers)");
         t[at] = '2';
       },
       71, "number of tracers:"},
  };
  for (const Case& k : cases) {
    Runoff written = FilledRunoff();
    // A stored 0 of the drainage density.
    SubbasinParameters p = TwoSubbasins();
    // The block is written before the change is applied, so altered parameters meet a file that
    // still holds the old ones.
    std::string text = WrittenBlock(written, p);
    Runoff read;
    k.change(p, read, text);
    const ReadResult r = ReadBlock(text, p, read);
    EXPECT_EQ(r.code, k.code) << k.what << "\n" << r.console;
    EXPECT_NE(r.console.find(k.message), std::string::npos) << k.what << "\n" << r.console;
  }
}

// --- the snow model's block ------------------------------------------------

TEST(WarmStartGlaciers, SnowBlockReadsBackBitForBitAndWritesZerosWithoutGlaciers) {
  // The reservoirs are made for two subbasins and hold three places each, with place 0 unused.
  GlacierReservoirs written(2);
  written.ice = {0, 0.1, 1.0 / 3};
  written.firn = {0, 1e-300, 12345.678901234567};
  written.snow = {0, -0.0, 7};
  TextFile file;
  WriteSnowBlock(file.f, 2, &written);
  const std::string text = file.Text();
  // The label follows the number without a blank, so a reader has to end the number at the
  // parenthesis.
  EXPECT_EQ(text.substr(0, 86),
            "[snow_model]\n2 (number of subasins)\n1\t0.10000000000000001(TG code and Qice_slr "
            "value)\n");
  kalmo_test::CapturedLog log;
  TextFile in(text);
  // Leaves the stream behind the head line, where the block reader expects to begin.
  ASSERT_TRUE(state_file::SeekLineContaining(in.f, "snow_model"));
  GlacierReservoirs read(2);
  ASSERT_EQ(ThrownCode([&] { SnowBlockReader(log.log(), in.f, "state").Read(read); }), 0)
      << log.console();
  for (std::size_t i = 1; i <= 2; ++i)
    for (auto [a, b] : {std::pair{read.ice[i], written.ice[i]},
                        {read.firn[i], written.firn[i]},
                        {read.snow[i], written.snow[i]}})
      EXPECT_EQ(std::bit_cast<std::uint64_t>(a), std::bit_cast<std::uint64_t>(b));
  TextFile zeros;
  // Without reservoirs the block is still complete, with a 0 for each item, and the number of
  // subbasins comes from the argument alone.
  WriteSnowBlock(zeros.f, 1, nullptr);
  EXPECT_EQ(zeros.Text(),
            "[snow_model]\n1 (number of subasins)\n1\t0(TG code and Qice_slr value)\n"
            "1\t0(TG code and Qfirn_slr value)\n1\t0(TG code and Qsnow_slr value)\n\n");
}

// A switched-off snow model over four subbasins whose reservoirs exist.
std::unique_ptr<schneemodellklasse> SnowWithReservoirs(kalmo_test::ModuleSettings& s) {
  // The switch is off, so the reservoirs are started by hand below; the state can then be tested
  // without the grids of a full snow model.
  s.Control("[snow_model]\n0 switch\n60 interval\n");
  // Starting from 1 shows that the constructor itself sets the word to 0.
  int errorWord = 1;
  SnowModelArgs a;
  a.base = s.args;
  auto snow = std::make_unique<schneemodellklasse>(errorWord, a);
  EXPECT_EQ(errorWord, 0);
  snow->StartGlacierReservoirs(4);
  return snow;
}

// Gives three lines per subbasin, ice, firn and snow, with the value i + 0.5: subbasin 2 has
// 2.500000. At wrongAt the code is one too high; its default of 0 matches no subbasin, as they
// count from 1.
std::string SnowItems(int n, int wrongAt = 0) {
  std::string t;
  for (int i = 1; i <= n; ++i)
    for (const char* k : {"ice", "firn", "snow"})
      t += std::to_string(i == wrongAt ? i + 1 : i) + "\t" + std::to_string(i) + ".500000(" + k +
           ")\n";
  return t;
}

// Modes 1 and 3 read the block, modes 0 and 2 do not. A file or block that is not there only
// brings a message and a cold start, whereas a block that contradicts the control file or cannot
// be read ends with 71.
TEST(WarmStartGlaciers, SnowStateIsReadByReadModeWithItsChecks) {
  struct Case {
    const char* what;
    int mode;
    const char* text;  // null: no file
    int code;
    const char* message;
    double ice2;
  };
  const std::string good = "[snow_model]\n4 (number of subasins)\n" + SnowItems(4) + "\n";
  const std::string three = "[snow_model]\n3 (number of subasins)\n" + SnowItems(3) + "\n";
  const std::string wrong = "[snow_model]\n4 (n)\n" + SnowItems(4, 2) + "\n";
  // The head is sought as a line containing the words snow_model, so this comment line serves as
  // one and the numbers after it are read.
  const std::string comment = "# the snow_model block follows\n4 (n)\n" + SnowItems(4) + "\n";
  const std::string unreadable = "[snow_model]\n4 (n)\n1\tx(ice)\n";
  const std::string other = "[unsatzon_model]\n4\n";
  const Case cases[] = {
      {"mode 1", 1, good.c_str(), 0, "", 2.5},
      {"mode 3", 3, good.c_str(), 0, "", 2.5},
      {"mode 0 reads nothing", 0, good.c_str(), 0, "", 0},
      {"mode 2 reads nothing", 2, good.c_str(), 0, "", 0},
      {"3 stored against 4", 1, three.c_str(), 71,
       "(snow model) error in storage file content reading number of subbasins:\nvalue in actual "
       "control is:   4\nbut value in storage file is: 3\nKalmo throws...",
       0},
      {"subbasin 2 begins with 3", 1, wrong.c_str(), 71,
       "subbasin code:\nvalue in actual control is:   2\nbut value in storage file is: 3", 2.5},
      {"a comment line is the head", 1, comment.c_str(), 0, "", 2.5},
      {"unreadable", 1, unreadable.c_str(), 71, "reading Qice_slr:", 0},
      {"no block", 1, other.c_str(), 0,
       "in snow/glacier model: [snow_model] not found in storage content file ", 0},
      {"no file", 1, nullptr, 0, "in snow/glacier model: error opening storage content file ", 0},
  };
  for (const Case& k : cases) {
    kalmo_test::ModuleSettings s;
    auto snow = SnowWithReservoirs(s);
    const std::string name = std::string("state_") + std::to_string(k.mode) + ".txt_0";
    if (k.text) WriteTextFile(s.reader.outputDirectory + "/" + name, k.text);
    EXPECT_EQ(ThrownCode([&] { snow->ReadSnowState(name, k.mode); }), k.code) << k.what;
    EXPECT_NE(s.Console().find(k.message), std::string::npos) << k.what << "\n" << s.Console();
    // After a refusal the reservoirs are not compared, so the ice2 of those rows has no effect.
    if (k.code == 0) {
      EXPECT_EQ(snow->Glaciers().Reservoirs()->ice[2], k.ice2) << k.what;
    }
    // The two cold start cases are recognised by their expected message, and the console must then
    // also say how the model goes on.
    const bool coldStart = std::string(k.message).find("snow/glacier") != std::string::npos;
    if (coldStart) {
      EXPECT_NE(s.Console().find("glacier model will be run with cold start initialization values"),
                std::string::npos);
    }
    // The name is kept even where the reading ended with 71 or mode 0 read nothing, as the state
    // is later written under it.
    EXPECT_EQ(snow->StateFileName(), k.mode == 2 ? "" : name) << k.what;
  }
}

TEST(WarmStartGlaciers, SnowBlockStartsOrAppendsAndAFileThatCannotBeWrittenIs18) {
  kalmo_test::ModuleSettings s;
  auto snow = SnowWithReservoirs(s);
  // Mode 0 reads nothing but sets the name of the file that the writing below uses.
  snow->ReadSnowState("state.txt_0", 0);
  const std::string path = s.reader.outputDirectory + "/state.txt_0";
  WriteTextFile(path, "[routing_model]\nold\n");
  snow->StartGlacierReservoirs(4).snow[4] = 0.25;
  ASSERT_TRUE(snow->WriteSnowState(true));
  std::string text = ReadTextFile(path);
  // With true the block is appended, so the routing model's lines stay in front of it; with false,
  // further down, the file is started anew and they are gone.
  EXPECT_EQ(text.substr(0, 36), "[routing_model]\nold\n[snow_model]\n4 (");
  EXPECT_NE(text.find("4\t0.25(TG code and Qsnow_slr value)\n\n"), std::string::npos);
  ASSERT_TRUE(snow->WriteSnowState(false));
  EXPECT_EQ(ReadTextFile(path).substr(0, 13), "[snow_model]\n");
  // The name is taken without opening anything, so the directory that does not exist is noticed
  // only when the state is written.
  snow->ReadSnowState("no_such_directory/state.txt_0", 0);
  EXPECT_EQ(ThrownCode([&] { snow->WriteSnowState(false); }), 18);
  EXPECT_NE(s.Console().find("error writing "), std::string::npos);
  EXPECT_NE(s.Console().find("no_such_directory/state.txt_0"), std::string::npos);
}

// --- the unsaturated zone's reading and writing ------------------------------

// A switched-on unsaturated zone over subbasins 1 to 3 with the given read
// mode; "RelCellArea" 0.5 on the left half and 1.5 on the right when asked.
struct UnsatzonRun {
  // The settings and the soil table are declared before the model, so they are destroyed after it.
  // The arguments hold a pointer to the soil table, so an object of this type must stay where it
  // was made.
  kalmo_test::SubModelSetting setting;
  SoilTypeTable soils = kalmo_test::LoamTable({10});
  std::unique_ptr<unsatzonmodellklasse> model;
  int errorWord = -1;

  explicit UnsatzonRun(bool relativeAreas = false) {
    setting.reader.Give("[elevation_model]", "dem.asc", [](int, int) { return 500.0; });
    // The soil model's zones are a copy of the first registered grid, cell by cell, so both divide
    // the area into the same subbasins.
    Grid zones = setting.reader.table[1].grid;
    setting.reader.Give("zonegrid_soilmodel", "subbasins.asc",
                        [zones](int r, int c) { return zones[r][c]; });
    if (relativeAreas)
      setting.reader.Give("RelCellArea", "rel.asc", [](int, int c) { return c <= 2 ? 0.5 : 1.5; });
    kalmo_test::GiveUnsatzonGrids(setting.reader);
    setting.args.soilTypeTable = &soils;
  }
  ~UnsatzonRun() {
    if (model) model->Cleanup();
  }
  // The section with its own grid names, so that a warm start finds the
  // stored grids of an earlier run.
  int Make(int readMode) {
    std::string text = "[unsatzon_model]\n1\n60\n2\n0\n0\n0\n0\n1e-8\n2 ini_gw_level\n";
    for (int k = 10; k <= 25; ++k) text += "s.txt 0\n";
    // The numbers serve only to make the file names distinct, but StoreGrids writes to several of
    // them, so changing the start or the step means changing the names there too.
    for (int k = 26; k <= 73; k += 2) text += "grid" + std::to_string(k) + ".asc\n0\n";
    text += "0 0\n";
    for (int k = 75; k <= 80; ++k) text += "p.txt\n";
    text += "1 3\n1 2\n1 2\n1 2\n1 2\n1 2\n0.1 0.2\n" + std::to_string(readMode) + "\nstate.txt\n";
    setting.WriteControlFile(text);
    // The new model is built before the assignment destroys the old one, so the old one has to
    // clean up first.
    if (model) model->Cleanup();
    model = std::make_unique<unsatzonmodellklasse>(errorWord,
                                                   UnsatzonArgs{setting.args, nullptr, 0}, nullptr);
    if (errorWord != 0) return errorWord;
    model->InitTracers(errorWord, 0, nullptr, nullptr, 0);
    return errorWord;
  }
  // The state grids and stacks of the model as its end-of-run output.
  void StoreGrids() {
    // The file names are those that Make gives in the section for the same grids. The stacks are
    // written with 10 layers, the depth of the test's soil.
    for (auto [name, file] : {std::pair{"theta", "grid32.asc"},
                              {"hydraulic_heads", "grid34.asc"},
                              {"geodetic_heads", "grid36.asc"}})
      model->WriteStack(file, StackOf(name), 10, true, true);
    for (auto [name, file] : {std::pair{"groundwater_distance", "grid40.asc"},
                              {"Theta_in_GWLEVEL", "grid42.asc"},
                              {"groundwater_level", "grid46.asc"},
                              {"baseflow", "grid58.asc"}})
      model->WriteGridAsIs(file, setting.reader.Get(name), true, true);
  }
  Stack StackOf(const std::string& name) {
    // An index of 0 or less means that no stack of this name is registered, and the caller gets a
    // null stack.
    const int e = RegistryIndex(*setting.reader.d, name, true);
    return e > 0 ? setting.reader.table[e].stack : nullptr;
  }
  std::string StatePath() const { return setting.reader.outputDirectory + "/state.txt_0"; }
  std::string Console() const { return setting.Console(); }
};

// Here a file or block that is not there is refused, with 64 and 71, unlike in the snow model,
// where it means a cold start. The rubbish under mode 3 would fail if the block were read at all.
TEST(WarmStartGlaciers, UnsatzonReadsItsBlockWithReadMode1Only) {
  struct Case {
    const char* what;
    int mode;
    const char* text;  // null: no file
    int code;
    const char* message;
  };
  const Case cases[] = {
      {"no file", 1, nullptr, 64, "error opening storage content file "},
      {"no block", 1, "[routing_model]\n1\n", 71,
       "error locking for the section [unsatzon_model] in "},
      {"mode 3 leaves the block unread", 3, "[unsatzon_model]\nrubbish\n", 0, ""},
      {"mode 0", 0, nullptr, 0, ""},
      {"a block of other parameters", 1,
       "[unsatzon_model]\n3 (n)\n1\t2\t3\t(code)\n1 2 2 (kelsqd in min)\n", 71,
       "error in storage file content reading kelsqd:\nvalue in actual control is:   60\nbut value "
       "in storage file is: 1"},
  };
  for (const Case& k : cases) {
    UnsatzonRun run;
    // A cold run comes first and stores its grids, because a warm start reads those as well as the
    // block. The second Make is the one under test.
    ASSERT_EQ(run.Make(0), 0) << run.Console();
    run.StoreGrids();
    if (k.text) WriteTextFile(run.StatePath(), k.text);
    EXPECT_EQ(run.Make(k.mode), k.code) << k.what << "\n" << run.Console();
    EXPECT_NE(run.Console().find(k.message), std::string::npos) << k.what << "\n" << run.Console();
  }
}

TEST(WarmStartGlaciers, UnsatzonBlockOfARunIsReadByTheNextAndStartsItsFile) {
  UnsatzonRun run;
  ASSERT_EQ(run.Make(0), 0) << run.Console();
  run.StoreGrids();
  // Not initialised: no block, and a later block starts the file.
  EXPECT_FALSE(run.model->WriteState(true));
  // WriteState refuses to write until the model is marked as initialised, as the line above shows.
  run.model->SetInitialised(1);
  // Last run's file holds an old block: the first writer of this run starts
  // it afresh, a later one appends.
  WriteTextFile(run.StatePath(), "[unsatzon_model]\nstale\n");
  ASSERT_TRUE(run.model->WriteState(false));
  const std::string text = ReadTextFile(run.StatePath());
  EXPECT_EQ(text.find("stale"), std::string::npos);
  EXPECT_EQ(text.substr(0, 56), "[unsatzon_model]\n3 (number of subasins)\n1\t2\t3\t(code)\n60 ");
  ASSERT_TRUE(run.model->WriteState(true));
  // Nothing changed between the two writes, so appending must give the same block twice.
  EXPECT_EQ(ReadTextFile(run.StatePath()), text + text);
  // The written parameters went through text and still have to agree with those of the control
  // file, or the warm start would end with 71.
  ASSERT_EQ(run.Make(1), 0) << run.Console();
}

TEST(WarmStartGlaciers, EndOfRunWaterIsAnAreaMeanWithRelativeCellAreas) {
  kalmo_test::TempDir logs;
  char previous[4096];
  // The model writes modell_0.log into the working directory, so the test moves to a directory of
  // its own and keeps the old one to return to.
  ASSERT_NE(getcwd(previous, sizeof previous), nullptr);
  ASSERT_EQ(chdir(logs.path().c_str()), 0);
  {
    UnsatzonRun run(true);
    ASSERT_EQ(run.Make(0), 0) << run.Console();
    // The stack refers to the model's own values, so the profile written through it below is what
    // Finish averages.
    const Stack theta = run.StackOf("theta");
    double water = 0, area = 0;
    for (int r = 1; r <= run.setting.args.base.domain.nrows; ++r)
      for (int c = 1; c <= run.setting.args.base.domain.ncols; ++c) {
        // Cells outside the basin count neither in the water nor in the area.
        if (!run.setting.reader.Valid(r, c)) continue;
        // Another profile than the start's.
        double w = 0;
        // Row 1, column 1 sums to 10 * 0.12 + 0.01 * 55 = 1.75, times 0.2 is 0.35; column 3 gives
        // 0.39. Weighted by 0.5 and 1.5 these two average 0.38, without weights 0.37, so a plain
        // mean would be noticed.
        for (int l = 1; l <= 10; ++l) {
          theta[r][c][l] = 0.1 + 0.01 * (r + c + l);
          w += theta[r][c][l] * 0.2;
        }
        // Must repeat the rule by which the constructor fills RelCellArea.
        const double weight = c <= 2 ? 0.5 : 1.5;
        water += weight * w;
        area += weight;
      }
    run.model->SetInitialised(1);
    run.model->Finish();
    // The model is gone before its log is read, and the destructor of the run then finds nothing
    // left to clean up.
    run.model.reset();
    const std::string log = ReadTextFile(logs.file("modell_0.log"));
    const std::string line =
        "mean soil water content for unglacierized or only partly unglacierized cells at "
        "model-end: ";
    const std::size_t at = log.find(line);
    ASSERT_NE(at, std::string::npos) << log;
    // The log gives six decimals, so rounding alone may cost up to 5e-7. The conversion stops at
    // the unit after the number.
    EXPECT_NEAR(std::stod(log.substr(at + line.size())), water / area, 1e-6);
    EXPECT_NE(log.find("mean soil water content for partly or completely glacierized cells at "
                       "model-end: 0.000000 m^3/m^2\n"),
              std::string::npos);
  }
  ASSERT_EQ(chdir(previous), 0);
}

}  // namespace
