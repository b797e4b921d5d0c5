#pragma once
// The solutes of the unsaturated zone: made at the tracer set-up (per
// solute its soil profile with the top-concentration grid, flux grids,
// input grids, decay, statistics table and point file), handed to the soil
// column of every cell and taken back, their loads gathered with the
// runoff, and their concentrations per subbasin formed at the end of the
// step. The solute arrays belong to this part and go with it.

#include <cstddef>
#include <string>
#include <vector>

#include "framework/model_types.h"
#include "submodel_base/riverflow_entry.h"
#include "submodel_base/tracer_ini_class.h"
#include "tables/soil_type_record.h"
#include "unsatzon/solute_state.h"

class teilmodellklasse;
class ControlPointOutput;
class RowOrderedSums;
struct StatisticsEntry;
struct SoilColumnWork;
struct SubbasinRunoff;

// The soil of the unsaturated zone as the solutes read it: the model's own
// fields, which the state may replace.
struct SoluteSoil {
  const SoilTypeTable& types;
  const ConstGrid& typeCodes;
  const Stack& theta;
  const Grid& groundwaterLevel;
  const int& layers;
};

// The flows of one cell's sub-step that carry its solutes off.
struct SoluteCellFlows {
  double direct = 0, interflow = 0;
  double baseflow = 0;        // or the exfiltration into rivers
  bool exfiltration = false;  // groundwater flow takes the baseflow
};

class UnsatzonSolutes {
 public:
  // The host's geometry, registry, log and step; the point output takes
  // each solute's file.
  UnsatzonSolutes(teilmodellklasse& host, const SoluteSoil& soil, ControlPointOutput& points)
      : host_(host), soil_(soil), points_(points) {}
  UnsatzonSolutes(const UnsatzonSolutes&) = delete;
  UnsatzonSolutes& operator=(const UnsatzonSolutes&) = delete;

  // Solutes 1..the host's tracer count over the subbasins 1..zoneCount;
  // warm: the profiles are read from their files. With the groundwater
  // model the solutes' first aquifer layer and its thickness.
  void SetUp(StatisticsEntry* registry, int capacity, const ZoneRecord* zones, int zoneCount,
             bool warm, bool groundwaterModel);
  // The top grids (and the groundwater model's) from the concentration at
  // the table after a cold start, of layer 1 after a warm one.
  void StartTopConcentrations();
  // Solute t's concentration in layer l of an own cell: an amount turned
  // into a concentration, 99999 where the layer holds (almost) no water.
  double Concentration(int t, int r, int c, int l) const;
  std::size_t Count() const { return solutes_.empty() ? 0 : solutes_.size() - 1; }
  // 1..Count.
  const UnsatzonSolute& At(int t) const { return solutes_[static_cast<std::size_t>(t)]; }
  const std::vector<UnsatzonSolute>& All() const { return solutes_; }

  // --- the soil column of a cell -------------------------------------------------
  void PrepareColumn(SoilColumnWork& w) const;
  void LoadCell(SoilColumnWork& w, const RiverflowEntry* river, int r, int c) const;
  void StoreCell(SoilColumnWork& w, int r, int c);

  // --- the step ------------------------------------------------------------------
  void BeginStep();
  // A cell's loads into zone z of subbasin s, with weight w of its area.
  void Collect(RowOrderedSums& sums, const SubbasinRunoff& runoff, const SoluteCellFlows& flows,
               int r, int c, int s, int z, double area, double w) const;
  // After the runoff mixed its tracers: the top grids, the profiles written
  // when due and the subbasins' concentrations into the tables.
  void EndStep(const SubbasinRunoff& runoff, const ModelDate& date);
  void FlushRows();
  // Tables finished, arrays freed and their entries released.
  void Free();

 private:
  void SetUpSolute(int t, const TracerRecord& r, StatisticsEntry* registry, int capacity);
  void StartProfile(UnsatzonSolute& s, const TracerRecord& r, int t);
  int FreeEntry();
  // A registered grid over the own rows: 0 at own valid cells, nodata
  // elsewhere.
  Grid NewFluxGrid(const std::string& internalName, int& entry);
  void TopToFirstLayer(int t);
  bool OwnedValid(int r, int c) const;
  const SoilTypeRecord& SoilAt(int r, int c) const {
    return soil_.types[static_cast<std::size_t>(soil_.typeCodes[r][c])];
  }
  void Release(int entry, Grid grid, Stack stack);

  teilmodellklasse& host_;
  SoluteSoil soil_;
  ControlPointOutput& points_;
  const ZoneRecord* zones_ = nullptr;
  int zoneCount_ = 0;
  bool warm_ = false;
  std::vector<UnsatzonSolute> solutes_;  // 1..tracer count
  ConstGrid aquiferThickness_ = nullptr;
};
