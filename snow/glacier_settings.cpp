/*
 * Glacier and permafrost settings are read from the control file, value after value, into structs
 * that are returned filled. The file's position carries over from one read to the next, so the
 * order of the calls is the order of the lines. The glacier method comes first and decides how far
 * the reading goes: the static lines are read for every method, the dynamic ones after them only
 * if the method asks for them. Values are checked as they are read, and the refusals raised here
 * quote the place and the words that SectionLines remembers.
 */
#include "snow/glacier_settings.h"

#include "framework/control_file_place.h"
#include "framework/fatal_error.h"
#include "framework/label_watch.h"
#include "framework/value_check.h"
#include "submodel_base/control_file_place.h"

namespace {

constexpr const char* kFatalHead = "\n------------- Fatal Error: -------------\n";

// Reads one section through the reader and its control file, of which it holds only references, so
// both must outlive it. Besides the file's own position it keeps where the last marked or plain
// line started and whether a refusal should quote one word or the whole line. Value, Name, Grid
// and Table leave these two untouched.
class SectionLines {
 public:
  explicit SectionLines(modelobject& reader) : r_(reader), file_(reader.controlFile) {}
  void Value(int& target, const char* key) { r_.ReadParameterLine(file_, target, key); }
  // Without a check of its own a double must still be finite. The int overload above takes no
  // check, so a caller that needs a range tests it afterwards, as for the glacier method.
  void Value(double& target, const char* key, const ValueCheck& check = ValueCheck::Finite()) {
    r_.ReadParameterLine(file_, target, key, check);
  }
  void Name(std::string& target, const char* key) { r_.ReadParameterLine(file_, target, key); }
  // Takes two entries in a fixed order, first the name and then the write code. A table, in
  // contrast, takes its name and code with one call.
  void Grid(SnowGridName& g, const char* nameKey, const char* writeKey) {
    Name(g.fileName, nameKey);
    r_.ReadParameterLine(file_, g.writeCode, writeKey, ValueCheck::WriteCode());
  }
  void Table(SnowTableName& t, const char* key) {
    r_.ReadParameterPair(file_, t.fileName, t.code, key);
  }
  // Values read straight from the file; the rest of the line is skipped.
  // Returns the number read before the first that fails.
  // label names the line for a label watch (framework/label_watch.h).
  template <typename... T>
  int Plain(std::string_view label, T&... targets) {
    // The start is taken before any value is read, so that the keyword test, the note for the
    // label watch and a later Facts or Require all refer to the same line.
    lineAt_ = file_.WordStart(file_.Tell());
    r_.RefuseKeywordLineAt(file_, lineAt_, label);
    oneWord_ = false;
    int read = 0;
    bool going = true;
    // The fold below runs from left to right, so the targets are filled in the order of the file.
    // After the first failure the others are not tried: with three targets and the line "5 abc 20"
    // the first gets 5, the second fails, the third is skipped and 1 is returned. Callers
    // therefore compare the count with the number of targets before they use any of them.
    auto one = [&](auto& t) {
      if (!going) return;
      going = Read(t);
      read += going ? 1 : 0;
    };
    (one(targets), ...);
    // Must come before the rest of the line is skipped, as Tell() would otherwise give the end of
    // the line. A line that gave no value is not noted.
    if (read > 0) NoteLabelledValue(r_.CurrentSection(), label, lineAt_, file_.Tell());
    file_.ReadRestOfLine();
    return read;
  }
  DiagnosticsLog& Log() { return *r_.log; }
  // Whether the section ends before the next value (framework/control_file.h).
  bool SectionEndsHere() const { return file_.SectionEndsAt(file_.Tell()); }
  // Where the next value starts, for Facts of a value read by Value.
  void Mark() {
    // Call this directly before Value, which moves the position on. Plain sets oneWord_ back, so a
    // mark holds only until the next plain line.
    lineAt_ = file_.WordStart(file_.Tell());
    oneWord_ = true;
  }
  // The file, the line marked or last read by Plain, the key and the word
  // marked or the words of the plain line, for a refusal.
  std::string Facts(std::string_view key, std::string_view expected) const {
    // A marked value is quoted as its single word, a plain line as a whole, since a refusal there
    // may concern a number that is missing or several that do not fit together.
    const std::string read = oneWord_ ? file_.WordAt(lineAt_) : LineAt(file_, lineAt_);
    return ValueFacts(file_, lineAt_, r_.CurrentSection(), key, read, expected);
  }
  // A value of a plain line that no glacier can have.
  void Require(double value, const ValueCheck& check, const char* key) {
    // Uses the line start left by Plain, so it has to follow the Plain call of its own line,
    // before the next one. The place is handed over as a function, not as a finished text.
    RequireValue(
        *r_.log, value, check,
        [&] { return ControlFileValuePlace(file_, lineAt_, r_.CurrentSection()); }, key);
  }

