// Gathers, scatters and halo exchanges of grids and stacks, and the
// reduction and broadcast of zone records, between the MPI processes.
#include "framework/mpi_exchange.h"

#include <algorithm>
#include <cstddef>
#include <string>
#include <type_traits>
#include <vector>

#include "framework/cell_loop.h"
#include "framework/collective_section.h"
#include "framework/diagnostics_log.h"
#include "framework/fatal_error.h"
#include "framework/grid_registry.h"
#include "framework/modelobject.h"
#include "framework/parallel.h"

namespace {

static_assert(std::is_standard_layout_v<ZoneRecord> && sizeof(ZoneRecord) == 5 * sizeof(double),
              "a zone record travels as five doubles");

// Strip messages are completed in windows so that a large grid never holds
// tens of thousands of pending requests. Both ends post one owner's runs in
// the same order, so a window only ever waits for runs its peer has posted.
constexpr std::size_t kStripWindow = 512;

// The columns of row r worth visiting: its valid range, or the whole row
// while the ranges are not known yet.
RowExtent ColumnsOf(const modelobject& o, int r) {
  return o.rowExtent ? (*o.rowExtent)[static_cast<std::size_t>(r)] : RowExtent{1, o.ncols};
}

// Visits the runs of the division's strips in the order in which both ends
// of every message meet them: visit(row, first column, cells, peer).
// Process 0 walks the runs of every other process, every other process its
// own runs, whose peer is process 0.
template <typename Visit>
void WalkStrips(const modelobject& o, Visit visit) {
  if (!o.strips) return;
  for (const HaloDescriptor& s : *o.strips) visit(s.row, s.firstColumn, s.count, s.peer);
}

// Moves every run of the strips between process 0 and its owner:
// scatters send from process 0, gathers receive on it. at(row, column) is the
// first double of a cell in this process's grid or stack, perCell the doubles
// a cell holds; the tag is the row.
template <typename At>
void MoveStrips(const modelobject& o, bool scatter, std::size_t perCell, At at) {
  Parallel::RequestList requests;
  const bool sending = (o.processNumber == 0) == scatter;
  WalkStrips(o, [&](int r, int c, int cells, int peer) {
    const std::size_t n = static_cast<std::size_t>(cells) * perCell;
    if (sending)
      requests.PostSend(at(r, c), n, peer, r);
    else
      requests.PostReceive(at(r, c), n, peer, r);
    if (requests.Pending() >= kStripWindow) requests.WaitAll();
  });
  requests.WaitAll();
}

// Posts every send and every receive of the halo lists, so that neighbours
// may exchange in any order; the caller waits.
template <typename At>
void PostHalo(const modelobject& o, std::size_t perCell, bool rowTags, At at,
              Parallel::RequestList& requests) {
  auto count = [&](const HaloDescriptor& d) { return static_cast<std::size_t>(d.count) * perCell; };
  if (o.haloSend)
    for (const HaloDescriptor& d : *o.haloSend)
      requests.PostSend(at(d.row, d.firstColumn), count(d), d.peer, rowTags ? d.row : 0);
  if (o.haloReceive)
    for (const HaloDescriptor& d : *o.haloReceive)
      requests.PostReceive(at(d.row, d.firstColumn), count(d), d.peer, rowTags ? d.row : 0);
}

template <typename At>
void ExchangeHalo(const modelobject& o, std::size_t perCell, bool rowTags, At at) {
  Parallel::RequestList requests;
  PostHalo(o, perCell, rowTags, at, requests);
  requests.WaitAll();
}

// Visits the valid cells of a mask in row order: process 0 over all rows,
// every other process over its own rows.
template <typename Visit>
void VisitMaskCells(const modelobject& o, Grid mask, Visit visit) {
  const bool root = o.processNumber == 0;
  const int first = root ? 1 : o.firstOwnRow;
  const int last = root ? o.nrows : o.lastOwnRow;
  for (int r = first; r <= last; ++r) {
    const RowExtent e = ColumnsOf(o, r);
    for (int c = e.first; c <= e.last; ++c)
      if (mask[r][c] > o.nodata) visit(r, c);
  }
}

// The packed buffer of one process: never written or read beyond the cells
// the process owns.
class PackedCells {
 public:
  PackedCells(const modelobject& o, const std::string& maskName, int owner, std::int64_t count)
      : object_(o),
        maskName_(maskName),
        owner_(owner),
        values_(static_cast<std::size_t>(count > 0 ? count : 0)) {}
  double* data() { return values_.data(); }
  std::size_t size() const { return values_.size(); }
  double& Next() {
    if (position_ == values_.size()) Overflow();
    return values_[position_++];
  }

