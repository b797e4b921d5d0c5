/*
 * Evaluates a line of arithmetic by recursive descent, or records it as a program to be run later.
 * Parse and Compile both place the text in statement_ and let Statement walk the precedence
 * levels; each level starts at the current token and leaves the first token it cannot use to its
 * caller. With program_ set, the same walk appends operations in postfix order, which Program::Run
 * replays on a stack with the same Apply and Factorial. Errors are not thrown: the first is kept
 * in error_ and the token stream jumps to its end, so the open levels return. Tokens are views
 * into statement_, which must not change during a walk.
 */
#include "surface/expression_parser.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include "framework/number_word.h"

namespace expression_parser {

struct NamedOp {
  std::string_view text;
  BinaryOp op;
};

namespace {

constexpr double kEuler = 2.718281828459045;
constexpr double kPi = 3.141592653589793;
// 171! and above exceed the largest double.
constexpr double kLargestFiniteFactorial = 170;
// "-" is absent because it always forms a token of its own: "2*-3" splits into "2", "*", "-" and
// "3".
constexpr std::string_view kDelimiterChars = "&|<>=+/*%^!";
constexpr std::string_view kNumberChars = "0123456789.";

std::string_view FixedText(int id) {
  switch (id) {
    case kSyntaxErrorInPart:
      return "Syntax error in part: ";
    case 2:
      return "Syntax error";
    case kParenthesisMissing:
      return "Parentesis ) missing";
    case kEmptyExpression:
      return "Empty expression";
    case kUnexpectedPart:
      return "Unexpected part: ";
    case kUnexpectedEnd:
      return "Unexpected end of expression";
    case kValueExpected:
      return "Value expected";
    case kUnknownOperator:
      return "Unknown operator ";
    case kUnknownFunction:
      return "Unknown function ";
    case kUnknownVariable:
      return "Unknown variable ";
    case kTooLong:
      return "Too long expression, maximum number of characters exceeded";
    case 300:
      return "Defining variable failed";
    case kIntegerExpected:
      return "Integer value expected in function ";
    case kIntegerOutOfRange:
      return "Integer value out of range in operator ";
    default:
      return "Unknown error";
  }
}

char Upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

bool EqualNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (Upper(a[i]) != Upper(b[i])) return false;
  return true;
}

bool IsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsBlank(char c) { return c == ' ' || c == '\t'; }
bool IsIn(std::string_view set, char c) { return set.find(c) != std::string_view::npos; }

// The integer part, by truncation, of an operand of an integer operator;
// only finite values within 32 bits have one.
bool HasIntegerPart(double v) {
  // Truncating before the range test admits 2147483647.9, whose integer part still fits. NaN fails
  // both comparisons and is refused.
  const double t = std::trunc(v);
  return t >= std::numeric_limits<std::int32_t>::min() &&
         t <= std::numeric_limits<std::int32_t>::max();
}

// The result takes the sign of the dividend: -7 % 3 is -1.
double Remainder(std::int32_t a, std::int32_t b) {
  if (b == 0) return std::numeric_limits<double>::quiet_NaN();
  if (b == -1) return 0;  // also INT32_MIN % -1, which would trap
  return a % b;
}

// Shifts the bit pattern as unsigned, so the result is never negative: -8 >> 1 gives 2147483644.
// Only the low five bits of the count matter: 33 shifts by 1.
double Shift(std::int32_t a, std::int32_t count, bool left) {
  const auto value = static_cast<std::uint32_t>(a);
  const std::uint32_t by = static_cast<std::uint32_t>(count) & 31U;
  return left ? static_cast<std::uint32_t>(value << by) : value >> by;
}

// The operator applied as both the parser and a program apply it; false
// when an integer operator's operand has no 32-bit integer part.
bool Apply(BinaryOp op, double a, double b, double& out) {
  // The operands come by value, so out may be the very variable that a was read from, as in
  // ParseBinary and Program::Run.
  switch (op) {
    case BinaryOp::kPlus:
      out = a + b;
      return true;
    case BinaryOp::kMinus:
      out = a - b;
      return true;
    case BinaryOp::kTimes:
      out = a * b;
      return true;
    case BinaryOp::kDivide:
      out = a / b;
      return true;
    case BinaryOp::kPower:
      out = std::pow(a, b);
      return true;
    case BinaryOp::kEqual:
      out = a == b ? 1 : 0;
      return true;
    // Written through == so that NaN counts as unequal to everything, itself included.
    case BinaryOp::kNotEqual:
      out = a == b ? 0 : 1;
      return true;
    case BinaryOp::kLess:
      out = a < b ? 1 : 0;
      return true;
    case BinaryOp::kGreater:
      out = a > b ? 1 : 0;
      return true;
    case BinaryOp::kLessEqual:
      out = a <= b ? 1 : 0;
      return true;
    case BinaryOp::kGreaterEqual:
      out = a >= b ? 1 : 0;
      return true;
    // The operators not handled above need integer operands and go on to the second switch.
    default:
      break;
  }
  if (!HasIntegerPart(a) || !HasIntegerPart(b)) return false;
  const auto x = static_cast<std::int32_t>(std::trunc(a));
  const auto y = static_cast<std::int32_t>(std::trunc(b));
  switch (op) {
    case BinaryOp::kAnd:
      out = x & y;
      break;
    case BinaryOp::kOr:
      out = x | y;
      break;
    case BinaryOp::kShiftLeft:
      out = Shift(x, y, true);
      break;
    case BinaryOp::kShiftRight:
      out = Shift(x, y, false);
      break;
    case BinaryOp::kRemainder:
      out = Remainder(x, y);
      break;
    default:
      out = x ^ y;  // "||"
  }
  return true;
}

// The operators of the two-operand levels, lowest precedence first.
constexpr NamedOp kLogicalOps[] = {{"&", BinaryOp::kAnd},
                                   {"|", BinaryOp::kOr},
                                   {"<<", BinaryOp::kShiftLeft},
                                   {">>", BinaryOp::kShiftRight}};
// These bind tighter than the shifts and "&": "4 << 2 > 1" is 4 << 1, which is 8.
constexpr NamedOp kComparisonOps[] = {
    {"=", BinaryOp::kEqual},   {"<>", BinaryOp::kNotEqual},  {"<", BinaryOp::kLess},
    {">", BinaryOp::kGreater}, {"<=", BinaryOp::kLessEqual}, {">=", BinaryOp::kGreaterEqual}};
constexpr NamedOp kSumOps[] = {{"+", BinaryOp::kPlus}, {"-", BinaryOp::kMinus}};
// "||" binds as tightly as "*": "1 + 6 || 3" is 1 + 5, which is 6.
constexpr NamedOp kProductOps[] = {{"*", BinaryOp::kTimes},
                                   {"/", BinaryOp::kDivide},
                                   {"%", BinaryOp::kRemainder},
                                   {"||", BinaryOp::kXor}};
// Like the other levels it groups from the left: 2^3^2 is 64. The sign belongs to the operand
// below, so -2^2 is 4.
constexpr NamedOp kPowerOps[] = {{"^", BinaryOp::kPower}};

// Infinities pass, since truncation leaves them unchanged; NaN does not.
bool IsInteger(double x) { return x == std::trunc(x); }

// n! for an integer n; n itself below 3, with 1 in place of 0.
double Factorial(double x) {
  // Must come before the loop: it bounds the number of steps and takes positive infinity, which
  // would never count down to 2.
  if (x > kLargestFiniteFactorial) return std::numeric_limits<double>::infinity();
  if (x == 0) return 1;
  if (x < 3) return x;
  double product = x;
  for (double k = x - 1; k >= 2; k -= 1) product *= k;
  return product;
}

// NaN gives 0, as both comparisons fail.
double Sign(double x) { return x > 0 ? 1 : (x < 0 ? -1 : 0); }

struct NamedFunction {
  std::string_view name;
  MathFunction function;
};

// The standard functions are overloaded; these wrappers give each table entry one plain function
// of a double. Arguments outside a function's domain yield NaN or an infinity, not a parser error.
double Abs(double x) { return std::fabs(x); }
double Exp(double x) { return std::exp(x); }
double Sqrt(double x) { return std::sqrt(x); }
double Log(double x) { return std::log(x); }
double Log10(double x) { return std::log10(x); }
double Sin(double x) { return std::sin(x); }
double Cos(double x) { return std::cos(x); }
double Tan(double x) { return std::tan(x); }
double Asin(double x) { return std::asin(x); }
double Acos(double x) { return std::acos(x); }
double Atan(double x) { return std::atan(x); }

// EvalFunction searches this table without regard to case. FACTORIAL is not in it because it can
// reject its argument and has an operation code of its own.
constexpr std::array<NamedFunction, 12> kFunctions{{{"ABS", Abs},
                                                    {"EXP", Exp},
                                                    {"SIGN", Sign},
                                                    {"SQRT", Sqrt},
                                                    {"LOG", Log},
                                                    {"LOG10", Log10},
                                                    {"SIN", Sin},
                                                    {"COS", Cos},
                                                    {"TAN", Tan},
                                                    {"ASIN", Asin},
                                                    {"ACOS", Acos},
                                                    {"ATAN", Atan}}};

// "%g" as C prints it, but one spelling for not-a-number whatever its sign.
void AppendValue(std::string& out, double v) {
  if (std::isnan(v)) {
    out += "nan";
    return;
  }
  // "%g" prints six significant digits, so the text may be rounder than value_, which keeps the
  // full double.
  std::array<char, 64> text{};
  const int n = std::snprintf(text.data(), text.size(), "%g", v);
  out.append(text.data(), static_cast<std::size_t>(std::max(n, 0)));
}

}  // namespace

