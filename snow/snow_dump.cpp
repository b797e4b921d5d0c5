/*
 * Checks the snow layers of one cell for disorder and, when there is any, writes the cell's state
 * to a binary dump file. Dump looks for the disorder, has the counter decide whether this event
 * still gets a file, and only then stops the run or logs, as the options ask. The dump holds bare
 * values without names or tags, so a reader must know the order in WriteFile and which optional
 * blocks the run's settings switch on.
 */
#include "snow/snow_dump.h"

#include <bit>
#include <cstdio>

#include "framework/diagnostics_log.h"
#include "framework/error_codes.h"
#include "framework/grid_registry.h"
#include "framework/output_file.h"
#include "snow/snow_layer_stacks.h"
#include "submodel_base/teilmod.h"

namespace {

// The file's values in its byte order, whatever the machine's; written
// whole, or the run stops with 18 naming it.
class LittleEndianFile {
 public:
  LittleEndianFile(DiagnosticsLog& log, const std::string& name) : file_(log, name, "wb") {
    file_.RequireOpen();
  }
  void Double(double value) { Bytes(std::bit_cast<std::uint64_t>(value), 8); }
  // Both ends are included: first 0 and last 3 write four values.
  void Doubles(const double* values, int first, int last) {
    for (int i = first; i <= last; ++i) Double(values[i]);
  }
  // Keeps the low 32 bits, so a value must fit in four bytes; a negative one goes out in two's
  // complement.
  void Int(std::int64_t value) { Bytes(static_cast<std::uint32_t>(value), 4); }
  void Close() { file_.Close(); }

 private:
  void Bytes(std::uint64_t value, int count) {
    unsigned char bytes[8];
    // The lowest byte goes first: the year 2024 (0x07E8) as an Int becomes E8 07 00 00.
    for (int i = 0; i < count; ++i) bytes[i] = static_cast<unsigned char>(value >> (8 * i));
    std::fwrite(bytes, 1, static_cast<std::size_t>(count), file_.Stream());
  }
  OutputFile file_;
};

ConstGrid Registered(const teilmodellklasse& m, const char* internalName) {
  return m.FindDeclared(internalName).Data();
}

}  // namespace

// A finding of 0 means none, as layers count from 1, and adds nothing to the name; both parts
// appear when both disorders are found.
std::string SnowLayerFindings::NameParts() const {
  std::string parts;
  if (snowAboveEmpty > 0) parts += "swes(" + std::to_string(snowAboveEmpty) + ")_";
  if (liquidWithoutSnow > 0) parts += "swel(" + std::to_string(liquidWithoutSnow) + ")_";
  return parts;
}

// Each loop ends at its first hit, so the topmost index is kept. With three layers, solid 3, 0, 2
// and liquid 1, 0.5, 0 in layers 1 to 3 give snowAboveEmpty 1 and liquidWithoutSnow 2, hence
// "swes(1)_swel(2)_".
SnowLayerFindings FindSnowLayerDisorder(const double* solid, const double* liquid, int layers) {
  SnowLayerFindings found;
  for (int l = 1; l < layers && found.snowAboveEmpty == 0; ++l)
    if (solid[l] > 0 && solid[l + 1] <= 0) found.snowAboveEmpty = l;
  for (int l = 1; l < layers && found.liquidWithoutSnow == 0; ++l)
    if (liquid[l] > 0 && solid[l] <= 0) found.liquidWithoutSnow = l;
  return found;
}

SnowDumper::SnowDumper(const teilmodellklasse& model, const SnowDumpSources& sources,
                       std::int64_t maximumFiles)
    : host_(model),
      sources_(sources),
      maximum_(maximumFiles),
      layers_((*sources.layers->Types())[1].layerCount),
      solid_(sources.layers->Solid()),
      liquid_(sources.layers->Liquid()),
      marked_(static_cast<std::size_t>(model.nrows) + 1, 0) {
  solidOnGlacier_ = Registered(model, "SolidSnowStorage_onGlacier");
  // Without this grid the other glacier grids are not looked up, and WriteFile leaves out their
  // whole block.
  if (!solidOnGlacier_) return;
  liquidOnGlacier_ = Registered(model, "LiquidSnowStorage_onGlacier");
  evaporationOnGlacier_ = Registered(model, "SnowEvaporation_onGlacier");
  snowTemperatureOnGlacier_ = Registered(model, "snowtemp_onGlacier");
  surfaceTemperatureOnGlacier_ = Registered(model, "surftemp_onGlacier");
  energyBalanceOnGlacier_ = Registered(model, "EnergyBalance_onGlacier");
}

