#include "surface/expression_parser.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>

namespace expression_parser {

namespace {

constexpr double kEuler = 2.718281828459045;
constexpr double kPi = 3.141592653589793;
// 171! and above exceed the largest double.
constexpr double kLargestFiniteFactorial = 170;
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

// The longest decimal prefix of a number token ("1.2.3" is 1.2).
double NumberValue(std::string_view token) {
  std::array<char, kMaxStatementLength + 1> text{};
  const std::size_t n = std::min(token.size(), text.size() - 1);
  token.copy(text.data(), n);
  return std::strtod(text.data(), nullptr);
}

// The integer part, by truncation, of an operand of an integer operator;
// only finite values within 32 bits have one.
bool HasIntegerPart(double v) {
  const double t = std::trunc(v);
  return t >= std::numeric_limits<std::int32_t>::min() &&
         t <= std::numeric_limits<std::int32_t>::max();
}

double Remainder(std::int32_t a, std::int32_t b) {
  if (b == 0) return std::numeric_limits<double>::quiet_NaN();
  if (b == -1) return 0;  // also INT32_MIN % -1, which would trap
  return a % b;
}

double Shift(std::int32_t a, std::int32_t count, bool left) {
  const auto value = static_cast<std::uint32_t>(a);
  const std::uint32_t by = static_cast<std::uint32_t>(count) & 31U;
  return left ? static_cast<std::uint32_t>(value << by) : value >> by;
}

// Both operands must have an integer part.
double IntegerOperator(std::string_view op, double a, double b) {
  const auto x = static_cast<std::int32_t>(std::trunc(a));
  const auto y = static_cast<std::int32_t>(std::trunc(b));
  if (op == "&") return x & y;
  if (op == "|") return x | y;
  if (op == "<<") return Shift(x, y, true);
  if (op == ">>") return Shift(x, y, false);
  if (op == "%") return Remainder(x, y);
  return x ^ y;  // "||"
}

bool IsInteger(double x) { return x == std::trunc(x); }

// n! for an integer n; n itself below 3, with 1 in place of 0.
double Factorial(double x) {
  if (x > kLargestFiniteFactorial) return std::numeric_limits<double>::infinity();
  if (x == 0) return 1;
  if (x < 3) return x;
  double product = x;
  for (double k = x - 1; k >= 2; k -= 1) product *= k;
  return product;
}

double Sign(double x) { return x > 0 ? 1 : (x < 0 ? -1 : 0); }

using MathFunction = double (*)(double);
struct NamedFunction {
  std::string_view name;
  MathFunction function;
};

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
  std::array<char, 64> text{};
  const int n = std::snprintf(text.data(), text.size(), "%g", v);
  out.append(text.data(), static_cast<std::size_t>(std::max(n, 0)));
}

}  // namespace

Error::Error(int column, int id) : column_(column), id_(id), message_(FixedText(id)) {}

Error::Error(int column, int id, std::string_view text) : Error(column, id) {
  message_.append(text.substr(0, kMaxMessageLength - std::min(message_.size(), kMaxMessageLength)));
}

const ParserVariables::Entry* ParserVariables::Find(std::string_view name) const {
  for (const Entry& e : entries_)
    if (EqualNoCase(e.name, name)) return &e;
  return nullptr;
}

bool ParserVariables::Set(std::string_view name, double value) {
  if (auto* e = const_cast<Entry*>(Find(name))) {
    e->name.assign(name);
    e->value = value;
  } else {
    entries_.push_back({std::string(name), value});
  }
  return true;
}

bool ParserVariables::Get(std::string_view name, double& value) const {
  const Entry* e = Find(name);
  if (e) value = e->value;
  return e != nullptr;
}

ExpressionParser::ExpressionParser(ParserVariables* variables)
    : variables_(variables ? variables : &own_) {
  statement_.reserve(kMaxStatementLength);
}

void ExpressionParser::NextToken() {
  const std::string_view s = statement_;
  while (position_ < s.size() && IsBlank(s[position_])) ++position_;
  tokenStart_ = position_;
  std::size_t end = position_;
  if (end == s.size()) {
    kind_ = Kind::kEnd;
  } else if (const char c = s[end]; c == '(' || c == ')' || c == '-' || c == '+') {
    // "+" joins a run only after another operator character ("!+").
    kind_ = Kind::kDelimiter;
    ++end;
  } else if (IsIn(kDelimiterChars, c)) {
    kind_ = Kind::kDelimiter;
    while (end < s.size() && IsIn(kDelimiterChars, s[end])) ++end;
  } else if (IsIn(kNumberChars, c)) {
    kind_ = Kind::kNumber;
    while (end < s.size() && IsIn(kNumberChars, s[end])) ++end;
    if (end < s.size() && (s[end] == 'E' || s[end] == 'e')) {
      ++end;
      if (end < s.size() && (s[end] == '+' || s[end] == '-')) ++end;
      while (end < s.size() && IsDigit(s[end])) ++end;
    }
  } else if (IsLetter(c)) {
    while (end < s.size() && (IsLetter(s[end]) || IsDigit(s[end]))) ++end;
    std::size_t next = end;
    while (next < s.size() && IsBlank(s[next])) ++next;
    kind_ = (next < s.size() && s[next] == '(') ? Kind::kFunction : Kind::kVariable;
  } else {
    Raise(TokenColumn(), kSyntaxErrorInPart, s.substr(position_));
    return;
  }
  token_ = s.substr(tokenStart_, end - tokenStart_);
  position_ = end;
}

