#pragma once
// A small evaluator of infix statements ("Z = E*K^0.5") against a list of
// named variables. It only evaluates: a statement reaches nothing but the
// caller's variable list and the result text. Statements are bounded in
// length before anything is parsed, so recursion and every text stay small.
// A parser and its list serve one thread.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace expression_parser {

// Error ids; the result text carries the fixed text of the id.
inline constexpr int kSyntaxErrorInPart = 1;
inline constexpr int kParenthesisMissing = 3;
inline constexpr int kEmptyExpression = 4;
inline constexpr int kUnexpectedPart = 5;
inline constexpr int kUnexpectedEnd = 6;
inline constexpr int kValueExpected = 7;
inline constexpr int kUnknownOperator = 101;
inline constexpr int kUnknownFunction = 102;
inline constexpr int kUnknownVariable = 103;
inline constexpr int kTooLong = 200;
inline constexpr int kIntegerExpected = 400;
inline constexpr int kIntegerOutOfRange = 401;

// Statements of this many characters or more are refused whole.
inline constexpr std::size_t kMaxStatementLength = 256;
// Longest message an error keeps.
inline constexpr std::size_t kMaxMessageLength = 255;

// The first failure of a statement, turned into the result text.
class Error {
 public:
  Error(int column, int id);
  // The message is the id's fixed text followed by text, taken as it stands.
  Error(int column, int id, std::string_view text);
  int Column() const { return column_; }
  int Id() const { return id_; }
  const std::string& Message() const { return message_; }

 private:
  int column_;
  int id_;
  std::string message_;
};

// Whether two variable names are the same: whole and without regard to case.
bool SameVariable(std::string_view a, std::string_view b);

// Names are compared whole and without regard to case.
class ParserVariables {
 public:
  // Replaces the value and written name of an equal name, else appends.
  bool Set(std::string_view name, double value);
  // False and value untouched when the name is absent.
  bool Get(std::string_view name, double& value) const;
  void Clear() { entries_.clear(); }
  std::size_t Size() const { return entries_.size(); }

 private:
  struct Entry {
    std::string name;
    double value;
  };
  const Entry* Find(std::string_view name) const;
  std::vector<Entry> entries_;
};

enum class BinaryOp : std::uint8_t {
  kAnd,
  kOr,
  kShiftLeft,
  kShiftRight,
  kEqual,
  kNotEqual,
  kLess,
  kGreater,
  kLessEqual,
  kGreaterEqual,
  kPlus,
  kMinus,
  kTimes,
  kDivide,
  kRemainder,
  kXor,
  kPower
};
using MathFunction = double (*)(double);
struct NamedOp;

// A statement parsed once and evaluated many times with the parser's own
// arithmetic, in the parser's order of evaluation.
class Program {
 public:
  // The statement's value, its assignment and "Ans" set as the parser sets
  // them. False, with nothing set, where the parser would report an error
  // (or the statement did not compile): the parser then gives the text.
  bool Run(ParserVariables& variables, double& value) const;
  // The variable the statement assigns ("V" of "V=Q*2"); empty when it
  // assigns none or did not compile.
  std::string_view Assigned() const;
  // Whether the statement reads the variable (names compared without case).
  bool Reads(std::string_view name) const;

 private:
  friend class ExpressionParser;
  enum class Code : std::uint8_t {
    kConstant,
    kVariable,
    kNegate,
    kFactorial,
    kFunction,
    kBinary,
    kStore
  };
  struct Op {
    Code code;
    BinaryOp binary = BinaryOp::kPlus;
    double value = 0;
    MathFunction function = nullptr;
    std::string name;
  };
  void Add(Code code, BinaryOp binary = BinaryOp::kPlus, double value = 0,
           MathFunction function = nullptr, std::string_view name = {});
  std::vector<Op> ops_;
};

class ExpressionParser {
 public:
  // Works on the caller's list, or on a list of its own.
  explicit ExpressionParser(ParserVariables* variables = nullptr);
  ExpressionParser(const ExpressionParser&) = delete;
  ExpressionParser& operator=(const ExpressionParser&) = delete;

  // "Ans = %g" with the value, or "Error: %s (col %i)". Valid until the
  // next call. Never throws.
  const std::string& Parse(std::string_view text);
  double LastValue() const { return value_; }
  // The statement as a program; false when it does not parse whatever the
  // variables (the parser must then run it), and the variables are not used.
  bool Compile(std::string_view text, Program& program);

 private:
  enum class Kind { kEnd, kDelimiter, kNumber, kVariable, kFunction };

  void NextToken();
  int TokenColumn() const { return static_cast<int>(tokenStart_) + 1; }
  bool TokenIs(std::string_view text) const { return token_ == text; }
  double Statement();
  double ParseAssignment();
  double ParseLogical();
  double ParseComparison();
  double ParseSum();
  double ParseProduct();
  double ParsePower();
  double ParseBinary(std::span<const NamedOp> ops, double (ExpressionParser::*next)());
  double ParseUnary();
  double ParsePrimary();
  double EvalVariable(std::string_view name);
  double EvalFunction(std::string_view name, double argument);
  double FactorialOf(double x, int column);
  // Errors travel as state, not as exceptions: a failure deep inside nested
  // parentheses then costs no unwinding.
  void Raise(int column, int id, std::string_view text = {});
  bool failed() const { return error_.has_value(); }
  void Fail(const Error& error);

  ParserVariables own_;
  ParserVariables* variables_;
  std::string statement_;
  std::size_t position_ = 0;
  std::size_t tokenStart_ = 0;
  std::string_view token_;
  Kind kind_ = Kind::kEnd;
  double value_ = 0;
  std::optional<Error> error_;
  // While compiling: the program the levels add to instead of evaluating.
  Program* program_ = nullptr;
  std::string result_;
};

}  // namespace expression_parser
