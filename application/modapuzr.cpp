// Entry of the Richards programs kalmovzo and kalmompi.
#include "application/modell_application.h"
#include "application/program_entry.h"

int main(int argc, char** argv) { return RunProgram(argc, argv, MakeModellApplication); }
