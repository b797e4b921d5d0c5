#pragma once
// A control file held in memory with a read position: the scanning rules of
// the section and value readers (whitespace-delimited tokens, numbers read as
// the longest valid prefix, the rest of a line as a free comment).

#include <cctype>
#include <cstdint>
#include <string>

class ControlFile {
 public:
  bool Open(const std::string& path);
  // For tests and for text that never was a file.
  void OpenText(std::string text);
  void Close();
  bool IsOpen() const { return open_; }
  const std::string& Path() const { return path_; }

  void Rewind() { position_ = 0; }
  std::size_t Tell() const { return position_; }
  void Seek(std::size_t position) { position_ = position < text_.size() ? position : text_.size(); }
  bool AtEnd() const { return position_ >= text_.size(); }

  // Skips white space (line feeds included) and reads the next token; false
  // at the end of the text.
  bool ReadToken(std::string& token);
  // Skips white space and reads a number; false (nothing taken but the white
  // space) when no number starts there.
  bool ReadInt(int& value, int base = 10);
  bool ReadLong(std::int64_t& value);
  // A number that is not finite (nan, inf) counts as none here.
  bool ReadDouble(double& value);
  // Any number strtod reads, nan and inf included, for readers that name
  // the value they refuse.
  bool ReadNumber(double& value);
  // Whether the read position stands at the end of a word: after a number,
  // anything else ("0,5", "10x", "1.5mm") is glued to it.
  bool AtWordEnd() const {
    return AtEnd() || std::isspace(static_cast<unsigned char>(text_[position_])) != 0;
  }
  // After an integer: passes over a point and zeros ("60.0", "2."), which
  // leave the whole number it is; false, taking nothing, for other text.
  bool PassZeroFraction();
  // The word that starts at a read position, as it stands in the file.
  std::string WordAt(std::size_t position) const;
  // Where that word begins (white space passed over).
  std::size_t WordStart(std::size_t position) const;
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
  bool ReadInteger(std::int64_t& value, std::int64_t low, std::int64_t high, int base = 10);

  std::string path_;
  std::string text_;
  std::size_t position_ = 0;
  bool open_ = false;
};
