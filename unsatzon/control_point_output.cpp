/*
 * Writes the state of one control cell to text files, one record per sub-step, through buffers
 * that collect the records first. CreateFiles comes first, because it decides in here_ whether
 * this process has the cell and sets the layer counts that the headers, the buffers and AddTracer
 * use. ResolveGridsOnce then collects the grid pointers that AppendCell reads. In each sub-step
 * AppendCell adds the cell's own records and AppendStep the layer records, after which AppendStep
 * flushes the buffers that are full. On other processes here_ stays false and the buffers stay
 * empty.
 */
#include "unsatzon/control_point_output.h"

#include <cstdio>

#include "framework/error_codes.h"
#include "framework/fatal_error.h"
#include "framework/output_file.h"
#include "framework/row_range.h"
#include "submodel_base/control_cell.h"
#include "submodel_base/teilmod.h"
#include "tables/soil_type_record.h"
#include "unsatzon/heat_transfer_settings.h"
#include "unsatzon/soil_column_step.h"
#include "unsatzon/unsatzon_settings.h"

namespace {
constexpr double kDryLayer = 1e-5;        // theta at or below: no concentration
constexpr double kNoConcentration = 1e9;  // shown for a dry layer
}  // namespace

double TracerPointValue(double stored, bool evaporating, double theta, double thickness) {
  if (evaporating) return stored;
  return theta > kDryLayer ? stored / (theta * thickness * 1000) : kNoConcentration;
}

void CreatePointFile(DiagnosticsLog& log, const std::string& path, const std::string& head,
                     const std::string& what, const std::string& writer) {
  CreateOutputFile(
      log, path, head,
      {error_code::kPointFileOpen, what + " ", " \n-> check disk space or user rights"}, writer);
}

void CreateSolutePointFile(DiagnosticsLog& log, const std::string& path, const std::string& head,
                           const std::string& label) {
  CreateOutputFile(log, path, head,
                   {error_code::kControlPointAppend, "error opening tracer concentration file "},
                   "the point file of " + label + " of [unsatzon_model]");
}

void ControlPointOutput::CreateFiles(int soilLayers, int vegetationLayers) {
  soilLayers_ = soilLayers;
  vegetationLayers_ = vegetationLayers;
  const UnsatzonSettings& s = settings_;
  const int row = s.controlRow, column = s.controlColumn;
  const RowRange own = OwnRows(host_);
  // The order of the tests matters: the region map is read only once the row is known to be one of
  // this process's and a control point is set. Without a map the cell goes to process 0.
  here_ = row >= own.first && row <= own.last && s.HasControlPoint() &&
          (host_.mpiRegions ? host_.mpiRegions[row][column] == host_.processNumber
                            : host_.processNumber == 0);
  // Called before the early return, so processes without the cell take part with here_ false.
  if (s.HasControlPoint()) RequireControlCellOwned(host_, row, column, here_);
  if (!here_) return;
  char cellText[64];
  std::snprintf(cellText, sizeof cellText, "[%d][%d]", row, column);
  const std::string cell = cellText;
  const std::string head = "YY\tMM\tDD\tHH\t";
  // Ends the header line, so it has to be the last part appended. For three layers levels(1) gives
  // [1], [2] and [3], each followed by a tab; levels(0) puts [0] in front for the
  // evapotranspiration file.
  auto levels = [&](int first) {
    std::string text;
    char level[24];
    for (int l = first; l <= soilLayers; ++l) {
      std::snprintf(level, sizeof level, "[%d]\t", l);
      text.append(level);
    }
    return text.append("\n");
  };
  // These 18 titles stand in slot order: the k-th title belongs to slot k of the other-data record
  // and to entry k - 1 of names in ResolveGridsOnce. A title added or moved here needs the same
  // change there and in kOtherDataValues, or the columns show the wrong values.
  std::string other = head + "otherdata" + cell +
                      "QD\tQI\tDELTAGW/QB\tQINF\tGWIN\tGWEX\tGWN\tUPRISE\tPERCOL\tMACR\tQDRAIN\t"
                      "ACT_POND\tINFEX\tGWST\tGWLEVEL\tROOT\tAlbedo\tRSE";
  char layer[160];
  // The six titles of a layer follow the order of layerNames in ResolveGridsOnce.
  for (int l = 1; l <= vegetationLayers; ++l) {
    std::snprintf(layer, sizeof layer, "\tLAI_%d\tVCF_%d\tRSC_%d\tRSI_%d\tROOT_%d\tZ0_%d", l, l, l,
                  l, l, l);
    other.append(layer);
  }
  other.append("\n");
  CreatePointFile(
      *host_.log, s.PointFile(UnsatzonPointFile::kHhyd), head + "hhyd" + cell + levels(1),
      "error opening file for hydraulic head (single point)", "the hhyd-file of [unsatzon_model]");
  CreatePointFile(*host_.log, s.PointFile(UnsatzonPointFile::kOtherdata), other,
                  "error opening file for other detail data (single point)",
                  "the Otherdata file of [unsatzon_model]");
  CreatePointFile(
      *host_.log, s.PointFile(UnsatzonPointFile::kTheta), head + "theta" + cell + levels(1),
      "error opening file for soil theta (single point)", "the Theta-file of [unsatzon_model]");
  CreatePointFile(
      *host_.log, s.PointFile(UnsatzonPointFile::kQbottom), head + "q_bottom" + cell + levels(1),
      "error opening file for soil theta (single point)", "the Qbottom-file of [unsatzon_model]");
  CreatePointFile(*host_.log, s.PointFile(UnsatzonPointFile::kEtrDetail),
                  head + "etr" + cell + "(etr[0] is evaporation from first layer)" + levels(0),
                  "error opening file for transpiration/evaporation per layer (single point)",
                  "the etr-detail file of [unsatzon_model]");
  CreatePointFile(*host_.log, s.PointFile(UnsatzonPointFile::kInterflow),
                  head + "interflow_per_layer" + cell + levels(1),
                  "error opening file for interflow (single point)",
                  "the interflow file of [unsatzon_model]");
  // CreateBuffers tests the same condition, so the temperature file and its buffer exist together
  // or not at all.
  if (heat_.Active())
    CreatePointFile(*host_.log, heat_.temperaturePointFile, head + "temper" + cell + levels(1),
                    "error opening file for soil temperatures (single point details)",
                    "the temperature-file of [heat_transfer]");
  CreateBuffers();
}

