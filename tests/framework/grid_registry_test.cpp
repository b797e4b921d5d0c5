/*
 * Checks the table in which a run's grids are registered by index and found again by identifier.
 * Apart from the test of a table that cannot be made, each test builds a Registry, whose model
 * object and table share the same entries: calls go through the object, and their effect is read
 * back from the table. A look-up walks the entries from 1 and ends at the first free one, so the
 * order of registrations and releases decides what is found. Refusals are checked by the code
 * thrown and, in several tests, by the text in the captured log.
 */
#include "framework/grid_registry.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "framework/registry_holder.h"
#include "model_object_builder.h"
#include "registry_lookup.h"
#include "test_support.h"

namespace {

// Members are made in the order they stand and destroyed in reverse, so the log, the output folder
// and the table are there before the model object built on them and outlive it.
struct Registry {
  kalmo_test::CapturedLog captured;
  // Write codes that write at registration or at the end of the run write
  // here, never into the working directory.
  kalmo_test::TempDir out;
  // Built from out, so it must stand after it. It is a member and not a local of the constructor
  // because the model object's arguments are given its address.
  std::string outputDirectory = out.path() + "/";
  GridRegistry table;
  std::unique_ptr<kalmo_test::ClockedModelObject> object;
  memory_handling owner;
  explicit Registry(int ncols = 4, int nrows = 3) {
    kalmo_test::ModelObjectBuilder builder(captured.log());
    builder.Registry(table.data()).Size(ncols, nrows).Args().outputDirectory = &outputDirectory;
    object = builder.Build();
    // Messages name the object by this: "needed within probe" for a missing grid, "module probe"
    // for a provider.
    object->name = "probe";
  }
  // Rows 1 to 3 and columns 1 to 4, which fits the default size of 4 columns by 3 rows; a test
  // that asks for another size cannot use it and passes nullptr.
  Grid NewGrid() { return owner.matrix(1, 3, 1, 4, 3); }
  // Gives 0 when f throws nothing, so a test can expect success and a refusal in the same way.
  int Thrown(const std::function<void()>& f) { return kalmo_test::ThrownCode(f); }
};

}  // namespace

TEST(GridRegistry, WriteCodeDigitsAllocateAggregates) {
  Registry r;
  // The code is read digit by digit: 1321 has units 1, tens 2, hundreds 3 and thousands 1. The
  // hundreds digit has no field checked here; its 3 raises both the minimum and the maximum flag.
  r.object->RegisterGrid(1, "zones.asc", r.NewGrid(), nullptr, 1, "zones", 1321, 1, 3);
  const GridEntry& e = r.table[1];
  EXPECT_EQ(e.unitsDigit, 1);
  EXPECT_EQ(e.tensDigit, 2);
  EXPECT_EQ(e.minimumFlag, 1);
  EXPECT_EQ(e.maximumFlag, 1);
  EXPECT_EQ(e.thousandsDigit, 1);
  for (Grid g : {e.sumGrid, e.minimumGrid, e.maximumGrid, e.vegetationGrid}) {
    // ASSERT, not EXPECT: the next line reads through the pointer. That cell, row 3 and column 4,
    // is the last of the grid, so zeroing that stops short would show.
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(g[3][4], 0.0);
  }
  EXPECT_EQ(e.sumFileName, "zones.asc");
  EXPECT_EQ(e.vegetationFileName, "zones.asc");
  EXPECT_EQ(e.stepCount, 0);

  // 208 has units 8, tens 0 and hundreds 2; a hundreds digit of 2 asks for the maximum without the
  // minimum.
  r.object->RegisterGrid(2, "dem.asc", r.NewGrid(), nullptr, 1, "dem", 208, 1, 3);
  EXPECT_EQ(r.table[2].unitsDigit, 8);
  EXPECT_EQ(r.table[2].tensDigit, 0);
  EXPECT_EQ(r.table[2].minimumFlag, 0);
  EXPECT_EQ(r.table[2].maximumFlag, 1);
}

