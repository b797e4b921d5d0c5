#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "application/defltuzr.h"
#include "framework/grid_registry.h"
#include "test_support.h"

namespace {

using kalmo_test::ReadTextFile;
using kalmo_test::WriteTextFile;

// A control-file reader on a control file in a scratch directory.
struct Compiler {
  kalmo_test::TempDir dir;
  kalmo_test::CapturedLog captured;
  GridRegistry registry;
  std::string path = dir.file("run.ctl");
  std::unique_ptr<defaultini> reader;
  int code = 0;

  explicit Compiler(const std::string& text) {
    WriteTextFile(path, text);
    int errorWord = 0;
    reader = std::make_unique<defaultini>(errorWord, &captured.log(), path, nullptr, 0,
                                          defaultini::kRichardsVariant, registry.data());
  }
  // The expanded copy, or "" after an error (its code in code).
  std::string Compile() {
    std::string compiled;
    try {
      reader->CompileSymbols(path, compiled);
    } catch (int thrown) {
      code = thrown;
      return "";
    }
    EXPECT_EQ(compiled, path + ".$$$");
    return ReadTextFile(compiled);
  }
  std::string console() const { return captured.console(); }
};

std::size_t Count(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (std::size_t p = text.find(part); p != std::string::npos; p = text.find(part, p + 1)) ++n;
  return n;
}

}  // namespace

TEST(ControlFileSymbols, ExpandedCopyMatchesTheGoldenFile) {
  Compiler c(ReadTextFile(kalmo_test::SourcePath("tests/golden/control_file_symbols/input.ctl")));
  EXPECT_EQ(c.Compile(),
            ReadTextFile(kalmo_test::SourcePath("tests/golden/control_file_symbols/expected.txt")));
  EXPECT_NE(c.console().find("compiling symbols in control file " + c.path), std::string::npos);
  // One warning for the pair of equal texts, none for equal numbers.
  EXPECT_EQ(Count(c.console(), "possible error in control file!"), 1u);
  EXPECT_NE(c.console().find("content of symbol $name is the same as symbol $copy, \n"
                             " (which is: basin).\nthis may lead to collusions!"),
            std::string::npos);
}

TEST(ControlFileSymbols, FileWithoutSymbolsLosesOnlyItsComments) {
  Compiler c("# head\n[model_time]\n0   starting hour # note\n\n1 # a\n2 3\r\n");
  EXPECT_EQ(c.Compile(), "[model_time]\n0   starting hour\n\n1\n2 3\r\n");
}

TEST(ControlFileSymbols, CommentedOutDefinitionsDefineNothing) {
  Compiler c("  #$set $dir = /old/\n$set $dir = /new/\n$dir//a.asc\n");
  EXPECT_EQ(c.Compile(), " \n/new/a.asc\n");
}

TEST(ControlFileSymbols, LongLinesAreReadWhole) {
  const std::string longest(ControlFileSymbols::kMaxExpandedLine, 'x');
  Compiler c("$set $v = " + std::string(200, 'v') + "\n" + longest + "\n" + std::string(999, 'y') +
             " $v\n");
  EXPECT_EQ(c.Compile(),
            longest + "\n" + std::string(999, 'y') + " " + std::string(200, 'v') + "\n");
}

TEST(ControlFileSymbols, FaultyFilesStopWithTheirCode) {
  const std::string tooLong(ControlFileSymbols::kMaxExpandedLine + 1, 'x');
  std::string manySymbols;
  for (int i = 1; i <= ControlFileSymbols::kMaxSymbols + 1; ++i)
    manySymbols += "$set $s" + std::to_string(i) + " = " + std::to_string(i) + "\n";
  struct Case {
    std::string text;
    std::string message;
  };
  const Case cases[] = {
      {"$set $b = $a\n$set $a = 1\n", "undefined symbol at line 1:\n$a"},
      {"[grids]\ncost $x\n", "undefined symbol at line 2:\n cost $x"},
      {"a\n$set $a = $a\n", "symbol $a refers to itself at line 2"},
      {"$set $a = x//$a;\n", "symbol $a refers to itself at line 1"},
      {"$set $a = 1\n$set $a = $a\n$set $b = $b\n", "symbol $b refers to itself at line 3"},
      {"ok\n" + tooLong + "\n", "line 2 is longer than 1200 characters after expansion"},
      {"$set $v = " + std::string(250, 'v') + "\n$v $v $v $v $v\n",
       "line 2 is longer than 1200 characters after expansion"},
      {"$set $v = " + std::string(300, 'v') + "\n", "value of symbol at line 1 is longer than 299"},
      {"$set $" + std::string(300, 'n') + " = 1\n", "name of symbol at line 1 is longer than 299"},
      {"$set $v = " + std::string(200, 'v') + "\n$set $w = $v$v\n", "undefined symbol at line 2"},
      {"$set $v = " + std::string(200, 'v') + "\n$set $w = $v//$v\n",
       "expanded value of symbol at line 2 is longer than 299"},
      {manySymbols, "more than 1999 symbols at line 2000"},
      // The definition of line 1 defines "$time=60": the line of its use
      // alone left the user searching.
      {"$set $time=60\n[a]\n$time\n",
       "undefined symbol at line 3:\n $time\nno symbol $time is defined: the definition (line 1) "
       "defines the symbol \"$time=60\", as the keyword, the name, \"=\" and the value are words "
       "of their own; write \"$set $time = 60\""},
      // A symbol runs to the next blank, "//" or ";", so the path is part
      // of its name.
      {"$set $met = meteo\n[a]\n$met/temperature.txt\n",
       "undefined symbol at line 3:\n $met/temperature.txt\n\"$met/temperature.txt\" is read as "
       "one symbol, which no $set defines: a symbol runs to the next blank, tab, \"//\" or \";\". "
       "To join the symbol $met (line 1) to the text after it, write \"//\" between them: "
       "$met///temperature.txt (\"//\" is removed)"},
  };
  for (const Case& k : cases) {
    Compiler c(k.text);
    EXPECT_EQ(c.Compile(), "") << k.message;
    EXPECT_EQ(c.code, 17) << k.message;
    EXPECT_NE(c.console().find(k.message), std::string::npos) << k.message << "\n"
                                                              << c.console().substr(0, 600);
  }
}