void ControlPointOutput::CreateBuffers() {
  const int n = soilLayers_;
  const auto logBytes = static_cast<std::uint64_t>(8 * n + 32);
  ControlPointBuffers& b = buffers_;
  // A record has n + 1 elements so that the layer number is its index. Only the evapotranspiration
  // starts at element 0, which holds the soil evaporation.
  auto soil = [&](const std::string& file, int first) {
    return PointBuffer(file, n + 1, first, n, logBytes);
  };
  const UnsatzonSettings& s = settings_;
  b.qBottom.emplace(soil(s.PointFile(UnsatzonPointFile::kQbottom), 1));
  b.theta.emplace(soil(s.PointFile(UnsatzonPointFile::kTheta), 1));
  b.heads.emplace(soil(s.PointFile(UnsatzonPointFile::kHhyd), 1));
  if (heat_.Active()) b.temperature.emplace(soil(heat_.temperaturePointFile, 1));
  // With two vegetation layers this is 6 * 2 + 18 = 30 values in slots 1 to 30, hence the extra
  // element for the unused slot 0.
  const int other = 6 * vegetationLayers_ + kOtherDataValues;
  b.other.emplace(s.PointFile(UnsatzonPointFile::kOtherdata), other + 1, 1, other, logBytes);
  b.etr.emplace(soil(s.PointFile(UnsatzonPointFile::kEtrDetail), 0));
  b.interflow.emplace(soil(s.PointFile(UnsatzonPointFile::kInterflow), 1));
}

// Needs CreateFiles to have run, for here_ and the layer count. Only the pointer stored is kept
// and AppendStep reads through it in each sub-step, so the stack has to stay in place until the
// tracer's buffer is dropped.
void ControlPointOutput::AddTracer(const std::string& fileName, const std::string& label,
                                   Stack stored, bool evaporating) {
  if (!here_) return;
  std::string header = "YY\tMM\tDD\tHH\t";
  header.append(label).append(1, '[').append(std::to_string(settings_.controlRow));
  header.append("][").append(std::to_string(settings_.controlColumn)).append(1, ']');
  // The first layer's index follows the cell's directly, so for cell 5, 7 the first title is the
  // label with [5][7][1] and the next is just [2].
  for (int l = 1; l <= soilLayers_; ++l)
    header.append(1, '[').append(std::to_string(l)).append("]\t");
  header.append(1, '\n');
  CreateSolutePointFile(*host_.log, fileName, header, label);
  const int n = soilLayers_;
  buffers_.tracers.push_back(
      {PointBuffer(fileName, n + 1, 1, n, static_cast<std::uint64_t>(8 * n + 32)), stored,
       evaporating});
}

