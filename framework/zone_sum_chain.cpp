/*
 * Passes zone sums from the highest rank down to process 0, each rank continuing the additions of
 * the one above. A process calls TakeOver, adds its own cells, then calls HandOn. Neighbouring
 * ranks must pass the same number of tables and zones in the same order, since only bare numbers
 * travel.
 */
#include "framework/zone_sum_chain.h"

#include <cstddef>
#include <vector>

#include "framework/parallel.h"

namespace {

// The messages of the chain, apart from every other exchange.
constexpr int kChainTag = 29101;

std::size_t Doubles(std::span<ZoneRecord* const> tables, int zones) {
  return 3 * tables.size() * static_cast<std::size_t>(zones);
}

}  // namespace

namespace ZoneSumChain {

void TakeOver(std::span<ZoneRecord* const> tables, int zones) {
  const int rank = Parallel::Rank(), size = Parallel::Size();
  if (size <= 1 || rank == size - 1 || tables.empty() || zones <= 0) return;
  std::vector<double> packed(Doubles(tables, zones));
  Parallel::Receive(packed.data(), packed.size(), rank + 1, kChainTag);
  std::size_t i = 0;
  for (ZoneRecord* t : tables)
    for (int z = 0; z < zones; ++z) {
      // Reads in the order HandOn packs, zone by zone and table after table; 2 tables of 5 zones
      // make 30 doubles.
      t[z].n = packed[i++];
      t[z].sx = packed[i++];
      t[z].RelCellSum = packed[i++];
    }
}

void HandOn(std::span<ZoneRecord* const> tables, int zones) {
  const int rank = Parallel::Rank();
  if (Parallel::Size() <= 1 || rank == 0 || tables.empty() || zones <= 0) return;
  std::vector<double> packed;
  packed.reserve(Doubles(tables, zones));
  for (ZoneRecord* t : tables)
    for (int z = 0; z < zones; ++z) {
      packed.insert(packed.end(), {t[z].n, t[z].sx, t[z].RelCellSum});
      t[z].n = t[z].sx = t[z].RelCellSum = 0;
    }
  Parallel::Send(packed.data(), packed.size(), rank - 1, kChainTag);
}

}  // namespace ZoneSumChain
