// What the TOPMODEL program's entry shows: its banner, usage and command
// line (no dump options, no process report, no SIGFPE handler).
#include "application/program_entry.h"
#include "programs/topmodel_run.h"

namespace topmodel {

const ProgramProfile& TopmodelProfile() {
  static const ProgramProfile profile = [] {
    ProgramProfile p;
    p.title = "Kalmo-RVT (OpenMP) ";
    p.version =
        "Topmodel 10.00.02, last change: $Date: 10 September 2017 22:52 $, compiled at " __DATE__
        ", " __TIME__;
    p.notice =
        "Kalmo TOPMODEL variant: one process, OpenMP threads inside the sub-models. It comes "
        "with no warranty; check its results against observations.";
    p.usage =
        "FATAL: \nusage: kalmovc[o]<32|64> <1st cntrl-file> [<2nd cntrl-file> ... [n-th "
        "cntrl-file]] [-diagfile:<diagnostics_file> "
        "[-diaglevel:<FATAL|ERROR|WARNING|INFO|DEBUG>]]\n";
    p.exceptionWord = "Execption";
    p.reportProcesses = false;
    p.floatingPointHandler = false;
    p.parse = ParseLastOptionsCommandLine;
    return p;
  }();
  return profile;
}

}  // namespace topmodel
