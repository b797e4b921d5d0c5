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
  a.base.grids = registry;
  a.base.domain.zoneCodeMap = d.zoneCodeMap;
  a.base.domain.zoneTable = d.zoneTable;
  a.base.domain.rowExtent = d.rowExtent;
  a.base.domain.nzones = d.nzones;
  a.base.domain.maxZoneCode = d.maxZoneCode;
  a.base.domain.ncols = d.ncols;
  a.base.domain.nrows = d.nrows;
  a.base.domain.firstOwnRow = d.firstOwnRow;
  a.base.domain.lastOwnRow = d.lastOwnRow;
  a.base.domain.cellsize = d.cellsize;
  return a;
}

}  // namespace kalmo_test
