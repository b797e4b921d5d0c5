#pragma once
// The grid's geometry and this process's share of it: the rows it owns, the
// valid columns of every row, the zones, and the cells and halo lists of the
// division among the processes. Every model object holds its own copy, taken
// at construction and read-only after it; only the object that builds the
// domain during set-up writes it later.

#include <cstdint>
#include <vector>

#include "framework/model_types.h"

struct GridDomain {
  int ncols = 0, nrows = 0, firstOwnRow = 0, lastOwnRow = 0;
  double xllcorner = 0, yllcorner = 0, cellsize = 0, nodata = kNodata;
  const std::vector<RowExtent>* rowExtent = nullptr;
  // The valid columns of every row, of every process: a stack made with them
  // stores only these (memory_handling::Alloc3DMatrix).
  const std::vector<RowExtent>* storedColumns = nullptr;
  // The set-up's (or the soil model's) zones, read-only: a zone statistic
  // keeps its sums in records of its own.
  const ZoneRecord* zoneTable = nullptr;
  const std::vector<int>* zoneCodeMap = nullptr;
  int nzones = 0, maxZoneCode = 0;

  // A count of 0 takes the number and count of the MPI job; tests give
  // others to stand in for one process of several, or for a lone one.
  int processNumber = 0, processCount = 0;
  const std::vector<std::int64_t>* cellCounts = nullptr;
  const std::vector<HaloDescriptor>* haloSend = nullptr;
  const std::vector<HaloDescriptor>* haloReceive = nullptr;
  // The runs of cells that scatters and gathers move, row by row and left
  // to right: on process 0 every run another process owns, on the others
  // their own runs; null with one process.
  const std::vector<HaloDescriptor>* strips = nullptr;

  // The process place and the division alone, for an object that computes
  // on no grid of its own.
  GridDomain Division() const {
    GridDomain d;
    d.processNumber = processNumber;
    d.processCount = processCount;
    d.cellCounts = cellCounts;
    d.haloSend = haloSend;
    d.haloReceive = haloReceive;
    d.strips = strips;
    return d;
  }
};