Error::Error(int column, int id) : column_(column), id_(id), message_(FixedText(id)) {}

// The added text is cut so that the message stays within kMaxMessageLength. The inner min keeps
// the unsigned subtraction from wrapping when the fixed text is already longer.
Error::Error(int column, int id, std::string_view text) : Error(column, id) {
  message_.append(text.substr(0, kMaxMessageLength - std::min(message_.size(), kMaxMessageLength)));
}

const ParserVariables::Entry* ParserVariables::Find(std::string_view name) const {
  for (const Entry& e : entries_)
    if (EqualNoCase(e.name, name)) return &e;
  return nullptr;
}

// Names match without regard to case and the latest spelling wins: setting "x" and then "X" leaves
// one entry, spelled "X".
bool ParserVariables::Set(std::string_view name, double value) {
  for (Entry& e : entries_)
    if (EqualNoCase(e.name, name)) {
      e.name.assign(name);
      e.value = value;
      return true;
    }
  entries_.push_back({std::string(name), value});
  return true;
}

// Leaves value untouched when the name is unknown.
bool ParserVariables::Get(std::string_view name, double& value) const {
  const Entry* e = Find(name);
  if (e) value = e->value;
  return e != nullptr;
}

// A set passed in is used through its pointer and must outlive the parser; without one the parser
// uses its own.
ExpressionParser::ExpressionParser(ParserVariables* variables)
    : variables_(variables ? variables : &own_) {
  statement_.reserve(kMaxStatementLength);
}

