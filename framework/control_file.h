#pragma once
// A control file held in memory with a read position: the scanning rules of
// the section and value readers (whitespace-delimited tokens, each number a
// whole word of the number reader, framework/number_word.h, the rest of a
// line as a free comment).

#include <cctype>
#include <cstdint>
#include <string>
#include <string_view>

// Whether a word is a section's head ("[snow_model]").
inline bool IsSectionHeadWord(std::string_view word) {
  return word.starts_with('[') && word.ends_with(']');
}

class ControlFile {
 public:
  // The file's text, or the text kept for its path (KeptControlText); false
  // when it cannot be read or is no regular file.
  bool Open(const std::string& path);
  // For tests and for text that never was a file.
  void OpenText(std::string text);
  void Close();
  bool IsOpen() const { return open_; }
  const std::string& Path() const { return path_; }
  const std::string& Text() const { return text_; }

  void Rewind() { position_ = 0; }
  std::size_t Tell() const { return position_; }
  void Seek(std::size_t position) { position_ = position < text_.size() ? position : text_.size(); }
  bool AtEnd() const { return position_ >= text_.size(); }

  // Skips white space (line feeds included) and reads the next token; false
  // at the end of the text.
  bool ReadToken(std::string& token);
  // Skips white space and reads the next word as a number; false (nothing
  // taken but the white space) when the word is none as a whole ("0,5",
  // "10x", "0x10", "inf"). A whole number may end in a point and zeros
  // ("60.0"); one beyond the type's range is none.
  bool ReadInt(int& value);
  bool ReadLong(std::int64_t& value);
  // A number beyond the double's range (1e999) counts as none here.
  bool ReadDouble(double& value);
  // Any number, also one beyond the double's range, for readers that name
  // the value they refuse.
  bool ReadNumber(double& value);
  // The word that starts at a read position, as it stands in the file.
  std::string WordAt(std::size_t position) const;
  // Whether a section ends at a read position: nothing but white space
  // follows, or the next word is a section's head. A value that may be left
  // out at a section's end is missing only there.
  bool SectionEndsAt(std::size_t position) const;
  // Where that word begins (white space passed over).
  std::size_t WordStart(std::size_t position) const;
  // Which word of its line (from 0) the word at a read position is; -1
  // when only white space follows.
  int WordOfLine(std::size_t position) const;
  // Whether the word at a read position (white space passed over) begins
  // its line and the line is a keyword line "Key = value": a name (a letter,
  // then letters, digits or '_') and a '=' after it, blanks between them
  // allowed. Such a line never holds a value read by its place.
  bool KeywordLineAt(std::size_t position) const;
  // The line that holds the word at a read position (white space passed
  // over), without its line end and the blanks at either end.
  std::string LineText(std::size_t position) const;
  // The line (from 1) that holds a read position, and the number of lines.
  int LineOf(std::size_t position) const;
  int LineCount() const;
  // The rest of the current line without its line feed, which is consumed.
  std::string ReadRestOfLine();
  // The next whole line; false at the end of the text.
  bool ReadLine(std::string& line);
  // The text between two read positions, as it stands in the file.
  std::string Slice(std::size_t from, std::size_t to) const {
    return from < to && from < text_.size() ? text_.substr(from, to - from) : std::string();
  }
  int Peek() const { return AtEnd() ? -1 : static_cast<unsigned char>(text_[position_]); }
  int Get() { return AtEnd() ? -1 : static_cast<unsigned char>(text_[position_++]); }

 private:
  void SkipWhite();
  bool ReadInteger(std::int64_t& value, std::int64_t low, std::int64_t high);
  // The word at the read position, white space passed over.
  std::string_view NextWord();

  std::string path_;
  std::string text_;
  std::size_t position_ = 0;
  bool open_ = false;
};

// A control file read once and shared by every process: while one lives,
// every ControlFile::Open of its path on this process takes the text kept,
// not the file, so that no process runs another text than the others.
class KeptControlText {
 public:
  KeptControlText() = default;
  ~KeptControlText();
  KeptControlText(const KeptControlText&) = delete;
  KeptControlText& operator=(const KeptControlText&) = delete;
  // Keeps text for path, in place of what this one kept before.
  void Keep(const std::string& path, std::string text);

 private:
  std::string path_;
};
