// The state of the soil columns before the first step: read from the files
// of an earlier run, or a cold start from a hydrostatic profile.
#include <algorithm>
#include <cstdio>

#include "framework/cell_loop.h"
#include "framework/fatal_error.h"
#include "framework/grid_registry.h"
#include "framework/hru_copy.h"
#include "framework/value_check.h"
#include "unsatzon/cold_start_profile.h"
#include "unsatzon/unsatzon.h"

namespace {

// Above this share of saturation a layer counts as saturated.
constexpr double kSaturatedShare = 0.9995;
// The margin by which the soil column's own range check lets a water
// content leave its bounds: a stored state of a run keeps within it.
constexpr double kWaterContentMargin = 0.001;

std::string LayerKey(int r, int c, int l) {
  return "row " + std::to_string(r) + ", column " + std::to_string(c) + ", level " +
         std::to_string(l);
}

}  // namespace

// Works on a copy of the soil table, so the change to record 0 does not reach the table it was
// taken from. Record 0 is no soil type: the loops skip it and it merely receives the common layer
// count, which means the table must not be empty. This has to run before any stack is made or
// read, because maxSoilLayers sets their depth and the loop bounds.
void unsatzonmodellklasse::CheckSoilLayers() {
  soilTypeRecords = *soilTypeTable;
  SoilTypeTable& table = soilTypeRecords;
  maxSoilLayers = 0;
  for (std::size_t i = 1; i < table.size(); ++i)
    maxSoilLayers = std::max(maxSoilLayers, table[i].layerCount);
  // Every loop reads a soil type's layers up to the largest count: the soil
  // table's reader refuses types of fewer layers, and this keeps it so.
  for (std::size_t i = 1; i < table.size(); ++i)
    if (table[i].layerCount != maxSoilLayers)
      Fatal(*log, error_code::kSoilTable, "soil type ", table[i].code, " has ", table[i].layerCount,
            " layers, the deepest profile ", maxSoilLayers,
            ": every soil type needs the same number of layers");
  table[0].layerCount = maxSoilLayers;
}

// Both ways set the same members: water contents, geodetic and hydraulic heads, the groundwater
// grids, baseflow and, with the pond switch on, ponding. The input grids must be linked and the
// soil layers checked beforehand, since both ways read elevation, soil types and layer
// thicknesses. The downward flux is not part of the stored state, so its stack is created
// afterwards in either case.
void unsatzonmodellklasse::CreateInitialState() {
  if (settings.ReadsStoredState())
    ReadStoredState();
  else
    ColdStart();
  CreateFluxStack();
}

Stack unsatzonmodellklasse::ReadStoredStack(const NamedOutput& output,
                                            const std::string& internalName) {
  Stack s = nullptr;
  RowRange rows{};
  const int levels = ReadStack(output.fileName, s, false, &rows);
  // A stack of another depth would be indexed past its end by the layer loops. It is freed here
  // because it has not been registered or kept yet.
  if (levels != maxSoilLayers) {
    Free3DMatrix(s, rows.first, rows.last);
    Fatal(*log, error_code::kStackLevels, "wrong number of levels in stack ", output.fileName,
          " (there are ", levels, " level, it must be ", maxSoilLayers);
  }
  const int entry = NextEntry();
  RegisterGrid(entry, output.fileName, nullptr, s, levels, internalName, output.code, rows.first,
               rows.last);
  Keep(entry, nullptr, s, rows);
  RequireFiniteLevels(*this, s, maxSoilLayers, output.fileName + " (" + internalName + ")");
  return s;
}

// Looks only at valid cells of the process's own rows, so whatever stands outside the basin or in
// a halo cannot stop the run.
void RequireFiniteLevels(const teilmodellklasse& o, Stack s, int layers, const std::string& where) {
  constexpr ValueCheck finite = ValueCheck::Finite().WithCode(error_code::kGridRead);
  for (int r = o.firstOwnRow; r <= o.lastOwnRow; ++r) {
    const RowRange columns = o.StoredColumnsOf(r);
    for (int c = columns.first; c <= columns.last; ++c) {
      if (!OwnedValidCell(o, r, c)) continue;
      // The plain test comes first, so that the text naming the place is built only for a value
      // that fails and not for every layer of every cell.
      for (int l = 1; l <= layers; ++l)
        if (!finite.Accepts(s[r][c][l]))
          RequireValue(*o.log, s[r][c][l], finite, "stack " + where, LayerKey(r, c, l));
    }
  }
}