// Reads the token at position_ into kind_, token_ and tokenStart_ and moves position_ just past
// it.
void ExpressionParser::NextToken() {
  const std::string_view s = statement_;
  while (position_ < s.size() && IsBlank(s[position_])) ++position_;
  tokenStart_ = position_;
  std::size_t end = position_;
  // The position stays at the end, so further calls keep giving the end token.
  if (end == s.size()) {
    kind_ = Kind::kEnd;
  } else if (const char c = s[end]; c == '(' || c == ')' || c == '-' || c == '+') {
    // "+" joins a run only after another operator character ("!+").
    kind_ = Kind::kDelimiter;
    ++end;
  } else if (IsIn(kDelimiterChars, c)) {
    // An operator is the longest run of these characters. "<=" is thus one token, but so is "!*",
    // which matches no operator unless a blank divides it.
    kind_ = Kind::kDelimiter;
    while (end < s.size() && IsIn(kDelimiterChars, s[end])) ++end;
  } else if (IsIn(kNumberChars, c)) {
    kind_ = Kind::kNumber;
    while (end < s.size() && IsIn(kNumberChars, s[end])) ++end;
    // The exponent's sign belongs to the number, so "2e-3" is one token and no subtraction.
    if (end < s.size() && (s[end] == 'E' || s[end] == 'e')) {
      ++end;
      if (end < s.size() && (s[end] == '+' || s[end] == '-')) ++end;
      while (end < s.size() && IsDigit(s[end])) ++end;
    }
  } else if (IsLetter(c)) {
    while (end < s.size() && (IsLetter(s[end]) || IsDigit(s[end]))) ++end;
    // Looks past blanks only to tell a call from a variable; the parenthesis itself stays for the
    // next call.
    std::size_t next = end;
    while (next < s.size() && IsBlank(s[next])) ++next;
    kind_ = (next < s.size() && s[next] == '(') ? Kind::kFunction : Kind::kVariable;
  } else {
    // Raise has already set the token and moved to the end; going on would set position_ back onto
    // the bad character.
    Raise(TokenColumn(), kSyntaxErrorInPart, s.substr(position_));
    return;
  }
  token_ = s.substr(tokenStart_, end - tokenStart_);
  position_ = end;
}

