#pragma once
// Regional superposition: new grids as region-weighted sums of registry
// grids. Each entity of [RegionalSuperposition] names input grids with one
// weight per regression region; its output grid holds, cell by cell, the
// inputs weighted by the weights of the cell's regions, blended over up to
// three region sets by the set-up's region weight grids.

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "submodel_base/teilmod.h"

class KeyedEntries;
class RegionalSuperposition;

// One input of an entity: a registry grid and its weight per region.
struct SuperpositionInput {
  std::string name;
  std::vector<int> regionCodes;  // ascending, one per region
  std::vector<double> weights;   // one per region code, in the same order
  ConstGrid grid = nullptr;
  GridView registryIndex;
};

// The output keys of an entity's block.
struct SuperpositionOutputKeys {
  std::string outputFileName;      // "outputgrid"
  int writeCode = 0;               // "writecode"
  std::string statisticsFileName;  // "outputtable"
  int statisticsCode = 0;          // "statcode"
};

class cSuperposition final {
 public:
  static constexpr int kMaxSets = 3;

  // Reads the entity from its block text, whose first line is line
  // firstLine of the control file's copy (0 unknown); errors are thrown as int.
  cSuperposition(RegionalSuperposition& owner, const std::string& text, int firstLine = 0);
  cSuperposition(const cSuperposition&) = delete;
  cSuperposition& operator=(const cSuperposition&) = delete;

  // The output grid and its statistic for the step. Collective.
  virtual void WriteOutput();
  virtual void FlushStatistics();
  virtual void Compute(std::int64_t hour, std::int64_t day, std::int64_t month, std::int64_t year);
  // Frees the output grid with its registry entry, the statistic and the
  // zone records.
  virtual void Release();

  // As read; fixed for the run.
  const std::string& Name() const { return entityName; }
  const std::vector<SuperpositionInput>& Inputs() const { return inputs; }
  const SuperpositionOutputKeys& OutputKeys() const { return outputKeys_; }
  // The region sets blended, 1..kMaxSets.
  int SetCount() const { return setCount; }
  // The step's result on the own rows.
  const double* const* OutputGrid() const { return outputGrid; }
  // Whether an input is the grid of that registry entry.
  bool Mixes(int registryEntry) const;
  // The cells (1) in which the input of that registry entry holds no value
  // of its own: the mix leaves it out there (see SuperposeCells).
  void TakeCellsWithoutValue(int registryEntry, Grid marks);

 private:
  // A key and its value in the entity's body.
  struct KeyValue {
    std::string value;
    // Just after the value's ';'.
    std::size_t end = 0;
  };
  void ReadName();
  // Tells a key that an input or the output gives more than once: the
  // first counts.
  void WarnRepeatedKeys(const KeyedEntries& entries, const std::string& where) const;
  void ReadInputs();
  void ReadRegionCodes(SuperpositionInput& input, const std::string& list);
  void ReadWeights(SuperpositionInput& input, const std::string& list);
  void CheckWeightSums() const;
  SuperpositionOutputKeys ReadOutputKeys() const;
  // The key at the start of a statement (after a ';' or at from) at or
  // after from, its '=' after blanks and tabs and its value up to the next
  // ';'. Missing: an entry naming the entity and the key, and the code.
  KeyValue FindKey(const std::string& key, std::size_t from, int code) const;
  std::size_t KeyPosition(const std::string& key, std::size_t from) const;
  [[noreturn]] void ThrowEntityError(const std::string& key, const std::string& what,
                                     int code) const;
  int ReadInteger(const std::string& key, const std::string& value, int code) const;
  std::string ReadWord(const std::string& key, const std::string& value, int code) const;
  void RegisterOutputGrid();
  void CreateStatistic();
  void FindRegionGrids();
  // The per-cell tables: region index per code and weight per region and
  // input.
  void PrepareTables();
  void SuperposeCells();
  bool Computed(int row, int column) const {
    return zoneGrid[row][column] != nodata &&
           (!mpiRegions || mpiRegions[row][column] == static_cast<double>(mpiRank));
  }