void ControlPointOutput::ResolveGridsOnce() {
  ControlPointBuffers& b = buffers_;
  if (!here_ || b.otherGridsResolved) return;
  // The flag lives in buffers_ beside the list, so DropAll resets both together.
  b.otherGridsResolved = true;
  b.otherGrids.assign(static_cast<std::size_t>(6 * vegetationLayers_ + kOtherDataValues) + 1,
                      nullptr);
  // Entry k fills slot k + 1. The null at index 3 is kTopInflowSlot - 1: it leaves that slot
  // without a grid, and AppendCell fills it from the column.
  const char* names[kOtherDataValues] = {"directflow",
                                         "interflow",
                                         "baseflow",
                                         nullptr,
                                         "river_infiltration",
                                         "river_exfiltration",
                                         "groundwater_recharge",
                                         "Capillar_Uprise",
                                         "Percolation",
                                         "macropore_infiltration",
                                         "drainage_flow",
                                         "ponding_storage",
                                         "infiltration_excess",
                                         "groundwater_distance",
                                         "groundwater_level",
                                         "ROOTgrid",
                                         "albedo",
                                         "SurfaceEvaporationResistance"};
  for (int k = 0; k < kOtherDataValues; ++k)
    if (names[k])
      b.otherGrids[static_cast<std::size_t>(k) + 1] = host_.FindDeclared(names[k]).Data();
  const char* layerNames[6] = {"leaf_area_index",
                               "vegetation_coverage_degree",
                               "SurfaceCanopyResistance",
                               "SurfaceIntercepResistance",
                               "root_depth",
                               "RoughnessLength"};
  // Layer 1 takes slots 19 to 24 and layer 2 slots 25 to 30, so root_depth2, the fifth name of its
  // layer, lands in slot 29, under the title ROOT_2.
  std::size_t slot = kOtherDataValues + 1;
  for (int l = 1; l <= vegetationLayers_; ++l)
    for (const char* name : layerNames)
      b.otherGrids[slot++] = host_.FindDeclared(name + std::to_string(l)).Data();
}

bool ControlPointOutput::IsControlCell(int r, int c) const {
  return here_ && host_.hruSwitch == 0 && r == settings_.controlRow && c == settings_.controlColumn;
}

// Needs the grids resolved beforehand: with an empty list the loop below would write no values
// into the record.
void ControlPointOutput::AppendCell(const ModelDate& date, const SoilColumnWork* w, int r, int c) {
  ControlPointBuffers& b = buffers_;
  // Written after every sub-step, so a full buffer here is only a safeguard.
  for (PointBuffer* p : {&*b.other, &*b.etr, &*b.interflow})
    if (p->Full()) p->Flush(*host_.log);
  double* other = b.other->Append(date);
  for (std::size_t k = 1; k < b.otherGrids.size(); ++k)
    other[k] = b.otherGrids[k] ? b.otherGrids[k][r][c] : host_.nodata;
  // Has to follow the loop, which has just put nodata into this slot because its grid is null. A
  // cell that was not computed shows 0 here.
  other[kTopInflowSlot] = w ? w->topInflow : 0.0;
  double* etr = b.etr->Append(date);
  double* interflow = b.interflow->Append(date);
  // The records are appended before this return, so the three buffers stay in step even for a cell
  // that was not computed.
  if (!w) return;
  for (int l = 0; l <= soilLayers_; ++l) {
    etr[l] = w->layerEtr[static_cast<std::size_t>(l)];
    interflow[l] = w->layerInterflow[static_cast<std::size_t>(l)];
  }
}

// Reads the layer stacks at the control cell, so it belongs after the sub-step has updated them.
void ControlPointOutput::AppendStep(const ModelDate& date, const ControlPointLayers& s) {
  if (!here_) return;
  ControlPointBuffers& b = buffers_;
  const int r = settings_.controlRow, c = settings_.controlColumn;
  const int n = soilLayers_;
  auto layers = [&](PointBuffer& p, Stack stack) {
    double* v = p.Append(date);
    for (int l = 1; l <= n; ++l) v[l] = stack[r][c][l];
  };
  layers(*b.qBottom, s.qDown);
  layers(*b.theta, s.theta);
  layers(*b.heads, s.heads);
  // The buffer exists only with active heat transfer, which is also when the temperature stack is
  // not null.
  if (b.temperature) layers(*b.temperature, s.temperature);
  // Covers the buffers AppendCell filled as well, so they have room again before the next
  // sub-step. The temperature may be absent, hence the test of the optional first.
  for (std::optional<PointBuffer>* p :
       {&b.qBottom, &b.theta, &b.heads, &b.temperature, &b.other, &b.etr, &b.interflow})
    if (*p && (*p)->Full()) Flush(**p);
  for (TracerPointBuffer& t : b.tracers) {
    double* v = t.buffer.Append(date);
    // An amount is divided by the water of the same moment, so the tracer stack and theta both
    // have to be at the end of this sub-step.
    for (int l = 1; l <= n; ++l)
      v[l] = TracerPointValue(t.stored[r][c][l], t.evaporating, s.theta[r][c][l],
                              s.soil->thickness[static_cast<std::size_t>(l)]);
    if (t.buffer.Full()) Flush(t.buffer);
  }
}

void ControlPointOutput::Flush(PointBuffer& buffer) { buffer.Flush(*host_.log); }

void ControlPointOutput::FlushAll() {
  if (!here_) return;
  ControlPointBuffers& b = buffers_;
  // Empty optionals are skipped: the temperature without heat transfer, and every buffer after
  // DropAll.
  for (std::optional<PointBuffer>* p :
       {&b.qBottom, &b.theta, &b.heads, &b.other, &b.etr, &b.interflow, &b.temperature})
    if (*p) Flush(**p);
  FlushTracers();
}

// Needs no test of here_, since AddTracer leaves the list empty on the other processes.
void ControlPointOutput::FlushTracers() {
  for (TracerPointBuffer& t : buffers_.tracers) Flush(t.buffer);
}