 private:
  [[noreturn]] void Overflow() const {
    Fatal(*object_.log, error_code::kPackedCountMismatch, "MPI-Regions: the mask ", maskName_,
          " holds more valid cells of instance ", owner_, " than the ",
          static_cast<std::int64_t>(values_.size()), " cells it owns");
  }
  const modelobject& object_;
  const std::string& maskName_;
  int owner_;
  std::vector<double> values_;
  std::size_t position_ = 0;
};

int OwnerOf(const modelobject& o, int r, int c) { return static_cast<int>(o.mpiRegions[r][c]); }

}  // namespace

Grid ProcessZeroCells(modelobject& o, Grid g) {
  const Grid copy = o.matrix(1, o.nrows, 1, o.ncols, o.nrows);
  ForEachRow(nullptr, RowRange{1, o.nrows}, [&](int r) {
    for (int c = 1; c <= o.ncols; ++c)
      copy[r][c] = g[r] && o.mpiRegions[r] && o.mpiRegions[r][c] == 0 ? g[r][c] : o.nodata;
  });
  return copy;
}

Stack ProcessZeroCells(modelobject& o, Stack s, int levels) {
  const Stack copy = o.Alloc3DMatrix(1, o.nrows, 1, o.ncols, levels, o.nrows);
  ForEachRow(nullptr, RowRange{1, o.nrows}, [&](int r) {
    for (int c = 1; c <= o.ncols; ++c) {
      const bool own = s[r] && o.mpiRegions[r] && o.mpiRegions[r][c] == 0;
      for (int k = 0; k <= levels; ++k) copy[r][c][k] = own ? s[r][c][k] : o.nodata;
    }
  });
  return copy;
}

bool modelobject::FindExchangeGrids() {
  if (!grids) return false;
  if (!mpiRegions)
    if (const int i = FindGrid("MPIRegions")) mpiRegions = grids[i].grid;
  return static_cast<bool>(mpiRegions);
}

void modelobject::MPIScatterGrid(int index, Grid grid) {
  InCollectiveSection("scattering a grid", [&] {
    if (processCount <= 1 || !FindExchangeGrids()) return;
    const Grid g = GridOrEntry(index, grid);
    MoveStrips(*this, true, 1, [g](int r, int c) { return g[r] + c; });
  });
}

void modelobject::MPIGatherGrid(int index, Grid grid) {
  InCollectiveSection("gathering a grid", [&] {
    if (processCount <= 1 || !FindExchangeGrids()) return;
    const Grid g = GridOrEntry(index, grid);
    MoveStrips(*this, false, 1, [g](int r, int c) { return g[r] + c; });
  });
}

Grid modelobject::MPIGatherGridCopy(int index, Grid grid) {
  return InCollectiveSection("gathering a grid", [&]() -> Grid {
    if (processCount <= 1 || !FindExchangeGrids()) return nullptr;
    const Grid g = GridOrEntry(index, grid);
    if (processNumber != 0) {
      MoveStrips(*this, false, 1, [g](int r, int c) { return g[r] + c; });
      return nullptr;
    }
    const Grid copy = ProcessZeroCells(*this, g);
    MoveStrips(*this, false, 1, [copy](int r, int c) { return copy[r] + c; });
    return copy;
  });
}