TEST(GridRegistry, WrittenGridsGoToTheOutputDirectory) {
  // Code 208 writes the filled grid at registration and its maximum at the
  // end; a test run from the source tree must leave nothing there.
  kalmo_test::TempDir working;
  {
    // Declared before the Registry, so the Registry is destroyed while the working directory is
    // still the empty one: a file written there by a relative path, even that late, is seen by the
    // check after the block.
    kalmo_test::InDirectory in(working.path());
    Registry r;
    r.object->RegisterGrid(2, "dem.asc", r.NewGrid(), nullptr, 1, "dem", 208, 1, 3);
    EXPECT_TRUE(std::filesystem::exists(r.out.file("dem.asc.filled")));
  }
  EXPECT_TRUE(std::filesystem::is_empty(working.path()));
}

TEST(GridRegistry, SumOrMeanHoldsOneAggregateGridAtRegistration) {
  // Per-cell step counts are needed only once a step leaves a cell out; the
  // dozens of sums of a run must not each hold a second full grid.
  Registry r(300, 200);
  // 8 bytes a value, 200 rows of 301 values, one more than the 300 columns: 481600 bytes. The
  // upper limit below is 722400, while two full grids would take 963200, so a second one cannot
  // pass.
  const std::size_t gridBytes = 8 * 301 * 200;
  for (int code : {10, 50, 13, 53}) {
    const std::size_t before = kalmo_test::HeapBytesInUse();
    // No grid is passed in, so the growth of the heap comes from what the registration itself
    // allocates.
    r.object->RegisterGrid(1, "x.asc", nullptr, nullptr, 1, "x", code, 1, 200);
    const std::size_t held = kalmo_test::HeapBytesInUse() - before;
    EXPECT_GE(held, gridBytes) << code;
    EXPECT_LT(held, gridBytes * 3 / 2) << code;
    // Without this the next registration would start with the old aggregate still held, and
    // freeing it could hide the new one in the difference.
    r.object->ReleaseGrid(1);
  }
}

TEST(GridRegistry, EntryThousandIsRefused) {
  Registry r;
  // 999 is the last index that can be registered, although the message speaks of 1000.
  EXPECT_EQ(r.Thrown([&] { r.object->RegisterGrid(1000, "x", nullptr, nullptr, 1, "x", 0, 1, 3); }),
            12);
  EXPECT_NE(r.captured.console().find("no free grid in memory,(max. 1000)!"), std::string::npos);
}

TEST(GridRegistry, FindGridPassesStackOnlyEntries) {
  Registry r;
  Stack s = r.owner.Alloc3DMatrix(1, 3, 1, 4, 2, 3);
  r.object->RegisterGrid(1, "a", r.NewGrid(), nullptr, 1, "a", 0, 1, 3);
  r.object->RegisterGrid(2, "s", nullptr, s, 2, "layers", 0, 1, 3);
  r.object->RegisterGrid(3, "b", r.NewGrid(), nullptr, 1, "b", 0, 1, 3);
  EXPECT_EQ(RegistryIndex(*r.object, "b"), 3);
  EXPECT_EQ(RegistryIndex(*r.object, "layers"), 0);
  // With true an entry is matched by name even if it holds no grid. The default asks for a grid
  // and so passes over entry 2 and goes on to entry 3.
  EXPECT_EQ(RegistryIndex(*r.object, "layers", true), 2);
  EXPECT_EQ(RegistryIndex(*r.object, "b", true), 3);
  EXPECT_EQ(r.object->RequireRegistered("b").Index(), 3);
  EXPECT_EQ(RegistryIndex(*r.object, "missing"), 0);
}

TEST(GridRegistry, SearchEndsAtTheFirstFreeEntry) {
  Registry r;
  r.object->RegisterGrid(1, "a", r.NewGrid(), nullptr, 1, "a", 0, 1, 3);
  // Entry 2 is left free on purpose. The search stops there, so a grid that is in the table at
  // entry 3 counts as missing.
  r.object->RegisterGrid(3, "late", r.NewGrid(), nullptr, 1, "late", 0, 1, 3);
  EXPECT_EQ(RegistryIndex(*r.object, "late"), 0);
  EXPECT_EQ(r.object->FirstFreeGridEntry(), 2);
  EXPECT_EQ(r.Thrown([&] { r.object->RequireRegistered("late").Index(); }), 33);
  EXPECT_NE(
      r.captured.console().find("late not found in memory,\nThese data are needed within probe"),
      std::string::npos);
}

