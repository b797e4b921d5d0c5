#pragma once
// The one way an error leaves the code that finds it: a FATAL entry built
// from its parts, then the code thrown as int.

#include <string_view>

#include "framework/diagnostics_log.h"
#include "framework/error_codes.h"

namespace fatal_detail {

template <typename Part>
void Insert(DiagnosticsLog& log, const Part& part) {
  if constexpr (std::is_convertible_v<const Part&, std::string_view> &&
                !std::is_convertible_v<const Part&, const char*>)
    log << std::string(std::string_view(part));
  else
    log << part;
}

}  // namespace fatal_detail

// Logs "FATAL: " and the parts as one entry and throws code. Texts given as
// string literals take part in the log's prefix and entry rules like any
// other insertion, so a message reads exactly as the same chain of <<.
template <typename... Parts>
[[noreturn]] void Fatal(DiagnosticsLog& log, int code, const Parts&... parts) {
  {
    DiagnosticsLog::EntryGuard hold(log);
    log << "FATAL: ";
    (fatal_detail::Insert(log, parts), ...);
    log << "[end-entry]";
  }
  throw code;
}

// The file failures, each with its usual lead text: FatalOpen(log, 21, path)
// logs "FATAL: error opening <path>" and throws 21. A message worded
// otherwise goes through Fatal itself.
template <typename... Tail>
[[noreturn]] void FatalOpen(DiagnosticsLog& log, int code, std::string_view path,
                            const Tail&... tail) {
  Fatal(log, code, "error opening ", path, tail...);
}

template <typename... Tail>
[[noreturn]] void FatalRead(DiagnosticsLog& log, int code, std::string_view path,
                            const Tail&... tail) {
  Fatal(log, code, "error reading ", path, tail...);
}

template <typename... Tail>
[[noreturn]] void FatalWrite(DiagnosticsLog& log, int code, std::string_view path,
                             const Tail&... tail) {
  Fatal(log, code, "error writing ", path, tail...);
}

template <typename... Tail>
[[noreturn]] void FatalClose(DiagnosticsLog& log, int code, std::string_view path,
                             const Tail&... tail) {
  Fatal(log, code, "error closing ", path, tail...);
}