void modelobject::MPIScatterStack(int index, Stack stack, int levels) {
  InCollectiveSection("scattering a stack", [&] {
    if (processCount <= 1 || !FindExchangeGrids()) return;
    if (index > 0) {
      levels = grids[index].levels;
      *log << "re-distributing stack " << grids[index].internalName << " for mpi-rank "
           << processNumber << "[end-entry]";
    } else if (levels <= 0) {
      // Every process finds it in the same arguments: they stop together.
      collective_section::Agree();
      Fatal(*log, error_code::kStackLevelsMissing,
            "no level-count given as (optional) parameter to MPIScatterStack. Please "
            "report to the author.");
    }
    const Stack s = StackOrEntry(index, stack);
    MoveStrips(*this, true, static_cast<std::size_t>(levels) + 1,
               [s](int r, int c) { return s[r][c]; });
  });
}

void modelobject::MPIGatherStack(int index, Stack stack) {
  InCollectiveSection("gathering a stack", [&] {
    if (processCount <= 1 || !FindExchangeGrids()) return;
    *log << "synchronising stack " << grids[index].internalName << " for mpi-rank " << processNumber
         << "[end-entry]";
    const Stack s = StackOrEntry(index, stack);
    MoveStrips(*this, false, static_cast<std::size_t>(grids[index].levels) + 1,
               [s](int r, int c) { return s[r][c]; });
  });
}

Stack modelobject::MPIGatherStackCopy(int index, Stack stack) {
  return InCollectiveSection("gathering a stack", [&]() -> Stack {
    if (processCount <= 1 || !FindExchangeGrids()) return nullptr;
    *log << "synchronising stack " << grids[index].internalName << " for mpi-rank " << processNumber
         << "[end-entry]";
    const int levels = grids[index].levels;
    const std::size_t perCell = static_cast<std::size_t>(levels) + 1;
    const Stack s = StackOrEntry(index, stack);
    if (processNumber != 0) {
      MoveStrips(*this, false, perCell, [s](int r, int c) { return s[r][c]; });
      return nullptr;
    }
    const Stack copy = ProcessZeroCells(*this, s, levels);
    MoveStrips(*this, false, perCell, [copy](int r, int c) { return copy[r][c]; });
    return copy;
  });
}

void modelobject::MPIExchangeHaloGrid(int index, Grid grid) {
  InCollectiveSection("exchanging the rows beside its own", [&] {
    if (index < 0) return;
    const Grid g = GridOrEntry(index, grid);
    ExchangeHalo(*this, 1, true, [g](int r, int c) { return g[r] + c; });
  });
}

void modelobject::MPIPostHaloGrid(int index, Grid grid, Parallel::RequestList& requests) {
  if (index < 0) return;
  const Grid g = GridOrEntry(index, grid);
  PostHalo(
      *this, 1, true, [g](int r, int c) { return g[r] + c; }, requests);
}

void modelobject::MPIExchangeHaloStack(int index, Stack stack) {
  InCollectiveSection("exchanging the rows beside its own", [&] {
    if (index < 0) return;
    const Stack s = StackOrEntry(index, stack);
    // The levels are the entry's even when a stack is given.
    ExchangeHalo(*this, static_cast<std::size_t>(grids[index].levels) + 1, false,
                 [s](int r, int c) { return s[r][c]; });
  });
}

HaloField modelobject::HaloOfGrid(int index, Grid grid) const {
  return HaloField{GridOrEntry(index, grid), nullptr, 1};
}

HaloField modelobject::HaloOfStack(int index, Stack stack) const {
  return HaloField{nullptr, StackOrEntry(index, stack),
                   static_cast<std::size_t>(grids[index].levels) + 1};
}

