/*
 * Reads the heat transfer section of the control file into a settings struct that starts with its
 * defaults. Reading is sequential, so the order of the calls and of the rows in kConstants has to
 * match the order of the lines in the file. The switch comes first and ends the reading when it is
 * not positive; then follow the method, the constants and the output names. Each constant is
 * checked as it is read, while the relation between the two step lengths can be checked only once
 * both are known.
 */
#include "unsatzon/heat_transfer_settings.h"

#include <string>
#include <string_view>

#include "framework/control_file_place.h"
#include "framework/modelobject.h"
#include "framework/value_check.h"

namespace {

// Ties a settings field, through a pointer to member, to the key and the check of its line, so
// that one loop can read them all. A row without a check accepts any finite number.
struct ConstantLine {
  double HeatTransferSettings::*field;
  std::string_view key;
  ValueCheck check = ValueCheck::Finite();
};

// Capacities, densities, conductivities, latent heat and sub-step lengths
// of zero or below describe no material and no time; a freezing factor of
// zero or below no freezing curve (nothing freezes above -10 degC, all of it
// below). n-factors scale temperatures, the threshold is a share.
constexpr ValueCheck kPositive = ValueCheck::Above(0);
// Zero is allowed here: an n-factor of 0 holds the surface at 0 degC whatever the air temperature.
constexpr ValueCheck kNotNegative = ValueCheck::AtLeast(0);

constexpr ConstantLine kConstants[] = {
    {&HeatTransferSettings::dTModLowBoundBase, " dTModLowBoundBase "},
    {&HeatTransferSettings::dTModLapseRate, " dTModLapseRate "},
    {&HeatTransferSettings::dTModCDrySoil, " dTModCDrySoil ", kPositive},
    {&HeatTransferSettings::dTModRhoDrySoil, " dTModRhoDrySoil ", kPositive},
    {&HeatTransferSettings::dTModLamDrySoil, " dTModLamDrySoil ", kPositive},
    {&HeatTransferSettings::dTModKmin, " dTModKmin ", kPositive},
    {&HeatTransferSettings::dTModLamWat, " dTModLamWat ", kPositive},
    {&HeatTransferSettings::dTModLamIce, " dTModLamIce ", kPositive},
    {&HeatTransferSettings::dTModCWater, " dTModCWater ", kPositive},
    {&HeatTransferSettings::dTModCIce20, " dTModCIce20 ", kPositive},
    {&HeatTransferSettings::dTModCIce0, " dTModCIce0 ", kPositive},
    {&HeatTransferSettings::dTModLatHeat, " dTModLatHeat ", kPositive},
    {&HeatTransferSettings::dTModRhoWater, " dTModRhoWater ", kPositive},
    {&HeatTransferSettings::dTModFactor, " dTModFactor ", kPositive},
    {&HeatTransferSettings::dTModSEForStat, " dTModSEForStat ", ValueCheck::Between(0, 1)},
    {&HeatTransferSettings::dTModShortestStep, " dTModShortestStep ", kPositive},
    {&HeatTransferSettings::dTModLongestStep, " dTModLongestStep ", kPositive},
    {&HeatTransferSettings::dTModNFactorFreezing, " dTModNFactorFreezing ", kNotNegative},
    {&HeatTransferSettings::dTModNFactorThawing, " dTModNFactorThawing ", kNotNegative},
};

// Takes two lines, the file name and then its write code; swapping the reads would take one for
// the other.
NamedOutput ReadCodedName(modelobject& reader, std::string_view nameKey, std::string_view codeKey) {
  NamedOutput out;
  reader.ReadParameterLine(reader.controlFile, out.fileName, nameKey);
  reader.ReadParameterLine(reader.controlFile, out.code, codeKey, ValueCheck::WriteCode());
  return out;
}

}  // namespace

HeatTransferSettings ReadHeatTransferSettings(modelobject& reader) {
  HeatTransferSettings h;
  if (!reader.SeekSection("[heat_transfer]", false)) return h;
  ControlFile& f = reader.controlFile;
  reader.ReadParameterLine(f, h.heatTransferSwitch, "flow control parameter for ");
  if (!h.Active()) return h;
  reader.ReadParameterLine(f, h.method, " method of heat transfer modelling ");
  // The values are thrown away, but the two lines must be read to bring the reader to the first
  // constant.
  for (int unused = 0, k = 0; k < 2; ++k) reader.ReadParameterLine(f, unused, "unused line");
  std::size_t longestAt = 0;
  for (const ConstantLine& c : kConstants) {
    // The position is noted before the read moves past the line, so that a later refusal can still
    // point to it.
    if (c.field == &HeatTransferSettings::dTModLongestStep) longestAt = f.Tell();
    reader.ReadParameterLine(f, h.*c.field, c.key, c.check);
  }
  // No sub-step can be shorter than the shortest and longer than the longest.
  const ValueCheck notShorter = ValueCheck::AtLeast(h.dTModShortestStep);
  // With a shortest step of 60 s a longest step of 30 s fails this check, though each passes its
  // own; equal lengths pass.
  const std::string shortest = notShorter.ExpectedText() + " (not shorter than dTModShortestStep)";
  RequireValue(
      *reader.log, h.dTModLongestStep, notShorter.Expecting(shortest),
      [&] { return ControlFileValuePlace(f, longestAt, "[heat_transfer]"); }, " dTModLongestStep ");
  reader.ReadParameterLine(f, h.temperaturePointFile, "Name of the temperature-file in ");
  // Only this name is joined to the output directory here; the other names stay as read.
  modelobject::PrefixDirectory(reader.outputDirectory, h.temperaturePointFile);
  reader.ReadParameterPair(f, h.thawDepthTable.fileName, h.thawDepthTable.code,
                           "name of the temperstatfiles in ");
  h.temperatureStack =
      ReadCodedName(reader, "name of the temper-stacks in ", "Writecode temper in ");
  h.thawDepthGrid = ReadCodedName(reader, "name of the thawdepth-grid (heat-tr.mod.) in ",
                                  "Writecode thawdepth (heat-tr.mod.) in ");
  return h;
}
