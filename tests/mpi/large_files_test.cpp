// Grid and stack files of a basin that outgrows one machine: sparse files
// whose rows lie past 4 GiB and past 2^31 values, read where they lie by
// every process together (MPI-IO) and by process 0 alone. Only the rows read
// are allocated; the file holds no other data.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "framework/grid_files.h"
#include "framework/grid_registry.h"
#include "framework/modelobject.h"
#include "framework/parallel.h"
#include "model_object_builder.h"
#include "shared_directory.h"
#include "test_support.h"

using kalmo_test::SharedDirectory;

namespace {

constexpr int kColumns = 4096;
// 2^19 rows of 4096 cells: 2^31 values before the last rows.
constexpr int kBaseRows = 1 << 19;
constexpr int kLevels = 3;

// Exact in float: the row's last three digits and the column in 4096ths.
double V(int r, int c, int k) { return r % 1000 + c / 4096.0 + 0.25 * k; }

int Rows() { return kBaseRows + Parallel::Size(); }
// The one row of each process, among the last rows of the grid.
int RowOf(int rank) { return kBaseRows + 1 + rank; }

// Process 0 writes a file of exactly the size the header gives, holding
// the header and the values of every process's row at their offset (for a
// stack, every cell's levels 0..levels one after another).
template <typename T>
void WriteSparse(const std::string& path, int levels) {
  if (Parallel::Rank() == 0) {
    const int fd = ::open(path.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0644);
    ASSERT_GE(fd, 0);
    const T head[12] = {T(kColumns), T(Rows()), T(100), T(200), T(25), T(-9999),
                        0,           0,         0,      0,      0,     T(levels)};
    ASSERT_EQ(::pwrite(fd, head, sizeof head, 0), static_cast<ssize_t>(sizeof head));
    const auto perCell = static_cast<std::int64_t>(levels) + 1;
    const std::int64_t values = std::int64_t{kColumns} * Rows() * perCell;
    ASSERT_EQ(::ftruncate(fd, static_cast<off_t>((12 + values) * std::int64_t{sizeof(T)})), 0);
    std::vector<T> row(static_cast<std::size_t>(kColumns * perCell));
    for (int p = 0; p < Parallel::Size(); ++p) {
      const int r = RowOf(p);
      for (int c = 1; c <= kColumns; ++c)
        for (int k = 0; k <= levels; ++k)
          row[static_cast<std::size_t>((c - 1) * perCell + k)] = static_cast<T>(V(r, c, k));
      const std::int64_t at = (12 + std::int64_t{r - 1} * kColumns * perCell) * sizeof(T);
      ASSERT_GT(at, std::int64_t{1} << 32);
      const auto bytes = static_cast<ssize_t>(row.size() * sizeof(T));
      ASSERT_EQ(::pwrite(fd, row.data(), static_cast<std::size_t>(bytes), at), bytes);
    }
    ASSERT_EQ(::close(fd), 0);
  }
  Parallel::Barrier();
}

struct LargeBasin {
  kalmo_test::CapturedLog captured;
  GridRegistry table;
  std::unique_ptr<modelobject> o;

  LargeBasin() {
    const int own = RowOf(Parallel::Rank());
    kalmo_test::ModelObjectBuilder builder(captured.log());
    builder.Registry(table.data())
        .Process(Parallel::Rank(), Parallel::Size())
        .Size(kColumns, Rows())
        .Corner(100, 200)
        .CellSize(25)
        .Nodata(-9999)
        .OwnRows(own, own);
    o = builder.Build();
    o->name = "large";
  }
};

// Mismatches in row r of the values of every cell's levels at(c, k).
template <typename At>
int CountWrong(int r, int levels, At at) {
  int wrong = 0;
  for (int c = 1; c <= kColumns; ++c)
    for (int k = 0; k <= levels; ++k) wrong += at(c, k) == V(r, c, k) ? 0 : 1;
  return wrong;
}

}  // namespace

TEST(LargeFiles, GridRowsPastFourGiBAreReadWhereTheyLie) {
  for (bool asDouble : {true, false}) {
    SCOPED_TRACE(asDouble ? "double" : "float");
    SharedDirectory shared;
    const std::string path = shared.file("large.bin");
    if (asDouble)
      WriteSparse<double>(path, 0);
    else
      WriteSparse<float>(path, 0);
    LargeBasin b;
    const int own = RowOf(Parallel::Rank());
    Grid g = nullptr;
    const RowRange rows = b.o->ReadGrid(path, g, 0, true, false, 0, false, false, false, false);
    ASSERT_EQ(rows.first, own);
    ASSERT_EQ(rows.last, own);
    EXPECT_EQ(CountWrong(own, 0, [&](int c, int) { return g[own][c]; }), 0);
    b.o->FreeMatrix(g, own, own, 1, kColumns, Rows());

    // Process 0 alone, as for a grid it fills: the last row from its place.
    if (Parallel::Rank() == 0) {
      const int last = RowOf(Parallel::Size() - 1);
      GridFileReader reader(b.captured.log(), path);
      reader.OpenWithRetries();
      const GridFileKind kind = reader.Recognise(-9999);
      double header[12] = {};
      reader.ReadHeader(kind, header);
      EXPECT_EQ(reader.HeaderFault(kind, header), "");
      Grid one = b.o->matrix(last, last, 1, kColumns, Rows());
      reader.ReadBinaryRows(kind, one, last, last, kColumns);
      reader.Close();
      EXPECT_EQ(CountWrong(last, 0, [&](int c, int) { return one[last][c]; }), 0);
      b.o->FreeMatrix(one, last, last, 1, kColumns, Rows());
    }
    Parallel::Barrier();
  }
}

TEST(LargeFiles, StackRowsPastFourGiBAreReadWhereTheyLie) {
  for (bool asDouble : {true, false}) {
    SCOPED_TRACE(asDouble ? "double" : "float");
    SharedDirectory shared;
    const std::string path = shared.file("large.stk");
    if (asDouble)
      WriteSparse<double>(path, kLevels);
    else
      WriteSparse<float>(path, kLevels);
    LargeBasin b;
    const int own = RowOf(Parallel::Rank());
    Stack s = nullptr;
    RowRange held{0, -1};
    EXPECT_EQ(b.o->ReadStack(path, s, false, &held), kLevels);
    ASSERT_EQ(held.first, own);
    ASSERT_EQ(held.last, own);
    EXPECT_EQ(CountWrong(own, kLevels, [&](int c, int k) { return s[own][c][k]; }), 0);
    b.o->Free3DMatrix(s, own, own);
    Parallel::Barrier();
  }
}