// A name followed by "=" at the start of a statement is an assignment; anywhere else "=" compares.
// So "a = b = 3" stores 1 or 0 in a.
double ExpressionParser::ParseAssignment() {
  if (kind_ == Kind::kVariable) {
    const std::string_view name = token_;
    const std::size_t start = tokenStart_;
    NextToken();
    // Without this return the rewind below would resume reading after an error.
    if (failed()) return 0;
    if (TokenIs("=")) {
      NextToken();
      const double v = ParseLogical();
      // The store follows the operations of the right side, so at run time it finds their result
      // on the stack.
      if (program_)
        program_->Add(Program::Code::kStore, BinaryOp::kPlus, 0, nullptr, name);
      else if (!failed())
        variables_->Set(name, v);
      return v;
    }
    // Not an assignment: go back and read the name again as the first operand.
    position_ = start;
    NextToken();
  }
  return ParseLogical();
}

// Entry to the operator levels, also for parentheses and the right side of an assignment. Each
// level hands ParseBinary its operators and the next tighter level.
double ExpressionParser::ParseLogical() {
  return ParseBinary(kLogicalOps, &ExpressionParser::ParseComparison);
}

double ExpressionParser::ParseComparison() {
  return ParseBinary(kComparisonOps, &ExpressionParser::ParseSum);
}

double ExpressionParser::ParseSum() {
  return ParseBinary(kSumOps, &ExpressionParser::ParseProduct);
}

double ExpressionParser::ParseProduct() {
  return ParseBinary(kProductOps, &ExpressionParser::ParsePower);
}

double ExpressionParser::ParsePower() {
  return ParseBinary(kPowerOps, &ExpressionParser::ParseUnary);
}

// Left-associative: each operator takes the value so far and the next
// operand of the higher level.
double ExpressionParser::ParseBinary(std::span<const NamedOp> ops,
                                     double (ExpressionParser::*next)()) {
  double v = (this->*next)();
  for (;;) {
    // The whole token is compared, so "<" does not match "<=". An operator of another level ends
    // the loop and is left to the caller.
    const NamedOp* found = nullptr;
    if (kind_ == Kind::kDelimiter)
      for (const NamedOp& o : ops)
        if (token_ == o.text) found = &o;
    if (!found) return v;
    // Taken before the next token is read, so that an error points at the operator.
    const int column = TokenColumn();
    NextToken();
    const double r = (this->*next)();
    // Both operands have added their operations by now, which gives postfix order: "1+2*3" becomes
    // 1 2 3 * +.
    if (program_) {
      program_->Add(Program::Code::kBinary, found->op);
      continue;
    }
    if (!Apply(found->op, v, r, v)) Raise(column, kIntegerOutOfRange, found->text);
  }
}

// Takes a single minus; a second one, or a leading "+", reaches ParsePrimary, which raises
// kValueExpected.
double ExpressionParser::ParseUnary() {
  const bool negate = kind_ == Kind::kDelimiter && TokenIs("-");
  if (negate) NextToken();
  double v = 0;
  if (kind_ == Kind::kFunction) {
    const std::string_view name = token_;
    NextToken();
    const double argument = ParsePrimary();
    v = failed() ? 0 : EvalFunction(name, argument);
  } else {
    v = ParsePrimary();
  }
  // The sign is applied before any "!": "-3!" is the factorial of -3, for which Factorial returns
  // -3.
  if (negate) {
    if (program_) program_->Add(Program::Code::kNegate);
    v = -v;
  }
  while (TokenIs("!")) {
    // The postfix form reports column -1 instead of a position in the text.
    v = FactorialOf(v, -1);
    NextToken();
  }
  return v;
}

