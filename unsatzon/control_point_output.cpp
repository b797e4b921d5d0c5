// The control cell's point output: its buffers are made with the point
// files, filled once per inner sub-step (the cell's own values by the
// thread that computes it, the layer state after the step) and written when
// full, on request and at the end of the run.
#include <cstdio>

#include "framework/error_codes.h"
#include "framework/fatal_error.h"
#include "unsatzon/soil_column_step.h"
#include "unsatzon/unsatzon.h"

namespace {
constexpr double kDryLayer = 1e-5;        // theta at or below: no concentration
constexpr double kNoConcentration = 1e9;  // shown for a dry layer
}  // namespace

double TracerPointValue(double stored, bool evaporating, double theta, double thickness) {
  if (evaporating) return stored;
  return theta > kDryLayer ? stored / (theta * thickness * 1000) : kNoConcentration;
}

void unsatzonmodellklasse::CreatePointBuffers() {
  const int n = maxSoilLayers;
  const auto logBytes = static_cast<std::uint64_t>(8 * n + 32);
  ControlPointBuffers& b = pointBuffers;
  auto soil = [&](const std::string& file, int first) {
    return PointBuffer(file, n + 1, first, n, logBytes);
  };
  const UnsatzonSettings& s = settings;
  b.qBottom.emplace(soil(s.PointFile(UnsatzonPointFile::kQbottom), 1));
  b.theta.emplace(soil(s.PointFile(UnsatzonPointFile::kTheta), 1));
  b.heads.emplace(soil(s.PointFile(UnsatzonPointFile::kHhyd), 1));
  if (heat.Active()) b.temperature.emplace(soil(heat.temperaturePointFile, 1));
  const int other = 6 * vegetationLayers + kOtherDataValues;
  b.other.emplace(s.PointFile(UnsatzonPointFile::kOtherdata), other + 1, 1, other, logBytes);
  b.etr.emplace(soil(s.PointFile(UnsatzonPointFile::kEtrDetail), 0));
  b.interflow.emplace(soil(s.PointFile(UnsatzonPointFile::kInterflow), 1));
}

void unsatzonmodellklasse::AddTracerPointBuffer(const std::string& fileName,
                                                const std::string& label, Stack stored,
                                                bool evaporating) {
  if (!controlPointHere) return;
  std::string header = "YY\tMM\tDD\tHH\t";
  header.append(label).append(1, '[').append(std::to_string(settings.controlRow));
  header.append("][").append(std::to_string(settings.controlColumn)).append(1, ']');
  for (int l = 1; l <= maxSoilLayers; ++l)
    header.append(1, '[').append(std::to_string(l)).append("]\t");
  header.append(1, '\n');
  std::FILE* f = std::fopen(fileName.c_str(), "wt");
  const bool written = f && std::fputs(header.c_str(), f) >= 0;
  if (!f || std::fclose(f) != 0 || !written)
    Fatal(*log, error_code::kControlPointAppend, "error opening tracer concentration file ",
          fileName);
  const int n = maxSoilLayers;
  pointBuffers.tracers.push_back(
      {PointBuffer(fileName, n + 1, 1, n, static_cast<std::uint64_t>(8 * n + 32)), stored,
       evaporating});
}

void unsatzonmodellklasse::ResolvePointGrids() {
  ControlPointBuffers& b = pointBuffers;
  b.otherGridsResolved = true;
  b.otherGrids.assign(static_cast<std::size_t>(6 * vegetationLayers + kOtherDataValues) + 1,
                      nullptr);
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
    if (names[k]) b.otherGrids[static_cast<std::size_t>(k) + 1] = GridIfPresent(names[k]);
  const char* layerNames[6] = {"leaf_area_index",
                               "vegetation_coverage_degree",
                               "SurfaceCanopyResistance",
                               "SurfaceIntercepResistance",
                               "root_depth",
                               "RoughnessLength"};
  std::size_t slot = kOtherDataValues + 1;
  for (int l = 1; l <= vegetationLayers; ++l)
    for (const char* name : layerNames)
      b.otherGrids[slot++] = GridIfPresent((name + std::to_string(l)).c_str());
}

bool unsatzonmodellklasse::IsControlCell(int r, int c) const {
  return controlPointHere && hruSwitch == 0 && r == settings.controlRow &&
         c == settings.controlColumn;
}

void unsatzonmodellklasse::AppendCellPoint(const SoilColumnWork* w, int r, int c) {
  ControlPointBuffers& b = pointBuffers;
  // Written after every sub-step, so a full buffer here is only a safeguard.
  for (PointBuffer* p : {&*b.other, &*b.etr, &*b.interflow})
    if (p->Full()) p->Flush(*log);
  double* other = b.other->Append(currentDate);
  for (std::size_t k = 1; k < b.otherGrids.size(); ++k)
    other[k] = b.otherGrids[k] ? b.otherGrids[k][r][c] : nodata;
  other[kTopInflowSlot] = w ? w->topInflow : 0.0;
  double* etr = b.etr->Append(currentDate);
  double* interflow = b.interflow->Append(currentDate);
  if (!w) return;
  for (int l = 0; l <= maxSoilLayers; ++l) {
    etr[l] = w->layerEtr[static_cast<std::size_t>(l)];
    interflow[l] = w->layerInterflow[static_cast<std::size_t>(l)];
  }
}

void unsatzonmodellklasse::AppendStepPoint() {
  if (!controlPointHere) return;
  ControlPointBuffers& b = pointBuffers;
  const int r = settings.controlRow, c = settings.controlColumn;
  const int n = maxSoilLayers;
  auto layers = [&](PointBuffer& p, Stack stack) {
    double* v = p.Append(currentDate);
    for (int l = 1; l <= n; ++l) v[l] = stack[r][c][l];
  };
  layers(*b.qBottom, qDown);
  layers(*b.theta, theta);
  layers(*b.heads, hydraulicHeads);
  if (b.temperature) layers(*b.temperature, soilTemperature);
  for (std::optional<PointBuffer>* p :
       {&b.qBottom, &b.theta, &b.heads, &b.temperature, &b.other, &b.etr, &b.interflow})
    if (*p && (*p)->Full()) FlushPointBuffer(**p);
  const SoilTypeRecord& soil = SoilAt(r, c);
  for (TracerPointBuffer& t : b.tracers) {
    double* v = t.buffer.Append(currentDate);
    for (int l = 1; l <= n; ++l)
      v[l] = TracerPointValue(t.stored[r][c][l], t.evaporating, theta[r][c][l],
                              soil.thickness[static_cast<std::size_t>(l)]);
    if (t.buffer.Full()) FlushPointBuffer(t.buffer);
  }
}

void unsatzonmodellklasse::FlushPointBuffer(PointBuffer& buffer) { buffer.Flush(*log); }

void unsatzonmodellklasse::FlushPointBuffers() {
  if (!controlPointHere) return;
  ControlPointBuffers& b = pointBuffers;
  for (std::optional<PointBuffer>* p :
       {&b.qBottom, &b.theta, &b.heads, &b.other, &b.etr, &b.interflow, &b.temperature})
    if (*p) FlushPointBuffer(**p);
  FlushTracerPointBuffers();
}

void unsatzonmodellklasse::FlushTracerPointBuffers() {
  for (TracerPointBuffer& t : pointBuffers.tracers) FlushPointBuffer(t.buffer);
}