TEST(GridRegistry, OneOfSeveralTakesTheFirstNamePresent) {
  Registry r;
  r.object->RegisterGrid(1, "z", r.NewGrid(), nullptr, 1, "third", 0, 1, 3);
  r.object->RegisterGrid(2, "y", r.NewGrid(), nullptr, 1, "second", 0, 1, 3);
  // The order of the arguments decides, not that of the table: "first" is absent, and "second" at
  // entry 2 is taken before "third" at entry 1.
  EXPECT_EQ(r.object->RequireOneOfRegistered("first", "second", "third").Index(), 2);
  EXPECT_EQ(r.object->RequireOneOfRegistered("a", "b", "c", "third").Index(), 1);
  EXPECT_EQ(r.Thrown([&] { r.object->RequireOneOfRegistered("a", "b", "c").Index(); }), 33);
  EXPECT_NE(r.captured.console().find("Wether a, b or c \nwhere found in memory"),
            std::string::npos);
  EXPECT_EQ(r.Thrown([&] { r.object->RequireOneOfRegistered("a", "b", "c", "d").Index(); }), 33);
  EXPECT_NE(r.captured.console().find("Wether a, b, c or d \nwhere found"), std::string::npos);
}

TEST(GridRegistry, OutputNamesSurviveReleaseAndReRegistration) {
  Registry r;
  // An output name set before any registration stands for one that was read in: registering
  // "std.asc" does not replace it and the release does not clear it. A name that comes from a
  // registration, as at entry 4 below, is kept when the entry is registered again but goes with
  // the release.
  r.table[3].hasOutputName = true;
  r.table[3].outputName = "from_reader.asc";
  r.object->RegisterGrid(3, "std.asc", r.NewGrid(), nullptr, 1, "std", 10, 1, 3);
  r.object->ReleaseGrid(3);
  EXPECT_EQ(r.table[3].outputName, "from_reader.asc");
  EXPECT_TRUE(r.table[3].IsFree());
  EXPECT_EQ(r.table[3].sumGrid, nullptr);

  r.object->RegisterGrid(4, "first.asc", r.NewGrid(), nullptr, 1, "g", 0, 1, 3);
  r.object->RegisterGrid(4, "second.asc", r.NewGrid(), nullptr, 1, "g", 0, 1, 3);
  EXPECT_EQ(r.table[4].outputName, "first.asc");
  EXPECT_EQ(r.table[4].fileName, "second.asc");
  r.object->ReleaseGrid(4);
  EXPECT_FALSE(r.table[4].hasOutputName);
  // Indices outside the table must be passed over without a throw, which would fail the test here.
  r.object->ReleaseGrid(0);
  r.object->ReleaseGrid(1001);
}

TEST(GridRegistry, FirstFreeEntryIsZeroWhenFull) {
  Registry r;
  // Setting the flag directly is enough, since an entry counts as used by its internal name, with
  // or without a grid.
  for (int i = 1; i <= GridRegistry::kLastEntry; ++i) r.table[i].hasInternalName = true;
  EXPECT_EQ(r.object->FirstFreeGridEntry(), 0);
  r.table[500].hasInternalName = false;
  EXPECT_EQ(r.object->FirstFreeGridEntry(), 500);
}

TEST(GridRegistry, IndicesOutsideTheTableAreRefused) {
  Registry r;
  // 0 is what FirstFreeGridEntry gives for a full table.
  for (int index : {0, -1, 1000, 1001}) {
    EXPECT_EQ(
        r.Thrown([&] { r.object->RegisterGrid(index, "x", nullptr, nullptr, 1, "x", 0, 1, 3); }),
        12)
        << index;
  }
  // Both lie in the table but outside the range 1 to 999 for grids; a refused registration must
  // not have marked them as used.
  EXPECT_TRUE(r.table[0].IsFree());
  EXPECT_TRUE(r.table[1000].IsFree());
}

