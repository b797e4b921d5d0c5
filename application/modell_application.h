#pragma once
// One model run of a control file.

#include <cstdint>
#include <memory>
#include <string>

#include "application/dump_options.h"
#include "application/external_coupling.h"
#include "application/program_entry.h"
#include "framework/memory_handling.h"

class ModellApplication : public memory_handling, public ModelRun {
 public:
  ModellApplication(DiagnosticsLog& log, int argc, char** argv, int position);
  int run() override;
  void ClearMemory() override;

  // The exchange with a coupled model.
  void WriteSemaphoreFile(const std::string& fileName, const std::string& content) {
    coupling.WriteSemaphoreFile(fileName, content);
  }
  virtual std::int64_t Delay(std::int64_t ticks) { return coupling.Delay(ticks); }
  virtual int WaitForFile(const std::string& path, std::int64_t ticks) {
    return coupling.WaitForFile(path, ticks);
  }

  DumpOptions dumpOptions;
  ExternalCoupling coupling;
};

std::unique_ptr<ModelRun> MakeModellApplication(DiagnosticsLog& log, int argc, char** argv,
                                                int position);
