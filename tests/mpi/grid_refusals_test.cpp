// A grid's value that a check refuses is named at the first such cell in the
// file's order on any number of processes: each process looks at the cells
// it holds, and every process stops with the cell of the whole grid, which
// process 0's log shows. Before, each process named the first cell of its
// own rows, and process 0 (which holds the last rows) named a later one.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "registry_lookup.h"
#include "set_up_run_fixture.h"

using kalmo_test::SetUpRun;

namespace {

// Every process of three holds rows of it; the cells refused lie in the
// first and the last row, which the highest rank and process 0 own.
const std::vector<std::string> kBasin = {
    "...111111...", ".1111111111.", "111111111111", "11111.111111",
    "111111111111", ".1111111111.", "...111111...",
};

}  // namespace

TEST(GridRefusalsMpi, TheFirstCellInTheFileIsNamedOnAnyNumberOfProcesses) {
  struct Case {
    const char* name;
    double refused;  // the value of the two refused cells
    std::function<void(modelobject&, int)> check;
    int code;
    std::string message;
  };
  const Case cases[] = {
      {"a value out of its range", 9,
       [](modelobject& o, int index) {
         o.RequireGridValues(index, ValueCheck::Between(0, 5).WithCode(error_code::kGridRead));
       },
       22, "impossible value in grid probe.asc (probe), row 1, column 5: 9 read"},
      {"a hole", kNodata,
       [](modelobject& o, int index) { o.RequireNoHole(index, "the probe needs a value"); }, 25,
       "In probe.asc is a hole at x/y = 5/1: the probe needs a value at every cell of the zone "
       "grid"},
      {"a fraction where a code stands", 2.5,
       [](modelobject& o, int index) { o.RequireWholeCodes(index); }, 22,
       "impossible value in grid probe.asc (probe), row 1, column 5: 2.5 read, expected a code"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    SetUpRun run(kBasin, 100);
    const int index = run.Give("probe", "probe.asc", [&](int r, int c) {
      return (r == 1 && c == 5) || (r == 7 && c == 8) ? k.refused : 1.0;
    });
    EXPECT_EQ(kalmo_test::ThrownCode([&] { k.check(run.d, index); }), k.code);
    if (run.rank == 0) {
      const std::string console = run.run.captured.console();
      EXPECT_NE(console.find(k.message), std::string::npos) << console;
    }
  }
}
