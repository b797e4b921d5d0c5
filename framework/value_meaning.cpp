/*
 * Words and logs one warning that a whole number is not what was expected and what follows from
 * it; the caller has already judged the value.
 */
#include "framework/value_meaning.h"

#include <string>

#include "framework/diagnostics_log.h"

void WarnValueMeaning(DiagnosticsLog& log, std::string_view key, std::string_view name,
                      long long value, std::string_view expected, std::string_view outcome) {
  log << "WARNING: " << std::string(key) << " for " << std::string(name) << " is " << value
      << ", which is not " << std::string(expected) << ": " << std::string(outcome)
      << "[end-entry]";
}