TEST(GridRegistry, ReRegistrationDropsAggregatesTheNewCodeDoesNotAskFor) {
  Registry r;
  // 3320 asks for a sum, a minimum and a maximum through its tens and hundreds digits. The later
  // code 1 has only a units digit, so each aggregate has to go, and the file name of the sum with
  // it.
  r.object->RegisterGrid(2, "g.asc", r.NewGrid(), nullptr, 1, "g", 3320, 1, 3);
  ASSERT_NE(r.table[2].sumGrid, nullptr);
  r.object->RegisterGrid(2, "g.asc", r.NewGrid(), nullptr, 1, "g", 1, 1, 3);
  EXPECT_EQ(r.table[2].sumGrid, nullptr);
  EXPECT_EQ(r.table[2].minimumGrid, nullptr);
  EXPECT_EQ(r.table[2].maximumGrid, nullptr);
  EXPECT_EQ(r.table[2].vegetationGrid, nullptr);
  EXPECT_EQ(r.table[2].sumFileName, "");
}

TEST(GridRegistry, NamedEntriesWithoutGridDoNotEndTheSearch) {
  Registry r;
  // Set-up names the standard grids first and loads them later.
  r.object->RegisterGrid(1, "zones.asc", r.NewGrid(), nullptr, 1, "zones", 0, 1, 3);
  r.object->RegisterGrid(2, "dem.asc", nullptr, nullptr, 1, "dem", 0, 1, 3);
  r.object->RegisterGrid(3, "links.asc", r.NewGrid(), nullptr, 1, "river_links", 0, 1, 3);
  EXPECT_EQ(RegistryIndex(*r.object, "river_links"), 3);
  EXPECT_EQ(RegistryIndex(*r.object, "dem"), 0);
  // Entry 2 has neither grid nor stack, so it is found by name alone; the look-up for a grid gives
  // 0 for it.
  EXPECT_EQ(RegistryIndex(*r.object, "dem", true), 2);
  EXPECT_EQ(r.object->FirstFreeGridEntry(), 4);
}

// The table of a run is made once; without memory for it the run ends with
// code 1 and the table's own message.
TEST(GridRegistry, TableWithoutMemoryEndsTheRunWithCodeOne) {
  // The maker is handed to Create as a plain function pointer, so a lambda without captures can
  // play the part of an allocation that fails.
  struct Case {
    std::unique_ptr<GridRegistry> (*make)();
    int code;
  };
  for (const Case& k :
       {Case{GridRegistry::New, 0},
        Case{[]() -> std::unique_ptr<GridRegistry> { throw std::bad_alloc(); }, 1}}) {
    kalmo_test::CapturedLog captured;
    // Stays null when Create throws, because the assignment is never reached; the check of made
    // below relies on that.
    std::unique_ptr<GridRegistry> made;
    EXPECT_EQ(kalmo_test::ThrownCode([&] { made = GridRegistry::Create(captured.log(), k.make); }),
              k.code);
    EXPECT_EQ(made != nullptr, k.code == 0);
    EXPECT_EQ(captured.console().find("no free memory for creating grids ") != std::string::npos,
              k.code != 0)
        << captured.console();
  }
  kalmo_test::CapturedLog captured;
  const std::unique_ptr<GridRegistry> table = GridRegistry::Create(captured.log());
  EXPECT_TRUE((*table)[GridRegistry::kLastEntry].IsFree());
}

TEST(GridRegistry, HandlesNameTheZoneGridTheElevationModelAndTheUsedRun) {
  Registry r;
  r.object->RegisterGrid(1, "zones.asc", r.NewGrid(), nullptr, 1, "[zone_grid]", 0, 1, 3);
  r.object->RegisterGrid(2, "dem.asc", r.NewGrid(), nullptr, 1, "[elevation_model]", 0, 1, 3);
  // Entry 3 is left free, so entry 4 lies behind the end of the used run.
  r.object->RegisterGrid(4, "late.asc", r.NewGrid(), nullptr, 1, "late", 0, 1, 3);
  EXPECT_EQ(r.object->ZoneGridHandle().Data(), r.table[1].grid);
  EXPECT_EQ(r.object->ElevationModelHandle().Entry().fileName, "dem.asc");
  EXPECT_EQ(r.object->FindRegistered("[elevation_model]").Index(), 2);
  // The used run ends at entry 3: its position is what a missing grid's
  // message names, and the flags of the output stop there too.
  EXPECT_EQ(r.object->EndOfUsedEntries(), 3);
  // The first argument sets the write flag and the second the reset flag; entry 2 shows them kept
  // apart, entry 4 that the pass stops at entry 3.
  r.object->RaiseVegetationFlags(true, false);
  EXPECT_EQ(r.table[2].vegetationWrite, 1);
  EXPECT_EQ(r.table[2].vegetationReset, 0);
  EXPECT_EQ(r.table[4].vegetationWrite, 0);

  // An object without registry (a module kept off) holds empty handles.
  kalmo_test::CapturedLog captured;
  // Built without a call of Registry on the builder. Its look-ups must give empty handles instead
  // of throwing.
  const std::unique_ptr<kalmo_test::ClockedModelObject> off =
      kalmo_test::ModelObjectBuilder(captured.log()).Build();
  EXPECT_FALSE(off->HasRegistry());
  EXPECT_FALSE(off->ZoneGridHandle());
  EXPECT_EQ(off->FindRegistered("[zone_grid]").Data(), nullptr);
}

