#pragma once
// The Richards programs' run: the shared driver with these builds'
// sub-models, their phase list and their menu and teardown texts.

#include <memory>
#include <string>

#include "application/program_entry.h"
#include "application/run_profile.h"

namespace richards {

const RunProfile& RichardsRun();

// The sub-models in list order, each wired as soon as it is built.
void CreateRichardsModels(ModellApplication& run);

// The run of one control file, for the program entry.
std::unique_ptr<ModelRun> MakeRichardsRun(DiagnosticsLog& log, const CommandLine& commandLine,
                                          const std::string& controlFile);

// The Richards programs' entry: their banner, usage and command line.
const ProgramProfile& RichardsProfile();

}  // namespace richards