double ExpressionParser::ParsePrimary() {
  double v = 0;
  switch (kind_) {
    case Kind::kEnd:
      Raise(TokenColumn(), kUnexpectedEnd);
      return 0;
    case Kind::kNumber:
      // A number token read whole: "1.2.3" or "1e" is none (it was 1.2, 1).
      if (!number_word::ParseDecimal(token_, v)) {
        Raise(TokenColumn(), kSyntaxErrorInPart, token_);
        return 0;
      }
      if (program_) program_->Add(Program::Code::kConstant, BinaryOp::kPlus, v);
      break;
    case Kind::kVariable:
      v = EvalVariable(token_);
      break;
    case Kind::kDelimiter:
      // The inside is read by ParseLogical, not ParseAssignment, so "(a = 3)" compares and stores
      // nothing.
      if (TokenIs("(")) {
        NextToken();
        v = ParseLogical();
        if (!TokenIs(")")) Raise(TokenColumn(), kParenthesisMissing);
        break;
      }
      [[fallthrough]];
    default:
      Raise(TokenColumn(), kValueExpected);
      return 0;
  }
  // Steps past the operand or the closing parenthesis; after an error it merely stays at the end.
  NextToken();
  return v;
}

double ExpressionParser::EvalVariable(std::string_view name) {
  double v = 0;
  // The constants are tested first, so a variable stored under one of these names is never read
  // back here. In a program they become plain constants.
  if (EqualNoCase(name, "EULER")) {
    v = kEuler;
  } else if (EqualNoCase(name, "PI")) {
    v = kPi;
  } else if (program_) {
    // Whether the variable exists is a question for each run of the program.
    program_->Add(Program::Code::kVariable, BinaryOp::kPlus, 0, nullptr, name);
    // The value is not needed: Compile ignores what Statement returns.
    return 0;
  } else if (!variables_->Get(name, v)) {
    Raise(TokenColumn(), kUnknownVariable, name);
  }
  if (program_) program_->Add(Program::Code::kConstant, BinaryOp::kPlus, v);
  return v;
}

double ExpressionParser::EvalFunction(std::string_view name, double argument) {
  if (EqualNoCase(name, "FACTORIAL")) return FactorialOf(argument, TokenColumn());
  for (const NamedFunction& f : kFunctions) {
    if (!EqualNoCase(name, f.name)) continue;
    if (program_) program_->Add(Program::Code::kFunction, BinaryOp::kPlus, 0, f.function);
    return f.function(argument);
  }
  Raise(TokenColumn(), kUnknownFunction, name);
  return 0;
}

double ExpressionParser::FactorialOf(double x, int column) {
  // The operand is known only at run time, so Run makes the integer test.
  if (program_) {
    program_->Add(Program::Code::kFactorial);
    return 0;
  }
  if (IsInteger(x)) return Factorial(x);
  Raise(column, kIntegerExpected, "factorial");
  return 0;
}

void ExpressionParser::Raise(int column, int id, std::string_view text) {
  // The first error stands; the end token then closes every open level.
  if (!error_) error_.emplace(column, id, text);
  kind_ = Kind::kEnd;
  token_ = {};
  // Keeps every later NextToken at the end, so the ParseBinary and "!" loops stop.
  position_ = statement_.size();
}

double ExpressionParser::Statement() {
  position_ = 0;
  NextToken();
  if (kind_ == Kind::kEnd && !failed()) Raise(TokenColumn(), kEmptyExpression);
  const double v = ParseAssignment();
  // A complete expression must end the text: "2 3" is an unexpected part, "2 )" an unknown
  // operator. After an error the kind is the end token and neither test applies.
  if (kind_ == Kind::kNumber || kind_ == Kind::kVariable || kind_ == Kind::kFunction)
    Raise(TokenColumn(), kUnexpectedPart, token_);
  if (kind_ == Kind::kDelimiter) Raise(TokenColumn(), kUnknownOperator, token_);
  return v;
}