 private:
  // The two overloads let Plain mix whole numbers and doubles in one line; the type of each target
  // picks the reader.
  bool Read(int& v) { return file_.ReadInt(v); }
  bool Read(double& v) { return file_.ReadDouble(v); }
  modelobject& r_;
  ControlFile& file_;
  std::size_t lineAt_ = 0;
  bool oneWord_ = false;
};

// The month is tested first, so that kLongest is indexed only with 1 to 12; its entry 0 is a
// filler that lets months count from 1. February has 29 days here because the year is not known:
// 29 2 passes, 30 2 and 31 4 do not.
bool DateCanOccur(int day, int month) {
  constexpr int kLongest[13] = {0, 31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month >= 1 && month <= 12 && day >= 1 && day <= kLongest[month];
}

// A negative melt factor would freeze in the warmth, a negative recession
// constant drain more than the reservoir holds (its outflow grows without
// bound), a negative start content is water that is not there. A recession
// constant of 0 passes the inflow on within its step.
constexpr ValueCheck kNotNegative = ValueCheck::AtLeast(0);
// Bounds no glacier reaches, far below the sizes whose melt or outflow
// grows past the largest double: a metre of melt a day for each degree
// (measured factors stay below 30 mm), and ten metres of water waiting in a
// reservoir of melt water.
constexpr ValueCheck kMeltFactor = ValueCheck::Between(0, 1000);
constexpr ValueCheck kStartContent = ValueCheck::Between(0, 1e4);

// Read for every method, so a section for method 1 also has to hold the radiation factors, and a
// dynamic one all the static lines. Moving a call would put a line's value into another setting,
// often without an error, because many neighbours share the same check.
void ReadStaticLines(SectionLines& in, GlacierSettings& s) {
  in.Value(s.DDFice, "DDFice  for ", kMeltFactor);
  in.Value(s.DDFfirn, "DDFfirn for ", kMeltFactor);
  in.Value(s.DDFsnow, "DDFsnow for ", kMeltFactor);
  in.Value(s.MF, "MF  for ", kMeltFactor);
  in.Value(s.Aice_min, "Aice_min for ", kMeltFactor);
  in.Value(s.Aice_max, "Aice_max for ", kMeltFactor);
  in.Value(s.Asnow_min, "Asnow_min for ", kMeltFactor);
  in.Value(s.Asnow_max, "Asnow_max for ", kMeltFactor);
  in.Value(s.kice_els, "kice_els for ", kNotNegative);
  in.Value(s.kfirn_els, "kfirn_els ", kNotNegative);
  in.Value(s.ksnow_els, "ksnow_els for ", kNotNegative);
  in.Value(s.initialIce, "initial Qice_els for ", kStartContent);
  in.Value(s.initialFirn, "initial Qfirn_els ", kStartContent);
  in.Value(s.initialSnow, "initial Qsnow_els for ", kStartContent);
  in.Grid(s.firnMelt, "name of the firn grid for ", "write code for firn grid for ");
  in.Table(s.firnTable, "name of the qfirn-statistic-file for ");
  in.Grid(s.iceMelt, "name of the ice grid for ", "write code for ice grid for ");
  in.Table(s.iceTable, "name of the qice-statistic-file for ");
  in.Table(s.totalTable, "name of the qglac-statistic-file for ");
}

// Each of the three plain lines goes through the same steps: read, compare the count, then test
// the values. The count comes first because a target whose read failed or was skipped holds
// nothing from the file. The value tests still quote the right line, as the next Plain has not yet
// moved the remembered start.
void ReadGeometryLines(SectionLines& in, GlacierSettings& s) {
  DiagnosticsLog& log = in.Log();
  if (in.Plain("firn_levels firn_base deltafirnper100m", s.firn_levels, s.firn_base,
               s.deltafirnper100m) != 3)
    Fatal(log, error_code::kGlacierSettings, kFatalHead,
          "Could not read the three parameters firn_levels (int),\n",
          "firn_base (double), and deltafirnper100m (double)  \n", "for dynamic glacier modelling ",
          in.Facts("firn_levels firn_base deltafirnper100m", "three numbers"));
  // The growth of a glacier shares its firn among the levels.
  if (s.firn_levels < 1)
    Fatal(log, error_code::kGlacierSettings, kFatalHead, "firn_levels must be at least 1; here ",
          s.firn_levels, in.Facts("firn_levels", "a whole number >= 1 first"));
  if (in.Plain("GMBEvalDay GMBEvalMonth", s.GMBEvalDay, s.GMBEvalMonth) != 2)
    Fatal(log, error_code::kGlacierSettings, kFatalHead,
          "Could not read the two parameters GMBEvalDay (int 1...31)\n",
          "and GMBEvalMonth (int 1..12) for dynamic glacier modelling ",
          in.Facts("GMBEvalDay GMBEvalMonth", "two whole numbers"));
  // A date that never comes would never update the glaciers.
  if (!DateCanOccur(s.GMBEvalDay, s.GMBEvalMonth))
    Fatal(log, error_code::kGlacierSettings, kFatalHead, "The evaluation date GMBEvalDay ",
          s.GMBEvalDay, ", GMBEvalMonth ", s.GMBEvalMonth, " never occurs",
          in.Facts("GMBEvalDay GMBEvalMonth", "a day and month of the year (29 2 at the latest)"));
  if (in.Plain("VAscaling VAexponent numElevBands extraWeightFactorBand0", s.VAscaling,
               s.VAexponent, s.numElevBands, s.extraWeightFactorBand0) != 4)
    Fatal(log, error_code::kGlacierSettings, kFatalHead,
          "Could not read the four parameters VAscaling, VAexponent, numElevBands and "
          "extraWeightFactorBand0\n",
          "for Volume-Area-Relation in dynamic glacier modelling ",
          in.Facts("VAscaling VAexponent numElevBands extraWeightFactorBand0", "four numbers"));
  // The volume-area relation V = a A^b is inverted for the area.
  in.Require(s.VAscaling, ValueCheck::Above(0), "VAscaling");
  // The inverse is A = (V / a)^(1 / b), so a factor or an exponent of 0 would divide by zero. With
  // a = 28.5 and b = 1.36 an area of 2 km2 gives about 73 million m3, and the inverse leads back
  // to 2.
  in.Require(s.VAexponent, ValueCheck::Above(0), "VAexponent");
  in.Require(s.numElevBands, ValueCheck::AtLeast(1), "numElevBands");
  in.Require(s.extraWeightFactorBand0, kNotNegative, "extraWeightFactorBand0");
}

// Goes on where the static lines stopped. The geometry lines stand between the read grid parameter
// and the firn stack, so their call has to stay at that point.
void ReadDynamicLines(SectionLines& in, GlacierSettings& s) {
  in.Table(s.snowOnIceTable, "name of the qSnowOnGlac-statistic-file for ");
  in.Value(s.readGrids, "read grid parameter for glacier model ");
  ReadGeometryLines(in, s);
  in.Grid(s.firnStack, "name of the firn stack for ", "write code for the firn stack in ");
  in.Table(s.firnStackTable, "name of the firn-statistic-file for ");
  in.Grid(s.massBalance, "name of the glacier mass balance grid for ",
          "write code for glacier mass balance grid in ");
  in.Grid(s.oldMassBalance, "name of the glacier mass balance grid (old reference) for ",
          "write code for glacier mass balance grid (old reference) in ");
  in.Table(s.massBalanceTable, "name of the glacier mass balance statistics file (1) for ");
  in.Table(s.massBalanceGlacierTable, "name of the glacier mass balance statistics file (2) for ");
  // GlacierMelt multiplies the ice melt by this factor times the cell's debris value, leaving snow
  // and firn as they are. At 0 the ice rate vanishes; a negative factor would make it negative.
  in.Value(s.debrisScaling,
           "global debris scaling factor (requirede when using a debris_on_glaciers grid) ",
           kNotNegative);
  in.Table(s.snowWithoutGlaciersTable, "name of the sow statistics for snow on glacier for ");
  in.Grid(s.solidOnGlacier,
          "name of the snow storage grid (solid fraction of WE, glacierized fraction of cell) "
          "for ",
          "write code for snow storage grid (solid fraction of WE, glacierized fraction of "
          "cell) in ");
  in.Grid(s.liquidOnGlacier,
          "name of the snow storage grid (liquid fraction of WE, glacierized fraction of cell) "
          "for ",
          "write code for snow storage grid (liquid fraction of WE, glacierized fraction of "
          "cell) in ");
  in.Grid(s.totalOnGlacier,
          "name of the snow storage grid (total on glacierized fraction of cell) for ",
          "write code for snow storage grid (total on glacierized fraction of cell) in ");
  in.Grid(s.meltOnGlacier,
          "name of the snow snow melt grid (incl. rain, total on glacierized fraction of cell) "
          "for ",
          "write code for snow melt grid (incl. rain, total on glacierized fraction of cell) in ");
  in.Grid(s.surfaceTemperatureOnGlacier,
          "name of the snow surface temperature grid (incl. rain, total on glacierized fraction "
          "of cell) for ",
          "write code for snow surface temperature  (incl. rain, total on glacierized fraction "
          "of cell) in ");
  in.Grid(s.snowTemperatureOnGlacier,
          "name of the snow temperature grid (incl. rain, total on glacierized fraction of cell) "
          "for ",
          "write code for snow temperature grid (incl. rain, total on glacierized fraction of "
          "cell) in ");
  in.Grid(s.evaporationOnGlacier,
          "name of the snow evaporation grid (incl. rain, total on glacierized fraction of cell) "
          "for ",
          "write code for snow evaporation grid (incl. rain, total on glacierized fraction of "
          "cell) in ");
  // The last line may be left out at the section's end; a line there gives
  // both numbers: with one, or a word ("0,25"), it gave the defaults.
  constexpr const char* kNewGlacier = "maxSnowPackToCreateGlacier relSizeNewGlacier";
  if (!in.SectionEndsHere()) {
    // Both numbers go into locals first and reach the settings only after their checks, so the
    // defaults held in s are not touched by a line that is refused.
    double maxPack = 0, relSize = 0;
    if (in.Plain(kNewGlacier, maxPack, relSize) != 2)
      Fatal(in.Log(), error_code::kGlacierSettings, kFatalHead,
            "Could not read the two optional parameters maxSnowPackToCreateGlacier (double),\n",
            "and relSizeNewGlacier (double) for dynamic glacier modelling ",
            in.Facts(kNewGlacier,
                     "two numbers, the snow water equivalent (mm) and the share of the cell of "
                     "a new glacier, or no line at the section's end for the defaults 1000 and "
                     "0.25"));
    // A new glacier covers a part of its cell.
    in.Require(maxPack, kNotNegative, "maxSnowPackToCreateGlacier");
    // The share is a fraction of the cell, not a percentage: 0.25 on a cell of 100 m is 2500 m2,
    // or 0.0025 km2.
    in.Require(relSize, ValueCheck::Between(0, 1, true, false), "relSizeNewGlacier");
    s.maxSnowPackToCreateGlacier = maxPack;
    s.relSizeNewGlacier = relSize;
    return;
  }
  // Reached only when the section ends before this line; the return above keeps a line that was
  // read from being reported as a default.
  s.newGlacierDefaults = true;
  // These are the values GlacierSettings starts with, as nothing has set them by now. The warning
  // below and the refusal above spell out 1000 and 0.25 as plain text, so a change of the defaults
  // has to be made in both texts too.
  const double defaults[] = {s.maxSnowPackToCreateGlacier, s.relSizeNewGlacier};
  NoteDefaultTaken("maxSnowPackToCreateGlacier relSizeNewGlacier", defaults);
  in.Log() << "WARNING: \n------------- warning: -------------\n"
           << "Could not read the two optional parameters maxSnowPackToCreateGlacier (double),\n"
           << "and relSizeNewGlacier (double) for dynamic glacier modelling that will be used for "
              "creating new glaciers\n"
           << "Setting default values of 1000 and 0.25, i.e. 1000 mm SWE will rmain on a cell "
              "that is partly glacierized already, the rest is put into the glacier.\n"
           << "For cells with no existing glacier, the amount > 1000 will be used to create a "
              "glacier that encompasses 25% of the cell"
           << "[end-entry]";
}

}  // namespace

namespace {

// The name with the suffix before its extension.
std::string WithSuffix(const std::string& name, const char* suffix) {
  // Only the last dot counts: "a.b.tab" with "_qsgl_" becomes "a.b_qsgl_.tab". A name without a
  // dot gets the suffix at its end.
  const std::size_t dot = name.rfind('.');
  if (dot == std::string::npos) return name + suffix;
  return name.substr(0, dot) + suffix + name.substr(dot);
}

}  // namespace

std::string SnowOnIceTableName(const std::string& total) { return WithSuffix(total, "_qsgl_"); }

// Only the name changes, "swe.grd" to "swe_onGlacier.grd"; the write code is taken over, so both
// grids are written under the same code.
SnowGridName OnGlacier(const SnowGridName& cellPack) {
  return {WithSuffix(cellPack.fileName, "_onGlacier"), cellPack.writeCode};
}

// The method is read and tested before anything else, because it decides through Dynamic() which
// lines follow. An unknown method would leave the number of lines to read open.
GlacierSettings ReadGlacierSettings(modelobject& reader) {
  SectionLines in(reader);
  GlacierSettings s;
  in.Mark();
  in.Value(s.method, "Glacier-Method for ");
  // The last bracket refuses what lies outside 11 to 13, so together with the first two tests just
  // 1, 2, 11, 12 and 13 pass. A 3 fails all three tests and is refused; a 12 passes because it is
  // neither below 11 nor above 13.
  if (s.method != 1 && s.method != 2 && (s.method < 11 || s.method > 13))
    Fatal(in.Log(), error_code::kGlacierSettings,
          "\n-----------Fatal Error:----------\nMethod for glacier melt must be 1(resp 11 for "
          "dynamic model; t-index)\n or 2 (resp. 12 for dynamic model; t-index with correction by "
          "radiation) or 13 (dynamic glaciers with T-Index for ice and firn and the melt method "
          "used for snow as in the snow model)",
          in.Facts("Glacier-Method", "1, 2, 11, 12 or 13"));
  ReadStaticLines(in, s);
  if (s.Dynamic()) {
    ReadDynamicLines(in, s);
  } else {
    // The static lines hold no entry for the snow-on-ice table, so its name is derived from the
    // total table, which must have been read by now, and its code is the same.
    s.snowOnIceTable = {SnowOnIceTableName(s.totalTable.fileName), s.totalTable.code};
  }
  return s;
}

// Reads in the same way as the glacier settings: the method is marked, read and tested before the
// other lines. Both snow limits and the reduced conductivity may be 0, but not negative.
PermafrostSettings ReadPermafrostSettings(modelobject& reader) {
  SectionLines in(reader);
  PermafrostSettings s;
  in.Mark();
  in.Value(s.method, "Permafrost-Method for ");
  if (s.method != 1)
    Fatal(in.Log(), error_code::kGlacierSettings,
          "method for permafrost melt must be 1 (alpha*sqrt(time))",
          in.Facts("Permafrost-Method", "1"));
  in.Value(s.Min_Snow_Age_Refreeze, "Min_Snow_Age_Refreeze for ", kNotNegative);
  in.Value(s.Max_SWE_SnowFree, "Max_SWE_SnowFree for ", kNotNegative);
  in.Table(s.thawDepthTable, "name of thaw depth statistics file ");
  in.Value(s.reducedKsat, "reduced k_sat (in m/s)", ValueCheck::AtLeast(0));
  return s;
}
