#pragma once
// The point output of the unsaturated zone's control cell: its files with
// their headers, its buffers, filled once per inner sub-step (the cell's
// own values by the thread that computes it, the layer state after the
// step) and written when full, on request and at the end of the run. It
// belongs to the process that computes the cell.

#include <string>

#include "framework/model_types.h"
#include "unsatzon/control_point_buffers.h"

class DiagnosticsLog;
class teilmodellklasse;
struct UnsatzonSettings;
struct HeatTransferSettings;
struct SoilColumnWork;
class SoilTypeRecord;

// A point file of the control cell with its first line, once the run's
// set-up is through: 62 naming the file when it cannot be made, what
// telling its kind ("error opening file for soil theta (single point)"),
// writer naming it when another output writes the file.
void CreatePointFile(DiagnosticsLog& log, const std::string& path, const std::string& head,
                     const std::string& what, const std::string& writer);
// A solute's point file of the control cell: 65 when it cannot be made;
// label names it as its head does.
void CreateSolutePointFile(DiagnosticsLog& log, const std::string& path, const std::string& head,
                           const std::string& label);

// The soil state the point output shows after a sub-step; temperature is
// null without heat transfer.
struct ControlPointLayers {
  Stack qDown = nullptr, theta = nullptr, heads = nullptr, temperature = nullptr;
  const SoilTypeRecord* soil = nullptr;  // of the control cell
};

class ControlPointOutput {
 public:
  // The host's geometry, division, log and grids; the settings name the
  // cell and the files.
  ControlPointOutput(teilmodellklasse& host, const UnsatzonSettings& settings,
                     const HeatTransferSettings& heat)
      : host_(host), settings_(settings), heat_(heat) {}
  ControlPointOutput(const ControlPointOutput&) = delete;
  ControlPointOutput& operator=(const ControlPointOutput&) = delete;

  // Whether the cell is this process's; there its files with their headers
  // (62 when one cannot be made) and its buffers.
  void CreateFiles(int soilLayers, int vegetationLayers);
  // A tracer's point file with its header and its buffer, on the process
  // of the control cell only; stored is the tracer's soil stack, amounts
  // unless evaporating (65 when the file cannot be made).
  void AddTracer(const std::string& fileName, const std::string& label, Stack stored,
                 bool evaporating);
  bool Here() const { return here_; }
  bool IsControlCell(int r, int c) const;
  // The grids of the other-data line, found once before the first cell.
  void ResolveGridsOnce();
  // The other-data, evapotranspiration and interflow records of the cell
  // after its module sub-step; w null for a cell not computed.
  void AppendCell(const ModelDate& date, const SoilColumnWork* w, int r, int c);
  // The layer records after the sub-step.
  void AppendStep(const ModelDate& date, const ControlPointLayers& layers);
  void Flush(PointBuffer& buffer);
  // Every buffer of this process; the tracers' only.
  void FlushAll();
  void FlushTracers();
  void DropTracers() { buffers_.tracers.clear(); }
  void DropAll() { buffers_ = {}; }
  const ControlPointBuffers& Buffers() const { return buffers_; }

 private:
  void CreateBuffers();

  teilmodellklasse& host_;
  const UnsatzonSettings& settings_;
  const HeatTransferSettings& heat_;
  int soilLayers_ = 0, vegetationLayers_ = 1;
  bool here_ = false;
  ControlPointBuffers buffers_;
};