namespace {

// Pages of the table the system holds in memory.
std::size_t ResidentPages(GridRegistry& table) {
  const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  const std::size_t bytes = sizeof(GridEntry) * GridRegistry::kSize;
  // One byte for each page, the count rounded up so that a last, partly used page is included.
  std::vector<unsigned char> resident((bytes + page - 1) / page);
  // If the system refuses the query, the whole table is reported as resident, so the upper limits
  // in the test below fail rather than pass unmeasured.
  if (mincore(table.data(), bytes, resident.data()) != 0) return resident.size();
  // Only the lowest bit of each byte tells whether the page is resident; the others carry no
  // meaning to rely on.
  return static_cast<std::size_t>(
      std::ranges::count_if(resident, [](unsigned char p) { return (p & 1) != 0; }));
}

}  // namespace

// A run uses a few hundred of the 999 entries: those it never reaches take
// no memory, and every search still ends on a made, free entry.
TEST(GridRegistry, EntriesTakeMemoryOnlyOnceReached) {
  Registry r;
  const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  // Twelve entries, 0 to 11, are what ten registrations reach, rounded up to whole pages, with one
  // page more as a margin.
  const std::size_t entryPages = (sizeof(GridEntry) * 12 + page - 1) / page + 1;
  EXPECT_LE(ResidentPages(r.table), entryPages);
  for (const char* name : {"g1", "g2", "g3", "g4", "g5", "g6", "g7", "g8", "g9", "g10"})
    r.object->RegisterGrid(r.object->FirstFreeGridEntry(), "g.asc", r.NewGrid(), nullptr, 1, name,
                           0, 1, 3);
  EXPECT_LE(ResidentPages(r.table), entryPages);
  // Registering entry 10 also makes entry 11, so that the next search has a free entry to end on.
  EXPECT_EQ(r.table.LastMade(), 11);
  // The next entry is the first free one, never a used one, and a freed
  // entry is the next again.
  EXPECT_EQ(r.object->FirstFreeGridEntry(), 11);
  r.object->ReleaseGrid(4);
  EXPECT_EQ(r.object->FirstFreeGridEntry(), 4);
  EXPECT_EQ(RegistryIndex(*r.object, "g10"), 0);  // the search ends at entry 4
  // Reaching an entry by index makes the ones up to it and one beyond, hence 701. This also shows
  // that the page count rises when entries are made, so the low counts above mean something.
  EXPECT_EQ(r.object->RegisteredAt(700).Entry().IsFree(), true);
  EXPECT_EQ(r.table.LastMade(), 701);
  EXPECT_GT(ResidentPages(r.table), entryPages);
}

