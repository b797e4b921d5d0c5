/*
 * Reads the [special_output] section into a list of table objects and passes the model's phases on
 * to them. Construction splits the control file into bounded pieces, gathers the pieces of one
 * file block until its braces close, and builds one SpecialOutputFile from each block. While the
 * model runs, RunPhase turns the two phases it serves into Sample calls on every file. Creating
 * and flushing files is collective, so all processes must go through the same list in the same
 * order. Cleanup writes the rows still held before the list is dropped.
 */
#include "application/special_output_class.h"

#include <new>

#include "application/special_output_keys.h"
#include "framework/diagnostics_log.h"
#include "framework/error_word.h"
#include "framework/fatal_error.h"
#include "framework/grid_registry.h"

namespace {

constexpr std::size_t kLinePiece = 1199;

// Works on a copy, since the base class needs both settings before the constructor body runs.
SubModelArgs SpecialOutputArgs(const SubModelArgs& args) {
  SubModelArgs own = args;
  own.moduleName = SpecialOutputClass::kModuleName;
  own.sectionRequired = false;
  return own;
}

}  // namespace

SpecialOutputClass::SpecialOutputClass(int& errorWord, const SubModelArgs& args)
    : teilmodellklasse(SpecialOutputArgs(args)) {
  CatchIntoErrorWord(
      *this, errorWord,
      [this] {
        if (active == 0) return;
        try {
          ReadFiles();
        } catch (const SpecialOutputSyntaxError& error) {
          Fatal(*log, kUnexpectedError, "Error in section [special_output]: ", error.what());
        } catch (const std::bad_alloc&) {
          Fatal(*log, kUnexpectedError,
                "Error in section [special_output]: not enough memory for the output buffers");
        }
      },
      kUnexpectedError);
}

void SpecialOutputClass::RunPhase(StepPhase phase, const StepContext& step) {
  const ModelDate& d = step.date;
  if (phase == StepPhase::kSubStepAfterSurface)
    Sample(d.hour, d.day, d.month, d.year, true, step.subStep);
  else if (phase == StepPhase::kOutput)
    Sample(d.hour, d.day, d.month, d.year, false, 0);
}

void SpecialOutputClass::ReadFiles() {
  if (const GridView regions = FindDeclared("MPIRegions")) SetExchangeGrids(regions.Data());
  *log << "file "
       << "teilmod"
       << ", compiled at " << __DATE__ << ", " << __TIME__ << "[end-entry]";
  std::string line;
  if (!NextPiece(line)) throw SpecialOutputSyntaxError("key \"numfiles\" not found");
  numberOfFiles = ReadKeyInt(line, "numfiles");
  // A negative count wrote no table, without a word.
  if (numberOfFiles < 0)
    throw SpecialOutputSyntaxError("key \"numfiles\": " + std::to_string(numberOfFiles) +
                                   " read, expected a count of 0 or more");
  for (int i = 1; i <= numberOfFiles; ++i) {
    // A line read in part goes on in the piece held back.
    const int firstLine = controlFile.LineOf(controlFile.Tell()) - (pendingLine.empty() ? 0 : 1);
    const std::string block = ReadFileBlock();
    WarnRepeatedKeys(*log,
                     {controlFile.Path(), "[special_output], file block " + std::to_string(i)},
                     block, firstLine);
    fileList.push_back(std::make_unique<SpecialOutputFile>(block, *this, subStepCount, i));
  }
}

// Refills pendingLine when it is used up. The line end put back makes an empty line a piece of one
// character, so an empty pendingLine means that a new line is due. A line of 1500 characters comes
// as pieces of 1199 and 302.
bool SpecialOutputClass::NextPiece(std::string& piece) {
  if (pendingLine.empty()) {
    if (!controlFile.ReadLine(pendingLine)) return false;
    pendingLine += '\n';
  }
  piece = pendingLine.substr(0, kLinePiece);
  pendingLine.erase(0, piece.size());
  return true;
}

std::string SpecialOutputClass::ReadFileBlock() {
  std::string block;
  if (!NextPiece(block))
    throw SpecialOutputSyntaxError("the control file ends before all " +
                                   std::to_string(numberOfFiles) + " file blocks were read");
  // The block opens with its first line; a first line without "{" opens it
  // only at the line that holds the brace, so that the block still ends
  // with its own closing brace.
  int depth = block.find('{') != std::string::npos ? 1 : 0;
  bool opened = depth > 0;
  std::string piece;
  // Each piece counts at most one opening and one closing brace. A line "entity {" raises depth
  // from 1 to 2, its "}" line brings it back to 1, and the block's own "}" ends the loop at 0.
  while (!opened || depth >= 1) {
    if (!NextPiece(piece))
      throw SpecialOutputSyntaxError("the control file ends inside a file block");
    if (piece.find('{') != std::string::npos) {
      ++depth;
      opened = true;
    }
    if (piece.find('}') != std::string::npos) --depth;
    block += piece;
  }
  return block;
}

void SpecialOutputClass::Sample(std::int64_t hour, std::int64_t day, std::int64_t month,
                                std::int64_t year, bool pass, int subStep) {
  for (auto& file : fileList) file->Sample(hour, day, month, year, pass, subStep, mpiRegions);
}

// Rows are counted alike on every process, whether or not it owns a point, so all of them skip or
// flush the same files.
void SpecialOutputClass::FlushAll() {
  for (auto& file : fileList)
    if (file->RowsFilled() > 0) file->Flush();
}

void SpecialOutputClass::Cleanup() {
  FlushAll();
  fileList.clear();
  modelobject::Cleanup();
}