// A stored water content outside what its layer can hold would start the
// columns with water made or lost; the top layer may dry below its residual
// content by soil evaporation. A member of a response unit holds its
// master's water, which the master's soil holds: units classed without the
// soil type join cells of other soils.
void unsatzonmodellklasse::RequireStoredWaterContents(const std::string& where) const {
  for (int r = firstOwnRow; r <= lastOwnRow; ++r) {
    const RowRange columns = StoredColumnsOf(r);
    for (int c = columns.first; c <= columns.last; ++c) {
      if (!OwnedValid(r, c)) continue;
      // Without a unit the cell is judged by its own soil type.
      const HRURecord* unit = HruMasterOf(*this, r, c);
      const SoilTypeRecord& soil =
          unit ? SoilAt(unit->masterRow, unit->masterColumn) : SoilAt(r, c);
      for (int l = 1; l <= maxSoilLayers; ++l) {
        const auto i = static_cast<std::size_t>(l);
        // With theta_res 0.05 and theta_sat 0.40, layer 2 accepts contents from 0.049 to 0.401,
        // while layer 1 accepts them from -0.001 up.
        const double low = l == 1 ? 0.0 : soil.theta_res[i];
        const ValueCheck inside =
            ValueCheck::Between(low - kWaterContentMargin, soil.theta_sat[i] + kWaterContentMargin)
                .WithCode(error_code::kGridRead);
        if (inside.Accepts(theta[r][c][l])) continue;
        const std::string expected =
            "a water content in [" + std::string(l == 1 ? "0" : "theta_res") +
            ", theta_sat] of soil type " + std::to_string(soil.code) + ", " + inside.ExpectedText();
        RequireValue(*log, theta[r][c][l], inside.Expecting(expected), "stack " + where,
                     LayerKey(r, c, l));
      }
    }
  }
}

// rowsCovered is turned into the two flags of the reader: kOwn sets neither, kOwnWithHalo only the
// halo, kWholeOnZeroWithHalo both. The row range that the reader returns is used for registering
// and for the later release, so it always matches the memory that was allocated.
Grid unsatzonmodellklasse::ReadStoredGrid(const NamedOutput& output,
                                          const std::string& internalName, bool fill,
                                          StateRows rowsCovered) {
  Grid g = nullptr;
  const bool whole = rowsCovered == StateRows::kWholeOnZeroWithHalo;
  const bool halo =
      rowsCovered == StateRows::kOwnWithHalo || rowsCovered == StateRows::kWholeOnZeroWithHalo;
  const RowRange rows =
      ReadGrid(output.fileName, g, fill ? 1 : 0, true, false, 0.0, false, whole, false, halo);
  const int entry = NextEntry();
  RegisterGrid(entry, output.fileName, g, nullptr, 1, internalName, output.code, rows.first,
               rows.last);
  Keep(entry, g, nullptr, rows);
  RequireGridValues(entry, ValueCheck::Finite().WithCode(error_code::kGridRead));
  return g;
}

void unsatzonmodellklasse::ReadStoredState() {
  const UnsatzonSettings& s = settings;
  const NamedOutput& stored = s.Output(UnsatzonGrid::kTheta);
  theta = ReadStoredStack(stored, "theta");
  RequireStoredWaterContents(stored.fileName + " (theta)");
  geodeticHeads = ReadStoredStack(s.Output(UnsatzonGrid::kGeodeticHeads), "geodetic_heads");
  // The heads just read are overwritten with values computed from the elevation model and the
  // layer thicknesses. The levels of the run thus follow its own inputs, even where the stored
  // file differs.
  SetGeodeticHeads(geodeticHeads, true);
  hydraulicHeads = ReadStoredStack(s.Output(UnsatzonGrid::kHydraulicHeads), "hydraulic_heads");
  // The heat model is handed the water contents and geodetic heads, so both have to be in place by
  // now.
  if (soilHeat.Active()) soilHeat.CreateTemperatures(HeatSoil(), true);
  groundwaterDistance = ReadStoredGrid(s.Output(UnsatzonGrid::kGroundwaterDistance),
                                       "groundwater_distance", true, StateRows::kOwnWithHalo);
  groundwaterLevel = ReadStoredGrid(s.Output(UnsatzonGrid::kGroundwaterLevel), "groundwater_level",
                                    false, StateRows::kOwn);
  thetaInGroundwaterLevel = ReadStoredGrid(s.Output(UnsatzonGrid::kThetaInGwLevel),
                                           "Theta_in_GWLEVEL", false, StateRows::kOwn);
  baseflow = ReadStoredGrid(s.Output(UnsatzonGrid::kBaseflow), "baseflow", true, StateRows::kOwn);
  if (s.pondSwitch == 1)
    ponding = ReadStoredGrid(s.Output(UnsatzonGrid::kPonding), "ponding_storage", true,
                             StateRows::kWholeOnZeroWithHalo);
}

