// Non-blocking messages, user reductions and shared files of the process
// layer, in every flavour.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "framework/parallel.h"
#include "test_support.h"

namespace {

// A directory made by process 0 that every process of the job uses.
class SharedDirectory {
 public:
  SharedDirectory() {
    if (Parallel::Rank() == 0) dir_ = std::make_unique<kalmo_test::TempDir>();
    char path[4096] = {};
    if (dir_) std::strncpy(path, dir_->path().c_str(), sizeof path - 1);
    Parallel::Broadcast(path, sizeof path, 0);
    path_ = path;
  }
  ~SharedDirectory() { Parallel::Barrier(); }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::unique_ptr<kalmo_test::TempDir> dir_;
  std::string path_;
};

// Keeps the larger first value of every pair.
void KeepLarger(const void* in, void* inout, int count) {
  const auto* a = static_cast<const double*>(in);
  auto* b = static_cast<double*>(inout);
  for (int i = 0; i < count; ++i)
    if (a[2 * i] > b[2 * i]) {
      b[2 * i] = a[2 * i];
      b[2 * i + 1] = a[2 * i + 1];
    }
}

}  // namespace

TEST(ParallelLayer, NonBlockingRingPassesEveryValue) {
  const int P = Parallel::Size(), rank = Parallel::Rank();
  if (P == 1) GTEST_SKIP() << "no neighbour to talk to";
  const int next = (rank + 1) % P, previous = (rank + P - 1) % P;
  std::vector<double> out(1000), in(1000, -1);
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = rank * 10000.0 + i;
  int tagOut[2] = {rank, 7}, tagIn[2] = {-1, -1};
  Parallel::RequestList requests;
  // Receives posted before the sends they match, and the other way round.
  requests.PostReceive(in.data(), in.size(), previous, 3);
  requests.PostSend(tagOut, 2, next, 4);
  requests.PostSend(out.data(), out.size(), next, 3);
  requests.PostReceive(tagIn, 2, previous, 4);
  EXPECT_EQ(requests.Pending(), 4u);
  requests.WaitAll();
  EXPECT_EQ(requests.Pending(), 0u);
  for (std::size_t i = 0; i < in.size(); ++i) ASSERT_EQ(in[i], previous * 10000.0 + i);
  EXPECT_EQ(tagIn[0], previous);
  EXPECT_EQ(tagIn[1], 7);
}

TEST(ParallelLayer, UserReductionCombinesRecordsOnTheRoot) {
  const int P = Parallel::Size(), rank = Parallel::Rank();
  // Record i: (a value that peaks at rank i % P, the rank that holds it).
  std::vector<double> records, result(6, -1);
  for (int i = 0; i < 3; ++i) {
    records.push_back(i % P == rank ? 100.0 + i : rank);
    records.push_back(rank);
  }
  Parallel::ReduceRecords(records.data(), result.data(), 3, 2, KeepLarger, 0);
  if (rank == 0) {
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(result[2 * i], 100.0 + i);
      EXPECT_EQ(result[2 * i + 1], i % P);
    }
  } else {
    EXPECT_EQ(result, std::vector<double>(6, -1));
  }
}

TEST(ParallelLayer, BroadcastTogetherDeliversEveryPieceInPlace) {
  const int P = Parallel::Size(), rank = Parallel::Rank();
  const int root = P - 1;
  // Pieces of different kinds and sizes, one of them empty (an array a run
  // does not have); the root's values reach every process, bit for bit.
  struct Pair {
    double x;
    std::int64_t n;
  };
  std::vector<double> values(7, -1.0);
  std::vector<Pair> pairs(3, Pair{-1.0, -1});
  if (rank == root) {
    for (std::size_t i = 0; i < values.size(); ++i)
      values[i] = 0.1 * static_cast<double>(i) + 1e-17;
    for (std::size_t i = 0; i < pairs.size(); ++i)
      pairs[i] = Pair{-0.0 - static_cast<double>(i) / 3, static_cast<std::int64_t>(i) << 40};
  }
  const Parallel::BufferPiece pieces[] = {{values.data(), values.size() * sizeof(double)},
                                          {nullptr, 0},
                                          {pairs.data(), pairs.size() * sizeof(Pair)}};
  std::vector<std::byte> scratch;
  Parallel::BroadcastTogether(pieces, scratch, root);
  for (std::size_t i = 0; i < values.size(); ++i)
    EXPECT_EQ(values[i], 0.1 * static_cast<double>(i) + 1e-17) << i;
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    EXPECT_EQ(pairs[i].x, -0.0 - static_cast<double>(i) / 3) << i;
    EXPECT_EQ(pairs[i].n, static_cast<std::int64_t>(i) << 40) << i;
  }
}

