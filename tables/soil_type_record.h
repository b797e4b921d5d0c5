#pragma once
// One soil type of [soil_table] (and one snow type of [LayeredSnowProperties]):
// its layering, the van Genuchten / Mualem parameters per numerical layer, the
// retention and conductivity tables at 30 fixed suctions, the freezing-curve
// tables of frozen soil and the thermal, macropore and TOPMODEL parameters.
//
// The look-ups run inside the per-cell OpenMP loops of the soil models: they
// only read the record and write into the caller's arrays. A look-up for a
// layer whose tables do not exist reads nothing, returns a neutral value and
// raises the record's layer-query fault; the caller checks it after its
// parallel region (ThrowLayerQueryFault, ThrowSoilLayerQueryFaults).

#include <array>
#include <atomic>
#include <climits>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "framework/keyed_entries.h"
#include "tables/suction_curve.h"

class DiagnosticsLog;

// The first layer number a look-up was refused for. Written from threads
// only on the failure path; copies keep the current state.
class LayerQueryFault {
 public:
  static constexpr int kNone = INT_MIN;
  LayerQueryFault() = default;
  LayerQueryFault(const LayerQueryFault& other) : layer_(other.Layer()) {}
  LayerQueryFault& operator=(const LayerQueryFault& other) {
    layer_.store(other.Layer(), std::memory_order_relaxed);
    return *this;
  }
  void Raise(int layer) const {
    int none = kNone;
    layer_.compare_exchange_strong(none, layer, std::memory_order_relaxed);
  }
  bool IsRaised() const { return Layer() != kNone; }
  int Layer() const { return layer_.load(std::memory_order_relaxed); }
  void Clear() { layer_.store(kNone, std::memory_order_relaxed); }

 private:
  mutable std::atomic<int> layer_{kNone};
};

class SoilTypeRecord {
 public:
  // Entries 1..30 of every table row; entry 0 of the suction rows is unused.
  static constexpr int kTableSize = soil_table::kTableSize;
  using TableRow = soil_table::TableRow;
  static constexpr TableRow kFixedSuctions = {0.0,  0.0,  0.0005, 0.001, 0.002, 0.005, 0.007, 0.01,
                                              0.02, 0.03, 0.05,   0.07,  0.1,   0.15,  0.2,   0.3,
                                              0.4,  0.6,  0.8,    1.2,   1.6,   2.6,   3.45,  6.9,
                                              20.0, 35.0, 50.0,   75.0,  100.0, 125.0, 150.0};
  // Field capacity as the soil models ask for it.
  static constexpr double kFieldCapacitySuction = 3.45;

  SoilTypeRecord() = default;
  explicit SoilTypeRecord(int soilCode) : code(soilCode) {}

  // --- reading (soil_type_parsing.cpp) ------------------------------------
  // An old one-line entry. Fails with a FATAL entry and 30, naming the
  // control file file and its line lineNumber (0 unknown) that holds the
  // entry. lineAt: where the line stands in the control file, for a label
  // watch.
  void ParseOldFormatLine(DiagnosticsLog& log, const std::string& line, int soilModelVariant,
                          std::size_t lineAt = KeyedEntries::kNowhere, std::string_view file = {},
                          int lineNumber = 0);
  // A "MultipleHorizons" block; text is cut in place to start at its first
  // '{'. Fails with a FATAL entry and 29, also for a word where a number
  // stands or a key no block knows, named with owner ("[soil_table], soil
  // type") and the code; file names the control file in the latter, whose
  // line firstLine (0 unknown) holds the block's first line. textAt: where
  // the text stands in the control file (a label watch learns where each
  // value stood).
  void ParseMultipleHorizons(DiagnosticsLog& log, std::string& text,
                             std::string_view owner = "[soil_table], soil type",
                             std::string_view file = {}, int firstLine = 0,
                             std::size_t textAt = KeyedEntries::kNowhere);
  // Refuses, with the entry's code (29 for a block, 30 for a line), a value
  // that describes no soil: a thickness of 0 or less, theta_res not below
  // theta_sat, theta_sat above 1, Par_n not above 1, a negative ksat ...
  // (soil_type_ranges.cpp).
  // entry names the file, the table and the kind of entry ("basin.ctl,
  // [soil_table], soil type"), line the entry's first line of the copy its
  // reader reads.
  void RequirePhysicalValues(DiagnosticsLog& log, int soilModelVariant, bool block,
                             const KeySource& entry, int line) const;

