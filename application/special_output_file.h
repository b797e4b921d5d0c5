#pragma once
// One output file of [special_output] with its entities: the points of
// registered grids and stacks it samples, a row buffer of 2 MiB, and the
// appending of the buffered rows, combined over the processes, by process 0.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "framework/model_types.h"
#include "framework/registry_handle.h"

class modelobject;
class teilmodellklasse;

// One grid or stack of the registry and the points sampled from it.
class SpecialOutputEntity {
 public:
  // Entity text between its braces; geometry and registry of the owner.
  // Errors are logged and thrown as int (1006 to 1008).
  SpecialOutputEntity(const std::string& text, const teilmodellklasse& owner, int subStepCount);

  // The value of point p (from 0) as this process sees it: -9999 unless the
  // cell is this process's own and holds a value.
  double Value(int p, const modelobject& owner, ConstGrid mpiRegions) const;

  std::string gridId;
  std::string symbol;
  std::vector<double> xCoords, yCoords;
  std::vector<int> pointLevels;
  std::vector<int> pointColumns, pointRows;
  int pointCount = 0;
  // The named grid or stack; empty when the registry lacks it.
  StackView registryEntry;
  bool summing = false;
  double xllcorner = 0, yllcorner = 0, cellsize = 0;
  int ncols = 0, nrows = 0;
  int subStepCount = 1;

 private:
  void LocatePoints(const modelobject& owner);
  void BindRegistryEntry(const teilmodellklasse& owner);
};

class SpecialOutputFile {
 public:
  static constexpr std::int64_t kBufferBytes = 2097152;
  static constexpr std::size_t kMaxFileName = 1200;

  // Block text of one file, the number-th of the section; process 0 creates
  // the file with its header lines. Collective: every process learns whether
  // the file was created.
  SpecialOutputFile(const std::string& block, teilmodellklasse& owner, int subStepCount,
                    int number);

  // One sample into the current row (see SpecialOutputClass::Sample).
  void Sample(std::int64_t hour, std::int64_t day, std::int64_t month, std::int64_t year, bool pass,
              int subStep, ConstGrid mpiRegions);
  // Appends the rows held, each value the maximum over the processes, which
  // is the owner's value. Collective.
  void Flush();
  // Puts the output directory in front of a relative name.
  void PrefixOutputDirectory();

  int RowsFilled() const { return rowsFilled; }
  const std::string& FileName() const { return outputFileName; }

  std::string headerText;
  std::string outputFileName;
  std::vector<SpecialOutputEntity> entityList;
  int pointCount = 0;
  int rowCapacity = 1;

 private:
  void CreateFile();
  std::string HeaderLines() const;
  std::string RowText(int row) const;
  double* RowValues(int row) { return values.data() + static_cast<std::size_t>(row) * RowStride(); }
  const double* RowValues(int row) const {
    return values.data() + static_cast<std::size_t>(row) * RowStride();
  }
  std::size_t RowStride() const { return static_cast<std::size_t>(pointCount) + 1; }

  // Rows 1..rowCapacity: year, month, day, hour and values 1..pointCount.
  std::vector<std::array<std::int64_t, 4>> dates;
  std::vector<double> values;
  int rowsFilled = 0;
  bool newRowDue = true;
  int subStepCount = 1;
  int blockNumber;
  teilmodellklasse& owner;
};