// Two entries of one identifier: every look-up found the first, and the
// other grid was made, used by its provider alone and written for nothing.
TEST(GridRegistry, AnIdentifierHasOneProvider) {
  Registry r;
  kalmo_test::ModelObjectBuilder builder(r.captured.log());
  // Both objects work on the same table, as the modules of one run do; only their names tell the
  // providers apart.
  builder.Registry(r.table.data()).Size(4, 3);
  const std::unique_ptr<kalmo_test::ClockedModelObject> other = builder.Build();
  other->name = "other";
  Stack s = r.owner.Alloc3DMatrix(1, 3, 1, 4, 2, 3);
  r.object->RegisterGrid(1, "a.asc", r.NewGrid(), nullptr, 1, "a", 0, 1, 3);
  r.object->RegisterGrid(2, "s.asc", nullptr, s, 2, "layers", 0, 1, 3);
  struct Case {
    const char* what;
    std::function<void()> registration;
    const char* providers;
  };
  const Case refused[] = {
      {"another object",
       [&] { other->RegisterGrid(3, "b.asc", r.NewGrid(), nullptr, 1, "a", 0, 1, 3); },
       "grid identifier \"a\" has two providers, module probe and module other: "},
      {"a grid of a stack's name",
       [&] { other->RegisterGrid(3, "l.asc", r.NewGrid(), nullptr, 1, "layers", 0, 1, 3); },
       "grid identifier \"layers\" has two providers, module probe and module other: "},
  };
  for (const Case& c : refused) {
    EXPECT_EQ(r.Thrown(c.registration), 17) << c.what;
    // The log gathers the text of both cases, but each message quotes its own identifier, so an
    // earlier one cannot satisfy a later check.
    EXPECT_NE(r.captured.console().find(c.providers), std::string::npos) << c.what << "\n"
                                                                         << r.captured.console();
  }
  // The entry itself registered again, a second grid of the provider's own,
  // and a name released, are no second provider.
  r.object->RegisterGrid(1, "a2.asc", r.NewGrid(), nullptr, 1, "a", 0, 1, 3);
  // The same object may hold "a" twice. Both entries are released below before the other object
  // takes the name, so that no entry of the first provider still carries it.
  r.object->RegisterGrid(4, "a3.asc", r.NewGrid(), nullptr, 1, "a", 0, 1, 3);
  r.object->ReleaseGrid(4);
  r.object->ReleaseGrid(1);
  EXPECT_EQ(
      r.Thrown([&] { other->RegisterGrid(3, "b.asc", r.NewGrid(), nullptr, 1, "a", 0, 1, 3); }), 0);
  EXPECT_EQ(r.table[3].provider.text, "module other");
}

// A run stopped by a full table says who holds its entries and how many
// standard grids fit beside them.
TEST(GridRegistry, AFullTableNamesWhoHoldsItsEntries) {
  Registry r;
  struct Block {
    int count;
    GridSource source;
    const char* text;
  };
  // The counts add up to 999. The module snow_model stands in two blocks apart, 100 and 1, to show
  // that entries are summed by provider and not by run: the text gives 101.
  const Block blocks[] = {{2, GridSource::kSection, "line"},
                          {800, GridSource::kStandard, "line"},
                          {4, GridSource::kVariable, "line"},
                          {20, GridSource::kSetUp, "the set-up"},
                          {5, GridSource::kInterpolation, "the interpolation"},
                          {100, GridSource::kModule, "module snow_model"},
                          {67, GridSource::kModule, "module unsatzon_model"},
                          {1, GridSource::kModule, "module snow_model"}};
  int index = 1;
  for (const Block& b : blocks)
    for (int k = 0; k < b.count; ++k, ++index) {
      // Filled directly, as the text needs only the used flag and the provider of an entry.
      GridEntry& e = r.table[index];
      e.hasInternalName = true;
      e.provider = {b.source, b.text};
    }
  // If the blocks did not fill the table exactly, the text would be empty and the comparison below
  // would say little about why.
  ASSERT_EQ(index, GridRegistry::kLastEntry + 1);
  // The entries other than standard grids are 2 + 4 + 20 + 5 + 101 + 67 = 199, which leaves 800 of
  // the 999. The text offers 799, one fewer than are held, so that one entry comes free.
  EXPECT_EQ(FullTableText(r.table.data()),
            "the table of grids is full: its 999 entries hold 2 the zone grid and the elevation "
            "model, 800 grids of [standard_grids], 4 grids of [variable_grids], 20 grids the "
            "set-up makes (derived, division, regions, units), 5 interpolated grids, 101 of "
            "module snow_model, 67 of module unsatzon_model; beside the run's other grids "
            "[standard_grids] may give at most 799 grids, fewer by as many as the parts of the "
            "run not set up yet register");
  // A single free entry, wherever it lies, means the table is not full, and the text is then
  // empty.
  r.table[500].hasInternalName = false;
  EXPECT_EQ(FullTableText(r.table.data()), "");
}