void ExpressionParser::Fail(const Error& error) {
  result_ = "Error: ";
  result_ += error.Message();
  result_ += " (col ";
  result_ += std::to_string(error.Column());
  result_ += ')';
}

// The returned text lives in result_ and is overwritten by the next call. A failed statement
// leaves Value at 0 and "Ans" as it was.
const std::string& ExpressionParser::Parse(std::string_view text) {
  value_ = 0;
  if (text.size() >= kMaxStatementLength) {
    Fail(Error(1, kTooLong));
    return result_;
  }
  statement_.assign(text);
  // The old token viewed the text just replaced.
  token_ = {};
  error_.reset();
  const double v = Statement();
  if (error_) {
    Fail(*error_);
    return result_;
  }
  value_ = v;
  variables_->Set("Ans", value_);
  result_ = "Ans = ";
  AppendValue(result_, value_);
  return result_;
}

// Returns false with an empty program on any error, and Run refuses an empty program. Unknown
// variables are no error here; they make Run fail.
bool ExpressionParser::Compile(std::string_view text, Program& program) {
  program.ops_.clear();
  if (text.size() >= kMaxStatementLength) return false;
  statement_.assign(text);
  token_ = {};
  error_.reset();
  // Switches the parse methods from evaluating to recording; it must be reset afterwards or the
  // next Parse would record too.
  program_ = &program;
  Statement();
  program_ = nullptr;
  if (error_) program.ops_.clear();
  return !program.ops_.empty();
}

void Program::Add(Code code, BinaryOp binary, double value, MathFunction function,
                  std::string_view name) {
  // The name is copied because the token views the parser's statement, which the next parse
  // replaces.
  ops_.push_back({code, binary, value, function, std::string(name)});
}

bool SameVariable(std::string_view a, std::string_view b) { return EqualNoCase(a, b); }

// A store can only be the last operation, since an assignment is recognised only at the start of a
// statement. The view refers to the program's own text.
std::string_view Program::Assigned() const {
  return !ops_.empty() && ops_.back().code == Code::kStore ? std::string_view(ops_.back().name)
                                                           : std::string_view();
}

// The target of an assignment does not count: "a = b + 1" reads b but not a.
bool Program::Reads(std::string_view name) const {
  return std::ranges::any_of(ops_, [&](const Op& op) {
    return op.code == Code::kVariable && SameVariable(op.name, name);
  });
}

bool Program::Run(ParserVariables& variables, double& value) const {
  // Every operand comes from a token of its own, and a statement holds
  // fewer than kMaxStatementLength characters.
  if (ops_.empty()) return false;
  std::array<double, kMaxStatementLength> stack;
  // The number of values on the stack; slots at or above it hold nothing meaningful.
  std::size_t top = 0;
  for (const Op& op : ops_) {
    switch (op.code) {
      case Code::kConstant:
        stack[top++] = op.value;
        break;
      case Code::kVariable:
        // Returning here changes neither value nor variables, because a store comes after every
        // operation that can fail.
        if (!variables.Get(op.name, stack[top])) return false;
        ++top;
        break;
      case Code::kNegate:
        stack[top - 1] = -stack[top - 1];
        break;
      case Code::kFactorial:
        if (!IsInteger(stack[top - 1])) return false;
        stack[top - 1] = Factorial(stack[top - 1]);
        break;
      case Code::kFunction:
        stack[top - 1] = op.function(stack[top - 1]);
        break;
      case Code::kBinary:
        // The right operand is on top: for "7-2" the stack holds 7 and 2, and the result 5
        // replaces the 7.
        --top;
        if (!Apply(op.binary, stack[top - 1], stack[top], stack[top - 1])) return false;
        break;
      case Code::kStore:
        // The value stays on the stack, so an assignment also yields a result and sets "Ans".
        variables.Set(op.name, stack[top - 1]);
        break;
    }
  }
  // A compiled statement leaves exactly one value, in the lowest slot.
  value = stack[0];
  variables.Set("Ans", value);
  return true;
}

}  // namespace expression_parser
