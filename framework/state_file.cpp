/*
 * Writes state files block by block under temporary names and reads their words back with checks.
 * A BlockFile joins the session in Session::current_, or opens one of its own, and adds its block
 * to the temporary of the matching entry. Close checks the writes; Commit or HandOver then settles
 * the session's temporaries, and an entry marked failed is never put in place. The readers share
 * the stream's position: the number readers take words through NextWord, and PlaceInFile turns a
 * position into a line number for a refusal.
 */
#include "framework/state_file.h"

#include <cctype>
#include <cmath>
#include <cstring>
#include <functional>
#include <string_view>
#include <utility>

#include "framework/error_codes.h"
#include "framework/fatal_error.h"
#include "framework/input_file.h"
#include "framework/number_word.h"
#include "framework/output_file.h"
#include "framework/state_set.h"
#include "framework/text_file.h"

namespace state_file {

struct Session::File {
  std::string path;
  ReplacedFile replaced;
  // Set by one bad block and not reset by later ones, so the whole file keeps its previous state.
  bool failed = false;
};

Session* Session::current_ = nullptr;

Session::Session() { current_ = this; }

Session::~Session() {
  // After Commit or HandOver the list is empty and nothing is removed here.
  for (const File& f : files_) f.replaced.Discard();
  if (current_ == this) current_ = nullptr;
}

void Session::Sync(DiagnosticsLog& log) {
  const std::string* failedPath = nullptr;
  // SyncTemporary stands before the failedPath test, so one failure does not keep later files from
  // being synced; the first failing path is reported.
  for (const File& f : files_)
    if (!f.failed && !f.replaced.SyncTemporary() && !failedPath) failedPath = &f.path;
  if (failedPath) ThrowOutputWriteError(log, *failedPath);
}

void Session::Commit(DiagnosticsLog& log) {
  // The entries leave the session first, so a throw below leaves its destructor nothing to
  // discard. The loop goes on past a failure: if B of A, B and C cannot be placed, C is still
  // tried and B is reported at the end.
  std::list<File> files = std::move(files_);
  files_.clear();
  const std::string* failedPath = nullptr;
  for (const File& f : files) {
    if (f.failed || f.replaced.CommitNow(true)) {
      if (f.failed) f.replaced.Discard();
      continue;
    }
    f.replaced.Discard();
    if (!failedPath) failedPath = &f.path;
  }
  if (failedPath) ThrowOutputWriteError(log, *failedPath);
}

void Session::HandOver(const std::function<void(const ReplacedFile&)>& take) {
  for (const File& f : files_)
    if (!f.failed) take(f.replaced);
  // Reached once every take has returned; from here the destructor no longer touches the
  // temporaries handed over.
  for (const File& f : std::exchange(files_, {}))
    if (f.failed) f.replaced.Discard();
}

namespace {

// The file as it stands, copied to the start of a block that continues it;
// what is no regular file holds nothing to copy.
bool CopyExisting(const std::string& path, std::FILE* to) {
  std::FILE* from = input_file::OpenRegular(path, "rb");
  if (!from) return true;
  char buffer[1 << 16];
  bool ok = true;
  for (std::size_t n = 0; ok && (n = std::fread(buffer, 1, sizeof buffer, from)) > 0;)
    ok = std::fwrite(buffer, 1, n, to) == n;
  // fread returns 0 both at the end and on an error, and ferror tells them apart: a partial copy
  // must not pass for the earlier blocks.
  ok = ok && std::ferror(from) == 0;
  std::fclose(from);
  return ok;
}

}  // namespace

BlockFile::BlockFile(DiagnosticsLog& log, const std::string& path, bool append, const char* lead)
    : log_(log), path_(path), lead_(lead) {
  Session* session = Session::current_;
  if (!session) {
    // The constructor makes this session current until own_ is destroyed with the block.
    own_ = std::make_unique<Session>();
    session = own_.get();
  }
  // Two spellings of one file's name (a directory given with and without
  // its last '/') meet at its temporary.
  ReplacedFile replaced(path);
  for (Session::File& f : session->files_)
    if (f.replaced.WritePath() == replaced.WritePath()) entry_ = &f;
  const bool continued = entry_ != nullptr;
  // A list keeps its elements in place, so entry_ stays valid while later blocks add files.
  if (!entry_) entry_ = &session->files_.emplace_back(Session::File{path, std::move(replaced)});
  // A continued temporary already holds the run's earlier blocks, so it is opened at its end and
  // append is ignored; "w" there would lose them.
  file_ = std::fopen(entry_->replaced.WritePath().c_str(), continued ? "a" : "w");
  if (!file_ || (!continued && append && !CopyExisting(path, file_))) Fail();
}

BlockFile::~BlockFile() {
  // A stream still open means that Close was not reached, as when an exception passes: the
  // half-written block spoils its file.
  if (file_) {
    std::fclose(file_);
    entry_->failed = true;
  }
}

void BlockFile::Close() {
  std::FILE* closing = file_;
  // Cleared before fclose, so that neither Fail nor the destructor closes the stream a second
  // time.
  file_ = nullptr;
  // ferror also catches a print that failed earlier in the block, which the last flush alone might
  // not show.
  const bool written = std::fflush(closing) == 0 && std::ferror(closing) == 0;
  if (std::fclose(closing) != 0 || !written) Fail();
  if (own_) own_->Commit(log_);
}

void BlockFile::Fail() {
  if (file_) std::fclose(file_);
  file_ = nullptr;
  entry_->failed = true;
  Fatal(log_, error_code::kWrite, lead_, path_);
}

std::FILE* OpenToRead(DiagnosticsLog& log, const std::string& path) {
  // The checks must run on the file really opened, which may be the temporary that Choose took.
  const std::string read = state_set::ReadPath(path);
  RequireText(log, read);
  return text_file::Open(read, "r");
}

void RequireText(DiagnosticsLog& log, const std::string& path) {
  input_file::RefuseOtherKind(log, error_code::kStateMismatch, path,
                              "error in storage file content reading: error opening ");
  text_file::RequireUtf8(log, error_code::kStateMismatch, path, path,
                         "error in storage file content reading: ");
}

void PrintExact(std::FILE* file, double value, const char* separator) {
  std::fprintf(file, "%.17g%s", value, separator);
}

bool StoredValueDiffers(double stored, double current) {
  if (stored == 0) return current != 0;
  return std::fabs((stored - current) / stored) > 1e-5;
}

// Counts the line breaks from the start up to the current position, then passes over white space
// to the word in question.
std::string PlaceInFile(std::FILE* file, std::string_view path) {
  const long at = std::ftell(file);
  if (at < 0) return std::string(path);
  std::rewind(file);
  long line = 1;
  int c = 0, previous = '\n';
  for (long i = 0; i < at && (c = std::fgetc(file)) != EOF; ++i, previous = c)
    if (c == '\n') ++line;
  while ((c = std::fgetc(file)) != EOF && std::isspace(c)) {
    if (c == '\n') ++line;
    previous = c;
  }
  // After a final line break, line already counts a line that does not exist: "1\n2\n" gives 3,
  // shown as 2, while "1\n2" gives 2 as it stands.
  if (c == EOF)
    return std::string(path) + " ends after line " +
           std::to_string(previous == '\n' ? line - 1 : line);
  std::string word(1, static_cast<char>(c));
  constexpr std::size_t kShownCharacters = 40;
  while (word.size() < kShownCharacters && (c = std::fgetc(file)) != EOF && !std::isspace(c))
    word += static_cast<char>(c);
  return std::string(path) + ", line " + std::to_string(line) + ": \"" + word + "\" read";
}

void RefuseCutShort(DiagnosticsLog& log, std::FILE* file, const std::string& path,
                    const char* closing) {
  std::rewind(file);
  char line[1201];
  std::string last;
  bool blank = true;
  while (std::fgets(line, sizeof line, file)) {
    const std::string_view text(line);
    const std::size_t end = text.find_last_not_of(" \t\r\n");
    if (end == std::string_view::npos) continue;
    blank = false;
    // Compared without trailing blanks, so a carriage return before the line break does not hide
    // the closing head.
    if (text.substr(0, end + 1) == closing) {
      std::rewind(file);
      return;
    }
    // Remembers the latest block head, to name in the refusal the block after which the file ends.
    if (text.front() == '[') last = text.substr(0, end + 1);
  }
  if (blank) RefuseEmpty(log, file, path);
  std::rewind(file);
  // A file of no block is left to the blocks' readers, which name it.
  if (last.empty()) return;
  Fatal(log, error_code::kStateMismatch, "error in storage file content reading ", path,
        ":\nit ends after its ", last, " block without the ", closing,
        " block that closes every state file: it was cut short (continue from the whole state "
        "files of a run)\nKalmo throws...");
}

void RefuseEmpty(DiagnosticsLog& log, std::FILE* file, const std::string& path) {
  std::rewind(file);
  int c = 0;
  // A file of nothing but white space counts as empty too.
  while ((c = std::fgetc(file)) != EOF && std::isspace(c)) {
  }
  std::rewind(file);
  if (c == EOF)
    Fatal(log, error_code::kStateMismatch, "error in storage file content reading ", path,
          ": the file is empty\nKalmo throws...");
}

bool SeekLineContaining(std::FILE* file, const char* text) {
  char line[1201];
  while (std::fgets(line, sizeof line, file))
    if (std::strstr(line, text)) return true;
  return false;
}

// Stops at the end of the file as well, so a last line without a line break is no trap.
void SkipLine(std::FILE* file) {
  int c = 0;
  while ((c = std::fgetc(file)) != EOF && c != '\n') {
  }
}

bool RestOfLineIsBlank(std::FILE* file) {
  for (int c = std::fgetc(file); c != EOF && c != '\n'; c = std::fgetc(file))
    if (!std::isspace(c)) return false;
  return true;
}

namespace {

// Longer than any number the model writes: a longer word is none.
constexpr std::size_t kLongestNumber = 63;

// The next word of the file, white space passed over, into word; the white
// space after it stays unread. Empty at the end of the file. A label in
// parentheses ends a word too: the snow block writes its labels right after
// the numbers ("0.5(TG code and Qice_slr value)").
std::string_view NextWord(std::FILE* file, char (&word)[kLongestNumber + 2]) {
  int c = std::getc(file);
  while (c != EOF && std::isspace(c)) c = std::getc(file);
  std::size_t length = 0;
  for (; c != EOF && !std::isspace(c) && (c != '(' || length == 0); c = std::getc(file))
    if (length <= kLongestNumber) word[length++] = static_cast<char>(c);
  if (c != EOF) std::ungetc(c, file);
  return std::string_view(word, length);
}

// The next word read by parse; a word that is none is left where it
// stands, for the refusal that names it.
template <typename Parse>
bool ReadWord(std::FILE* file, Parse parse) {
  char text[kLongestNumber + 2];
  const std::string_view word = NextWord(file, text);
  if (!word.empty() && word.size() <= kLongestNumber && parse(word)) return true;
  if (!word.empty() && word.size() <= kLongestNumber)
    std::fseek(file, -static_cast<long>(word.size()), SEEK_CUR);
  return false;
}

}  // namespace

bool ReadNumber(std::FILE* file, double& value) {
  // Parsed into a local, so that a refused word leaves the caller's value unchanged.
  double v = 0;
  if (!ReadWord(file, [&](std::string_view w) {
        return number_word::ParseDecimal(w, v) && std::isfinite(v);
      }))
    return false;
  value = v;
  return true;
}

std::string PeekWord(std::FILE* file) {
  char text[kLongestNumber + 2];
  const std::string_view word = NextWord(file, text);
  std::fseek(file, -static_cast<long>(word.size()), SEEK_CUR);
  return std::string(word);
}

bool ReadWritten(std::FILE* file, double& value) {
  return ReadWord(file, [&](std::string_view w) { return number_word::ParseWritten(w, value); });
}

bool ReadInteger(std::FILE* file, int& value) {
  return ReadWord(file, [&](std::string_view w) { return number_word::ParseInt(w, value); });
}

bool ReadWhole(std::FILE* file, std::int64_t& value) {
  return ReadWord(file, [&](std::string_view w) { return number_word::ParseWhole(w, value); });
}

}  // namespace state_file
