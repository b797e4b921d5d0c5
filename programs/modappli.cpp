// Entry of the TOPMODEL program kalmovco.
#include "application/openmp_defaults.h"
#include "application/program_entry.h"
#include "framework/interrupt_signals.h"
#include "programs/topmodel_run.h"

// The signal setup and the OpenMP defaults come before RunProgram, which gets the TOPMODEL factory
// and profile.
int main(int argc, char** argv) {
  InstallStartSignals();
  openmp_defaults::Apply(argv);
  return RunProgram(argc, argv, topmodel::MakeTopmodelRun, topmodel::TopmodelProfile());
}
