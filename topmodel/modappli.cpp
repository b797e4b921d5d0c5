// Entry of the TOPMODEL program kalmovco.
#include "application/program_entry.h"
#include "topmodel/topmodel_application.h"

int main(int argc, char** argv) {
  return RunProgram(argc, argv, topmodel::MakeModellApplication, topmodel::TopmodelProfile());
}
