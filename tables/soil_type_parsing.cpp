// Filling a soil-type record from an old one-line entry or from a
// "MultipleHorizons" block.

#include <algorithm>
#include <cctype>
#include <cmath>
#include <memory>

#include "framework/control_file.h"
#include "framework/diagnostics_log.h"
#include "framework/entry_counts.h"
#include "framework/fatal_error.h"
#include "framework/keyed_entries.h"
#include "framework/label_watch.h"
#include "framework/number_word.h"
#include "framework/string_tools.h"
#include "framework/value_check.h"
#include "tables/block_head.h"
#include "tables/multiple_horizons_block.h"
#include "tables/soil_type_record.h"

namespace {

constexpr double kTopLayerThickness = 0.05;  // m, split off the first layer of a line
constexpr double kMillimetresPerHourInMetresPerSecond = 3600000.0;

// The values of an old one-line entry by their names. A word, a number that
// is not finite or one outside its range where a value stands, and a line
// that ends before a value, are refused naming it, the entry's place and
// what was expected.
class LineValues {
 public:
  // lineAt: where the line stands in the control file, for a label watch;
  // file and lineNumber (0 unknown): where the entry stands, for a refusal.
  LineValues(DiagnosticsLog& log, ControlFile& scan, const int& code, std::size_t lineAt,
             std::string_view file, int lineNumber)
      : log_(log),
        scan_(scan),
        code_(code),
        lineAt_(lineAt),
        file_(file),
        lineNumber_(lineNumber) {}

  void Double(double& value, std::string_view key) { Read(value, key, nullptr); }
  // A value held to check, which a label watch learns too.
  void Double(double& value, std::string_view key, const ValueCheck& check) {
    const ValueCheck checked = check.WithCode(error_code::kSoilTable);
    Read(value, key, &checked);
  }
  void Int(int& value, std::string_view key) {
    const std::size_t from = scan_.WordStart(scan_.Tell());
    if (!scan_.ReadInt(value)) Word(key, "a whole number");
    Note(key, from);
  }
  void Code(int& code) {
    int read = 0;
    if (!scan_.ReadInt(read)) Word("code", "a whole number");
    code = read;
  }
  void Name(std::string& name) {
    if (!scan_.ReadToken(name)) Word("name", "a word");
    if (name.size() > SoilTypeRecord::kMaxNameLength)
      Fatal(log_, error_code::kSoilTable, Where(), ", name: \"", name, "\" read, expected at most ",
            SoilTypeRecord::kMaxNameLength, " characters");
  }
  // "basin.ctl, line 230, [soil_table], soil type 19".
  std::string Where() const {
    return EntryPlace({file_, "[soil_table], soil type " + std::to_string(code_)}, lineNumber_);
  }

 private:
  [[noreturn]] void Word(std::string_view key, std::string_view expected) {
    std::string word;
    if (!scan_.ReadToken(word))
      Fatal(log_, error_code::kSoilTable, Where(), ": the line ended before ", key,
            ", expected its values code, name, FCap, mSB, ksat_topmodel, suction and, in kalmovzo "
            "and kalmompi, method, theta_sat, theta_res, alpha, Par_n, number of layers, layer "
            "thickness, maxratio and k reduction");
    RefuseWord(log_, error_code::kSoilTable, Where(), key, word, expected);
  }
  void Read(double& value, std::string_view key, const ValueCheck* check) {
    const std::size_t from = scan_.WordStart(scan_.Tell());
    double v = 0;
    if (!scan_.ReadNumber(v)) Word(key, "a number");
    const std::string text = scan_.Slice(from, scan_.Tell());
    RequireValue(log_, v, ValueCheck::Finite().WithCode(error_code::kSoilTable), Where(), key,
                 text);
    if (check) RequireValue(log_, v, *check, Where(), key, text);
    value = v;
    Note(key, from, check);
  }
  void Note(std::string_view key, std::size_t from, const ValueCheck* check = nullptr) const {
    if (lineAt_ != KeyedEntries::kNowhere)
      NoteLabelledValue("[soil_table]", key, lineAt_ + from, lineAt_ + scan_.Tell(), check);
  }

  DiagnosticsLog& log_;
  ControlFile& scan_;
  const int& code_;
  std::size_t lineAt_;
  std::string_view file_;
  int lineNumber_;
};

}  // namespace

void SoilTypeRecord::ParseOldFormatLine(DiagnosticsLog& log, const std::string& line,
                                        int soilModelVariant, std::size_t lineAt,
                                        std::string_view file, int lineNumber) {
  // Every failure ends in the general entry, after its own where it has one.
  try {
    ReadOldFormatLine(log, line, soilModelVariant, lineAt, file, lineNumber);
  } catch (int) {
    Fatal(log, error_code::kSoilTable, "soil table code ", code,
          ": some values could not be read\n", line);
  }
}