  // --- tables --------------------------------------------------------------
  // Allocates and fills the retention and conductivity rows of one layer
  // (layers 0..layerCount; the row tables grow as needed).
  void BuildRetentionTables(int layer);
  // Creates the row tables for layers 0..layerCount and fills the
  // retention rows of every layer. The freezing rows come with the first
  // freezing curve: only the frozen-soil model reads them, and they are the
  // largest part of a record.
  void BuildAllLayerTables();
  // Every per-layer array with layerCount + 1 entries: 0, k_recession 1
  // and the dry-soil values -1 (not given).
  void CreateLayerArrays();
  // factor: K of freezing-point depression to m of suction. The first curve
  // of a record makes its freezing rows for layers 0..layerCount.
  void BuildFreezingCurve(int layer, double factor);

  // --- hydraulic look-ups (per cell, per sub-step) --------------------------
  const std::vector<double>& GetKsat() const { return ksat; }
  double SuctionFromTheta(int layer, double theta) const;
  // The same look-up for repeated use in one layer; a layer without tables
  // raises the fault here and gives a curve that answers 0.
  SuctionCurve SuctionCurveOf(int layer) const;
  // At the smaller of the two water contents.
  double RelativeConductivity(int layer, double a, double b) const;
  // The same look-up for repeated use in one layer, faulted as SuctionCurveOf.
  ConductivityCurve ConductivityCurveOf(int layer) const;
  double ThetaFromSuction(int layer, double suction) const;
  // The layer's retention row falls and its suction row rises from a
  // suction of at least 0, so that SuctionFromTheta falls monotonely with
  // the water content (as it does for every row built here). False for a
  // layer without tables.
  bool HasMonotoneRetention(int layer) const;

  // --- frozen soil and heat (soil_freezing.cpp) -----------------------------
  void UnfrozenFractions(int base, double fraction[], double derivative[],
                         const double temperature[], const double theta[]) const;
  void LayerHeatCapacities(int base, const double temperature[], double capacity[],
                           const double unfrozen[], const double extra[], double rhoWater,
                           double cWater, double cIce0, double cIce20, const double theta[]) const;
  void UnfrozenFractionsOnly(double fraction[], const double temperature[],
                             const double theta[]) const;
  void FreezingDerivatives(double derivative[], const double temperature[],
                           const double theta[]) const;
  double TemperatureShiftAt(int layer, double relativeSaturation) const;
  void FrozenConductivities(double conductivity[], const double unfrozen[], const double theta[],
                            const double reference[]) const;

  // --- layer-query fault ------------------------------------------------------
  bool HasLayerQueryFault() const { return layerQueryFault_.IsRaised(); }
  int FaultyLayer() const { return layerQueryFault_.Layer(); }
  void ClearLayerQueryFault() { layerQueryFault_.Clear(); }
  // After a parallel region: when a look-up was refused, logs a FATAL entry
  // naming the soil type and the layer and throws 30.
  void ThrowLayerQueryFault(DiagnosticsLog& log) const;

  // --- fields ------------------------------------------------------------------
  std::string name;  // one word, at most kMaxNameLength characters
  static constexpr std::size_t kMaxNameLength = 199;
  int code = 0;    // entry 0 of a table: the number of soil types
  int method = 0;  // old-format lines: 1; blocks: 0
  double FCap = 0;
  double mSB = 0;
  double drainablePorosity = 0;
  double ksat_topmodel = 0;
  double suction = 0;
  int retentionSize = 0;
  int suctionSize = 0;
  int layerCount = 0;
  // The most numerical layers a soil type may have: each takes its retention
  // and conductivity tables (about 48 KB), and every cell a state per layer.
  static constexpr int kMaxLayerCount = 1000;
  int horizonCount = 0;
  std::vector<int> layersPerHorizon;  // 0..horizonCount, entry 0 their sum

  // Rows 0..layerCount of the retention and conductivity tables.
  std::vector<TableRow> conductivityTheta;
  std::vector<TableRow> relativeConductivity;
  std::vector<TableRow> retentionTheta;
  std::vector<TableRow> suctionTable;

