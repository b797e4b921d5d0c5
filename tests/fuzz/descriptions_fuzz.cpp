// Block and description texts of the control file: the SiltingUpExpressions
// block as the silting-up model reads it, and the routing description's
// number scanning over the same text, entry by entry. The input is the part
// of a section that follows its fixed values.
#include <cmath>
#include <string>

#include "framework/error_codes.h"
#include "framework/modelobject.h"
#include "fuzz_support.h"
#include "routing/description_text.h"
#include "surface/siltingup_settings.h"

namespace {

// Every keyword's code and the values after its "=" signs, as the parse of
// a description reads them; positions must only move forward.
void ScanDescription(const std::string& text) {
  for (const char* keyword : {"TG", "OL", "SUMTRIB", "ZL", "AL", "SP"}) {
    DescriptionText d(text);
    while (d.SkipPast(keyword)) {
      const std::size_t before = d.Position();
      d.Int();
      double value = 0;
      for (int k = 0; k < 10 && d.SkipPast("="); ++k) {
        d.TryReal(value);
        d.NumberWord();
      }
      d.WordAfterEquals();
      if (d.Position() < before) std::abort();
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  ScanDescription(text);
  DiagnosticsLog& log = kalmo_fuzz::FreshLog();
  ModelObjectArgs args;
  args.log = &log;
  modelobject reader(args);
  reader.controlFile.OpenText(text);
  kalmo_fuzz::ExpectOrderlyEnd(
      [&] {
        std::vector<std::string> places;
        ReadSiltingUpExpressions(reader, places);
      },
      {error_code::kSiltingUpOpeningBracket, error_code::kSiltingUpClosingBracket,
       error_code::kSiltingUpNoExpressions});
  return 0;
}
