#pragma once
// Builds the arguments of a model object with the registry, geometry,
// strip and process place a test gives: what the set-up hands every object
// at construction, which no one writes afterwards.

#include <memory>
#include <vector>

#include "framework/modelobject.h"

namespace kalmo_test {

// A plain model object whose clock the test moves, as a driver does.
class ClockedModelObject : public modelobject {
 public:
  using modelobject::modelobject;
  using modelobject::SetCurrentDate;
};

// One whose set-up links the test gives too, as a sub-model links its
// grids from the registry.
class LinkedModelObject : public ClockedModelObject {
 public:
  using ClockedModelObject::ClockedModelObject;
  using modelobject::SetHruGrids;
  using modelobject::SetRelCellArea;
};

class ModelObjectBuilder {
 public:
  explicit ModelObjectBuilder(DiagnosticsLog& log) { args_.log = &log; }

  ModelObjectBuilder& Registry(GridEntry* grids) {
    args_.grids = grids;
    return *this;
  }
  ModelObjectBuilder& Size(int ncols, int nrows) {
    args_.domain.ncols = ncols;
    args_.domain.nrows = nrows;
    return *this;
  }
  ModelObjectBuilder& Corner(double xllcorner, double yllcorner) {
    args_.domain.xllcorner = xllcorner;
    args_.domain.yllcorner = yllcorner;
    return *this;
  }
  ModelObjectBuilder& CellSize(double cellsize) {
    args_.domain.cellsize = cellsize;
    return *this;
  }
  ModelObjectBuilder& Nodata(double nodata) {
    args_.domain.nodata = nodata;
    return *this;
  }
  ModelObjectBuilder& OwnRows(int first, int last) {
    args_.domain.firstOwnRow = first;
    args_.domain.lastOwnRow = last;
    return *this;
  }
  ModelObjectBuilder& RowExtents(const std::vector<RowExtent>* extents) {
    args_.domain.rowExtent = extents;
    return *this;
  }
  // Stands in for process number of count, whatever the job runs.
  ModelObjectBuilder& Process(int number, int count) {
    args_.domain.processNumber = number;
    args_.domain.processCount = count;
    return *this;
  }
  ModelObjectBuilder& Division(const std::vector<std::int64_t>* cellCounts,
                               const std::vector<HaloDescriptor>* haloSend,
                               const std::vector<HaloDescriptor>* haloReceive) {
    args_.domain.cellCounts = cellCounts;
    args_.domain.haloSend = haloSend;
    args_.domain.haloReceive = haloReceive;
    return *this;
  }
  // The other arguments (control file, formats, directories) as the test
  // wants them.
  ModelObjectArgs& Args() { return args_; }

  std::unique_ptr<modelobject> Build() const { return std::make_unique<modelobject>(args_); }
  std::unique_ptr<ClockedModelObject> BuildClocked() const {
    return std::make_unique<ClockedModelObject>(args_);
  }
  std::unique_ptr<LinkedModelObject> BuildLinked() const {
    return std::make_unique<LinkedModelObject>(args_);
  }

 private:
  ModelObjectArgs args_;
};

}  // namespace kalmo_test
