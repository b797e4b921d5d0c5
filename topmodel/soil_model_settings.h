#pragma once
// The lines of [soil_model] after its head: the method, the names and write
// codes of the state and flux grids and the statistics tables; the read mode
// and state file name follow the subbasin table.

#include <array>
#include <string>

class modelobject;

// A registered grid's file name and write code.
struct SoilGridName {
  std::string fileName;
  int writeCode = 0;
};

// A statistics table's file name and code.
struct SoilTableName {
  std::string fileName;
  int code = 0;
};

// The statistics tables in the order they are created.
enum class SoilTable { kQd, kQi, kQb, kQbb, kQg, kSb, kSuz, kSif, kSd, kCount };

struct SoilModelSettings {
  // 2 adds the delayed base flow; any other value works as 1.
  int method = 1;
  SoilGridName sd, suz, sif, sbia, nfkia, ssp, directflow, interflow;
  std::string peakflowFile;
  std::array<SoilTableName, static_cast<int>(SoilTable::kCount)> tables;
  int readMode = 0;
  std::string stateFileName;

  bool DelayedBaseflow() const { return method == 2; }
  const SoilTableName& Table(SoilTable t) const { return tables[static_cast<std::size_t>(t)]; }
};

// Reads the 27 lines from the reader's open control file (errors 17).
SoilModelSettings ReadSoilModelLines(modelobject& reader);
// The read mode (0 to 4) and the state file name (errors 17).
void ReadSoilModelStorageLines(modelobject& reader, SoilModelSettings& settings);