namespace {

// The first double of a halo piece's first cell in a field.
double* PieceStart(const HaloField& f, const HaloDescriptor& d) {
  return f.grid ? f.grid[d.row] + d.firstColumn : f.stack[d.row][d.firstColumn];
}

// The doubles of every piece of every peer, fields one after the other
// within a piece; both ends of a message walk its pieces in the same order,
// since the send list holds the pieces a peer asked for in the order of
// that peer's receive list.
void SizeMessages(const std::vector<HaloDescriptor>& pieces, std::span<const HaloField> fields,
                  std::vector<MessageBuffer>& messages) {
  std::size_t perCell = 0;
  for (const HaloField& f : fields) perCell += f.perCell;
  std::vector<std::size_t> sizes(messages.size(), 0);
  for (const HaloDescriptor& d : pieces)
    sizes[static_cast<std::size_t>(d.peer)] += static_cast<std::size_t>(d.count) * perCell;
  for (std::size_t p = 0; p < messages.size(); ++p) messages[p].Resize(sizes[p]);
}

// Copies between the pieces and their messages, in the order of the walk.
template <typename Copy>
void WalkPieces(const std::vector<HaloDescriptor>& pieces, std::span<const HaloField> fields,
                std::vector<MessageBuffer>& messages, Copy copy) {
  std::vector<std::size_t> at(messages.size(), 0);
  for (const HaloDescriptor& d : pieces) {
    MessageBuffer& m = messages[static_cast<std::size_t>(d.peer)];
    std::size_t& position = at[static_cast<std::size_t>(d.peer)];
    for (const HaloField& f : fields) {
      const std::size_t n = static_cast<std::size_t>(d.count) * f.perCell;
      copy(PieceStart(f, d), m.data() + position, n);
      position += n;
    }
  }
}

std::size_t PeerSlots(const modelobject& o) {
  int last = o.processCount - 1;
  for (const auto* list : {o.haloSend, o.haloReceive})
    if (list)
      for (const HaloDescriptor& d : *list) last = std::max(last, d.peer);
  return static_cast<std::size_t>(last) + 1;
}

}  // namespace

void modelobject::MPIExchangeHalos(std::span<const HaloField> fields) {
  Parallel::RequestList requests;
  MPIPostHalos(fields, requests);
  MPIFinishHalos(fields, requests);
}

void modelobject::MPIPostHalos(std::span<const HaloField> fields, Parallel::RequestList& requests) {
  InCollectiveSection("exchanging the rows beside its own", [&] {
    const bool sends = haloSend && !haloSend->empty();
    const bool receives = haloReceive && !haloReceive->empty();
    if (!sends && !receives) return;
    const std::size_t slots = PeerSlots(*this);
    haloOutbox_.resize(slots);
    haloInbox_.resize(slots);
    static const std::vector<HaloDescriptor> kNone;
    const std::vector<HaloDescriptor>& out = sends ? *haloSend : kNone;
    const std::vector<HaloDescriptor>& in = receives ? *haloReceive : kNone;
    SizeMessages(out, fields, haloOutbox_);
    SizeMessages(in, fields, haloInbox_);
    WalkPieces(out, fields, haloOutbox_, [](const double* cell, double* message, std::size_t n) {
      std::copy(cell, cell + n, message);
    });
    for (std::size_t p = 0; p < slots; ++p) {
      const int peer = static_cast<int>(p);
      if (!haloInbox_[p].empty())
        requests.PostReceive(haloInbox_[p].data(), haloInbox_[p].size(), peer, 0);
      if (!haloOutbox_[p].empty())
        requests.PostSend(haloOutbox_[p].data(), haloOutbox_[p].size(), peer, 0);
    }
  });
}

