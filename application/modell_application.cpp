#include "application/modell_application.h"

#include <string>

#include "framework/diagnostics_log.h"

ModellApplication::ModellApplication(DiagnosticsLog& diagnostics, int argc, char** argv,
                                     int position) {
  log = &diagnostics;
  name = "ModellApplication";
  coupling.log = log;
  dumpOptions = ParseDumpOptions(argc, argv, diagnostics);
  diagnostics << "FATAL: the model run of " << std::string(argv[position])
              << " is not available in this version of Kalmo" << "[end-entry]";
  throw 2;
}

int ModellApplication::run() { return 0; }

void ModellApplication::ClearMemory() {}

std::unique_ptr<ModelRun> MakeModellApplication(DiagnosticsLog& log, int argc, char** argv,
                                                int position) {
  return std::make_unique<ModellApplication>(log, argc, argv, position);
}
