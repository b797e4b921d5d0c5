// What the Richards programs' entry shows: their banner, and the usage with
// the dump options.
#include "application/program_entry.h"
#include "programs/richards_run.h"

#ifndef KALMO_VERSION
// Used when the build defines no version. The value must be a string literal, since it is joined
// to the neighbouring literals at compile time.
#define KALMO_VERSION "0"
#endif

namespace richards {

// The profile is built once, on the first call, and the returned reference stays valid until the
// program ends, so callers may keep it.
const ProgramProfile& RichardsProfile() {
  static const ProgramProfile profile = [] {
    ProgramProfile p;
    p.title = "Kalmo-RVT (MPI) ";
    // The date and time are those of compiling this source; a build that recompiles only other
    // sources leaves them unchanged.
    p.version = "$Kalmo-RVT Richards variant " KALMO_VERSION
                ", last change 2026-12-12$, compiled " __DATE__ " " __TIME__;
    p.notice =
        "Kalmo is a distributed water balance and runoff model for river basins. "
        "It comes with no warranty; check its results against observations.";
    // The text is shown as it stands, so a changed option must be changed here and in the
    // explanations below too.
    p.usage =
        "FATAL: \nusage: kalmovz[o]<32|64>|kalmompi64 <1-st cntrl-file> [<2-nd cntrl-file> ... "
        "[n-th cntrl-file]] [-diagfile:<diagnostics_file> "
        "[-diaglevel:<FATAL|ERROR|WARNING|INFO|DEBUG>]] [-dumpmode "
        "[-closeAfterDump|-repairAfterDump]]\n";
    p.usageInfo =
        "INFO: \n-dumpmode: if soil moisture or soil temperatures or hydraulic head (all in "
        "Richards approach only) leave the expected range, a dumpfile is written containing "
        "the actual internal registers (can be used for debugging) "
        "\n-closeAfterDump: Kalmo stops the program execution immediately (usefull to prevent "
        "the hard disk from beeing filled up with dumpfiles)"
        "\n-repairAfterDump: let Kalmo try to repair the unexpected results, e.g. a soil "
        "temperature that is higher or lower than that of both neighboring soil layers will be "
        "set to the maxumum/minimum of the neighboring layers etc. Although the error is "
        "repaired it may well happen that the hard disk is flooded with other dump files.";
    return p;
  }();
  return profile;
}

}  // namespace richards