void SnowDumper::Dump(int row, int column, const ModelDate& date) {
  const SnowLayerFindings found =
      FindSnowLayerDisorder(solid_[row][column], liquid_[row][column], layers_);
  if (!found.Any()) return;
  const DumpCounter::Event event = counter_.Raise(maximum_);
  if (event.writesFiles)
    WriteFile(DumpFileName(host_.processNumber, found.NameParts(), row, column, 0, date, ".dmp"),
              row, column, date);
  // Comes after the file is written, and also applies to an event that gets none.
  if (sources_.closeAfterDump)
    StopAfterDump(*host_.log, error_code::kSnowDumpClose, "Snowm odel: ");
  LogAfterDump(event.count);
}

void SnowDumper::LogAfterDump(std::int64_t count) const {
  DiagnosticsLog& log = *host_.log;
  if (count < maximum_ && sources_.repairAfterDump) {
    DiagnosticsLog::EntryGuard hold(log);
    // The snow model has nothing to repair.
    log << "DEBUG: \n ---- Snow model: command line option -repairAfterDump active! --------\n"
        << "nothing to here"
        << "[end-entry]";
  }
  // Equality makes the closing notice appear for one count only: with a maximum of 3, counts 1 and
  // 2 can log the repair notice, 3 logs this one and 4 logs nothing.
  if (count != maximum_) return;
  DiagnosticsLog::EntryGuard hold(log);
  log << "DEBUG: \n ---- Snow model: command line option -dumpmode:<maxDumpFiles> with "
         "maxDumpFiles="
      << count << " active! --------\n"
      << "\n " << count
      << " has now be written. Continuing from now on without writing dump files for this "
         "instance and MPI-rank..."
      << "[end-entry]";
}

void SnowDumper::WriteFile(const std::string& fileName, int r, int c, const ModelDate& date) const {
  LittleEndianFile f(*host_.log, fileName);
  const SnowDumpSources& m = sources_;
  // A null grid gives 0.0 instead of being skipped, so the values after it keep their place in the
  // file.
  const auto value = [r, c](ConstGrid g) { return g ? g[r][c] : 0.0; };
  const SnowLayerStacks& stacks = *m.layers;
  // Index 0 is written too: three layers make 4 values per stack, 16 in all, so the upper index
  // follows at byte 128.
  for (Stack s : {stacks.Solid(), stacks.Liquid(), stacks.Thickness(), stacks.Density()})
    f.Doubles(s[r][c], 0, layers_);
  f.Double(stacks.UpperIndex()[r][c]);
  for (ConstGrid g : {m.evaporation, m.solid, m.liquid, m.total, m.temperature, m.albedo})
    f.Double(value(g));
  // Entry 0 of the land-use grids is left out.
  for (std::size_t k = 1; k < m.landuse->size(); ++k) f.Double(value((*m.landuse)[k]));
  f.Double(value(m.elevation));
  f.Double(value(m.precipitation));
  if (m.glaciers) f.Double(value(m.glacier));
  const bool energyBalance = m.energyBalance;
  if (solidOnGlacier_) {
    for (ConstGrid g : {solidOnGlacier_, liquidOnGlacier_, evaporationOnGlacier_})
      f.Double(value(g));
    if (energyBalance)
      for (ConstGrid g :
           {snowTemperatureOnGlacier_, surfaceTemperatureOnGlacier_, energyBalanceOnGlacier_})
        f.Double(value(g));
  }
  if (energyBalance)
    for (ConstGrid g : {m.snowTemperature, m.surfaceTemperature, m.energyBalanceGrid, m.humidity,
                        m.cloudiness, m.radiation})
      f.Double(value(g));
  if (m.firn) f.Doubles(m.firn[r][c], 0, m.firnLevels);
  if (m.lakes) {
    f.Double(value(m.lakeCodes));
    f.Double(value(m.ponding));
  }
  if (!m.degreeDay) f.Double(value(m.wind));
  if (m.radiationCorrection) f.Double(value(m.radiationCorrection));
  // Four bytes each, so the date is the last 16 bytes whatever optional blocks come before it.
  for (std::int64_t v : {date.hour, date.day, date.month, date.year}) f.Int(v);
  f.Close();
}
