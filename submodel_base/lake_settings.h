#pragma once
// What the sub-models of radiation, evapotranspiration, interception,
// irrigation and snow share: the lake settings they read.

#include <string>
#include <string_view>

#include "submodel_base/teilmod.h"

// The lake settings of [lake_model] that several modules read.
// False without a grid "lake_codes": logs the INFO entry that lakes are off
// for the module, its last sentence ending with sentenceEnd.
bool HasLakeGrid(teilmodellklasse& module, const char* sentenceEnd);
// Opens the control file at the section and reads the lake switch, which
// is 0 with hydrologic response units. The file stays open for the lines
// that follow. Errors: 28 (file), 17 (section or value).
int OpenLakeSection(teilmodellklasse& module, const std::string& section);
// The lake FATAL entry of a module with lakes on that finds no ponding
// (neither the soil's "ponding_storage" nor the set-up's
// "ponding_storage_top"), its first text (after "FATAL: ") fatalHead: 28.
[[noreturn]] void RefuseLakeWithoutPonding(const teilmodellklasse& module, const char* fatalHead);