void SoilTypeRecord::ReadOldFormatLine(DiagnosticsLog& log, const std::string& line,
                                       int soilModelVariant, std::size_t lineAt,
                                       std::string_view file, int lineNumber) {
  const auto fail = [] { throw error_code::kSoilTable; };
  ControlFile scan;
  scan.OpenText(line);
  LineValues values(log, scan, code, lineAt, file, lineNumber);
  values.Code(code);
  values.Name(name);
  values.Double(FCap, "FCap");
  values.Double(mSB, "mSB");
  // The layers' conductivities are this one's, scaled.
  values.Double(ksat_topmodel, "ksat_topmodel", ValueCheck::AtLeast(0));
  values.Double(suction, "suction");
  drainablePorosity = (mSB - FCap) * 0.01;
  // The TOPMODEL soil model needs no layers.
  if (soilModelVariant < 2) return;

  values.Int(method, "method");
  if (method != 1) {
    log << "FATAL: error reading soil parameters for soil type " << code
        << ": only old method 1 (van-Genuchten Parameter) is supported in Kalmo newer than 6.4.\n"
        << "Use the new soil type table format instead.\n"
        << values.Where() << ", method: " << method << " read, expected 1"
        << "[end-entry]";
    fail();
  }
  double ts = 0, tr = 0, a = 0, n = 0;
  values.Double(ts, "theta_sat");
  values.Double(tr, "theta_res");
  values.Double(a, "alpha");
  values.Double(n, "Par_n");
  values.Int(layerCount, "number of layers");
  const auto layersFacts = [&] {
    std::string facts = "\n";
    return facts.append(values.Where())
        .append(", number of layers: ")
        .append(std::to_string(layerCount))
        .append(" read, expected 2 to ")
        .append(std::to_string(kMaxLayerCount));
  };
  // The top layer is split off the first one: layers 1 and 2 must exist.
  if (layerCount < 2) {
    log << "FATAL: soil type " << code << ": an old-format soil line needs at least 2 layers (here "
        << layerCount << "), since its top layer of " << kTopLayerThickness
        << " m is split off the first layer" << layersFacts() << "[end-entry]";
    layerCount = 0;
    fail();
  }
  if (layerCount > kMaxLayerCount) {
    log << "FATAL: soil type " << code << ": " << layerCount << " layers, more than the "
        << kMaxLayerCount << " a soil type may have" << layersFacts() << "[end-entry]";
    layerCount = 0;
    fail();
  }
  CreateLayerArrays();
  for (int l = 0; l <= layerCount; ++l) {
    theta_sat[l] = ts;
    theta_res[l] = tr;
    alpha[l] = a;
    Par_n[l] = n;
    Par_m[l] = 1.0 - 1.0 / n;
    Par_tau[l] = 0.5;
  }
  double d = 0;
  values.Double(d, "layer thickness");
  values.Double(maxratio, "maxratio");
  values.Double(kReduction, "k reduction");
  BuildAllLayerTables();
  if (d < 0.1) {
    log << "FATAL: \nerror soil type " << code << ":\nthickness of single layers (here " << d
        << " m)\nhas to be at minimum twice as thick as the\nthickness of the top layer (here "
        << kTopLayerThickness << " m)\n"
        << values.Where() << ", layer thickness: " << ValueText(d) << " read, expected 0.1 or more"
        << "[end-entry]";
    fail();
  }
  thickness[0] = d;
  thickness[1] = kTopLayerThickness;
  thickness[2] = d - kTopLayerThickness;
  for (int l = 3; l <= layerCount; ++l) thickness[l] = d;
  totalDepth = 0;
  for (int l = 1; l <= layerCount; ++l) totalDepth += thickness[l];

  // Conductivity falls with the depth of each layer's centre, down to 2 m.
  const double k0 = ksat_topmodel, r = kReduction;
  ksat[1] = k0 * std::pow(r, 0.025);
  ksat[2] = k0 * std::pow(r, (thickness[2] - kTopLayerThickness) * 0.5 + kTopLayerThickness);
  for (int l = 3; l <= layerCount; ++l) {
    const double z = (l - 1.5) * d;
    ksat[l] = z <= 2.0 ? k0 * std::pow(r, z) : ksat[l - 1];
  }
  ksat[0] = ksat[1];
}

