// The zones of the zone grid: numbered in ascending order of their codes,
// with cell counts, area shares, the catchment area and the valid columns of
// every row, the same on every process.
#include <cmath>
#include <utility>

#include "application/defltuzr.h"
#include "framework/diagnostics_log.h"
#include "framework/fatal_error.h"
#include "framework/grid_files.h"
#include "framework/grid_registry.h"
#include "framework/parallel.h"

namespace {

constexpr int kMaxZones = 16000;
constexpr int kMaxZoneCode = 32767;

// Process 0 ranks the zone grid, which it holds whole.
void RankZoneGrid(defaultini& reader, ZoneRanking& ranking, const GridHandle& zoneGrid,
                  ConstGrid weights, int ncols, int nrows, double nodata) {
  const Grid zones = zoneGrid.Data();
  const std::string& zoneFile = zoneGrid.Entry().fileName;
  *reader.log << "ranking zones from " << zoneFile << " for " << reader.name << "[end-entry]";
  // The first value met of each code, and whether the code occurs.
  std::vector<double> firstValue(kMaxZoneCode + 1, 0);
  std::vector<char> present(kMaxZoneCode + 1, 0);
  std::vector<RowExtent>& extents = ranking.rowExtents;
  extents.assign(static_cast<std::size_t>(nrows) + 1, RowExtent{});
  int zoneCount = 0;
  int largestCode = 0;
  for (int r = 1; r <= nrows; ++r) {
    RowExtent& e = extents[static_cast<std::size_t>(r)];
    for (int c = 1; c <= ncols; ++c) {
      const double v = zones[r][c];
      if (v == nodata) continue;
      if (e.first == 0) e.first = c;
      e.last = c;
      const double code = std::trunc(v);
      if (!(code >= 0 && code <= kMaxZoneCode)) {
        Fatal(*reader.log, error_code::kInvalidZoneCode, "invalid zone code in ", zoneFile,
              "!\n (codes has to be between 0 and ", kMaxZoneCode, ")! Row ", r, ", column ", c,
              ": ", FormatRoundTrip(v), " read");
      }
      const auto k = static_cast<std::size_t>(code);
      if (present[k]) continue;
      if (++zoneCount > kMaxZones) {
        Fatal(*reader.log, error_code::kTooManyZones, "too much zones in ", zoneFile, ", (max. ",
              kMaxZones, ")!");
      }
      present[k] = 1;
      firstValue[k] = v;
      largestCode = std::max(largestCode, static_cast<int>(k));
    }
  }
  // Every zone has a code of its own, so ascending codes are the ascending
  // order of the zones' first values.
  ranking.codeMap.assign(static_cast<std::size_t>(largestCode) + 1, 0);
  ranking.table.assign(static_cast<std::size_t>(zoneCount) + 1, ZoneRecord{});
  for (int code = 0, zone = 0; code <= largestCode; ++code) {
    if (!present[static_cast<std::size_t>(code)]) continue;
    ranking.codeMap[static_cast<std::size_t>(code)] = ++zone;
    ranking.table[static_cast<std::size_t>(zone)].zonenwert =
        firstValue[static_cast<std::size_t>(code)];
  }
  for (int r = 1; r <= nrows; ++r) {
    for (int c = 1; c <= ncols; ++c) {
      if (zones[r][c] == nodata) continue;
      const int zone = ranking.codeMap[static_cast<std::size_t>(std::trunc(zones[r][c]))];
      ZoneRecord& z = ranking.table[static_cast<std::size_t>(zone)];
      const double weight = weights ? weights[r][c] : 1.0;
      z.sx += 1;
      z.n += weight;
      z.RelCellSum += weight;
    }
  }
  double total = 0;
  for (int i = 1; i <= zoneCount; ++i) total += ranking.table[static_cast<std::size_t>(i)].n;
  if (zoneCount == 0 || total == 0) {
    Fatal(*reader.log, error_code::kAllZonesNodata, "all cells in the zone grid ", zoneFile,
          " are NODATA!");
  }
  for (int i = 1; i <= zoneCount; ++i) {
    ZoneRecord& z = ranking.table[static_cast<std::size_t>(i)];
    z.rel = z.n / total;
  }
  // Cell size in metres gives the catchment area in km2.
  ranking.table[0].rel = total * reader.cellsize * reader.cellsize / 1000000;
  reader.DomainUnderSetUp().nzones = zoneCount;
  reader.DomainUnderSetUp().maxZoneCode = largestCode;
}

// Every process gets process 0's ranking; rows outside a process's own rows
// have no valid columns there.
void ShareZoneRanking(defaultini& reader, ZoneRanking& ranking, int nrows) {
  int sizes[2] = {reader.nzones, reader.maxZoneCode};
  Parallel::Broadcast(sizes, sizeof sizes, 0);
  reader.DomainUnderSetUp().nzones = sizes[0];
  reader.DomainUnderSetUp().maxZoneCode = sizes[1];
  ranking.codeMap.resize(static_cast<std::size_t>(sizes[1]) + 1);
  ranking.table.resize(static_cast<std::size_t>(sizes[0]) + 1);
  ranking.rowExtents.resize(static_cast<std::size_t>(nrows) + 1);
  Parallel::Broadcast(ranking.codeMap.data(), ranking.codeMap.size() * sizeof(int), 0);
  Parallel::Broadcast(ranking.table.data(), ranking.table.size() * sizeof(ZoneRecord), 0);
  Parallel::Broadcast(ranking.rowExtents.data(), ranking.rowExtents.size() * sizeof(RowExtent), 0);
  ranking.storedColumns = ranking.rowExtents;
  if (reader.processNumber == 0) return;
  for (int r = 0; r <= nrows; ++r)
    if (r < reader.firstOwnRow || r > reader.lastOwnRow)
      ranking.rowExtents[static_cast<std::size_t>(r)] = RowExtent{};
}

}  // namespace

void defaultini::RankZones(const GridHandle& zoneGrid, ConstGrid weightGrid, int gridColumns,
                           int gridRows, double nodataValue) {
  // A cell of 2.5 would be zone 2: its share, its column of every table and
  // its subbasin's runoff would go to another zone.
  RequireWholeCodes(zoneGrid.Index());
  ZoneRanking ranking;
  if (processNumber == 0)
    RankZoneGrid(*this, ranking, zoneGrid, weightGrid, gridColumns, gridRows, nodataValue);
  if (processCount > 1) ShareZoneRanking(*this, ranking, gridRows);
  if (ranking.storedColumns.empty()) ranking.storedColumns = ranking.rowExtents;
  domain_.AdoptZones(std::move(ranking));
  GridDomain& d = DomainUnderSetUp();
  d.zoneTable = domain_.LentZoneTable();
  d.zoneCodeMap = &domain_.ZoneCodeMap();
  d.rowExtent = &domain_.RowExtents();
  d.storedColumns = &domain_.StoredColumns();
}
