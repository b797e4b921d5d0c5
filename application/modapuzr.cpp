// Entry of the Richards programs kalmovzo and kalmompi.
#include "application/modell_application.h"
#include "application/openmp_defaults.h"
#include "application/program_entry.h"

int main(int argc, char** argv) {
  openmp_defaults::Apply(argv);
  return RunProgram(argc, argv, MakeModellApplication);
}