// A symbol holds one value in the whole file, wherever it is used: the first
// definition served every reference, so a second one with another value (a
// value changed further down) changed nothing without a word.
TEST(ControlFileSymbols, ASymbolDefinedTwiceWithAnotherValueIsRefused) {
  Compiler other("$set $time = 60\n[a]\n$time\n$set $time = 30\n");
  EXPECT_EQ(other.Compile(), "");
  EXPECT_EQ(other.code, 17);
  EXPECT_NE(other.console().find("symbol $time is defined at line 1 with the value 60 and again "
                                 "at line 4 with the value 30: a symbol holds one value in the "
                                 "whole file; remove or rename one of the definitions"),
            std::string::npos)
      << other.console();
  // The same value again changes nothing: told, and the copy is made.
  Compiler same("$set $time = 60\n[a]\n$time\n$set $time = 60\n");
  EXPECT_EQ(same.Compile(), "[a]\n60\n");
  EXPECT_NE(same.console().find("symbol $time is defined at line 1 with the value 60 and again at "
                                "line 4 with the same value; the first definition is used"),
            std::string::npos)
      << same.console();
  EXPECT_EQ(Count(same.console(), "possible error in control file!"), 0u);
}

TEST(ControlFileSymbols, FilesThatCannotBeOpenedStopWith28) {
  Compiler missing("");
  std::filesystem::remove(missing.path);
  missing.Compile();
  EXPECT_EQ(missing.code, 28);
  EXPECT_NE(missing.console().find("error opening " + missing.path), std::string::npos);

  Compiler blocked("[a]\n");
  std::filesystem::create_directory(blocked.path + ".$$$");
  blocked.Compile();
  EXPECT_EQ(blocked.code, 28);
  EXPECT_NE(blocked.console().find("error opening " + blocked.path + ".$$$"), std::string::npos);
}

TEST(ControlFileSymbols, CompileControlFileNamesTheCopyEverywhere) {
  Compiler c("$set $i = 24\n[output_interval]\n$i\n");
  c.reader->CompileControlFile();
  EXPECT_EQ(c.reader->CompiledName(), c.path + ".$$$");
  EXPECT_EQ(c.reader->controlFilePath, c.path + ".$$$");
  EXPECT_EQ(ReadTextFile(c.path + ".$$$"), "[output_interval]\n24\n");
}

// A byte-order mark before the first line is no part of the control file:
// before, the copy began with it and "[output_interval]" was not found.
TEST(ControlFileSymbols, ByteOrderMarkIsLeftOut) {
  const struct Case {
    const char* text;
    const char* copy;
  } cases[] = {
      {"\xEF\xBB\xBF[output_interval]\n24\n", "[output_interval]\n24\n"},
      {"\xEF\xBB\xBF$set $time = 60\n[output_interval]\n$time\n", "[output_interval]\n60\n"},
      {"\xEF\xBB\xBF# comment\n[output_interval]\n", "[output_interval]\n"},
  };
  for (const Case& c : cases) {
    Compiler compiler(c.text);
    EXPECT_EQ(compiler.Compile(), c.copy) << compiler.console();
  }
}

