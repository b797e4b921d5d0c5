#pragma once
// The settings a sub-model receives in a divided run, from the set-up's
// reader of this process.

#include <string>

#include "application/defltuzr.h"
#include "application/teilmod.h"

namespace kalmo_test {

inline SubModelArgs SubModelArgsOf(defaultini& d, GridEntry* registry, DiagnosticsLog* log,
                                   const std::string& control, const std::string* output) {
  SubModelArgs a;
  a.base.log = log;
  a.base.controlFilePath = control;
  a.base.outputDirectory = output;
  a.base.inputDirectory = output;
  a.base.domain.cellCounts = d.cellCounts;
  a.base.domain.haloSend = d.haloSend;
  a.base.domain.haloReceive = d.haloReceive;
  a.grids = registry;
  a.zoneCodeMap = d.zoneCodeMap;
  a.zoneTable = d.zoneTable;
  a.rowExtent = d.rowExtent;
  a.nzones = d.nzones;
  a.maxZoneCode = d.maxZoneCode;
  a.ncols = d.ncols;
  a.nrows = d.nrows;
  a.firstOwnRow = d.firstOwnRow;
  a.lastOwnRow = d.lastOwnRow;
  a.cellsize = d.cellsize;
  return a;
}

}  // namespace kalmo_test