double ExpressionParser::ParseAssignment() {
  if (kind_ == Kind::kVariable) {
    const std::string_view name = token_;
    const std::size_t start = tokenStart_;
    NextToken();
    if (failed()) return 0;
    if (TokenIs("=")) {
      NextToken();
      const double v = ParseLogical();
      if (!failed()) variables_->Set(name, v);
      return v;
    }
    position_ = start;
    NextToken();
  }
  return ParseLogical();
}

double ExpressionParser::ParseLogical() {
  double v = ParseComparison();
  while (TokenIs("&") || TokenIs("|") || TokenIs("<<") || TokenIs(">>")) {
    const std::string_view op = token_;
    const int column = TokenColumn();
    NextToken();
    v = ApplyInteger(op, v, ParseComparison(), column);
  }
  return v;
}

double ExpressionParser::ParseComparison() {
  double v = ParseSum();
  for (;;) {
    const std::string_view op = token_;
    if (kind_ != Kind::kDelimiter ||
        !(op == "=" || op == "<>" || op == "<" || op == ">" || op == "<=" || op == ">="))
      return v;
    NextToken();
    const double r = ParseSum();
    bool holds = false;
    if (op == "=")
      holds = v == r;
    else if (op == "<>")
      holds = !(v == r);
    else if (op == "<")
      holds = v < r;
    else if (op == ">")
      holds = v > r;
    else if (op == "<=")
      holds = v <= r;
    else
      holds = v >= r;
    v = holds ? 1 : 0;
  }
}

double ExpressionParser::ParseSum() {
  double v = ParseProduct();
  while (kind_ == Kind::kDelimiter && (TokenIs("+") || TokenIs("-"))) {
    const bool plus = TokenIs("+");
    NextToken();
    const double r = ParseProduct();
    v = plus ? v + r : v - r;
  }
  return v;
}

double ExpressionParser::ParseProduct() {
  double v = ParsePower();
  while (TokenIs("*") || TokenIs("/") || TokenIs("%") || TokenIs("||")) {
    const std::string_view op = token_;
    const int column = TokenColumn();
    NextToken();
    const double r = ParsePower();
    if (op == "*")
      v = v * r;
    else if (op == "/")
      v = v / r;
    else
      v = ApplyInteger(op, v, r, column);
  }
  return v;
}

double ExpressionParser::ParsePower() {
  double v = ParseUnary();
  while (TokenIs("^")) {
    NextToken();
    v = std::pow(v, ParseUnary());
  }
  return v;
}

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
  if (negate) v = -v;
  while (TokenIs("!")) {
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
      v = NumberValue(token_);
      break;
    case Kind::kVariable:
      v = EvalVariable(token_);
      break;
    case Kind::kDelimiter:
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
  NextToken();
  return v;
}

double ExpressionParser::EvalVariable(std::string_view name) {
  if (EqualNoCase(name, "EULER")) return kEuler;
  if (EqualNoCase(name, "PI")) return kPi;
  double v = 0;
  if (!variables_->Get(name, v)) Raise(TokenColumn(), kUnknownVariable, name);
  return v;
}

double ExpressionParser::EvalFunction(std::string_view name, double argument) {
  if (EqualNoCase(name, "FACTORIAL")) return FactorialOf(argument, TokenColumn());
  for (const NamedFunction& f : kFunctions)
    if (EqualNoCase(name, f.name)) return f.function(argument);
  Raise(TokenColumn(), kUnknownFunction, name);
  return 0;
}

double ExpressionParser::FactorialOf(double x, int column) {
  if (IsInteger(x)) return Factorial(x);
  Raise(column, kIntegerExpected, "factorial");
  return 0;
}

double ExpressionParser::ApplyInteger(std::string_view op, double a, double b, int column) {
  if (HasIntegerPart(a) && HasIntegerPart(b)) return IntegerOperator(op, a, b);
  Raise(column, kIntegerOutOfRange, op);
  return 0;
}

void ExpressionParser::Raise(int column, int id, std::string_view text) {
  // The first error stands; the end token then closes every open level.
  if (!error_) error_.emplace(column, id, text);
  kind_ = Kind::kEnd;
  token_ = {};
  position_ = statement_.size();
}

double ExpressionParser::Statement() {
  position_ = 0;
  NextToken();
  if (kind_ == Kind::kEnd && !failed()) Raise(TokenColumn(), kEmptyExpression);
  const double v = ParseAssignment();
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

const std::string& ExpressionParser::Parse(std::string_view text) {
  value_ = 0;
  if (text.size() >= kMaxStatementLength) {
    Fail(Error(1, kTooLong));
    return result_;
  }
  statement_.assign(text);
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

}  // namespace expression_parser
