/*
 * Holds the table of control-file sections and matches section heads against it. FindKnownSection
 * walks the table and lets Matches compare each name, either whole or around a placeholder in
 * angle brackets. ReadWhen and FormedSectionName go the other way and put a concrete text in the
 * placeholder's position. The table is constant and lives as long as the program, so the span and
 * pointers handed out stay valid.
 */
#include "application/known_sections.h"

#include <algorithm>
#include <cctype>

namespace {

constexpr SectionPrograms kRichards = kRichardsProgram;
constexpr SectionPrograms kTopmodel = kTopmodelProgram;
constexpr SectionPrograms kBoth = kBothPrograms;

// The one placeholder that is filled by digits; Matches treats any other text in angle brackets as
// standing for an input name.
constexpr std::string_view kNumber = "<n>";

// In the order of a control file as the examples give it.
constexpr KnownSection kSections[] = {
    {"[output_interval]", kBoth, "always"},
    {"[output_list]", kBoth, "always"},
    {"[coordinates]", kBoth, "always"},
    {"[meteo_data_count]", kBoth, "always"},
    {"[meteo_names]", kBoth, "always"},
    {"[zone_grid]", kBoth, "always"},
    {"[elevation_model]", kBoth, "always"},
    {"[standard_grids]", kBoth, "always"},
    {"[variable_grids]", kBoth, "always"},
    {"[region_transition_distance]", kBoth, "always"},
    {"[model_time]", kBoth, "always"},
    {"[multilayer_landuse]", kBoth, "always, when it is given"},
    {"[landuse_table]", kBoth, "always"},
    {"[soil_table]", kBoth, "always"},
    {"[<input name>]", kBoth, "for each input named in [meteo_names]"},
    {"[precipitation_correction]", kBoth, "always"},
    {"[substance_transport]", kBoth, "always"},
    {"[RegionalSuperposition]", kBoth, "always"},
    {"[radiation_correction]", kBoth, "always"},
    {"[evapotranspiration]", kBoth, "always"},
    {"[snow_model]", kBoth, "always"},
    {"[ice_firn]", kBoth,
     "when [snow_model] is on and a grid ice_firn or GlacierizedCells is given"},
    {"[permafrost]", kBoth,
     "when [snow_model] is on, or [unsatzon_model] without [heat_transfer], and the grids "
     "ThawCoeffPermaFrost and PermafrostThawDepth are given"},
    {"[lake_model]", kBoth, "when a module that is on finds a grid lake_codes"},
    {"[interception_model]", kBoth, "always"},
    {"[SiltingUpModel]", kRichards, "always"},
    {"[soil_surface_groundwater_substeps]", kRichards, "always, when it is given"},
    {"[unsatzon_model]", kRichards, "always"},
    {"[heat_transfer]", kRichards, "when [unsatzon_model] is on"},
    {"[unsatzon_tuning]", kRichards, "when [unsatzon_model] is on"},
    {"[LayeredSnowModel]", kRichards, "when [unsatzon_model] is on"},
    {"[LayeredSnowProperties]", kRichards, "when [LayeredSnowModel] is on"},
    {"[SurfaceRoutingModel]", kRichards, "always"},
    {"[irrigation]", kRichards, "always"},
    {"[irrigation_table]", kRichards, "when [irrigation] is on"},
    {"[groundwater_flow]", kRichards, "always"},
    {"[groundwater_tuning]", kRichards, "when [groundwater_flow] is on"},
    {"[soil_model]", kTopmodel, "always"},
    {"[infiltration_model]", kTopmodel, "always"},
    {"[routing_model]", kBoth, "always"},
    {"[abstraction_rule_reservoir_<n>]", kBoth,
     "when [routing_model] is on and a description holds the reservoir SP <n>"},
    {"[abstraction_rule_abstraction_<n>]", kBoth,
     "when [routing_model] is on and a description holds the abstraction AL <n> with a mode "
     "that follows a rule"},
    {"[special_output]", kBoth, "always, when it is given"},
    {"[SpinUp]", kRichards, "always, when it is given"},
    {"[ExternalCoupling]", kBoth, "always, when it is given"},
};

// The test for empty is needed because all_of is true for an empty range:
// "[abstraction_rule_reservoir_]" would otherwise pass as a numbered section. The cast keeps
// isdigit defined for characters with a negative value.
bool AllDigits(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
    return std::isdigit(static_cast<unsigned char>(c)) != 0;
  });
}

// Handles one placeholder per name, and a '<' in the table needs its '>' behind it. Input names
// are compared without brackets and with exact case, since the brackets belong to the text around
// the placeholder.
bool Matches(std::string_view name, std::string_view head, std::span<const std::string> inputs) {
  const std::size_t open = name.find('<');
  if (open == std::string_view::npos) return name == head;
  const std::size_t close = name.find('>', open);
  const std::string_view before = name.substr(0, open);
  const std::string_view after = name.substr(close + 1);
  // The length test keeps the subtraction below from wrapping around and stops the two fixed parts
  // from sharing characters. For "[abstraction_rule_reservoir_12]" the parts take 28 and 1 of 31
  // characters, which leaves the 2 of "12".
  if (head.size() < before.size() + after.size() || !head.starts_with(before) ||
      !head.ends_with(after))
    return false;
  const std::string_view filling =
      head.substr(before.size(), head.size() - before.size() - after.size());
  if (name.substr(open, close + 1 - open) == kNumber) return AllDigits(filling);
  return std::find(inputs.begin(), inputs.end(), filling) != inputs.end();
}

}  // namespace

std::span<const KnownSection> KnownSections() { return kSections; }

const KnownSection* FindKnownSection(std::string_view head,
                                     std::span<const std::string> inputNames) {
  // The first match wins, so table order matters where an input is named like a fixed section:
  // entries above "[<input name>]" keep their head, those below it lose it to the input entry.
  for (const KnownSection& s : kSections)
    if (Matches(s.name, head, inputNames)) return &s;
  return nullptr;
}

// Expects a head that FindKnownSection matched to this section; the lengths are not checked again.
// The number is filled in only if both the name and the text hold "<n>", otherwise the text is
// returned as it stands.
std::string ReadWhen(const KnownSection& section, std::string_view head) {
  const std::size_t open = section.name.find(kNumber);
  const std::size_t at = section.readWhen.find(kNumber);
  if (open == std::string_view::npos || at == std::string_view::npos)
    return std::string(section.readWhen);
  // Counts the characters behind the placeholder, so the number can have any length. For reservoir
  // 3 the name has 32 characters with "<n>" at 28, leaving 1 behind it; the head has 30, so the
  // number is 30 - 28 - 1 = 1 character long.
  const std::size_t after = section.name.size() - open - kNumber.size();
  const std::string_view number = head.substr(open, head.size() - open - after);
  return std::string(section.readWhen.substr(0, at)) + std::string(number) +
         std::string(section.readWhen.substr(at + kNumber.size()));
}

// Replaces the first placeholder of either kind and does not check the filling: "[<input name>]"
// with "wind" gives "[wind]". A fixed name comes back unchanged and the filling is ignored.
std::string FormedSectionName(std::string_view name, std::string_view filling) {
  const std::size_t open = name.find('<');
  if (open == std::string_view::npos) return std::string(name);
  const std::size_t close = name.find('>', open);
  return std::string(name.substr(0, open)) + std::string(filling) +
         std::string(name.substr(close + 1));
}
