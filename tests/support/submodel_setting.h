#pragma once
// The settings a sub-model is constructed from, over the zones and registry
// of a serial control-file reader, with a control file of the test's own.

#include <string>
#include <vector>

#include "domain_builder.h"
#include "serial_reader.h"
#include "submodel_base/teilmod.h"

namespace kalmo_test {

struct SubModelSetting {
  SerialReader reader;
  SubModelArgs args;

  explicit SubModelSetting(const std::vector<std::string>& zoneRows = {"12..", "1223", ".333"},
                           double cellsize = 100)
      : reader(zoneRows, cellsize) {
    args.base.log = &reader.ownLog->log();
    args.base.controlFilePath = reader.out.file("run.ctl");
    args.base.inputDirectory = &reader.outputDirectory;
    args.base.outputDirectory = &reader.outputDirectory;
    args.announceInterval = 1;
    args.SetRegistry(reader.table.data());
    args.base.domain = SubModelDomain(*reader.d);
    args.subStepCount = 1;
  }

  void WriteControlFile(const std::string& text) { WriteTextFile(args.base.controlFilePath, text); }
  // The console holds the entries without their level.
  std::string Console() const { return reader.ownLog->console(); }
  // Closes the log and returns its XML file, where FATAL entries are level 0.
  std::string FinishXml() { return reader.ownLog->FinishXml(); }
  int UsedEntries() {
    int used = 0;
    for (int i = 1; i <= GridRegistry::kLastEntry; ++i) used += reader.table[i].IsFree() ? 0 : 1;
    return used;
  }
};

}  // namespace kalmo_test
