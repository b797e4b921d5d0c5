// Division of the valid cells among the MPI processes in proportion to their
// speed: the grids of owners and halo marks, the own rows, the cell counts,
// the strips and the halo lists on which every later exchange rests.
#include "application/mpi_regions.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "application/defltuzr.h"
#include "framework/broadcast_text.h"
#include "framework/cell_loop.h"
#include "framework/diagnostics_log.h"
#include "framework/fatal_error.h"
#include "framework/grid_registry.h"
#include "framework/input_file.h"
#include "framework/mpi_exchange.h"
#include "framework/number_word.h"
#include "framework/parallel.h"
#include "framework/text_file.h"

namespace {

constexpr const char* kSpeedFile = "MpiSpeedFactor.dat";
// Room for the times of any job, one per process.
constexpr std::size_t kLongestSpeedFile = std::size_t{1} << 20;
constexpr int kBenchmarkSize = 1000;
constexpr int kBenchmarkRuns = 30;

// Error codes of a speed file that cannot be taken and of a division that
// cannot work.
constexpr int kUnreadableSpeedFile = error_code::kRead;
constexpr int kProcessWithoutCells = error_code::kProcessWithoutCells;
constexpr int kNoValidCell = error_code::kAllZonesNodata;

struct RegionGrids {
  Grid regions = nullptr;
  Grid halo = nullptr;
};

// Registers "MPIRegions" and "MPIHalo" over rows first..last, each in the
// first free entry and counted among the standard grids, with which they are
// freed; both start empty.
RegionGrids CreateRegionGrids(defaultini& d, StandardGrids& standard, int first, int last) {
  const char* names[2] = {"MPIRegions", "MPIHalo"};
  Grid made[2] = {};
  for (int k = 0; k < 2; ++k) {
    const int entry = d.FirstFreeGridEntry();
    if (entry == 0) {
      Fatal(*d.log, error_code::kNoFreeEntry,
            "when trying to create MPI-Regions: no free grid found in memory (at "
            "position ",
            1000, ")");
    }
    made[k] = d.matrix(first, last, 1, d.ncols, d.nrows);
    d.RegisterGrid(entry, "", made[k], nullptr, 1, names[k], 0, first, last);
    standard.CountStandardGrid();
    for (int r = first; r <= last; ++r)
      for (int c = 1; c <= d.ncols; ++c) made[k][r][c] = d.nodata;
  }
  return {made[0], made[1]};
}

// The time of 30 benchmark runs; larger means slower.
double TimeBenchmark(defaultini& d) {
  Grid m[3];
  for (Grid& g : m) g = d.matrix(1, kBenchmarkSize, 1, kBenchmarkSize, kBenchmarkSize);
  double t = 0;
  for (int run = 0; run < kBenchmarkRuns; ++run) {
    const double start = Parallel::Wtime();
    SpeedBenchmark(m[0], m[1], m[2], kBenchmarkSize, kBenchmarkSize);
    t += Parallel::Wtime() - start;
  }
  for (Grid g : m) d.FreeMatrix(g, 1, kBenchmarkSize, 1, kBenchmarkSize, kBenchmarkSize);
  return t;
}

// The benchmark's time, or the given one in its place, logged.
double MeasureSpeedTime(defaultini& d, std::optional<double> given) {
  const double t = given ? *given : TimeBenchmark(d);
  *d.log << "MPI wtime: " << t << "for instance: " << d.processNumber << "[end-entry]";
  return t;
}

// The speed file as process 0 reads it: the time of every process (none
// without a file), or why it cannot be taken.
struct SpeedFileTimes {
  std::vector<double> times;
  std::string refusal;
};

// How every refusal of the speed file begins.
std::string SpeedFileLead() { return std::string("MPI-Regions: ") + kSpeedFile; }

// The times the words of the speed file give P processes: one for all, or
// one for each in rank order.
SpeedFileTimes SpeedFileWords(std::string_view text, int P) {
  const std::string lead = SpeedFileLead();
  std::vector<double> times;
  for (std::string_view rest = text;;) {
    const std::string_view word = number_word::FirstWord(rest);
    if (word.empty()) break;
    double t = 0;
    if (!number_word::ParseDecimal(word, t) || !std::isfinite(t)) {
      if (times.empty()) return {{}, lead + " does not begin with a number"};
      return {{},
              lead + " holds " + std::string(word) + " as time " +
                  std::to_string(times.size() + 1) + ", which is no finite number"};
    }
    times.push_back(t);
    rest.remove_prefix(static_cast<std::size_t>(word.data() + word.size() - rest.data()));
  }
  if (times.empty()) return {{}, lead + " does not begin with a number"};
  if (times.size() == 1) return {std::vector<double>(static_cast<std::size_t>(P), times[0]), ""};
  if (times.size() == static_cast<std::size_t>(P)) return {times, ""};
  return {{},
          lead + " holds " + std::to_string(times.size()) + " times for " + std::to_string(P) +
              " processes: give one time for all processes, or one for each in the order of "
              "their numbers"};
}

// Process 0 reads the speed file in the working directory, once for every
// process: a process that read it apart and missed it would time itself and
// mix its time with the others' given ones.
SpeedFileTimes ReadSpeedFile(int P) {
  const std::string lead = SpeedFileLead();
  if (const std::string note = input_file::NotAFileNote(kSpeedFile); !note.empty())
    return {{}, lead + note};
  std::FILE* file = input_file::OpenRegular(kSpeedFile, "rb");
  // No file: every process times itself.
  if (!file && errno == ENOENT) return {};
  if (!file) return {{}, lead + " cannot be opened: " + std::strerror(errno)};
  text_file::SkipByteOrderMark(file);
  // In blocks, so that the few bytes of a real file take no room for the
  // longest.
  std::string text;
  char block[4096];
  for (std::size_t got = 0;
       text.size() <= kLongestSpeedFile && (got = std::fread(block, 1, sizeof block, file)) > 0;)
    text.append(block, got);
  const bool failed = std::ferror(file) != 0;
  const int error = errno;
  std::fclose(file);
  if (failed) return {{}, lead + " cannot be read: " + std::strerror(error)};
  if (text.size() > kLongestSpeedFile)
    return {{},
            lead + " is longer than " + std::to_string(kLongestSpeedFile) +
                " bytes, longer than the times of any job"};
  return SpeedFileWords(text, P);
}

// Every process's time from the speed file, which process 0 reads and hands
// on, refused on every process where it cannot be taken; none without it.
std::vector<double> SharedSpeedFileTimes(defaultini& d) {
  SpeedFileTimes read;
  if (d.processNumber == 0) read = ReadSpeedFile(d.processCount);
  const std::string refusal = BroadcastText(read.refusal, 0);
  if (!refusal.empty()) Fatal(*d.log, kUnreadableSpeedFile, refusal);
  std::uint64_t count = read.times.size();
  Parallel::Broadcast(&count, sizeof count, 0);
  read.times.resize(count);
  Parallel::Broadcast(read.times.data(), count * sizeof(double), 0);
  return read.times;
}

// Process 0 holds every process's time afterwards.
std::vector<double> GatherSpeedTimes(defaultini& d, std::optional<double> benchmarkTime) {
  const int P = d.processCount;
  std::vector<double> times(static_cast<std::size_t>(P), 0.0);
  // Without MPI the one process owns every cell whatever its speed.
  if (!Parallel::Enabled()) return times;
  const std::vector<double> given = SharedSpeedFileTimes(d);
  times[0] = given.empty() ? MeasureSpeedTime(d, benchmarkTime)
                           : given[static_cast<std::size_t>(d.processNumber)];
  if (d.processNumber != 0) {
    Parallel::Send(&times[0], 1, 0, d.processNumber);
    return times;
  }
  for (int p = 1; p < P; ++p) Parallel::Receive(&times[p], 1, p, p);
  for (int p = 0; p < P; ++p)
    *d.log << "received MPI wtime: " << times[p] << " for instance: " << p << "[end-entry]";
  return times;
}

// Why the cells cannot be divided, found on process 0 and told to every
// process so that all stop together.
struct Refusal {
  std::int64_t code = 0;
  std::int64_t instance = 0;
  std::int64_t share = 0;
  std::int64_t cells = 0;
};

// Process 0: the number of valid cells of every process, by weight.
std::vector<std::int64_t> Shares(defaultini& d, const std::vector<double>& times,
                                 Refusal& refusal) {
  const int P = d.processCount;
  std::vector<double> w(times.size());
  double sum = 0;
  for (int p = 0; p < P; ++p) {
    // A time too short to measure counts as weight 1, not as a division by 0.
    w[p] = times[p] > 0 ? 1.0 / times[p] : 1.0;
    sum += w[p];
  }
  for (int p = 0; p < P; ++p) {
    w[p] /= sum;
    *d.log << "MPI performance weight: " << w[p] << " for instance: " << p << "[end-entry]";
  }
  const ConstGrid zones = d.ZoneGridView().Data();
  std::int64_t N = 0;
  for (int r = 1; r <= d.nrows; ++r)
    for (int c = 1; c <= d.ncols; ++c)
      if (zones[r][c] > d.nodata) ++N;
  *d.log << "MPI regular cells: " << N << "\nMPI river cells: " << 0 << "[end-entry]";
  // A zone grid without any valid cell is the ranking's error, not a division's.
  if (N == 0) {
    refusal = {kNoValidCell, 0, 0, 0};
    return {};
  }

  std::vector<std::int64_t> shares = CellShares(N, w);
  for (int p = 0; p < P; ++p)
    *d.log << "MPI num cells: " << shares[p] << " for instance: " << p << "[end-entry]";
  for (int p = 0; p < P; ++p)
    // Every process needs at least one cell: its own rows come from them.
    if (shares[p] < 1) {
      refusal = {kProcessWithoutCells, p, shares[p], N};
      break;
    }
  return shares;
}

void Refuse(defaultini& d, Refusal refusal) {
  Parallel::Broadcast(&refusal, sizeof refusal, 0);
  if (refusal.code == kNoValidCell)
    Fatal(*d.log, kNoValidCell, "all cells in the zone grid ", d.ZoneGridView().Entry().fileName,
          " are NODATA!");
  if (refusal.code == kProcessWithoutCells)
    Fatal(*d.log, kProcessWithoutCells, "MPI-Regions: ", refusal.cells,
          " valid cells cannot be divided among ", d.processCount, " processes: instance ",
          refusal.instance, " would get ", refusal.share, " cells");
}

// Process 0: owners in row order, the highest rank first; the first and
// last row of every process.
void AssignCells(defaultini& d, Grid regions, std::vector<std::int64_t> remaining,
                 std::vector<int>& firsts, std::vector<int>& lasts) {
  const ConstGrid zones = d.ZoneGridView().Data();
  int owner = d.processCount - 1;
  for (int r = 1; r <= d.nrows; ++r)
    for (int c = 1; c <= d.ncols; ++c) {
      if (!(zones[r][c] > d.nodata)) continue;
      if (firsts[owner] < 0) firsts[owner] = lasts[owner] = r;
      regions[r][c] = owner;
      if (--remaining[owner] == 0) {
        lasts[owner] = r;
        if (owner > 0) --owner;
      }
    }
}

// Own rows with the row above and below where these exist.
std::array<int, 2> ExtendedRows(int first, int last, int nrows) {
  return {first >= 2 ? first - 1 : first, last < nrows ? last + 1 : last};
}

// Every other process receives the owners of its extended rows.
void DistributeRegions(defaultini& d, Grid regions, const std::vector<int>& firsts,
                       const std::vector<int>& lasts) {
  const auto count = static_cast<std::size_t>(d.ncols);
  if (d.processNumber != 0) {
    const auto [lo, hi] = ExtendedRows(firsts[d.processNumber], lasts[d.processNumber], d.nrows);
    for (int r = lo; r <= hi; ++r) Parallel::Receive(regions[r] + 1, count, 0, r);
    return;
  }
  for (int p = 1; p < d.processCount; ++p) {
    const auto [lo, hi] = ExtendedRows(firsts[p], lasts[p], d.nrows);
    for (int r = lo; r <= hi; ++r) Parallel::Send(regions[r] + 1, count, p, r);
  }
}

// Marks the cells of other processes that touch a cell of this process.
void MarkHalo(const defaultini& d, const RegionGrids& g, int first, int last) {
  const double own = d.processNumber;
  for (int r = first; r <= last; ++r)
    for (int c = 1; c <= d.ncols; ++c) {
      if (g.regions[r][c] != own) continue;
      for (int rr = std::max(r - 1, 1); rr <= std::min(r + 1, d.nrows); ++rr)
        for (int cc = std::max(c - 1, 1); cc <= std::min(c + 1, d.ncols); ++cc) {
          const double v = g.regions[rr][cc];
          if (v != own && v != d.nodata) g.halo[rr][cc] = v;
        }
    }
}

std::vector<std::int64_t> CountCells(const defaultini& d, Grid regions) {
  std::vector<std::int64_t> counts(static_cast<std::size_t>(d.processCount), 0);
  if (d.processNumber == 0)
    for (int r = 1; r <= d.nrows; ++r)
      for (int c = 1; c <= d.ncols; ++c)
        if (regions[r][c] > d.nodata) ++counts[static_cast<std::size_t>(regions[r][c])];
  Parallel::Broadcast(counts.data(), counts.size() * sizeof(std::int64_t), 0);
  return counts;
}

// The row pieces of other processes this process needs, in row order; runs
// of one peer in a row are joined with the cells between them. Returns the
// number of pieces per peer.
std::vector<int> BuildReceiveList(const defaultini& d, const RegionGrids& g, int lo, int hi,
                                  std::vector<HaloDescriptor>& receive) {
  std::vector<int> perPeer(static_cast<std::size_t>(d.processCount), 0);
  for (int r = lo; r <= hi; ++r) {
    double previousRegion = -1, previousHalo = -1;
    for (int c = 1; c <= d.ncols; ++c) {
      const double h = g.halo[r][c];
      if (h < 0) {
        previousRegion = previousHalo = -1;
        continue;
      }
      const double v = g.regions[r][c];
      const int peer = static_cast<int>(h);
      if (v == previousRegion && h == previousHalo) {
        ++receive.back().count;
      } else if (!receive.empty() && receive.back().peer == peer && receive.back().row == r) {
        receive.back().count = c - receive.back().firstColumn + 1;
      } else {
        receive.push_back({r, c, 1, peer});
        ++perPeer[peer];
      }
      previousRegion = v;
      previousHalo = h;
    }
  }
  return perPeer;
}

// Tells every neighbour which pieces it must send; the pieces it asks of
// this process become the send list, peer by peer in ascending rank.
void ExchangeDescriptors(const defaultini& d, const std::vector<int>& perPeer,
                         const std::vector<HaloDescriptor>& receive,
                         std::vector<HaloDescriptor>& send) {
  std::vector<int> peers;
  for (int p = 0; p < d.processCount; ++p)
    if (perPeer[p] > 0) peers.push_back(p);

  std::vector<std::array<int, 2>> told(peers.size()), announced(peers.size());
  Parallel::RequestList requests;
  for (std::size_t k = 0; k < peers.size(); ++k) {
    told[k] = {peers[k], perPeer[peers[k]]};
    requests.PostSend(told[k].data(), 2, peers[k], 0);
    requests.PostReceive(announced[k].data(), 2, peers[k], 0);
  }
  requests.WaitAll();

  std::vector<std::array<int, 4>> asked(receive.size());
  for (std::size_t k = 0; k < receive.size(); ++k) {
    const HaloDescriptor& h = receive[k];
    asked[k] = {h.row, h.firstColumn, h.count, d.processNumber};
    requests.PostSend(asked[k].data(), 4, h.peer, 0);
  }
  std::size_t incoming = 0;
  for (const auto& a : announced) incoming += static_cast<std::size_t>(a[1]);
  std::vector<std::array<int, 4>> given(incoming);
  std::size_t next = 0;
  for (std::size_t k = 0; k < peers.size(); ++k)
    for (int i = 0; i < announced[k][1]; ++i, ++next)
      requests.PostReceive(given[next].data(), 4, peers[k], 0);
  requests.WaitAll();
  for (const auto& a : given) send.push_back({a[0], a[1], a[2], a[3]});
}

// The runs of cells that gathers and scatters move between process 0 and
// the others, row by row and left to right, so that both ends of every
// message meet them in the same order: on process 0 every run of a cell
// owner other than itself (peer: the owner), on every other process the runs
// of its own cells (first column, length; peer 0). A list has no limit: a
// row may hold as many runs as it has cells.
std::vector<HaloDescriptor> StripsOf(const defaultini& d, ConstGrid regions, int firstRow,
                                     int lastRow) {
  const bool root = d.processNumber == 0;
  const double own = d.processNumber;
  std::vector<HaloDescriptor> strips;
  for (int r = root ? 1 : firstRow; r <= (root ? d.nrows : lastRow); ++r)
    for (int c = 1; c <= d.ncols; ++c) {
      const double v = regions[r][c];
      if (root ? v <= 0 : v != own) continue;
      if (c > 1 && regions[r][c - 1] == v)
        ++strips.back().count;
      else
        strips.push_back({r, c, 1, root ? static_cast<int>(v) : 0});
    }
  return strips;
}

}  // namespace