TEST(ParallelLayer, SharedFileWritesAndReadsAtOffsets) {
  const int P = Parallel::Size(), rank = Parallel::Rank();
  SharedDirectory dir;
  const std::string path = dir.file("rows.bin");
  constexpr std::size_t kRow = 64;
  // An older, longer file of that name must not survive the writing.
  if (rank == 0) kalmo_test::WriteTextFile(path, std::string(kRow * 8 * (P + 3), 'x'));
  Parallel::Barrier();

  std::vector<double> mine(kRow);
  for (std::size_t i = 0; i < kRow; ++i) mine[i] = rank + i / 1000.0;
  Parallel::SharedFile out;
  ASSERT_TRUE(out.Open(path, Parallel::SharedFile::Mode::kCreateWrite));
  EXPECT_TRUE(out.WriteAt(static_cast<std::int64_t>(rank * kRow * 8), mine.data(), kRow * 8));
  EXPECT_TRUE(out.Close());
  EXPECT_FALSE(out.IsOpen());
  Parallel::Barrier();

  if (rank == 0) {
    // A serial read of the whole file holds every process's row.
    std::ifstream serial(path, std::ios::binary);
    std::vector<double> all(kRow * P);
    serial.read(reinterpret_cast<char*>(all.data()), static_cast<std::streamsize>(all.size() * 8));
    EXPECT_TRUE(serial.good());
    EXPECT_EQ(std::filesystem::file_size(path), kRow * 8 * P);
    for (int p = 0; p < P; ++p)
      for (std::size_t i = 0; i < kRow; ++i) ASSERT_EQ(all[p * kRow + i], p + i / 1000.0);
  }

  Parallel::SharedFile in;
  ASSERT_TRUE(in.Open(path, Parallel::SharedFile::Mode::kReadOnly));
  const int other = (rank + 1) % P;
  std::vector<double> theirs(kRow);
  EXPECT_TRUE(in.ReadAt(static_cast<std::int64_t>(other * kRow * 8), theirs.data(), kRow * 8));
  for (std::size_t i = 0; i < kRow; ++i) ASSERT_EQ(theirs[i], other + i / 1000.0);
  // Reading past the end is a failure, not a short success.
  EXPECT_FALSE(in.ReadAt(static_cast<std::int64_t>((P * kRow - 1) * 8), theirs.data(), 16));
  EXPECT_TRUE(in.Close());

  Parallel::SharedFile missing;
  EXPECT_FALSE(missing.Open(dir.file("absent.bin"), Parallel::SharedFile::Mode::kReadOnly));
  EXPECT_FALSE(missing.IsOpen());
  EXPECT_FALSE(missing.ReadAt(0, theirs.data(), 8));
  EXPECT_FALSE(missing.WriteAt(0, theirs.data(), 8));
}

// Fails on purpose: run only by the test that checks that a failure on one
// process ends the job (ctest mpi_<flavour>_np2_failure_ends_job). Process 1
// fails and leaves the test for the directory's barrier; process 0 waits for
// a message that process 1 sends only after its assertion. Without the job
// ending at the failure, both would wait for ever.
TEST(ParallelLayer, DISABLED_AFailureOnOneProcessEndsTheJob) {
  if (Parallel::Size() < 2) GTEST_SKIP() << "needs two processes";
  constexpr int kTag = 31001;
  const SharedDirectory dir;
  ASSERT_NE(Parallel::Rank(), 1) << "a failure on purpose";
  double value = 1;
  if (Parallel::Rank() == 0) Parallel::Receive(&value, 1, 1, kTag);
  if (Parallel::Rank() == 1) Parallel::Send(&value, 1, 0, kTag);
}
