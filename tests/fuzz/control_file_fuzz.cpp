// Control files: the symbols are compiled into the expanded file, which is
// then read as the set-up reads it, section by section, with every kind of
// value reader. The input is the control file.
#include <string>

#include "application/control_file_symbols.h"
#include "framework/control_file.h"
#include "framework/error_codes.h"
#include "framework/fatal_error.h"
#include "framework/modelobject.h"
#include "fuzz_support.h"

namespace {

// Every value of every section: a section name, then an int, a long, a
// double and a word, each on a line of its own with a comment after it.
void ReadSections(modelobject& reader) {
  ControlFile& file = reader.controlFile;
  std::string token;
  while (file.ReadToken(token)) {
    if (token.size() < 2 || token.front() != '[' || token.back() != ']') continue;
    const std::size_t after = file.Tell();
    if (!reader.SeekSection(token, false)) continue;
    int i = 0;
    std::int64_t l = 0;
    double d = 0;
    std::string word, rest;
    reader.ReadParameterLine(file, i, "an int in ", &rest);
    reader.ReadParameterLine(file, l, "a long in ", &rest);
    reader.ReadParameterLine(file, d, "a double in ", &rest);
    reader.ReadParameterLine(file, word, "a word in ", &rest);
    file.Seek(after);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string path = kalmo_fuzz::WriteInput(data, size, "control.ctl");
  DiagnosticsLog& log = kalmo_fuzz::FreshLog();
  ModelObjectArgs args;
  args.log = &log;
  modelobject reader(args);
  kalmo_fuzz::ExpectOrderlyEnd(
      [&] {
        ControlFileSymbols symbols(log);
        symbols.CompileOnProcessZero(path);
        if (!reader.controlFile.Open(symbols.CompiledName()))
          Fatal(log, error_code::kControlFileOpen, "error opening ", symbols.CompiledName());
        ReadSections(reader);
      },
      {error_code::kControlFile, error_code::kControlFileOpen});
  return 0;
}