  // Per layer 0..layerCount, 1 the top layer.
  std::vector<double> ksat;       // m/s
  std::vector<double> thickness;  // m
  std::vector<double> theta_sat;
  std::vector<double> theta_res;
  std::vector<double> Par_n;
  std::vector<double> Par_m;
  std::vector<double> alpha;  // 1/m
  std::vector<double> Par_tau;
  std::vector<double> k_recession;

  double kReduction = 0;
  double maxratio = 0;
  double EvapMaxDepth = 0.1;
  double MaxInterflowDepth = 2.0;
  double ThicknessScaling = 1.0;
  double totalDepth = 0;
  double PMacroThresh = 1.0;  // m/s once read
  double MacroCapacity = 0;   // m/s once read
  double MacroDepth = 0;
  double CapacityRedu = 1.0;
  double sand = 0.3333, silt = 0.3333, clay = 0.3334;
  double stones1 = 0, stones2 = 0, stones3 = 0, stones4 = 0;
  std::array<double, 11> SU_PAR{};

  std::vector<double> DryHeatCapacity;    // -1: not given
  std::vector<double> DryDensity;         // -1: not given
  std::vector<double> DryThermalConduct;  // -1: not given
  double KMinFrozenSoil = -1.0;
  double logKMinFrozenSoil = -20.0;
  double freezeLowerBound = -10.0;
  // Kept here by the unsaturated zone once computed; 0 or less: not yet.
  double thermalCache1 = -1.0;
  double thermalCache2 = -1.0;
  int freezeSteps = 1000;
  // Rows 0..layerCount of freezeSteps + 1 entries each, once a freezing
  // curve is built; empty until then.
  std::vector<std::vector<double>> unfrozenSaturation;
  std::vector<std::vector<double>> unfrozenDerivative;
  std::vector<std::vector<double>> temperatureShift;

 private:
  // The values of ParseOldFormatLine; every failure throws, the caller adds
  // the general entry.
  void ReadOldFormatLine(DiagnosticsLog& log, const std::string& line, int soilModelVariant,
                         std::size_t lineAt, std::string_view file, int lineNumber);
  bool HasRetentionRows(int layer) const {
    return static_cast<unsigned>(layer) < retentionTheta.size();
  }
  bool HasFreezingRows(int layer) const {
    return static_cast<unsigned>(layer) < temperatureShift.size();
  }
  // Layers 1..layerCount of every array the frozen-soil operations read.
  bool HasThermalLayers() const;
  // |shift| of the layer's temperatureShift row at row position s.
  double ShiftMagnitude(int layer, double s) const;
  // For T + shift < 0: the pair (i, i + 1) of the freezing rows and the
  // weight f of entry i + 1; false when T + shift >= 0.
  bool FreezingRowPosition(int layer, double temperature, double theta, int& i, double& f) const;

  LayerQueryFault layerQueryFault_;
};

// The look-ups that the soil-column iteration makes in every layer, pass and
// limiter trial, inline.

inline SuctionCurve SoilTypeRecord::SuctionCurveOf(int layer) const {
  if (!HasRetentionRows(layer)) {
    layerQueryFault_.Raise(layer);
    return SuctionCurve();
  }
  return SuctionCurve(retentionTheta[layer], suctionTable[layer]);
}

inline double SoilTypeRecord::SuctionFromTheta(int layer, double x) const {
  return SuctionCurveOf(layer)(x);
}

inline ConductivityCurve SoilTypeRecord::ConductivityCurveOf(int layer) const {
  if (!HasRetentionRows(layer)) {
    layerQueryFault_.Raise(layer);
    return ConductivityCurve();
  }
  return ConductivityCurve(conductivityTheta[layer], relativeConductivity[layer]);
}

inline double SoilTypeRecord::RelativeConductivity(int layer, double a, double b) const {
  return ConductivityCurveOf(layer)(a, b);
}

// Entries 0..count; entry 0 carries the count in its code.
using SoilTypeTable = std::vector<SoilTypeRecord>;

// After a parallel region over a table: throws the first record's fault.
void ThrowSoilLayerQueryFaults(const SoilTypeTable& table, DiagnosticsLog& log);
