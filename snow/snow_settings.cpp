/*
 * Reads the snow model's section of the control file into SnowSettings, by position and not by
 * name. ReadSnowSettings runs ReadMainBlock for every method and ReadExtraBlock for methods above
 * 4, both through one SectionReader that moves along the shared control file. The reader remembers
 * where the last single value began, so that a refused value can be reported with its line. Values
 * out of range end in an error; only the last one, EnBalScaling, may be left out.
 * RaiseRainThreshold is a separate step on settings already read.
 */
#include "snow/snow_settings.h"

#include <sstream>

#include "framework/control_file_place.h"
#include "framework/fatal_error.h"
#include "framework/keyed_entries.h"
#include "framework/label_watch.h"
#include "framework/text_file.h"
#include "framework/value_check.h"
#include "submodel_base/control_file_place.h"

namespace {

constexpr const char* kModule = "snow_model";

// Reads the lines of the section in file order; key texts name the line in
// the framework's error.
class SectionReader {
 public:
  // The reader works on the modelobject's own control file, so each read moves the position that
  // later reads start from.
  explicit SectionReader(modelobject& reader) : r_(reader), file_(reader.controlFile) {}

  void Value(int& target, const char* key) {
    // The position is taken before the read, since the read moves past the line that an error
    // message must name.
    last_ = file_.Tell();
    r_.ReadParameterLine(file_, target, key);
  }
  void WriteCode(int& target, const char* key) {
    last_ = file_.Tell();
    r_.ReadParameterLine(file_, target, key, ValueCheck::WriteCode());
  }
  // Without a check of its own a number is held only to ValueCheck::Finite(); callers with
  // narrower bounds pass a check or call CheckRange afterwards.
  void Value(double& target, const char* key, const ValueCheck& check = ValueCheck::Finite()) {
    last_ = file_.Tell();
    r_.ReadParameterLine(file_, target, key, check);
  }
  // "\n<file>, line 12, [snow_model]": where the last value stands.
  std::string Place() const {
    std::string place = "\n";
    return place.append(LineInControlFile(file_, last_)).append(", [").append(kModule) + "]";
  }
  // Reads two entries, first the file name and then the write code. Neither this nor Table moves
  // last_, so Place and Refuse name the right line only straight after Value or WriteCode.
  void Grid(SnowGridName& g, const char* nameKey, const char* writeKey) {
    r_.ReadParameterLine(file_, g.fileName, nameKey);
    r_.ReadParameterLine(file_, g.writeCode, writeKey, ValueCheck::WriteCode());
  }
  void Table(SnowTableName& t, const char* key) {
    r_.ReadParameterPair(file_, t.fileName, t.code, key);
  }
  // The first line of the energy-balance block, read whole.
  void FirstWordOfLine(std::string& target) {
    // The start is kept for the messages and the note below, because ReadLine moves on. A keyword
    // line is refused first, or it would be taken for the grid's name.
    const std::size_t start = file_.Tell();
    r_.RefuseKeywordLineAt(file_, start, "snow pack temperature grid");
    std::string line;
    const bool read = file_.ReadLine(line);
    // A longer line is cut, not refused. The test below then needs two characters: "t" counts as 1
    // + 1 = 2, which is under 3, and stops the run just as an empty line does.
    if (line.size() > modelobject::kMaxTextLength) line.resize(modelobject::kMaxTextLength);
    // The line end counts as a character of the line.
    if (!read || line.size() + 1 < 3)
      Fatal(*r_.log, error_code::kSnowExtraParameters,
            "cannot read additional parameters for snow model methods 5 to 11 from ",
            UserControlFile(r_.controlFilePath), "\n", LineInControlFile(file_, start), ", [",
            kModule, "]: ", read ? "\"" + line + "\" read" : std::string("the section ends"),
            ", expected the name of the snow pack temperature grid (methods 5 to 11 read ",
            "their further lines after the main ones)");
    NoteLabelledValue(r_.CurrentSection(), "snow pack temperature grid", start,
                      start + line.size());
    // Only the first word becomes the name; whatever follows on the line has already been read and
    // is dropped.
    std::istringstream words(line);
    text_file::ReadWord(words, target);
  }
  // A value read straight from the file that the section may end without:
  // false where it ends (the end of the file, the next section's head). A
  // word in its place is no value left out ("1,5" was the default 1.0):
  // refused (17). The rest of its line is skipped either way.
  bool Optional(double& target, const ValueCheck& check, const char* key) {
    // Blank space is skipped before the test for the section's end, so that the test looks at the
    // next word. When the section ends here, target is not written and the caller has to set the
    // default.
    const std::size_t start = file_.WordStart(file_.Tell());
    if (file_.SectionEndsAt(start)) {
      file_.ReadRestOfLine();
      return false;
    }
    r_.RefuseKeywordLineAt(file_, start, key);
    const std::string place = LineInControlFile(file_, start) + ", section [snow_model]";
    if (!file_.ReadNumber(target))
      RefuseWord(*r_.log, error_code::kControlFile, place, key, file_.WordAt(start),
                 std::string(check.ExpectedText()) +
                     ", or no line at the section's end for the default 1.0");
    // The end is taken before the rest of the line is skipped, so that the slice shown in an error
    // and the noted value cover the number alone.
    const std::size_t end = file_.Tell();
    file_.ReadRestOfLine();
    if (!check.Accepts(target)) RefuseValue(*r_.log, place, key, file_.Slice(start, end), check);
    NoteLabelledValue(r_.CurrentSection(), key, start, end, &check);
    return true;
  }
  DiagnosticsLog& Log() { return *r_.log; }
  [[noreturn]] void Refuse(const char* description, std::string_view key, int value,
                           std::string_view expected) {
    RefuseControlValue(r_, description, kModule, ValueLineOf(file_, last_),
                       "[snow_model], " + std::string(key), std::to_string(value), expected);
  }

