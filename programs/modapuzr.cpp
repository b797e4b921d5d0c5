// Entry of the Richards programs kalmovzo and kalmompi.
#include "application/openmp_defaults.h"
#include "application/program_entry.h"
#include "framework/interrupt_signals.h"
#include "programs/richards_run.h"

int main(int argc, char** argv) {
  InstallStartSignals();
  openmp_defaults::Apply(argv);
  return RunProgram(argc, argv, richards::MakeRichardsRun, richards::RichardsProfile());
}