void unsatzonmodellklasse::SetGeodeticHeads(Stack heads, bool everyValidCell) {
  ForEachOwnRow(*this, [&](int r) {
    for (int c = 1; c <= ncols; ++c) {
      const bool set = everyValidCell ? Valid(r, c) : OwnedValid(r, c);
      if (!set) {
        std::fill(heads[r][c] + 1, heads[r][c] + maxSoilLayers + 1, nodata);
        continue;
      }
      const SoilTypeRecord& soil = SoilAt(r, c);
      heads[r][c][0] = elevation[r][c];
      for (int l = 1; l <= maxSoilLayers; ++l)
        heads[r][c][l] = heads[r][c][l - 1] - soil.thickness[static_cast<std::size_t>(l)];
    }
  });
}

void unsatzonmodellklasse::ColdStart() {
  const UnsatzonSettings& s = settings;
  // Used for the ponding grid only, which process 0 needs for all rows, as it does when the grid
  // is read from a stored state.
  const RowRange extended = processNumber == 0 ? RowRange{1, nrows} : OwnRows(*this, true);
  // In mode 2 the depth of the water table is read per cell. In the other modes a single layer
  // count, derived from iniGwLevel, applies to all cells.
  const bool tableFromFile = s.storageReadMode == 2;
  // The lakes do not gather the table: every process holds its own rows.
  groundwaterDistance = tableFromFile
                            ? ReadStoredGrid(s.Output(UnsatzonGrid::kGroundwaterDistance),
                                             "groundwater_distance", true, StateRows::kOwnWithHalo)
                            : NewGrid(s.Output(UnsatzonGrid::kGroundwaterDistance),
                                      "groundwater_distance", OwnRows(*this, true));
  if (s.pondSwitch == 1)
    ponding = NewGrid(s.Output(UnsatzonGrid::kPonding), "ponding_storage", extended);
  geodeticHeads = NewStack(s.Output(UnsatzonGrid::kGeodeticHeads), "geodetic_heads");
  SetGeodeticHeads(geodeticHeads, false);
  theta = NewStack(s.Output(UnsatzonGrid::kTheta), "theta");
  const int layers = maxSoilLayers;
  const int fromDivisor = tableFromFile ? 0 : UnsaturatedLayersFromDivisor(s.iniGwLevel, layers);
  // The rows are shared among threads, so each thread has its own scratch array; it has one
  // element more than there are layers because they count from 1.
  PerThread<std::vector<double>> depths(std::vector<double>(static_cast<std::size_t>(layers) + 1));
  ForEachOwnRow(*this, [&](int r) {
    std::vector<double>& depth = depths.Mine();
    for (int c = 1; c <= ncols; ++c) {
      double* column = theta[r][c];
      if (!OwnedValid(r, c)) {
        std::fill(column + 1, column + layers + 1, nodata);
        continue;
      }
      const double* levels = geodeticHeads[r][c];
      int k = fromDivisor;
      if (tableFromFile) {
        for (int l = 1; l <= layers; ++l)
          depth[static_cast<std::size_t>(l)] = levels[0] - levels[l];
        // Groundwater distances are negative below the surface, while the depths here are
        // positive: a stored -1.5 is passed as a depth of 1.5 m.
        k = UnsaturatedLayersAboveTable(-groundwaterDistance[r][c], depth, layers);
      }
      FillColdStartTheta(SoilAt(r, c), {levels, static_cast<std::size_t>(layers) + 1}, layers, k,
                         {column, static_cast<std::size_t>(layers) + 1});
    }
  });
  // Needs the geodetic heads and the water contents filled above, because each head is derived
  // from both.
  SetHydraulicHeads();
  if (soilHeat.Active()) soilHeat.CreateTemperatures(HeatSoil(), false);
  const RowRange own = OwnRows(*this);
  baseflow = NewGrid(s.Output(UnsatzonGrid::kBaseflow), "baseflow", own);
  groundwaterLevel = NewGrid(s.Output(UnsatzonGrid::kGroundwaterLevel), "groundwater_level", own);
  thetaInGroundwaterLevel =
      NewGrid(s.Output(UnsatzonGrid::kThetaInGwLevel), "Theta_in_GWLEVEL", own);
  // A table read from the file is kept as it is; only without one is the distance derived from the
  // profile. The level and its water content are determined in both cases.
  FindGroundwaterTable(!tableFromFile);
}