// A definition is the word "$set" followed by a blank: every line that began
// with "$set..." was taken for one, so "$settime" (a symbol named like the
// keyword) was never expanded and its lines left out of the copy, and the
// set-up then read the next section's values. A symbol's name is compared
// whole wherever it is used.
TEST(ControlFileSymbols, OnlyTheWordSetFollowedByABlankDefines) {
  const struct Case {
    const char* text;
    const char* copy;
  } cases[] = {
      {"$set $settime = 60\n[a]\n$settime\n$settime # step\n", "[a]\n60\n60\n"},
      {"$set $setting = a\n$set $set = b\n[a]\nx $setting $set//y\n", "[a]\nx a by\n"},
      {"$set\t$a = 1\n  $set $b = 2\n[a]\n$a $b\n", "  $set $b = 2\n[a]\n1 2\n"},
      // Whole names: $a never inside $ab or $a_b, before ";" or "//" it ends.
      {"$set $a = 1\n$set $ab = 2\n$set $a_b = 3\n[a]\n$ab $a_b $a;$ab//$a\n", "[a]\n2 3 1;21\n"},
      {"$set $a = 1\n$set $b = $a//$a\n$set $c = x$b\n[a]\n$c\n", "[a]\nx11\n"},
  };
  for (const Case& k : cases) {
    Compiler c(k.text);
    EXPECT_EQ(c.Compile(), k.copy) << k.text << c.console();
  }
  // A symbol used before any definition, or a "$set" that defines nothing,
  // is no definition left out but a use refused.
  Compiler undefined("[a]\n$settime\n");
  EXPECT_EQ(undefined.Compile(), "");
  EXPECT_EQ(undefined.code, 17);
  EXPECT_NE(undefined.console().find("undefined symbol at line 2:\n $settime"), std::string::npos)
      << undefined.console();
}

// Symbols that name each other expanded for ever: the set-up spun without a
// word. A symbol whose value comes back to it, in any number of steps, is
// refused naming each line of the circle; a symbol used before the line that
// defines it is refused naming that line.
TEST(ControlFileSymbols, SymbolsNamingEachOtherAreRefusedWithTheirLines) {
  struct Case {
    std::string text;
    std::string message;
  };
  const Case cases[] = {
      {"$set $a = $set\n$set $set = $a\n[a]\n$a\n",
       "symbols naming each other at line 1:\n$set\nthe symbols of lines 1 and 2 name each other "
       "in a circle: $a (line 1) is $set and $set (line 2) is $a, so that their values would "
       "never end"},
      {"[a]\n$set $a = $b\n$set $b = $c\n$set $c = x//$a\n",
       "the symbols of lines 2, 3 and 4 name each other in a circle: $a (line 2) is $b, $b (line "
       "3) is $c and $c (line 4) is x//$a"},
      {"$set $p = /d/\n$set $a = $p//$b;\n$set $b = $a\n",
       "symbols naming each other at line 2:\n/d///$b;\nthe symbols of lines 2 and 3"},
      {"$set $a = $a\n", "symbol $a refers to itself at line 1"},
      // No circle: the use comes before its definition.
      {"$set $x = $a\n$set $a = $b\n$set $b = 1\n",
       "undefined symbol at line 1:\n$a\nthe symbol $a is defined only at line 2, after its use: "
       "a value may use only the symbols defined on the lines before it"},
      // A definition without a value made every use of its symbol vanish.
      {"$set $a 5\n[a]\n$a\n",
       "the definition at line 1 gives the symbol $a no value:\n$set $a 5\na definition is four "
       "words: $set, the name, \"=\" and the value, as in \"$set $time = 60\""},
      {"$set $a =   # nothing\n", "the definition at line 1 gives the symbol $a no value"},
      {"$set \n", "the definition at line 1 names no symbol"},
  };
  for (const Case& k : cases) {
    Compiler c(k.text);
    EXPECT_EQ(c.Compile(), "") << k.message;
    EXPECT_EQ(c.code, 17) << k.message;
    EXPECT_NE(c.console().find(k.message), std::string::npos) << k.message << "\n" << c.console();
  }
}

// Long chains that end expand, each symbol through the one before it.
TEST(ControlFileSymbols, DeepChainsExpand) {
  std::string text = "$set $s1 = 7\n";
  const int depth = ControlFileSymbols::kMaxSymbols;
  for (int i = 2; i <= depth; ++i)
    text += "$set $s" + std::to_string(i) + " = $s" + std::to_string(i - 1) + "\n";
  text += "[a]\n$s" + std::to_string(depth) + "//y $s1\n";
  Compiler c(text);
  EXPECT_EQ(c.Compile(), "[a]\n7y 7\n") << c.console().substr(0, 600);
}

// A control file saved as UTF-16 (as some editors save "Unicode" text)
// reads as single letters between NUL bytes: "undefined symbol at line 8:
// ?$?s?e?t?..." said nothing of the cause.
TEST(ControlFileSymbols, ControlFileThatIsNoUtf8TextIsNamed) {
  const std::string text = "$set $time = 60\n[output_interval]\n24\n";
  for (const bool mark : {true, false}) {
    std::string wide = mark ? "\xFF\xFE" : "";
    for (const char ch : text) wide += std::string{ch, '\0'};
    Compiler c(wide);
    EXPECT_EQ(c.Compile(), "");
    EXPECT_EQ(c.code, 17);
    EXPECT_NE(c.console().find(c.path + " is no UTF-8 text but UTF-16, little-endian" +
                               (mark ? ", with a byte-order mark" : "") +
                               ": save it as UTF-8 (or ASCII) text"),
              std::string::npos)
        << c.console().substr(0, 600);
  }
}