 private:
  modelobject& r_;
  ControlFile& file_;
  std::size_t last_ = 0;  // where the last value's line begins
};

// The caller tests the value and passes the outcome as inside. The call has to come straight after
// the read of that value, because Place names the line read last.
void CheckRange(SectionReader& in, bool inside, int code, const char* message, double value) {
  if (!inside) Fatal(in.Log(), code, message, value, in.Place());
}

// The order of these calls is the order of the entries in the section. A call added, dropped or
// moved makes the later entries land in the wrong fields.
void ReadMainBlock(SectionReader& in, SnowSettings& s) {
  // The method comes first and is checked at once: it also decides in ReadSnowSettings whether the
  // extra block is read.
  in.Value(s.method, "method for ");
  // A method outside the fourteen would neither melt nor refreeze.
  if (s.method < 1 || s.method > 14)
    in.Refuse("method for ", "method", s.method, "a method from 1 to 14");
  // A negative width, holding capacity or factor would melt at frost,
  // freeze in the warmth or hold negative water.
  constexpr ValueCheck notNegative = ValueCheck::AtLeast(0);
  in.Value(s.transzone, "transzone for ", notNegative);
  // The two thresholds may be negative, so they get no lower bound. Their order is not tested
  // here; RaiseRainThreshold deals with a T0 above T0R.
  in.Value(s.T0R, "T0R for ");
  in.Value(s.T0, "T0 for ");
  in.Value(s.CWH, "CWH for ", notNegative);
  in.Value(s.CRFR, "CRFR for ", notNegative);
  in.Value(s.C0, "C0 for ", notNegative);
  in.Value(s.C1, "C1 for ", notNegative);
  in.Value(s.C2, "C2 for ", notNegative);
  in.Value(s.z0, "z0 for ");
  in.Value(s.RMFMIN, "RMFMIN for ", notNegative);
  in.Value(s.RMFMAX, "RMFMAX for ", notNegative);
  in.Value(s.ALBsnow_min, "ALBsnow_min for ", ValueCheck::Between(0, 1));
  in.Value(s.ALBsnow_max, "ALBsnow_max for ", ValueCheck::Between(0, 1));
  in.Grid(s.rain, "Name of the rain-grid for ", "Writegrid of rain-grid for ");
  in.Table(s.rainTable, "Name of the rain statistics for ");
  in.Grid(s.snow, "Name of the snow grid for ", "Writegrid of the snow grid for ");
  in.Table(s.snowTable, "Name of the snow statistics for ");
  in.Grid(s.snowDays, "Name of the snowdays grid for ", "Writegrid of the snowdays grid for ");
  in.Table(s.snowDaysTable, "Name of the snowdays statistics for ");
  in.Grid(s.snowAge, "Name of the snow age grid for ", "Writegrid of the snow age grid for ");
  in.Table(s.snowAgeTable, "Name of the snow age statistics for ");
  // The albedo has a statistics entry but no grid, unlike the outputs before it.
  in.Table(s.albedoTable, "name of the albedo statistics for ");
  in.Grid(s.outflow, "Name of the snow outflow grid for ",
          "Writegrid of the snow outflow grid for ");
  in.Table(s.outflowTable, "Name of the snow outflow statistics for ");
  in.Grid(s.meltOnly, "Name of the snow melt only outflow grid for ",
          "Writegrid of the snow melt only outflow grid for ");
  in.Table(s.meltOnlyTable, "Name of the snow melt only outflow statistics for ");
  // The solid and liquid grids come without statistics of their own; the one storage table stands
  // after them and before the grid of the total.
  in.Grid(s.solid, "Name of the snow storage grids for ",
          "Writegrid of the snow storage grids for ");
  in.Grid(s.liquid, "Name of the liquid storage grids for ",
          "Writegrid of the liquid storage grids for ");
  in.Table(s.storageTable, "Name of the total snow storage statistics for ");
  in.Grid(s.total, "name of the total snow storage grid for ",
          "Writegrid of the total snow storage grid for ");
  in.Value(s.readGrids, "readgrid forr storage grids for ");
}

void ReadExtraBlock(SectionReader& in, SnowSettings& s) {
  DiagnosticsLog& log = in.Log();
  // Unlike the other names, this one is read as a whole line, so that a section without the extra
  // block is reported with an explanation of what methods above 4 need.
  in.FirstWordOfLine(s.snowTemperature.fileName);
  in.WriteCode(s.snowTemperature.writeCode, "Writegrid of the snow pack temperature grid for ");
  in.Table(s.snowTemperatureTable, "Name of the snow pack temperature statistics for ");
  in.Grid(s.surfaceTemperature, "Name of the snow surface temperature grid for ",
          "Writegrid of the snow surface temperature grid for ");
  in.Table(s.surfaceTemperatureTable, "Name of the snow surface temperature statistics for ");
  in.Grid(s.inputMass, "Name of the input mass grid for ", "Writegrid of the input mass grid for ");
  in.Table(s.inputMassTable, "Name of the input mass statistics for ");
  in.Grid(s.mobileMass, "Name of the mobile mass grid for ",
          "Writegrid of the mobile mass grid for ");
  in.Table(s.mobileMassTable, "Name of the mobile mass statistics for ");
  in.Grid(s.deposition, "Name of the deposition grid for ",
          "Writegrid of the deposition grid for ");
  in.Table(s.depositionTable, "Name of the deposition statistics for ");
  // The bounded values from here on are read with the plain finite check and then tested by
  // CheckRange, which gives them their own error codes and messages.
  in.Value(s.maxDepositionSlope, "maximum slope for deposition for ");
  CheckRange(
      in, s.maxDepositionSlope >= 0 && s.maxDepositionSlope <= 90, error_code::kMaxDepositionSlope,
      "maxDepositionSlope not within parameter bounds of [0...90] Here: ", s.maxDepositionSlope);
  in.Value(s.maxDepositionFactor, "maximum deposition factor for ");
  // Zero is refused, and there is no upper limit.
  CheckRange(in, s.maxDepositionFactor > 0, error_code::kMaxDepositionFactor,
             "maxDepositionFactor not within parameter bounds of (0...inf). Here: ",
             s.maxDepositionFactor);
  in.Value(s.minSlideSlope, "minimum slope for slides for ");
  CheckRange(in, s.minSlideSlope >= 0 && s.minSlideSlope <= 90, error_code::kMinSlideSlope,
             "minSlideSlope not within parameter bounds of [0...90]. Here: ", s.minSlideSlope);
  in.Value(s.slideMassFrac, "slide mass fraction for ");
  // A fraction of 1 is allowed and 0 is not. This test shares its error code with the two
  // long-wave factors, so the message is what tells them apart.
  CheckRange(in, s.slideMassFrac > 0 && s.slideMassFrac <= 1, error_code::kSlideOrRadiationFactor,
             "slideMassFrac not within parameter bounds of (0...1.0]. Here: ", s.slideMassFrac);
  // Multiplies the incoming long-wave term in SnowPackUpdate::Terms; 1 leaves it unchanged and 1.1
  // raises it by a tenth.
  in.Value(s.LWINcorr, "incoming long wave radiation correction factor for ");
  CheckRange(in, s.LWINcorr > 0 && s.LWINcorr <= 3.0, error_code::kSlideOrRadiationFactor,
             "incoming long wave radiation correction factor LWINcorr not within parameter "
             "bounds of (0...3.0]. Here: ",
             s.LWINcorr);
  in.Value(s.LWOUTcorr, "outgoing long wave radiation correction factor for ");
  CheckRange(in, s.LWOUTcorr > 0 && s.LWOUTcorr <= 3.0, error_code::kSlideOrRadiationFactor,
             "outgoing long wave radiation correction factor LWOUTcorr not within parameter "
             "bounds of (0...3.0]. Here: ",
             s.LWOUTcorr);
  // Zero is accepted: WarmMelt multiplies its whole balance by this factor, so 0 leaves no energy
  // to warm the pack. A value that is present ends the block here, without the warning.
  if (in.Optional(s.EnBalScaling, ValueCheck::AtLeast(0), "EnBalScaling")) return;
  // Optional leaves the target alone when the section ends, so the default is set here before it
  // is noted and logged.
  s.EnBalScaling = 1.0;
  NoteDefaultTaken("EnBalScaling", s.EnBalScaling);
  log << "WARNING: \n------------- warning: -------------\n"
      << "Could not read the optional parameter EnBalScaling (double),\n"
      << "for snow melt methods with energy baöance that will be used for scaling the energy "
         "balance (i.e. affect melt rates)\n"
      << "Setting default values of 1.0"
      << "[end-entry]";
}

}  // namespace

// For methods 1 to 4 the fields of the extra block keep the defaults of SnowSettings, and lines
// after the main block are not read here.
SnowSettings ReadSnowSettings(modelobject& reader) {
  SnowSettings s;
  SectionReader in(reader);
  ReadMainBlock(in, s);
  if (s.method > 4) ReadExtraBlock(in, s);
  return s;
}

// Lifts T0R to T0 when melt would start above the rain/snow threshold: T0R 0.5 with T0 1 becomes
// 1, while equal values pass untouched. The run goes on despite the word ERROR in the log.
void RaiseRainThreshold(SnowSettings& s, DiagnosticsLog& log) {
  if (s.T0 <= s.T0R) return;
  log << "ERROR: \n-----------------------------------------------------------------------\n"
      << "   T0R (threshold temperature rain/snow) < T0 (threshold temperature snow melt)  \n"
      << "   because these thresholds are contradicting each other, T0R was set to T0!"
         "                    \n"
      << "-----------------------------------------------------------------------"
      << "[end-entry]";
  // SnowShare centres its transition on T0R, so raising it also moves the whole rain/snow
  // transition. The flag keeps a record that the value is no longer the one read.
  s.T0R = s.T0;
  s.thresholdsRaised = true;
}
