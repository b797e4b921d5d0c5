#pragma once
// Builds the grid domain a test hands a model object: the geometry, the rows
// this process owns, the zones and the division, each part given once in
// one chain, and the shapes the tests share.

#include <cstdint>
#include <functional>
#include <vector>

#include "framework/grid_domain.h"
#include "framework/modelobject.h"

namespace kalmo_test {

// The setters of a domain, for every builder that holds one; Builder
// gives the domain it fills through DomainUnderConstruction().
template <class Builder>
class DomainSetters {
 public:
  Builder& Size(int ncols, int nrows) {
    Target().ncols = ncols;
    Target().nrows = nrows;
    return Self();
  }
  Builder& Corner(double xllcorner, double yllcorner) {
    Target().xllcorner = xllcorner;
    Target().yllcorner = yllcorner;
    return Self();
  }
  Builder& CellSize(double cellsize) {
    Target().cellsize = cellsize;
    return Self();
  }
  Builder& Nodata(double nodata) {
    Target().nodata = nodata;
    return Self();
  }
  Builder& OwnRows(int first, int last) {
    Target().firstOwnRow = first;
    Target().lastOwnRow = last;
    return Self();
  }
  Builder& RowExtents(const std::vector<RowExtent>* extents) {
    Target().rowExtent = extents;
    return Self();
  }
  // The columns cell grids and stacks hold in every row.
  Builder& StoredColumns(const std::vector<RowExtent>* stored) {
    Target().storedColumns = stored;
    return Self();
  }
  // The map from zone code to zone alone; without it a sub-model reads no
  // section.
  Builder& ZoneCodes(const std::vector<int>* codeMap) {
    Target().zoneCodeMap = codeMap;
    return Self();
  }
  Builder& Zones(const std::vector<int>* codeMap, const ZoneRecord* table, int count,
                 int maxZoneCode = 0) {
    Target().zoneTable = table;
    Target().nzones = count;
    Target().maxZoneCode = maxZoneCode;
    return ZoneCodes(codeMap);
  }
  // Stands in for process number of count, whatever the job runs.
  Builder& Process(int number, int count) {
    Target().processNumber = number;
    Target().processCount = count;
    return Self();
  }
  // strips: those of the gathers and scatters, null with one process.
  Builder& Division(const std::vector<std::int64_t>* cellCounts,
                    const std::vector<HaloDescriptor>* haloSend,
                    const std::vector<HaloDescriptor>* haloReceive,
                    const std::vector<HaloDescriptor>* strips) {
    Target().cellCounts = cellCounts;
    Target().haloSend = haloSend;
    Target().haloReceive = haloReceive;
    Target().strips = strips;
    return Self();
  }
  Builder& Domain(const GridDomain& domain) {
    Target() = domain;
    return Self();
  }

 private:
  Builder& Self() { return static_cast<Builder&>(*this); }
  GridDomain& Target() { return Self().DomainUnderConstruction(); }
};

class DomainBuilder : public DomainSetters<DomainBuilder> {
 public:
  DomainBuilder() = default;
  // Starts from a domain the test holds, to change a part of it.
  explicit DomainBuilder(const GridDomain& from) : domain_(from) {}

  operator GridDomain() const { return domain_; }

 private:
  friend class DomainSetters<DomainBuilder>;
  GridDomain& DomainUnderConstruction() { return domain_; }

  GridDomain domain_;
};

// A grid of ncols x nrows cells whose rows are all this process's own.
inline DomainBuilder WholeGrid(int ncols, int nrows) {
  return DomainBuilder().Size(ncols, nrows).OwnRows(1, nrows);
}

// The 3 x 4 model of zones 1 to 3 that several sub-model tests draw: lower
// left 1000/2000, cells of 100.
inline DomainBuilder ThreeZoneModel(const std::vector<int>* codeMap, ZoneRecord* zones) {
  return WholeGrid(4, 3).Corner(1000, 2000).CellSize(100).Zones(codeMap, zones, 3, 3);
}

// What a sub-model receives of the set-up reader's domain: the size, cell size,
// own rows, row extents and zones, but no corner, nodata, process place or
// division.
inline DomainBuilder SubModelDomain(const modelobject& reader) {
  return DomainBuilder()
      .Size(reader.ncols, reader.nrows)
      .CellSize(reader.cellsize)
      .OwnRows(reader.firstOwnRow, reader.lastOwnRow)
      .RowExtents(reader.rowExtent)
      .Zones(reader.zoneCodeMap, reader.zoneTable, reader.nzones, reader.maxZoneCode);
}

// Rows 0..nrows, each from its first to its last valid cell; a row without
// one stays {0, 0}.
inline std::vector<RowExtent> RowExtentsOf(int nrows, int ncols,
                                           const std::function<bool(int row, int col)>& valid) {
  std::vector<RowExtent> extents(static_cast<std::size_t>(nrows) + 1);
  for (int r = 1; r <= nrows; ++r)
    for (int c = 1; c <= ncols; ++c) {
      if (!valid(r, c)) continue;
      if (extents[r].first == 0) extents[r].first = c;
      extents[r].last = c;
    }
  return extents;
}

}  // namespace kalmo_test
