/*
 * Holds a control file's whole text in memory and reads it through one position, which each
 * successful read moves on. Open takes the text from a table shared by the process, filled by
 * KeptControlText, when the path is there, and from disk otherwise; OpenText then starts at the
 * beginning. A number reader that refuses a word leaves it unread, so the caller can read it
 * another way. The methods that take a position look at the text without moving the reader.
 */
#include "framework/control_file.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <limits>
#include <map>
#include <memory>
#include <mutex>

#include "framework/memory_room.h"
#include "framework/number_word.h"
#include "framework/text_file.h"

namespace {

// Every access to texts holds lock. The shared pointers let a reader finish with a text whose
// entry is erased or replaced meanwhile.
struct KeptTexts {
  std::mutex lock;
  std::map<std::string, std::shared_ptr<const std::string>> texts;
};

KeptTexts& TheKept() {
  static KeptTexts kept;
  return kept;
}

std::shared_ptr<const std::string> KeptTextOf(const std::string& path) {
  KeptTexts& kept = TheKept();
  const std::lock_guard<std::mutex> hold(kept.lock);
  const auto at = kept.texts.find(path);
  return at == kept.texts.end() ? nullptr : at->second;
}

}  // namespace

// An empty path_ means that this object has kept nothing.
KeptControlText::~KeptControlText() {
  if (path_.empty()) return;
  KeptTexts& kept = TheKept();
  const std::lock_guard<std::mutex> hold(kept.lock);
  kept.texts.erase(path_);
}

void KeptControlText::Keep(const std::string& path, std::string text) {
  KeptTexts& kept = TheKept();
  const std::lock_guard<std::mutex> hold(kept.lock);
  // One object keeps one text at most, so the entry of an earlier Keep goes first.
  if (!path_.empty()) kept.texts.erase(path_);
  path_ = path;
  kept.texts[path] = std::make_shared<const std::string>(std::move(text));
}

bool ControlFile::Open(const std::string& path) {
  // A kept text wins over the disk: the file is not looked at and need not exist.
  if (const std::shared_ptr<const std::string> kept = KeptTextOf(path)) {
    try {
      // The kept text is copied into the parameter, which can run out of memory; the table's own
      // text stays as it was.
      OpenText(*kept);
    } catch (const std::bad_alloc&) {
      throw AllocationNeed("the control file " + path, kept->size());
    }
    path_ = path;
    return true;
  }
  // Only a regular file opens: a directory would read as nothing, a device
  // such as /dev/zero as text without end.
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(text_file::Open(path, "rb"), std::fclose);
  if (!file) return false;
  // Read by hand: a stream that copies a file into a string stops where the
  // string finds no more memory, and the text, cut short, lacked its later
  // sections. Memory that runs short is a memory failure, named as such.
  std::string text;
  std::uint64_t asked = 0;
  try {
    struct stat about {};
    if (fstat(fileno(file.get()), &about) == 0) {
      // asked follows the largest room requested, terminating zero included, for the message if
      // memory runs short.
      asked = static_cast<std::uint64_t>(about.st_size) + 1;
      text.reserve(static_cast<std::size_t>(about.st_size));
    }
    char block[1 << 16];
    // The reported size only reserves room: reading goes on until fread gives nothing, so a file
    // that has grown is still read to its end.
    for (std::size_t read; (read = std::fread(block, 1, sizeof block, file.get())) > 0;) {
      asked = std::max<std::uint64_t>(asked, text.size() + read + 1);
      text.append(block, read);
    }
  } catch (const std::bad_alloc&) {
    throw AllocationNeed("the control file " + path, asked);
  }
  // A read error is no end of the text.
  if (std::ferror(file.get())) return false;
  // Reached only after a full read: a failed Open leaves the earlier path, text and position in
  // place.
  path_ = path;
  OpenText(std::move(text));
  return true;
}

void ControlFile::OpenText(std::string text) {
  text_ = std::move(text);
  position_ = 0;
  open_ = true;
}

void ControlFile::Close() {
  text_.clear();
  // clear alone would keep the capacity; this asks for the memory back.
  text_.shrink_to_fit();
  position_ = 0;
  open_ = false;
}

void ControlFile::SkipWhite() {
  while (!AtEnd() && std::isspace(static_cast<unsigned char>(text_[position_]))) ++position_;
}

bool ControlFile::ReadToken(std::string& token) {
  SkipWhite();
  if (AtEnd()) return false;
  const std::size_t start = position_;
  while (!AtEnd() && !std::isspace(static_cast<unsigned char>(text_[position_]))) ++position_;
  token.assign(text_, start, position_ - start);
  return true;
}

// Skips white space but leaves the word itself unread; the caller adds its size to position_ once
// it is accepted. The view points into text_ and holds only while text_ is unchanged. It is empty
// at the end.
std::string_view ControlFile::NextWord() {
  SkipWhite();
  std::size_t end = position_;
  while (end < text_.size() && !std::isspace(static_cast<unsigned char>(text_[end]))) ++end;
  return std::string_view(text_).substr(position_, end - position_);
}

bool ControlFile::ReadInteger(std::int64_t& value, std::int64_t low, std::int64_t high) {
  const std::string_view word = NextWord();
  if (!number_word::ParseWhole(word, value, low, high)) return false;
  position_ += word.size();
  return true;
}