  std::int64_t year = 0, month = 0, day = 0, hour = 0;
  int ncols = 0, nrows = 0, firstOwnRow = 0, lastOwnRow = 0;
  double xllcorner = 0, yllcorner = 0, cellsize = 0, nodata = kNodata;
  const std::vector<int>* zoneCodeMap = nullptr;
  const std::vector<int>* regionCodeMap = nullptr;
  const std::vector<RowExtent>* rowExtent = nullptr;
  int setCount = 1;
  int regionCount = 0;
  GridView regionGridIndexes[kMaxSets + 1] = {};
  GridView weightGridIndexes[kMaxSets + 1] = {};
  ConstGrid regionGrids[kMaxSets + 1] = {};
  ConstGrid weightGrids[kMaxSets + 1] = {};
  ConstGrid zoneGrid = nullptr;
  std::string entityName;
  std::vector<SuperpositionInput> inputs;
  RegionalSuperposition& owner;
  std::string entityText;
  int firstLine = 0;
  Grid outputGrid = nullptr;
  WritableGrid outputRegistryIndex;
  std::vector<ZoneRecord> zoneRecords;
  std::unique_ptr<zonalstatistic> statistic;
  ConstGrid mpiRegions = nullptr;
  int mpiRank = 0;
  SuperpositionOutputKeys outputKeys_;
  // The text after "{" up to the block's "}".
  std::string body;
  // Index of region per code (0: no region), 0..largest code.
  std::vector<int> regionIndexOfCode;
  // Weight of input q in region k at [k * inputs + q], k = 1..regionCount.
  std::vector<double> weightTable;
  std::vector<ConstGrid> inputGrids;
  // Per input, its cells without a value; null for a grid that has a value
  // everywhere.
  std::vector<Grid> inputMarks;
};

// What the superposition receives beside the settings of every sub-model.
struct RegionalSuperpositionArgs {
  SubModelArgs base;
  StatisticsEntry* statisticsRegistry = nullptr;
  int statisticsCapacity = 0;
  int regionCount = 0;
  // Region code to region index 1..regionCount (borrowed).
  const std::vector<int>* regionCodeMap = nullptr;
};

class RegionalSuperposition : public teilmodellklasse {
 public:
  static constexpr const char* kModuleName = "RegionalSuperposition";

  // Every error is thrown, as int, to the application.
  explicit RegionalSuperposition(const RegionalSuperpositionArgs& args);

  // Computes every entity; no announce line.
  void RunStep(std::int64_t hour, std::int64_t day, std::int64_t month, std::int64_t year) override;
  virtual void WriteOutput();
  virtual void FlushStatistics();
  void FlushBuffers() override { FlushStatistics(); }
  void Cleanup() override;
  // The control file names the grids: the entities declare their inputs,
  // outputs and region sets as they read them.
  std::span<const GridDeclaration> DeclaredGrids() const override { return declared_; }
  void Declare(GridDeclaration::Use use, const std::string& internalName);

  // The entities of the section, in its order from 0; none while off.
  std::size_t EntityCount() const { return entities.size(); }
  const cSuperposition& Entity(std::size_t i) const { return *entities[i]; }
  int NumberOfEntities() const { return numberOfEntities; }
  // What the entities read beside the model object.
  StatisticsEntry* StatisticsRegistry() const { return statisticsRegistry; }
  int StatisticsCapacity() const { return statisticsCapacity; }
  int RegionCount() const { return regionCount; }
  const std::vector<int>* RegionCodeMap() const { return regionCodeMap; }
  // Whether an entity mixes the grid of that registry entry, and the cells
  // without a value of that grid for every entity that does.
  bool Mixes(int registryEntry) const;
  void TakeCellsWithoutValue(int registryEntry, Grid marks);

 private:
  void ReadNumberOfEntities();
  // The block's lines up to the end of the first that holds "}".
  std::string ReadBlock(int entity);
  StatisticsEntry* statisticsRegistry = nullptr;
  int statisticsCapacity = 0;
  int regionCount = 0;
  const std::vector<int>* regionCodeMap = nullptr;
  int numberOfEntities = 0;
  std::vector<std::unique_ptr<cSuperposition>> entities;
  // The declarations view the names kept here.
  std::deque<std::string> declaredNames_;
  std::vector<GridDeclaration> declared_;
};