std::vector<std::int64_t> CellShares(std::int64_t cells, const std::vector<double>& weights) {
  const std::size_t P = weights.size();
  std::vector<std::int64_t> shares(P);
  std::int64_t given = 0;
  for (std::size_t p = 0; p + 1 < P; ++p) {
    shares[p] =
        static_cast<std::int64_t>(std::floor(static_cast<double>(cells) * weights[p] + 0.4999));
    given += shares[p];
  }
  shares[P - 1] = cells - given;
  if (cells < static_cast<std::int64_t>(P)) return shares;
  // Rounded up, the first shares can leave the last process none or less
  // than none, and a very slow process can round to 0: each share below 1
  // takes cells one by one from the largest (the lowest rank among equals).
  for (std::int64_t& share : shares)
    while (share < 1) {
      --*std::max_element(shares.begin(), shares.end());
      ++share;
    }
  return shares;
}

void SpeedBenchmark(Grid first, Grid second, Grid third, int rows, int cols) {
  ForEachRow(nullptr, RowRange{1, rows}, [&](int i) {
    for (int j = 1; j <= cols; ++j) {
      const double x = i + j;
      double s = 0, c = 0;
      sincos(x, &s, &c);
      first[i][j] = c;
      second[i][j] = s;
      third[i][j] = std::atan(s * c);
    }
  });
}

