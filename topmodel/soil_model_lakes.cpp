// [lake_model] as the soil model reads it: lake cells are held saturated in
// every step; method 2 lowers the elevation model by the lakes' depth.
#include "framework/diagnostics_log.h"
#include "framework/fatal_error.h"
#include "framework/grid_registry.h"
#include "framework/row_range.h"
#include "submodel_base/control_file_place.h"
#include "topmodel/bodenmod.h"

namespace {

// The model's text, and where the method stands.
[[noreturn]] void RefuseLakeMethod(DiagnosticsLog& log, const std::string& section,
                                   const std::string& facts) {
  Fatal(log, error_code::kLakeInitialisation, "\n\n=======================================\n",
        "!!!! ERROR !!!! \n\n ", "Error in initialization method for ", section, ".\n",
        "Allowed values are 1 (no change of grids) or 2 (adjust DEM, SLOPE, DRAIN).\n",
        "In either case, theta_soil will be set to saturation,\n",
        "if the cell is marked as lake and POND is > 0. Also, the groudwater level\n",
        "will be set to 0.", "\n\n=======================================\n", facts);
}

}  // namespace

// Follows the order of the section's lines, the switch before the method, and leaves early as soon
// as lakes turn out to be off. The grids are looked up only after both lines have been accepted.
void bodenmodellklasse::ReadLakeSection(const std::string& section) {
  if (!FindDeclared("lake_codes")) {
    *log << "INFO: --> no LAKE-grid was found in " << name << "\n"
         << "Lake modelling is switched off for " << name << "[end-entry]";
    return;
  }
  if (!controlFile.Open(controlFilePath))
    FatalOpen(*log, error_code::kControlFileOpen, controlFilePath);
  SeekSection(section, true);
  ReadParameterLine(controlFile, lakeSwitch, "flow control parameter for ");
  // Hydrological response units, when switched on, override the section: lakes are off whatever
  // the control file says.
  if (hruSwitch != 0) lakeSwitch = 0;
  if (lakeSwitch == 0) {
    controlFile.Close();
    return;
  }
  // The place is noted before the line is read, since reading moves the file position on and the
  // refusal below has to name the word it refuses.
  const std::size_t methodAt = controlFile.WordStart(controlFile.Tell());
  ReadParameterLine(controlFile, lakeMethod, "initialization method for ");
  if (lakeMethod != 1 && lakeMethod != 2)
    RefuseLakeMethod(*log, section,
                     ValueFacts(controlFile, methodAt, CurrentSection(), "initialization method",
                                controlFile.WordAt(methodAt), "1 or 2"));
  controlFile.Close();
  cells.lakeCodes = RequireDeclared("lake_codes").Data();
  cells.ponding = RequireWritable("ponding_storage_top").Data();
  const WritableGrid maxPondEntry = RequireWritable("max_ponding_storage");
  // A negative storage would hold less than no water.
  RequireGridValues(maxPondEntry.Index(), ValueCheck::AtLeast(0).WithCode(error_code::kGridRead));
  const Grid maxPond = maxPondEntry.Data();
  // Metres to mm, on the cells that have a subbasin and a value.
  const RowRange rows = OwnRows(*this);
  // The grid is changed in place, after the check for negative values: a depth of 2 m becomes 2000
  // mm. Nodata cells are left out because multiplying them would make them look like values.
  for (int r = rows.first; r <= rows.last; ++r)
    for (int c = 1; c <= ncols; ++c)
      if (cells.soilZones[r][c] != nodata && maxPond[r][c] != nodata) maxPond[r][c] *= 1000;
  if (lakeMethod != 2) return;
  const Grid elevation = FindWritable("[elevation_model]").Data();
  // Divides by 1000 because the depths are in mm by now: 2000 mm lower an elevation of 412 m to
  // 410 m. Cells with a negative lake code keep their elevation.
  for (int r = rows.first; r <= rows.last; ++r)
    for (int c = 1; c <= ncols; ++c)
      if (cells.soilZones[r][c] != nodata && cells.lakeCodes[r][c] >= 0 && maxPond[r][c] != nodata)
        elevation[r][c] -= maxPond[r][c] / 1000;
}
