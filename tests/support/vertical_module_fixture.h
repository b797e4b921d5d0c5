#pragma once
// The settings a sub-model of radiation, evapotranspiration, interception,
// irrigation or snow receives from the application, on a small zone grid of
// one process, with a control file of the test's own.

#include <string>
#include <vector>

#include "domain_builder.h"
#include "framework/grid_registry.h"
#include "serial_reader.h"
#include "submodel_base/teilmod.h"

namespace kalmo_test {

// '.' is nodata, a digit a zone code.
inline const std::vector<std::string> kModuleZoneRows = {"12..", "1223", ".333"};

struct ModuleSettings {
  SerialReader reader;
  std::string controlPath = reader.out.file("run.ctl.$$$");
  SubModelArgs args;

  explicit ModuleSettings(const std::vector<std::string>& zoneRows = kModuleZoneRows,
                          double cellsize = 100)
      : reader(zoneRows, cellsize) {
    args.base.log = &reader.ownLog->log();
    args.base.controlFilePath = controlPath;
    args.base.inputDirectory = &reader.outputDirectory;
    args.base.outputDirectory = &reader.outputDirectory;
    args.announceInterval = 1;
    args.SetRegistry(reader.table.data());
    args.base.domain = SubModelDomain(*reader.d);
  }

  void Control(const std::string& text) { WriteTextFile(controlPath, text); }
  // The copy the readers read and, beside it, the file the user wrote with a
  // "$set" line above: refusals name the user's file, its lines one below the
  // copy's.
  void ControlWithSymbol(const std::string& text) {
    WriteTextFile(controlPath.substr(0, controlPath.size() - 4), "$set $unused = 1\n" + text);
    Control(text);
  }
  Grid Get(const std::string& name) { return reader.Get(name); }
  std::string Console() const { return reader.ownLog->console(); }
  // Entries holding a name but no grid, in every free entry up to 999.
  void FillRegistry() {
    for (int i = 1; i <= GridRegistry::kLastEntry; ++i) {
      GridEntry& e = reader.table[i];
      if (!e.IsFree()) continue;
      e.hasFileName = e.hasInternalName = true;
      e.fileName = e.internalName = "filler" + std::to_string(i);
    }
  }
  // A stack entry of another module, a distinct stack that is never
  // touched.
  Stack GiveStack(const std::string& name) {
    GridEntry& e = reader.table[reader.d->FirstFreeGridEntry()];
    e.hasFileName = e.hasInternalName = true;
    e.fileName = e.internalName = name;
    e.stack = &stackStandIns[givenStacks++];
    return e.stack;
  }

 private:
  double** stackStandIns[8] = {};
  int givenStacks = 0;
};

}  // namespace kalmo_test
