// Lake cells of the unsaturated zone: [lake_model] and the saturated soil,
// the groundwater at the surface and, with method 2, the elevation model
// lowered by the lake's storage.
#include <algorithm>
#include <string>

#include "framework/cell_loop.h"
#include "framework/control_file_place.h"
#include "framework/fatal_error.h"
#include "framework/grid_registry.h"
#include "framework/value_meaning.h"
#include "submodel_base/control_file_place.h"
#include "submodel_base/lake_settings.h"
#include "unsatzon/unsatzon.h"

namespace {

constexpr const char* kBanner = "\n\n=======================================\n";
// Ponding (mm) above which a warm start takes a lake cell as a lake.
constexpr double kLakePondingMethod1 = 1.0;
constexpr double kLakePondingMethod2 = 0.3;

}  // namespace

void unsatzonmodellklasse::InitLakeCells(const std::string& section) {
  if (!HasLakeGrid(*this, ".")) return;
  settings.lakeModelSwitch = OpenLakeSection(*this, section);
  if (settings.lakeModelSwitch != 0 && settings.lakeModelSwitch != 1)
    WarnValueMeaning(*log, "flow control parameter", section, settings.lakeModelSwitch, "0 or 1",
                     "lakes on, but the soil columns of " + name +
                         " exchange no water with rivers and have no macropores");
  if (settings.lakeModelSwitch == 0) {
    controlFile.Close();
    return;
  }
  // Any pond parameter but 1 ponds nothing, and a lake's water is its ponding.
  if (settings.pondSwitch != 1)
    Fatal(*log, error_code::kLakeSettings, "ERROR:", kBanner, "!!!! ERROR !!!! \n\n",
          "Error in initialization method for ", section, ".\n", "pond_use must be set in ", name,
          "\n", "for using the ", section, kBanner,
          FileAndLine({controlFile.Path(), settings.pondSwitchLine}), ", [", name,
          "], pond parameter of: \"", settings.pondSwitch, "\" read, expected 1 while ", section,
          " is on");
  const std::size_t methodAt = controlFile.WordStart(controlFile.Tell());
  ReadParameterLine(controlFile, settings.lakeInitMethod, "initialization method for " + section);
  // Checked before the file is closed: the refusal quotes the word read.
  if (settings.lakeInitMethod != 1 && settings.lakeInitMethod != 2)
    Fatal(*log, error_code::kLakeSettings, kBanner, "!!!! ERROR !!!! \n\n ",
          "Error in initialization method for ", section, ".\n",
          "Allowed values are 1 (no change of grids) or 2 (adjust DEM, SLOPE, DRAIN).\n",
          "In either case, theta_soil will be set to saturation,\n",
          "if the cell is marked as lake and POND is > 0. Also, the groudwater level\n",
          "will be set to 0.", kBanner,
          ValueFacts(controlFile, methodAt, section, "initialization method for",
                     controlFile.WordAt(methodAt), "1 or 2")
              .substr(1));
  controlFile.Close();
  SetUpLakeCells();
  if (settings.lakeInitMethod == 2) LowerLakeElevations();
}

void unsatzonmodellklasse::SetUpLakeCells() {
  const ConstGrid lakes = LinkedIfPresent("lake_codes");
  const double least = settings.lakeInitMethod == 1 ? kLakePondingMethod1 : kLakePondingMethod2;
  const Grid drainageLevel =
      settings.drainageSwitch != 0 ? FindWritable("drainage_level").Data() : nullptr;
  ForEachOwnRow(*this, [&](int r) {
    const RowRange columns = StoredColumnsOf(r);
    for (int c = columns.first; c <= columns.last; ++c) {
      if (!OwnedValid(r, c) || lakes[r][c] == nodata || lakes[r][c] < 0) continue;
      const bool take = settings.storageReadMode == 0 ||
                        (settings.storageReadMode > 0 && ponding && ponding[r][c] > least);
      // A warm start continues a cell that its stored state already holds
      // as a lake (the table at the surface) as it was stored.
      const bool stored = settings.storageReadMode == 1 && groundwaterLevel[r][c] == 1 &&
                          groundwaterDistance[r][c] == 0;
      if (!take) continue;
      if (!stored) {
        groundwaterDistance[r][c] = 0;
        groundwaterLevel[r][c] = 1;
        const SoilTypeRecord& soil = SoilAt(r, c);
        for (int l = 1; l < soil.layerCount; ++l)
          theta[r][c][l] = soil.theta_sat[static_cast<std::size_t>(l)];
      }
      // The input grids are read anew at every start.
      if (settings.lakeInitMethod != 2) continue;
      if (drainageLevel) drainageLevel[r][c] = -1;
      slopeAngle[r][c] = 0;
      if (irrigationCodes) irrigationCodes[r][c] = 0;
    }
  });
}

void unsatzonmodellklasse::LowerLakeElevations() {
  const ConstGrid lakes = LinkedIfPresent("lake_codes");
  // A lake cell without a maximum storage (nodata) holds no pond to lower.
  ForEachOwnRow(*this, [&](int r) {
    const RowRange columns = StoredColumnsOf(r);
    for (int c = columns.first; c <= columns.last; ++c)
      if (OwnedValid(r, c) && lakes[r][c] != nodata && lakes[r][c] >= 0 && maxPonding &&
          maxPonding[r][c] != nodata)
        elevation[r][c] -= maxPonding[r][c] / 1000.0;
  });
  MPIGatherGrid(RequireWritable("[elevation_model]"));
}
