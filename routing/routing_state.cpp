// The routing's [routing_model] state block, its tracer tables and the end of
// its run.
#include <cstdio>
#include <cstring>

#include "framework/diagnostics_log.h"
#include "framework/error_word.h"
#include "framework/fatal_error.h"
#include "framework/state_file.h"
#include "routing/abfluss.h"
#include "routing/wq_table_file.h"
#include "submodel_base/radioactive_decay.h"
#include "submodel_base/state_file_place.h"
#include "submodel_base/tracer_ini_class.h"

namespace {

std::size_t At(int i) { return static_cast<std::size_t>(i); }

// Reads lines of at most 1199 characters until one holds the text.
bool FindLine(std::FILE* file, const char* text) {
  char line[1200];
  while (std::fgets(line, sizeof line, file))
    if (std::strstr(line, text)) return true;
  return false;
}

// The river and reservoir water that the last routing step left for the next
// step's irrigation; routing runs after irrigation, so a warm start needs it.
constexpr const char* kIrrigationHead = "irrigation water per subbasin for the next step";

// The next line that is not blank, of any length.
std::string NextFilledLine(std::FILE* file) {
  std::string line;
  for (int c = std::fgetc(file); c != EOF; c = std::fgetc(file)) {
    if (c != '\n') {
      line.push_back(static_cast<char>(c));
    } else if (line.find_first_not_of(" \t\r") != std::string::npos) {
      return line;
    } else {
      line.clear();
    }
  }
  return line;
}

}  // namespace

std::string abflussmodellklasse::StatePath(const std::string* directory) const {
  std::string path = hasStateFileName ? stateFileName : std::string("storage.ftz");
  PrefixDirectory(directory, path);
  return path;
}

void abflussmodellklasse::ReadState(const std::string* fileName, int readMode) {
  const bool warm = fileName && readMode != 0 && readMode != 2 && readMode != 4;
  if (active != 0) ReadStateBlock(fileName, warm);
  // The lakes' levels pass through process 0, so every process of a routing
  // switched on takes part (only process 0 keeps the switch on).
  const bool routing = processNumber == 0 ? active != 0 : routingConfigured > 0;
  if (warm && routing && lakesSetUp && lakeSwitch != 0) RestoreLakeLevels();
}

// The written grids of the lake cells' ponding lag the routing of the last
// step; the volumes of the block are what that step left.
void abflussmodellklasse::RestoreLakeLevels() {
  GatherLakes();
  if (processNumber == 0)
    for (auto& r : descriptions) r->RestoreLakeLevels();
  ScatterLakes();
}

void abflussmodellklasse::ReadStateBlock(const std::string* fileName, bool warm) {
  hasStateFileName = fileName != nullptr;
  if (!fileName) return;
  stateFileName = fileName->substr(0, 1199);
  if (!warm) return;
  const std::string path = StatePath(inputDirectory);
  std::FILE* file = state_file::OpenToRead(*log, path);
  if (!file) Fatal(*log, error_code::kStateFileOpen, "error opening storage content file ", path);
  try {
    if (!FindLine(file, kModuleName))
      Fatal(*log, error_code::kStateMismatch, "error looking for the section ", kModuleName, " in ",
            path);
    for (auto& r : descriptions) r->ReadState(file, path);
    if (surfaceWaterDemand) ReadIrrigationWater(file, path);
  } catch (int) {
    std::fclose(file);
    throw;
  }
  std::fclose(file);
}

bool abflussmodellklasse::WriteState(bool append) {
  if (active == 0 || initialised == 0) return false;
  const std::string path = StatePath(outputDirectory);
  state_file::BlockFile block(*log, path, append, "error writing storage content file ");
  std::FILE* file = block.Stream();
  std::fputs("[routing_model]\n", file);
  for (const auto& r : descriptions) r->WriteState(file);
  if (surfaceWaterDemand) WriteIrrigationWater(file);
  std::fputc('\n', file);
  block.Close();
  return true;
}

void abflussmodellklasse::WriteIrrigationWater(std::FILE* file) const {
  std::fprintf(file, "%s\n", kIrrigationHead);
  auto write = [&](const IrrigationArray& a, const char* label) {
    for (std::size_t t = 0; t < a.size(); ++t) {
      for (int z = 1; z <= nzones; ++z) std::fprintf(file, "%.17g ", a[t][At(z)]);
      std::fprintf(file, "(%s[%zu][1..%d])\n", label, t, nzones);
    }
  };
  write(maxirrig, "maxirrig");
  write(maxirrigFromReservoirs, "maxirrigFromReservoirs");
}

