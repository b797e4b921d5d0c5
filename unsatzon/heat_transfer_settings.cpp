#include "unsatzon/heat_transfer_settings.h"

#include <string_view>

#include "framework/modelobject.h"

namespace {

struct ConstantLine {
  double HeatTransferSettings::*field;
  std::string_view key;
};

constexpr ConstantLine kConstants[] = {
    {&HeatTransferSettings::dTModLowBoundBase, " dTModLowBoundBase "},
    {&HeatTransferSettings::dTModLapseRate, " dTModLapseRate "},
    {&HeatTransferSettings::dTModCDrySoil, " dTModCDrySoil "},
    {&HeatTransferSettings::dTModRhoDrySoil, " dTModRhoDrySoil "},
    {&HeatTransferSettings::dTModLamDrySoil, " dTModLamDrySoil "},
    {&HeatTransferSettings::dTModKmin, " dTModKmin "},
    {&HeatTransferSettings::dTModLamWat, " dTModLamWat "},
    {&HeatTransferSettings::dTModLamIce, " dTModLamIce "},
    {&HeatTransferSettings::dTModCWater, " dTModCWater "},
    {&HeatTransferSettings::dTModCIce20, " dTModCIce20 "},
    {&HeatTransferSettings::dTModCIce0, " dTModCIce0 "},
    {&HeatTransferSettings::dTModLatHeat, " dTModLatHeat "},
    {&HeatTransferSettings::dTModRhoWater, " dTModRhoWater "},
    {&HeatTransferSettings::dTModFactor, " dTModFactor "},
    {&HeatTransferSettings::dTModSEForStat, " dTModSEForStat "},
    {&HeatTransferSettings::dTModShortestStep, " dTModShortestStep "},
    {&HeatTransferSettings::dTModLongestStep, " dTModLongestStep "},
    {&HeatTransferSettings::dTModNFactorFreezing, " dTModNFactorFreezing "},
    {&HeatTransferSettings::dTModNFactorThawing, " dTModNFactorThawing "},
};

NamedOutput ReadCodedName(modelobject& reader, std::string_view nameKey, std::string_view codeKey) {
  NamedOutput out;
  reader.ReadParameterLine(reader.controlFile, out.fileName, nameKey);
  reader.ReadParameterLine(reader.controlFile, out.code, codeKey);
  return out;
}

}  // namespace

HeatTransferSettings ReadHeatTransferSettings(modelobject& reader) {
  HeatTransferSettings h;
  if (!reader.SeekSection("[heat_transfer]", false)) return h;
  ControlFile& f = reader.controlFile;
  reader.ReadParameterLine(f, h.heatTransferSwitch, "");
  if (!h.Active()) return h;
  reader.ReadParameterLine(f, h.method, " method of heat transfer modelling ");
  for (int unused = 0, k = 0; k < 2; ++k) reader.ReadParameterLine(f, unused, "");
  for (const ConstantLine& c : kConstants) reader.ReadParameterLine(f, h.*c.field, c.key);
  reader.ReadParameterLine(f, h.temperaturePointFile, "Name of the temperature-file in ");
  modelobject::PrefixDirectory(reader.outputDirectory, h.temperaturePointFile);
  reader.ReadParameterPair(f, h.thawDepthTable.fileName, h.thawDepthTable.code,
                           "name of the temperstatfiles in ");
  h.temperatureStack =
      ReadCodedName(reader, "name of the temper-stacks in ", "Writecode temper in ");
  h.thawDepthGrid = ReadCodedName(reader, "name of the thawdepth-grid (heat-tr.mod.) in ",
                                  "Writecode thawdepth (heat-tr.mod.) in ");
  return h;
}