void unsatzonmodellklasse::SetHydraulicHeads() {
  hydraulicHeads = NewStack(settings.Output(UnsatzonGrid::kHydraulicHeads), "hydraulic_heads");
  ForEachOwnRow(*this, [&](int r) {
    for (int c = 1; c <= ncols; ++c) {
      double* heads = hydraulicHeads[r][c];
      // Here level 0 becomes nodata as well, unlike in the geodetic heads.
      if (!Valid(r, c) || !OwnedValid(r, c)) {
        std::fill(heads, heads + maxSoilLayers + 1, nodata);
        continue;
      }
      const SoilTypeRecord& soil = SoilAt(r, c);
      const double* levels = geodeticHeads[r][c];
      heads[0] = levels[0];
      // The head of a layer is the height of its middle less its suction. Between 499.7 and 499.4
      // m the middle lies at 499.55, and a suction of 0.5 m gives 499.05.
      for (int l = 1; l <= maxSoilLayers; ++l)
        heads[l] = 0.5 * (levels[l - 1] + levels[l]) - soil.SuctionFromTheta(l, theta[r][c][l]);
    }
  });
}

// Climbs from the layer above the bottom one and takes the top edge of the first saturated block
// it meets. With five layers of 0.3 m, of which 4 and 3 are saturated and 2 is not, layer 4 is
// recorded, then replaced by 3; the distance becomes -0.6 m and the content that of layer 2. A
// saturated layer higher up, above that gap, no longer counts.
void unsatzonmodellklasse::FindGroundwaterTable(bool fromProfile) {
  const int n = maxSoilLayers;
  ForEachOwnRow(*this, [&](int r) {
    const RowRange columns = StoredColumnsOf(r);
    for (int c = columns.first; c <= columns.last; ++c) {
      if (!OwnedValid(r, c)) {
        if (fromProfile) groundwaterDistance[r][c] = nodata;
        groundwaterLevel[r][c] = thetaInGroundwaterLevel[r][c] = nodata;
        continue;
      }
      const SoilTypeRecord& soil = SoilAt(r, c);
      const double* w = theta[r][c];
      const double* levels = geodeticHeads[r][c];
      thetaInGroundwaterLevel[r][c] = w[1];
      // Defaults for a profile in which the search finds nothing: level 0, the water content of
      // the top layer and, unless the table was read, a distance down to the bottom of the
      // profile.
      groundwaterLevel[r][c] = 0;
      if (fromProfile) groundwaterDistance[r][c] = levels[n] - levels[0];
      enum { kSearching, kSaturated, kDone } state = kSearching;
      for (int l = n - 1; l >= 1; --l) {
        const double saturated = soil.theta_sat[static_cast<std::size_t>(l)];
        if (w[l] > kSaturatedShare * saturated && state != kDone) {
          groundwaterLevel[r][c] = l;
          thetaInGroundwaterLevel[r][c] = w[l - 1];
          if (fromProfile) groundwaterDistance[r][c] = levels[l - 1] - levels[0];
          state = kSaturated;
        } else if (state == kSaturated) {
          // The first layer that is not saturated closes the block, and kDone keeps the layers
          // above from changing the result.
          state = kDone;
        } else if (saturated != w[n]) {
          // Before a block is found, an unsaturated layer ends the search unless its saturated
          // content equals the content of the bottom layer, in which case the climb goes on.
          state = kDone;
        }
      }
    }
  });
}

// Bundles the members as they stand at the call, so it may only be used once theta and
// geodeticHeads are set. The soil records go by address and must stay in place while the result is
// in use.
HeatSoilGrids unsatzonmodellklasse::HeatSoil() const {
  return {elevation, soilTypes,     vegetation[1].landuse, snowSolid,
          theta,     geodeticHeads, &soilTypeRecords,      maxSoilLayers};
}

void unsatzonmodellklasse::CreateFluxStack() {
  qDown.Register(*this, *this, settings.Output(UnsatzonGrid::kQDown), "q_down", maxSoilLayers);
}

void unsatzonmodellklasse::HoldFluxStacks() {
  fluxStacksHeld = true;
  // The control cell's layers go to its point files; a member cell of a
  // response unit takes its master's, which every cell then holds.
  const FluxStack::Cell control = points.Here()
                                      ? FluxStack::Cell{settings.controlRow, settings.controlColumn}
                                      : FluxStack::Cell{};
  // The last argument is true only on the process that has the control cell, and only with
  // response units switched on; the other processes pass an empty cell and false.
  qDown.Hold(*this, *this, control, points.Here() && hruSwitch != 0);
  if (snowPack.Active()) snowPack.HoldFlux();
}
