#pragma once
// The TOPMODEL program's run: the shared driver with this build's
// sub-models, its phase list and its menu and teardown texts.

#include <memory>
#include <string>

#include "application/program_entry.h"
#include "application/run_profile.h"

namespace topmodel {

const RunProfile& TopmodelRun();

// The run of one control file, for the program entry.
std::unique_ptr<ModelRun> MakeTopmodelRun(DiagnosticsLog& log, const CommandLine& commandLine,
                                          const std::string& controlFile);

// The TOPMODEL program's entry: its banner, usage and command line.
const ProgramProfile& TopmodelProfile();

}  // namespace topmodel