namespace {

using ListResult = MultipleHorizonsBlock::ListResult;

// The lists every block gives, in the order they are read.
constexpr std::string_view kRequiredKeys[] = {"layers", "ksat",  "theta_sat", "theta_res",
                                              "alpha",  "Par_n", "thickness"};

std::string RequiredKeys() {
  std::string keys;
  for (const std::string_view key : kRequiredKeys)
    keys.append(keys.empty() ? "" : ", ").append(key);
  return keys;
}

// Fills a record from the body of its block; false on any failure of the
// entry (after the grain-size checks' own entries).
class SoilBlockFiller {
 public:
  SoilBlockFiller(SoilTypeRecord& record, DiagnosticsLog& log, const std::string& text,
                  std::string_view owner, std::string_view file, int firstLine, std::size_t textAt)
      : r_(record),
        log_(log),
        text_(text),
        owner_(owner),
        file_(file),
        firstLine_(firstLine),
        textAt_(textAt) {}

  bool ReadHead(std::string& text);
  bool Fill();
  // Why Fill or ReadHead failed, where no entry of its own says it.
  const std::string& Failure() const { return failure_; }

 private:
  bool Fail(const std::string& reason) {
    const std::string file = UserControlFile(file_);
    failure_ =
        (file.empty() ? "" : file + ", ") + owner_ + " " + std::to_string(r_.code) + ": " + reason;
    return false;
  }
  // A list a block must give, or may give but gave without a number.
  bool ListMissing(std::string_view key, bool optional) {
    const std::optional<std::string_view> value = block_->Value(key);
    if (!value)
      return Fail("the key " + std::string(key) +
                  " is missing; the keys every block gives: " + RequiredKeys());
    return Fail(Quoted(key, *value) + " read, expected one number per horizon" +
                (optional ? ", or no entry for the default" : ""));
  }
  std::string Quoted(std::string_view key, std::string_view value) const {
    return std::string(key) + ": \"" + OneLine(value) + "\"";
  }
  ListResult Horizons(std::string_view key, std::vector<double>& perLayer) {
    std::string word, rest;
    const ListResult read =
        block_->ParseHorizonList(key, r_.layersPerHorizon, perLayer, &word, &rest);
    if (read == ListResult::kUnreadable) RefuseWord(key, word);
    WarnPassedOver(key, r_.horizonCount, "one per horizon of layers", rest);
    return read;
  }
  // Numbers after those a list reads are passed over.
  void WarnPassedOver(std::string_view key, int read, std::string_view eachFor,
                      std::string_view rest) const {
    if (rest.find_first_not_of(" \t\r\n") == std::string_view::npos) return;
    WarnValuesPassedOver(log_, Source(), block_->LineOfLast(key), key, read, eachFor, rest);
  }
  KeySource Source() const { return {file_, where_}; }
  bool List(std::string_view key, std::vector<double>& perLayer) {
    return Horizons(key, perLayer) == ListResult::kRead || ListMissing(key, false);
  }
  // An optional list: its default stays when the key is absent.
  bool OptionalList(std::string_view key, std::vector<double>& perLayer) {
    if (!block_->Has(key) && perLayer.size() > 1) NoteDefaultTaken(key, perLayer[1]);
    return Horizons(key, perLayer) != ListResult::kEmpty || ListMissing(key, true);
  }
  void Scalar(std::string_view key, double& value) {
    std::string word;
    if (!block_->ParseScalar(key, value, &word)) RefuseWord(key, word);
  }
  void Scalar(std::string_view key, double& value, double absent) {
    value = absent;
    if (!block_->Has(key)) NoteDefaultTaken(key, absent);
    Scalar(key, value);
  }
  // A word where a number stands would be read as 0 and run on.
  [[noreturn]] void RefuseWord(std::string_view key, std::string_view word) {
    ::RefuseWord(log_, error_code::kLanduseTable, owner_ + " " + std::to_string(r_.code), key,
                 word);
  }
  bool GrainSizes();
  void GrainSizeMessage(const char* message);
  void RecedeConductivity();

