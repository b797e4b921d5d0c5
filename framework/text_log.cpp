/*
 * Writes a process's text log and turns lost lines into a warning. Write and Print do not check
 * for errors; Close finds them through the flush and the stream's error flag. Opening may fail, so
 * test IsOpen before writing or closing, as Append does.
 */
#include "framework/text_log.h"

#include <cstdarg>
#include <exception>

#include "framework/diagnostics_log.h"

std::string TextLog::Name(int rank) { return "modell_" + std::to_string(rank) + ".log"; }

void TextLog::Append(DiagnosticsLog& log, const std::string& path, std::string_view text) {
  TextLog file(log, path);
  if (!file.IsOpen()) {
    file.WarnLost();
    return;
  }
  file.Write(text);
  file.Close();
}

TextLog::TextLog(DiagnosticsLog& log, std::string path, const char* mode)
    : log_(log),
      path_(std::move(path)),
      file_(std::fopen(path_.c_str(), mode)),
      uncaught_(std::uncaught_exceptions()) {}

TextLog::~TextLog() {
  if (!file_) return;
  // More exceptions in flight than at construction mean that an error is unwinding this scope.
  if (std::uncaught_exceptions() > uncaught_) {
    std::fclose(file_);
    return;
  }
  Close();
}

void TextLog::Write(std::string_view text) { std::fwrite(text.data(), 1, text.size(), file_); }

void TextLog::Print(const char* format, ...) {
  std::va_list arguments;
  va_start(arguments, format);
  std::vfprintf(file_, format, arguments);
  va_end(arguments);
}

void TextLog::Close() {
  std::FILE* closing = file_;
  // Cleared first, so the destructor does not close the file again.
  file_ = nullptr;
  // A full disk shows at the latest when the buffer is flushed; a failed
  // write before leaves the error flag.
  const bool written = std::fflush(closing) == 0 && std::ferror(closing) == 0;
  if (std::fclose(closing) != 0 || !written) WarnLost();
}

void TextLog::WarnLost() const {
  std::string text = "write error ";
  text += path_;
  text += ": lines of the text log are lost, the run goes on";
  log_.WarnOnAnyProcess(text);
}
