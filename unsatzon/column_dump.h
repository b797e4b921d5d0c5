#pragma once
// Dump mode of the soil-column step: a snapshot of the column at the start
// of every water sub-step, the range checks after its Richards iteration,
// the binary and text dump files of an offending column, and the repair
// that puts the offending values back into range. Only dump mode runs any
// of this; the snapshot's arrays are made once per thread.

#include <climits>
#include <cstdint>
#include <string>
#include <vector>

#include "framework/dump_files.h"
#include "framework/model_types.h"
#include "submodel_base/dump_options.h"
#include "unsatzon/soil_column.h"

class DiagnosticsLog;

namespace soil_dump {

// The column and the cell as the sub-step holds them, the arrays indexed
// like the column (element 0 the soil surface, snow layers above it).
struct ColumnState {
  SoilColumn* column = nullptr;
  // Heat transfer: null temperature without it.
  double* temperature = nullptr;
  const double *unfrozen = nullptr, *lambda = nullptr, *latent = nullptr;
  const double *capacity = nullptr, *flux = nullptr;
  double boundary = 0;     // T_b of the latest heat pass
  double nFactor = 1;      // n_f
  double air = 0;          // T_air
  double lower = 0;        // temperature below the deepest layer
  double heatSeconds = 0;  // dt_h
  double heatSteps = 1;    // n_h
  int heatPasses = 1;      // k_h
  // Layered snow: the cell's levels 0..m of the snow stacks, else null.
  const double *snowSolid = nullptr, *snowLiquid = nullptr;
  const double *snowDensity = nullptr, *snowThickness = nullptr;
  double upperIndexSnow = 0, solidStorage = 0, liquidStorage = 0, totalStorage = 0;
  // The cell.
  int row = 0, col = 0, soilType = 0;
  int rootLayers = 0;          // of the latest evapotranspiration extraction
  double suction = 0;          // suction scratch of the head computation
  double inputRate = 0;        // m/s, as the previous water sub-step left it
  double* baseflow = nullptr;  // the cell's "baseflow" value
  int vegetationLayers = 0;
  const double* transpiration = nullptr;  // "real_transpiration" 0..n_lu
  const double* landuse = nullptr;        // land-use codes 1..n_lu
  ModelDate date;
  double waterSteps = 1, waterSeconds = 0;  // n_w, dt_w
  int subStep = 1;                          // s
};

// The column at the start of a water sub-step.
class Snapshot {
 public:
  Snapshot(int soilLayers, int snowLayers, int vegetationLayers);
  void Take(const ColumnState& s);

  // Values of column index i (-m..n).
  double Theta(int i) const { return At(columnArrays[kTheta], i); }
  double Temperature(int i) const { return At(heatArrays[kTemperature], i); }
  static constexpr int kColumnArrays = 14, kTheta = 13;
  static constexpr int kHeatArrays = 7, kTemperature = 1;
  int n, m, vegetationLayers;
  int top = 0;
  std::vector<double> transpiration;  // 0..n_lu
  // source, sink, suctionStart, thetaStart, thetaIter, head, z, q,
  // interflow, thetaSat, thickness, thetaAux, thetaRes, theta.
  std::vector<double> columnArrays[kColumnArrays];
  // unfrozen, temperature, lambda, latent, capacity, flux, temperature copy.
  std::vector<double> heatArrays[kHeatArrays];
  double boundary = 0;
  std::vector<double> snowArrays[4];  // solid, liquid, density, thickness of levels 0..m
  double snowValues[4] = {};          // upperIndexSnow and the three storages
  int rootLayers = 0;
  double suction = 0, inputRate = 0, baseflow = 0;

 private:
  double At(const std::vector<double>& v, int i) const {
    return v[static_cast<std::size_t>(i + m)];
  }
};

// Column index of the first offending layer per trigger; kNone when the
// trigger did not fire.
struct Triggers {
  static constexpr int kNone = INT_MIN;
  int heat = kNone, theta = kNone, thetaSnow = kNone;
  bool dgw = false;
  bool Any() const { return dgw || heat != kNone || theta != kNone || thetaSnow != kNone; }
  // "heat(4)_theta(2)_dgw_": the file-name parts in their fixed order.
  std::string NameParts() const;
};

Triggers FindTriggers(const ColumnState& s, const Snapshot& snap);
// The offending values back into range; soil layers only.
void Repair(const Triggers& fired, ColumnState& s, const Snapshot& snap);
// The files of one event, asked for with -dumpmode: each is written whole,
// or the run stops with 18 naming it.
void WriteBinaryDump(DiagnosticsLog& log, const std::string& fileName, const ColumnState& s,
                     const Snapshot& snap);
void WriteTextDump(DiagnosticsLog& log, const std::string& fileName, const ColumnState& s,
                   const Snapshot& snap);

// The dump events of one process over the run.
class ColumnDumper {
 public:
  ColumnDumper(const DumpOptions& options, int rank, DiagnosticsLog& log)
      : options_(options), rank_(rank), log_(log) {}
  // After the sub-step's iteration: on a fired trigger the files (while
  // below the maximum), the count, then the stop or the repair.
  void Inspect(ColumnState& s, const Snapshot& snap);
  std::int64_t Events() const { return events_.Events(); }

 private:
  void LogRepair(std::int64_t events) const;
  DumpOptions options_;
  int rank_;
  DiagnosticsLog& log_;
  DumpCounter events_;
};

}  // namespace soil_dump