void modelobject::MPIFinishHalos(std::span<const HaloField> fields,
                                 Parallel::RequestList& requests) {
  InCollectiveSection("exchanging the rows beside its own", [&] {
    // An empty list: nothing was posted, and the inbox holds an older
    // exchange's messages.
    const bool posted = requests.Pending() > 0;
    requests.WaitAll();
    if (!posted || !haloReceive || haloReceive->empty()) return;
    WalkPieces(*haloReceive, fields, haloInbox_,
               [](double* cell, const double* message, std::size_t n) {
                 std::copy(message, message + n, cell);
               });
  });
}

void modelobject::MPIGatherRegionCells(int sourceIndex, int maskIndex,
                                       const std::vector<std::int64_t>& counts, Grid target) {
  InCollectiveSection("gathering the cells of a mask", [&] {
    const Grid source = grids[sourceIndex].grid;
    const Grid mask = grids[maskIndex].grid;
    FindExchangeGrids();
    if (processCount <= 1) {
      // One process owns every cell: the target gets a plain copy, whatever
      // the build, so that no caller sees a result that depends on the process
      // count. Cells without owner stay, as with several processes.
      if (target)
        VisitMaskCells(*this, mask, [&](int r, int c) {
          if (!mpiRegions || mpiRegions[r][c] != nodata) target[r][c] = source[r][c];
        });
      return;
    }
    if (!mpiRegions) return;
    if (processNumber != 0) {
      PackedCells own(*this, grids[maskIndex].internalName, processNumber, counts[processNumber]);
      VisitMaskCells(*this, mask, [&](int r, int c) {
        if (OwnerOf(*this, r, c) == processNumber) own.Next() = source[r][c];
      });
      Parallel::Send(own.data(), own.size(), 0, processNumber);
      return;
    }
    std::vector<PackedCells> packed;
    packed.reserve(static_cast<std::size_t>(processCount));
    Parallel::RequestList requests;
    for (int p = 0; p < processCount; ++p) {
      packed.emplace_back(*this, grids[maskIndex].internalName, p, p > 0 ? counts[p] : 0);
      if (p > 0) requests.PostReceive(packed[p].data(), packed[p].size(), p, p);
    }
    requests.WaitAll();
    const Grid out = target ? target : source;
    VisitMaskCells(*this, mask, [&](int r, int c) {
      const int owner = OwnerOf(*this, r, c);
      if (owner > 0 && owner < processCount)
        out[r][c] = packed[owner].Next();
      else if (owner == 0 && target)
        target[r][c] = source[r][c];
    });
  });
}

void modelobject::MPIScatterRegionCells(int targetIndex, int maskIndex,
                                        const std::vector<std::int64_t>& counts) {
  InCollectiveSection("scattering the cells of a mask", [&] {
    if (processCount <= 1) return;
    FindExchangeGrids();
    if (!mpiRegions) return;
    const Grid target = grids[targetIndex].grid;
    const Grid mask = grids[maskIndex].grid;
    if (processNumber != 0) {
      PackedCells own(*this, grids[maskIndex].internalName, processNumber, counts[processNumber]);
      Parallel::Receive(own.data(), own.size(), 0, processNumber);
      VisitMaskCells(*this, mask, [&](int r, int c) {
        if (OwnerOf(*this, r, c) == processNumber) target[r][c] = own.Next();
      });
      return;
    }
    std::vector<PackedCells> packed;
    packed.reserve(static_cast<std::size_t>(processCount));
    for (int p = 0; p < processCount; ++p)
      packed.emplace_back(*this, grids[maskIndex].internalName, p, p > 0 ? counts[p] : 0);
    VisitMaskCells(*this, mask, [&](int r, int c) {
      const int owner = OwnerOf(*this, r, c);
      if (owner > 0 && owner < processCount) packed[owner].Next() = target[r][c];
    });
    Parallel::RequestList requests;
    for (int p = 1; p < processCount; ++p)
      requests.PostSend(packed[p].data(), packed[p].size(), p, p);
    requests.WaitAll();
  });
}

