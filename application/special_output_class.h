#pragma once
// The point output of [special_output]: values of registered grids and
// stacks at given map coordinates, one row per model time step, written to
// tab-separated files. Every process samples the points of its own cells;
// process 0 writes the rows combined over the processes.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "application/special_output_file.h"
#include "submodel_base/teilmod.h"

class SpecialOutputClass : public teilmodellklasse {
 public:
  static constexpr const char* kModuleName = "special_output";
  // The special output's code for a failure that is not an int.
  static constexpr int kUnexpectedError = error_code::kSpecialOutputUnexpected;

  // args.moduleName and args.sectionRequired are set here. A missing
  // section leaves the module off; errors after the section head go to
  // errorWord.
  SpecialOutputClass(int& errorWord, const SubModelArgs& args);

  // pass true with sub-step k = 1..n inside the sub-step loop; pass false
  // with sub-step 0 after the output at the end of the step. Collective
  // when a buffer is full.
  void Sample(std::int64_t hour, std::int64_t day, std::int64_t month, std::int64_t year, bool pass,
              int subStep);
  // Appends the rows held by every file. Collective.
  void FlushAll();
  // Samples every sub-step after the soil, and once after the step's
  // standard output.
  void RunPhase(StepPhase phase, const StepContext& step) override;
  void FlushBuffers() override { FlushAll(); }
  void Cleanup() override;
  std::span<const GridDeclaration> DeclaredGrids() const override { return kGrids; }

  // The files of the section, in its order, from 0.
  std::size_t FileCount() const { return fileList.size(); }
  const SpecialOutputFile& File(std::size_t i) const { return *fileList[i]; }

 private:
  // The entities name any grid or stack of the registry; a name the run
  // lacks gives nodata.
  static constexpr GridDeclaration kGrids[] = {
      {GridDeclaration::kOptional, "MPIRegions", "-"},
      {GridDeclaration::kOptional, "*", "each grid's own"},
  };

  void ReadFiles();
  // The next piece of a control-file line, at most 1199 characters with its
  // line end; false at the end of the file.
  bool NextPiece(std::string& piece);
  std::string ReadFileBlock();

  std::vector<std::unique_ptr<SpecialOutputFile>> fileList;
  int numberOfFiles = 0;
  std::string pendingLine;
};