bool ControlFile::ReadInt(int& value) {
  std::int64_t v = 0;
  // The limits passed make the cast below lossless, and value stays untouched on failure.
  if (!ReadInteger(v, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()))
    return false;
  value = static_cast<int>(v);
  return true;
}

bool ControlFile::ReadLong(std::int64_t& value) {
  return ReadInteger(value, std::numeric_limits<std::int64_t>::min(),
                     std::numeric_limits<std::int64_t>::max());
}

bool ControlFile::ReadDouble(double& value) {
  const std::size_t start = position_;
  double v = 0;
  if (!ReadNumber(v)) return false;
  if (!std::isfinite(v)) {
    // ReadNumber has already stepped past the word, so a value that is not finite needs the
    // position put back.
    position_ = start;
    return false;
  }
  value = v;
  return true;
}

bool ControlFile::ReadNumber(double& value) {
  const std::string_view word = NextWord();
  if (!number_word::ParseDecimal(word, value)) return false;
  position_ += word.size();
  return true;
}

// Gives position itself inside a word, and the text's size when only white space follows.
std::size_t ControlFile::WordStart(std::size_t position) const {
  std::size_t start = position;
  while (start < text_.size() && std::isspace(static_cast<unsigned char>(text_[start]))) ++start;
  return start;
}

// Counts the words begun earlier on the line of the next word: for the 5 in "a = 5" it gives 2,
// for the a 0. With no word left it gives -1.
int ControlFile::WordOfLine(std::size_t position) const {
  const std::size_t start = WordStart(position);
  if (start >= text_.size()) return -1;
  const std::size_t lineStart = text_.rfind('\n', start == 0 ? 0 : start - 1);
  int words = 0;
  bool inWord = false;
  for (std::size_t k = lineStart == std::string::npos ? 0 : lineStart + 1; k < start; ++k) {
    const bool white = std::isspace(static_cast<unsigned char>(text_[k])) != 0;
    if (!white && !inWord) ++words;
    inWord = !white;
  }
  return words;
}

// True where the next word opens its line as a name followed by '=': "ksat = 3" and "ksat=3" pass,
// "3ksat = 1" and "k sat = 1" do not.
bool ControlFile::KeywordLineAt(std::size_t position) const {
  const std::size_t start = WordStart(position);
  if (start >= text_.size() || WordOfLine(start) != 0) return false;
  const auto letter = [](char c) { return std::isalpha(static_cast<unsigned char>(c)) != 0; };
  if (!letter(text_[start])) return false;
  std::size_t at = start;
  while (at < text_.size() && (letter(text_[at]) || text_[at] == '_' ||
                               std::isdigit(static_cast<unsigned char>(text_[at]))))
    ++at;
  while (at < text_.size() && (text_[at] == ' ' || text_[at] == '\t')) ++at;
  return at < text_.size() && text_[at] == '=';
}

// The line is that of the next word, which may lie below position when blank lines come between.
std::string ControlFile::LineText(std::size_t position) const {
  const std::size_t start = std::min(WordStart(position), text_.size());
  const std::size_t before = start == 0 ? std::string::npos : text_.rfind('\n', start - 1);
  const std::size_t begin = before == std::string::npos ? 0 : before + 1;
  const std::size_t end = std::min(text_.find('\n', start), text_.size());
  std::string line = text_.substr(begin, end - begin);
  // On a blank line the search gives npos, and npos + 1 wraps to 0, so the whole line is erased.
  line.erase(line.find_last_not_of(" \t\r") + 1);
  line.erase(0, line.find_first_not_of(" \t"));
  return line;
}

int ControlFile::LineOf(std::size_t position) const {
  const auto end = text_.begin() + static_cast<std::ptrdiff_t>(std::min(position, text_.size()));
  return 1 + static_cast<int>(std::count(text_.begin(), end, '\n'));
}

int ControlFile::LineCount() const {
  const int ends = static_cast<int>(std::count(text_.begin(), text_.end(), '\n'));
  // A last line without a newline counts too: "a\nb" and "a\nb\n" both have 2 lines.
  return text_.empty() || text_.back() == '\n' ? ends : ends + 1;
}

std::string ControlFile::WordAt(std::size_t position) const {
  const std::size_t start = WordStart(position);
  std::size_t end = start;
  while (end < text_.size() && !std::isspace(static_cast<unsigned char>(text_[end]))) ++end;
  return Slice(start, end);
}

// WordAt gives an empty word only at the end of the text, which closes a section just as the next
// head word does.
bool ControlFile::SectionEndsAt(std::size_t position) const {
  const std::string word = WordAt(position);
  return word.empty() || IsSectionHeadWord(word);
}

std::string ControlFile::ReadRestOfLine() {
  const std::size_t start = position_;
  while (!AtEnd() && text_[position_] != '\n') ++position_;
  std::string rest(text_, start, position_ - start);
  // Steps over the newline without returning it, so the next read starts on the following line.
  if (!AtEnd()) ++position_;
  if (!rest.empty() && rest.back() == '\r') rest.pop_back();
  return rest;
}

bool ControlFile::ReadLine(std::string& line) {
  // Tested first because ReadRestOfLine gives an empty string both for a blank line and at the
  // end.
  if (AtEnd()) return false;
  line = ReadRestOfLine();
  return true;
}