void defaultini::MakeMPIRegions(CellDivision& division, int& firstRow, int& lastRow,
                                std::optional<double> benchmarkTime) {
  const int P = processCount;
  const bool root = processNumber == 0;
  firstRow = 1;
  lastRow = nrows;
  division = CellDivision{};
  std::vector<int> firsts(static_cast<std::size_t>(P), -1), lasts(firsts);

  RegionGrids g;
  if (root) g = CreateRegionGrids(*this, standardGrids_, 1, nrows);
  const std::vector<double> times = GatherSpeedTimes(*this, benchmarkTime);
  Refusal refusal;
  std::vector<std::int64_t> shares;
  if (root) shares = Shares(*this, times, refusal);
  Refuse(*this, refusal);
  if (root) AssignCells(*this, g.regions, shares, firsts, lasts);
  Parallel::Broadcast(firsts.data(), firsts.size() * sizeof(int), 0);
  Parallel::Broadcast(lasts.data(), lasts.size() * sizeof(int), 0);
  firstRow = firsts[processNumber];
  lastRow = lasts[processNumber];
  const auto [lo, hi] = ExtendedRows(firstRow, lastRow, nrows);

  if (!root) g = CreateRegionGrids(*this, standardGrids_, lo, hi);
  DistributeRegions(*this, g.regions, firsts, lasts);
  // One process moves no strip.
  if (P > 1) division.strips = StripsOf(*this, g.regions, firstRow, lastRow);

  MarkHalo(*this, g, firstRow, lastRow);
  division.cellCounts = CountCells(*this, g.regions);
  const std::vector<int> perPeer = BuildReceiveList(*this, g, lo, hi, division.haloReceive);
  ExchangeDescriptors(*this, perPeer, division.haloReceive, division.haloSend);

  SetExchangeGrids(g.regions);
  domain_.SetHaloGrid(g.halo);
}

void defaultini::DivideCells() {
  CellDivision division;
  GridDomain& d = DomainUnderSetUp();
  MakeMPIRegions(division, d.firstOwnRow, d.lastOwnRow);
  domain_.AdoptDivision(std::move(division));
  d.cellCounts = &domain_.CellCounts();
  d.haloSend = &domain_.HaloSend();
  d.haloReceive = &domain_.HaloReceive();
  d.strips = processCount > 1 ? &domain_.Strips() : nullptr;
}
