#pragma once
// One model run of a control file.

#include <memory>

#include "application/dump_options.h"
#include "application/program_entry.h"
#include "framework/memory_handling.h"

class ModellApplication : public memory_handling, public ModelRun {
 public:
  ModellApplication(DiagnosticsLog& log, int argc, char** argv, int position);
  int run() override;
  void ClearMemory() override;

  DumpOptions dumpOptions;
};

std::unique_ptr<ModelRun> MakeModellApplication(DiagnosticsLog& log, int argc, char** argv,
                                                int position);