void ZoneCombine(const void* in, void* inout, int count) {
  const auto* a = static_cast<const ZoneRecord*>(in);
  auto* b = static_cast<ZoneRecord*>(inout);
  for (int i = 0; i < count; ++i) {
    b[i].n += a[i].n;
    b[i].sx += a[i].sx;
    b[i].RelCellSum += a[i].RelCellSum;
  }
}

void MPIReduceZoneRecords(ZoneRecord* records, int n, bool keepWeightSums) {
  InCollectiveSection("summing zone records", [&] {
    const std::size_t count = static_cast<std::size_t>(n) + 1;
    std::vector<ZoneRecord> result(count);
    Parallel::ReduceRecords(reinterpret_cast<const double*>(records),
                            reinterpret_cast<double*>(result.data()), count, 5, ZoneCombine, 0);
    for (std::size_t i = 0; i < count; ++i) {
      records[i].n = result[i].n;
      records[i].sx = result[i].sx;
      if (keepWeightSums) records[i].RelCellSum = result[i].RelCellSum;
    }
  });
}

namespace {

// The messages of the zone-table reduction, apart from every other exchange.
constexpr int kZoneTablesTag = 29102;

std::size_t SummedDoubles(std::span<const ZoneTableRecords> tables) {
  std::size_t doubles = 0;
  for (const ZoneTableRecords& t : tables) doubles += 3 * (static_cast<std::size_t>(t.n) + 1);
  return doubles;
}

// Visits the summed fields of every record of the tables in the order of
// the message.
template <typename Visit>
void ForEachSummedField(std::span<const ZoneTableRecords> tables, Visit visit) {
  for (const ZoneTableRecords& t : tables)
    for (int i = 0; i <= t.n; ++i) {
      visit(t.records[i].n);
      visit(t.records[i].sx);
      visit(t.records[i].RelCellSum);
    }
}

}  // namespace

void MPIReduceZoneTables(std::span<const ZoneTableRecords> tables) {
  InCollectiveSection("summing zone tables", [&] {
    // Made once for the run: every step's tables pass here, on the thread
    // that does the exchanges.
    static std::vector<double> scratch;
    const int size = Parallel::Size();
    const std::size_t length = SummedDoubles(tables);
    if (size <= 1 || length == 0) return;
    if (Parallel::Rank() != 0) {
      scratch.resize(length);
      std::size_t i = 0;
      ForEachSummedField(tables, [&](double& field) {
        scratch[i++] = field;
        field = 0;
      });
      Parallel::Send(scratch.data(), length, 0, kZoneTablesTag);
      return;
    }
    const auto from = [&](int rank) {
      return scratch.data() + static_cast<std::size_t>(rank) * length;
    };
    scratch.resize(length * static_cast<std::size_t>(size));
    Parallel::RequestList requests;
    for (int p = 1; p < size; ++p) requests.PostReceive(from(p), length, p, kZoneTablesTag);
    requests.WaitAll();
    std::size_t i = 0;
    ForEachSummedField(tables, [&](double& field) {
      double sum = from(size - 1)[i];
      for (int p = size - 2; p > 0; --p) sum += from(p)[i];
      field = sum + field;
      ++i;
    });
  });
}

void MPIBroadcastZoneRecords(ZoneRecord* records, int n) {
  InCollectiveSection("sharing zone records", [&] {
    const std::size_t count = static_cast<std::size_t>(n) + 1;
    std::vector<ZoneRecord> buffer(count);
    for (std::size_t i = 0; i < count; ++i) {
      buffer[i].n = records[i].n;
      buffer[i].sx = records[i].sx;
      buffer[i].RelCellSum = records[i].RelCellSum;
    }
    Parallel::Broadcast(buffer.data(), count * sizeof(ZoneRecord), 0);
    for (std::size_t i = 0; i < count; ++i) {
      records[i].n = buffer[i].n;
      records[i].sx = buffer[i].sx;
      records[i].RelCellSum = buffer[i].RelCellSum;
    }
  });
}
