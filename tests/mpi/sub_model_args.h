#pragma once
// The settings a sub-model receives in a divided run, from the set-up's
// reader of this process.

#include <string>

#include "application/defltuzr.h"
#include "domain_builder.h"
#include "submodel_base/teilmod.h"

namespace kalmo_test {

inline SubModelArgs SubModelArgsOf(defaultini& d, GridEntry* registry, DiagnosticsLog* log,
                                   const std::string& control, const std::string* output) {
  SubModelArgs a;
  a.base.log = log;
  a.base.controlFilePath = control;
  a.base.outputDirectory = output;
  a.base.inputDirectory = output;
  a.SetRegistry(registry);
  a.base.domain = SubModelDomain(d).Division(d.cellCounts, d.haloSend, d.haloReceive, d.strips);
  return a;
}

}  // namespace kalmo_test