// A state file of a run without irrigation, or of an older version, lacks
// the lines: the first step then finds no river or reservoir water.
void abflussmodellklasse::ReadIrrigationWater(std::FILE* file, const std::string& path) {
  if (NextFilledLine(file).find(kIrrigationHead) == std::string::npos) {
    *log << "WARNING: " << path << " holds no \"" << kIrrigationHead
         << "\": the first step irrigates nothing from rivers and reservoirs[end-entry]";
    return;
  }
  auto read = [&](IrrigationArray& a) {
    for (std::vector<double>& row : a) {
      for (int z = 1; z <= nzones; ++z) {
        double v = 0;
        if (!state_file::ReadNumber(file, v))
          Fatal(*log, error_code::kStateMismatch, "error reading ", kIrrigationHead, " in file ",
                path, StateFileWordFacts(file, path));
        row[At(z)] = v;
      }
      NextFilledLine(file);
    }
  };
  read(maxirrig);
  read(maxirrigFromReservoirs);
}

void abflussmodellklasse::InitTracers(int& errorWord, int count, TracerTable* table,
                                      StatisticsEntry* registry, int capacity) {
  errorWord = 0;
  if (active == 0) return;
  CatchIntoErrorWord(*this, errorWord, [&] {
    SetTracers(count, table);
    tracerTables.clear();
    tracerTables.resize(At(count) + 1);
    for (int i = 1; i <= count; ++i) InitTracerTable(i, registry, capacity);
  });
}

void abflussmodellklasse::InitTracerTable(int i, StatisticsEntry* registry, int capacity) {
  TracerRecord& tracer = (*tracerTable)[At(i)];
  if (tracer.radioactive != 0) {
    const double T = tracer.half_time;
    const double N = settings.table.subIntervals;
    tracer.decayFactor = T > 0 ? radioactive_decay::Factor(timeInterval, T) : 0;
    tracer.subIntervalDecayFactor = T > 0 ? radioactive_decay::Factor(timeInterval / N, T) : 0;
  }
  TracerTableRecord& t = tracerTables[At(i)];
  t.zones.assign(zoneTable, zoneTable + nzones + 1);
  for (ZoneRecord& z : t.zones) z.n = z.sx = 0;
  t.fileName = FormatText("%s%.3s%.5s.%.3s", tracer.path.c_str(), tracer.id.c_str(), name.c_str(),
                          tracer.statext.c_str());
  int failure = 0;
  t.statistic = std::make_unique<zonalstatistic>(
      failure, log, registry, capacity, nullptr, 1, 1, t.zones.data(), nzones, tracer.statcode, 99,
      t.fileName, outputDirectory, listedZoneCount, listedZones);
  if (failure != 0) throw failure;
  // Each subbasin's concentration counts by its share.
  t.statistic->WeighTotalByShares();
  t.statistic->WriteHeader(
      FormatText("tracer concentration for tracer %d (%s) ", i, tracer.id.c_str()), name, registry,
      capacity);
}

void abflussmodellklasse::FreeTracers() {
  for (TracerTableRecord& t : tracerTables)
    if (t.statistic) t.statistic->Finish();
  tracerTables.clear();
}

void abflussmodellklasse::FlushOutput() {
  if (active == 0) return;
  if (routedStatistic) routedStatistic->FlushRows();
  for (auto& r : descriptions) r->FlushOutputs();
  for (TracerTableRecord& t : tracerTables)
    if (t.statistic) t.statistic->FlushRows();
}

void abflussmodellklasse::Cleanup() {
  if (active != 0) {
    hasStateFileName = false;
    stateFileName.clear();
    FreeTracers();
    if (routedStatistic && initialised == 1 && observed.IsOpen())
      routedStatistic->WriteEfficiencyTable(observed.Linear(), observed.Logarithmic());
    if (routedStatistic) routedStatistic->Finish();
    routedStatistic.reset();
    for (auto& r : descriptions) r->Cleanup();
    descriptions.clear();
    flows = FlowArrays{};
    maxirrig.clear();
    maxirrigFromReservoirs.clear();
  }
  if (lakesSetUp) FreeLakeTracerGrids();
  if (precOnLakesIndex > 0) FreeLakeExchangeGrid(precOnLakes, precOnLakesIndex);
  teilmodellklasse::Cleanup();
}