  SoilTypeRecord& r_;
  DiagnosticsLog& log_;
  const std::string& text_;
  std::string owner_;
  std::string_view file_;
  int firstLine_;
  std::size_t textAt_;
  std::string where_;  // owner and code
  std::unique_ptr<MultipleHorizonsBlock> block_;
  std::string failure_;
};

bool SoilBlockFiller::ReadHead(std::string& text) {
  const std::size_t brace = text.find('{');
  if (brace == std::string::npos) return Fail("its '{' is missing");
  // A head refused is named in its own entry; the general entry follows.
  try {
    ReadBlockHead(log_, error_code::kLanduseTable, {file_, owner_ + " " + std::to_string(r_.code)},
                  text.substr(0, brace), firstLine_, r_.code, r_.name);
  } catch (int) {
    return false;
  }
  if (r_.name.size() > SoilTypeRecord::kMaxNameLength)
    return Fail("its head \"" + OneLine(text.substr(0, brace)) +
                "\" read, expected the soil type's code and name before the '{'");
  const int braceLine = LineOfPosition(text, brace, firstLine_);
  text.erase(0, brace);
  where_ = owner_ + " " + std::to_string(r_.code);
  block_ = std::make_unique<MultipleHorizonsBlock>(
      text, braceLine, textAt_ == KeyedEntries::kNowhere ? textAt_ : textAt_ + brace);
  // The method's word was found in the whole text; its entry is a key read.
  block_->Has("method");
  // A key no block knows ("ksat_old" kept beside "ksat") would be passed over.
  block_->RequireKnownKeys(log_, error_code::kLanduseTable, Source());
  block_->WarnRepeatedKeys(log_, Source());
  std::string key, word;
  double number = 0;
  if (!block_->FindUnreadableNumber(key, word)) return true;
  // A number beyond the double's range is a number, though none of a basin.
  if (number_word::ParseDecimal(word, number))
    RefuseValue(log_, where_, key, word, ValueCheck::Finite().WithCode(error_code::kLanduseTable));
  RefuseWord(key, word);
}

void SoilBlockFiller::GrainSizeMessage(const char* message) {
  log_ << message << r_.code << "\n" << text_ << "[end-entry]";
}

bool SoilBlockFiller::GrainSizes() {
  double fractions[7] = {0.3333, 0.3333, 0.3334, 0, 0, 0, 0};
  const bool given = block_->Has("GrainSizeDist");
  std::string word, rest;
  if (given && !block_->ParseGrainSizeDist(fractions, 7, &word, &rest))
    RefuseWord("GrainSizeDist", word);
  // An eighth number has no fraction to go to: the seven read are then not
  // the shares the user's list gives.
  if (rest.find_first_not_of(" \t\r\n") != std::string::npos) {
    const KeyedEntry& entry = *block_->FirstEntry("GrainSizeDist");
    RefuseTooManyValues(log_, error_code::kLanduseTable, Source(), entry.line, "GrainSizeDist", 7,
                        "sand, silt, clay and four stone fractions", entry.value);
  }
  double* targets[7] = {&r_.sand,    &r_.silt,    &r_.clay,   &r_.stones1,
                        &r_.stones2, &r_.stones3, &r_.stones4};
  for (int i = 0; i < 7; ++i) *targets[i] = fractions[i];
  if (!given) NoteDefaultTaken("GrainSizeDist", fractions);
  if (!given) return true;
  if (r_.sand <= 0) {
    GrainSizeMessage("FATAL: Grainsize distribution: fraction of sand must be > 0 \nsoil type: ");
    return false;
  }
  for (int i = 1; i < 7; ++i)
    if (fractions[i] < 0) {
      GrainSizeMessage(
          "FATAL: Grainsize distribution: all grain size fractions must be >= 0 (sand must be "
          ">0)\nsoil type: ");
      return false;
    }
  double sum = 0;
  for (double f : fractions) sum += f;
  if (std::fabs(sum - 1.0) > 1e-4) {
    GrainSizeMessage(
        "FATAL: Grainsize distribution: sum of all fractions (sand, silt, clay, stones1..4) "
        "must be 1.0\n soil type: ");
    return false;
  }
  return true;
}

bool SoilBlockFiller::Fill() {
  SoilTypeRecord& r = r_;
  if (!block_->ParseLayers(r.layersPerHorizon)) {
    if (!block_->Has("layers")) return ListMissing("layers", false);
    return Fail(Quoted("layers", *block_->Value("layers")) +
                " read, expected the number of layers of each horizon, whole numbers >= 0 and at "
                "least one layer in all");
  }
  if (r.layersPerHorizon[0] > SoilTypeRecord::kMaxLayerCount) {
    log_ << "FATAL: soil type " << r.code << ": " << r.layersPerHorizon[0]
         << " layers, more than the " << SoilTypeRecord::kMaxLayerCount << " a soil type may have"
         << "[end-entry]";
    return false;
  }
  r.horizonCount = static_cast<int>(r.layersPerHorizon.size()) - 1;
  r.layerCount = r.layersPerHorizon[0];
  r.CreateLayerArrays();

  if (!List("ksat", r.ksat) || !List("theta_sat", r.theta_sat) || !List("theta_res", r.theta_res) ||
      !List("alpha", r.alpha) || !List("Par_n", r.Par_n) || !List("thickness", r.thickness))
    return false;

  Scalar("EvapMaxDepth", r.EvapMaxDepth, r.thickness[1]);
  Scalar("ThicknessScaling", r.ThicknessScaling, 1.0);
  if (block_->Has("ThicknessScaling") && r.ThicknessScaling != 1.0)
    log_ << "INFO: Soil layers for landuse " << r.code << " will be scaled by a factor of "
         << r.ThicknessScaling << "[end-entry]";
  for (double& t : r.thickness) t *= r.ThicknessScaling;
  r.totalDepth = 0;
  for (int l = 1; l <= r.layerCount; ++l) r.totalDepth += r.thickness[l];

  if (!GrainSizes()) return false;

  for (int i = 0; i < 11; ++i) {
    const std::string key = (i < 10 ? "SU_PAR0" : "SU_PAR") + std::to_string(i);
    Scalar(key, r.SU_PAR[i], 0.0);
  }
  std::fill(r.Par_tau.begin(), r.Par_tau.end(), 0.5);
  if (!OptionalList("Par_tau", r.Par_tau) || !OptionalList("k_recession", r.k_recession))
    return false;
  Scalar("PMacroThresh", r.PMacroThresh, 1000.0);
  Scalar("MacroCapacity", r.MacroCapacity, 0.0);
  Scalar("CapacityRedu", r.CapacityRedu, 1.0);
  Scalar("MacroDepth", r.MacroDepth, 1.0);
  if (!OptionalList("DryHeatCapacity", r.DryHeatCapacity) ||
      !OptionalList("DryDensity", r.DryDensity) ||
      !OptionalList("DryThermalConduct", r.DryThermalConduct))
    return false;

  if (block_->Has("KMinFrozenSoil")) {
    Scalar("KMinFrozenSoil", r.KMinFrozenSoil);
    r.logKMinFrozenSoil = r.KMinFrozenSoil > 0 ? std::log(r.KMinFrozenSoil) : -27.631;
  }
  r.PMacroThresh /= kMillimetresPerHourInMetresPerSecond;
  r.MacroCapacity /= kMillimetresPerHourInMetresPerSecond;
  Scalar("maxratio", r.maxratio, 1000.0);
  Scalar("FCap", r.FCap, 25.0);
  Scalar("mSB", r.mSB, 35.0);
  Scalar("ksat_topmodel", r.ksat_topmodel, 1e-5);
  Scalar("suction", r.suction, 300.0);
  r.drainablePorosity = (r.mSB - r.FCap) * 0.01;
  for (int l = 0; l <= r.layerCount; ++l)
    r.Par_m[l] = r.Par_n[l] == 0 ? 0.0 : 1.0 - 1.0 / r.Par_n[l];
  if (!OptionalList("Par_m", r.Par_m)) return false;
  Scalar("MaxInterflowDepth", r.MaxInterflowDepth, 2.0);

  r.BuildAllLayerTables();
  RecedeConductivity();
  return true;
}

// ksat decreases with the depth of a layer's centre below the top of its
// horizon, down to the first layer whose centre lies below MaxInterflowDepth.
void SoilBlockFiller::RecedeConductivity() {
  SoilTypeRecord& r = r_;
  double z = 0;
  int j = 1;
  for (int h = 1; h <= r.horizonCount; ++h) {
    double w = 0;
    for (int k = 0; k < r.layersPerHorizon[h]; ++k, ++j) {
      const double step = j == 1 ? r.thickness[1] / 2 : (r.thickness[j - 1] + r.thickness[j]) / 2;
      z += step;
      w = k == 0 ? r.thickness[j] / 2 : w + step;
      if (z > r.MaxInterflowDepth) return;
      r.ksat[j] *= std::pow(r.k_recession[j], w);
    }
  }
}

}  // namespace

void SoilTypeRecord::ParseMultipleHorizons(DiagnosticsLog& log, std::string& text,
                                           std::string_view owner, std::string_view file,
                                           int firstLine, std::size_t textAt) {
  if (text.find("MultipleHorizons") == std::string::npos) {
    Fatal(log, error_code::kLanduseTable, "soil table definition method unknown ", text);
  }
  SoilBlockFiller filler(*this, log, text, owner, file, firstLine, textAt);
  if (!filler.ReadHead(text) || !filler.Fill()) {
    const std::string& why = filler.Failure();
    Fatal(log, error_code::kLanduseTable, "Soil table code ", code,
          ": some values could not be read\n", text, why.empty() ? "" : "\n", why);
  }
}
