// The statement evaluator: the result texts of a table of statements, the
// variables a statement leaves, the safe answers to what would otherwise be
// undefined, and 10,000 generated statements against a Python reference.
#include "surface/expression_parser.h"

#include <gtest/gtest.h>
#include <omp.h>
#include <pthread.h>

#include <cmath>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "test_support.h"

namespace {

using expression_parser::ExpressionParser;
using expression_parser::ParserVariables;

// Both texts are compared whole, so a case fixes the number format as well as an error's wording
// and column.
struct StatementCase {
  const char* statement;
  const char* result;
};

// Each statement runs on a fresh list holding b = 3 only.
const StatementCase kStatements[] = {
    {"X=3", "Ans = 3"},
    {"2^3^2", "Ans = 64"},
    {"-2^2", "Ans = 4"},
    {"2^-1", "Ans = 0.5"},
    {"2*-3", "Ans = -6"},
    {"7%3", "Ans = 1"},
    {"-7%3", "Ans = -1"},
    {"5||3", "Ans = 6"},
    {"6&3", "Ans = 2"},
    {"6|3", "Ans = 7"},
    {"1<<4", "Ans = 16"},
    {"256>>4", "Ans = 16"},
    {"3<>3", "Ans = 0"},
    {"1<2", "Ans = 1"},
    {"2<=2", "Ans = 1"},
    {"1>=2", "Ans = 0"},
    {"(2=2)+1", "Ans = 2"},
    {"1+2*3", "Ans = 7"},
    {"8-2-1", "Ans = 5"},
    {"8/2/2", "Ans = 2"},
    {"3!", "Ans = 6"},
    {"3! !", "Ans = 720"},
    {"3!!", "Error: Unknown operator !! (col 2)"},
    {"0!", "Ans = 1"},
    {"-3!", "Ans = -3"},
    {"2.5!", "Error: Integer value expected in function factorial (col -1)"},
    {"FACTORIAL(2.5)", "Error: Integer value expected in function factorial (col 15)"},
    {"factorial(5)", "Ans = 120"},
    {"3 4", "Error: Unexpected part: 4 (col 3)"},
    {"3)", "Error: Unknown operator ) (col 2)"},
    {"(3", "Error: Parentesis ) missing (col 3)"},
    {"3+", "Error: Unexpected end of expression (col 3)"},
    {"3+*2", "Error: Value expected (col 3)"},
    {"--3", "Error: Value expected (col 2)"},
    {"", "Error: Empty expression (col 1)"},
    {" \t ", "Error: Empty expression (col 4)"},
    {"3#4", "Error: Syntax error in part: #4 (col 2)"},
    {"FOO(1)", "Error: Unknown function FOO (col 7)"},
    {"y+1", "Error: Unknown variable y (col 1)"},
    {"X=3 4", "Error: Unexpected part: 4 (col 5)"},
    {"3!+1", "Error: Unknown operator !+ (col 2)"},
    {"SQRT(-1)", "Ans = nan"},
    {"LOG(0)", "Ans = -inf"},
    {"1/0", "Ans = inf"},
    {"a = b = 3", "Ans = 1"},
    {"a = c = 3", "Error: Unknown variable c (col 5)"},
    // A number token is read whole: its head was taken (1.2).
    {"1.2.3", "Error: Syntax error in part: 1.2.3 (col 1)"},
    {"1e999", "Ans = inf"},
    {"2E-1+1e+1", "Ans = 10.2"},
    {"sin (0)+Cos(0)+sign(-2)+abs(-2)", "Ans = 2"},
    {"PI", "Ans = 3.14159"},
    {"euler", "Ans = 2.71828"},
    {"PI=1", "Ans = 1"},
    {"3 SIN(1)", "Error: Unexpected part: SIN (col 3)"},
    {"B", "Ans = 3"},
    // What the integer operators and the factorial do where C leaves it open.
    {"5%0", "Ans = nan"},
    {"5%0.5", "Ans = nan"},
    {"-2147483648%-1", "Ans = 0"},
    {"1e10&1", "Error: Integer value out of range in operator & (col 5)"},
    {"1|-3e9", "Error: Integer value out of range in operator | (col 2)"},
    {"(1/0)%2", "Error: Integer value out of range in operator % (col 6)"},
    {"SQRT(-1)||1", "Error: Integer value out of range in operator || (col 9)"},
    {"1<<1e12", "Error: Integer value out of range in operator << (col 2)"},
    {"1<<33", "Ans = 2"},
    {"1<<-1", "Ans = 2.14748e+09"},
    {"-1>>0", "Ans = 4.29497e+09"},
    {"-8>>1", "Ans = 2.14748e+09"},
    {"2147483647.9&1", "Ans = 1"},
    {"FACTORIAL(170)>1e306", "Ans = 1"},
    {"FACTORIAL(171)", "Ans = inf"},
    {"FACTORIAL(1e9)", "Ans = inf"},
    {"FACTORIAL(1/0)", "Ans = inf"},
    {"FACTORIAL(SQRT(-1))", "Error: Integer value expected in function factorial (col 20)"},
};

// The cases also fix how operators bind. Powers group from the left, so 2^3^2 is 8^2 = 64, and a
// leading sign binds before the power, so -2^2 is 4. In "a = b = 3" only the first sign assigns;
// the second compares b with 3 and gives 1. Shift counts wrap at 32, so 1<<33 shifts by 1 and
// gives 2, and operands are shifted as unsigned 32-bit values, which is why -1>>0 prints
// 4.29497e+09.
TEST(ExpressionParser, StatementsGiveTheirResultTexts) {
  for (const StatementCase& c : kStatements) {
    // A new list for each case keeps an assignment such as X=3 from changing the result of a later
    // one.
    ParserVariables variables;
    variables.Set("b", 3);
    ExpressionParser parser(&variables);
    EXPECT_EQ(parser.Parse(c.statement), c.result) << c.statement;
  }
}

TEST(ExpressionParser, VariablesAndAnsCarryOver) {
  ParserVariables variables;
  ExpressionParser parser(&variables);
  double v = 0;
  EXPECT_EQ(parser.Parse("X=3"), "Ans = 3");
  // Names ignore case: the value stored under X is found as x, and below Ans is found as ANS.
  EXPECT_EQ(parser.Parse("x"), "Ans = 3");
  ASSERT_TRUE(variables.Get("ANS", v));
  EXPECT_EQ(v, 3);
  // An assignment stays when the statement fails later; Ans does not change.
  EXPECT_EQ(parser.Parse("Y=5 4"), "Error: Unexpected part: 4 (col 5)");
  ASSERT_TRUE(variables.Get("y", v));
  EXPECT_EQ(v, 5);
  ASSERT_TRUE(variables.Get("Ans", v));
  EXPECT_EQ(v, 3);
  // A constant comes before a variable of its name.
  EXPECT_EQ(parser.Parse("pi=1"), "Ans = 1");
  EXPECT_EQ(parser.Parse("Pi*2"), "Ans = 6.28319");
  // Set replaces the written name and value; Clear empties the list.
  variables.Set("X", 7);
  // The four are X, Ans, Y and pi: Set on X replaced the entry and added none.
  EXPECT_EQ(variables.Size(), 4u);
  // A marker value, to show that a failed Get leaves its output argument alone.
  v = -1;
  variables.Clear();
  EXPECT_FALSE(variables.Get("x", v));
  EXPECT_EQ(v, -1);
}

// The two names of 40 characters differ only in the last one. If names were cut to 39, both would
// be one variable holding 2 and the sum would be 2*10+2 = 22 instead of 1*10+2 = 12.
TEST(ExpressionParser, LongNamesAreComparedWhole) {
  const std::string a(40, 'a');
  const std::string b = std::string(39, 'a') + "b";
  ParserVariables variables;
  ExpressionParser parser(&variables);
  EXPECT_EQ(parser.Parse(a + "=1"), "Ans = 1");
  EXPECT_EQ(parser.Parse(b + "=2"), "Ans = 2");
  EXPECT_EQ(parser.Parse(a + "*10+" + b), "Ans = 12");
  EXPECT_EQ(parser.Parse(std::string(60, 'Q')),
            "Error: Unknown variable " + std::string(60, 'Q') + " (col 1)");
}

// 255 characters are accepted and 256 refused. The length error has to win over the others: the
// blanks followed by # would otherwise give a syntax error, and 10000 open parentheses would be
// descended into before the missing end is noticed.
TEST(ExpressionParser, LengthIsBoundedBeforeParsing) {
  ExpressionParser parser;
  const std::string tooLong =
      "Error: Too long expression, maximum number of characters exceeded (col 1)";
  EXPECT_EQ(parser.Parse(std::string(256, '1')), tooLong);
  EXPECT_EQ(parser.Parse(std::string(255, ' ') + "#"), tooLong);
  EXPECT_EQ(parser.Parse(std::string(10000, '(')), tooLong);
  EXPECT_EQ(parser.Parse(std::string(255, '1')), "Ans = 1.11111e+254");
  // The message keeps 255 characters; the result text is never cut.
  std::string rest(251, 'x');
  rest[0] = '#';
  const std::string message = "Syntax error in part: " + rest;
  std::string statement = "1";
  // The statement has 252 characters and passes the length check, but the message would need 22 +
  // 251 = 273. It is cut to 255, and "Error: " and the column are added around it afterwards.
  statement += rest;
  EXPECT_EQ(parser.Parse(statement), "Error: " + message.substr(0, 255) + " (col 2)");
}

TEST(ExpressionParser, ErrorsKeepTheirIdAndAtMost255Characters) {
  // The arguments are the column, the error id and the text put into the message.
  const expression_parser::Error range(3, 401, "&");
  EXPECT_EQ(range.Id(), 401);
  EXPECT_EQ(range.Column(), 3);
  EXPECT_EQ(range.Message(), "Integer value out of range in operator &");
  // With 300 characters of text the message must stop at exactly 255, whatever the wording of id 1
  // adds.
  EXPECT_EQ(expression_parser::Error(1, 1, std::string(300, 'x')).Message().size(), 255u);
  EXPECT_EQ(expression_parser::Error(1, 999).Message(), "Unknown error");
}

TEST(ExpressionParser, DeepNestingRunsOnSmallThreadStacks) {
  // 127 parentheses deep is the most a statement can hold: in a team of
  // four, and on four threads of 1 MiB stacks, as OMP_STACKSIZE=1M gives.
  const std::string statement = std::string(127, '(') + "2" + std::string(127, ')');
  // Elements 0 to 3 belong to the OpenMP team and 4 to 7 to the pthreads. Each thread writes only
  // its own element, so no lock is needed, and an element no thread reached stays empty and fails
  // the check at the end.
  std::vector<std::string> results(8);
#pragma omp parallel num_threads(4)
  {
    ExpressionParser parser;
    results[static_cast<std::size_t>(omp_get_thread_num())] = parser.Parse(statement);
  }
  // pthread_create hands its function a single pointer, so the input and the place for the result
  // travel together.
  struct Job {
    const std::string* statement;
    std::string* result;
  };
  std::vector<Job> jobs;
  std::vector<pthread_t> threads(4);
  // All jobs are added before the first thread starts, because growing the vector would move the
  // elements whose addresses the threads receive.
  for (std::size_t t = 0; t < 4; ++t) jobs.push_back({&statement, &results[4 + t]});
  pthread_attr_t small;
  pthread_attr_init(&small);
  pthread_attr_setstacksize(&small, 1 << 20);
  for (std::size_t t = 0; t < 4; ++t)
    ASSERT_EQ(pthread_create(
                  &threads[t], &small,
                  [](void* job) -> void* {
                    auto* j = static_cast<Job*>(job);
                    ExpressionParser parser;
                    *j->result = parser.Parse(*j->statement);
                    return nullptr;
                  },
                  &jobs[t]),
              0);
  // The results may be read only after the joins, when the threads have finished writing them.
  for (pthread_t t : threads) pthread_join(t, nullptr);
  pthread_attr_destroy(&small);
  for (const std::string& r : results) EXPECT_EQ(r, "Ans = 2");
}

// A program runs where the statement parses whatever the variables; where
// the parser would fail it sets nothing and leaves the text to the parser.
TEST(ExpressionParser, ProgramsRunAsTheParser) {
  // value counts only where runs is true. A case that compiles but does not run fails on its
  // values: y is not in the list, b/2 is 1.5 and has no factorial, and 1e10 is out of range for &.
  // With b = 3, -SQRT(b+1)^2 is (-2)^2 = 4.
  const struct {
    const char* statement;
    bool compiles, runs;
    double value;
  } cases[] = {
      {"X = b*2 + PI", true, true, 6 + 3.141592653589793},
      {"y + 1", true, false, 0},
      {"FACTORIAL(b) + 3!", true, true, 12},
      {"FACTORIAL(b/2)", true, false, 0},
      {"Z = 1e10 & 1", true, false, 0},
      {"-SQRT(b+1)^2", true, true, 4},
      {"X=3 4", false, false, 0},
      {"FOO(1)", false, false, 0},
      {"3+*2", false, false, 0},
      {"", false, false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.statement);
    ParserVariables variables;
    variables.Set("b", 3);
    ExpressionParser compiler;
    expression_parser::Program program;
    ASSERT_EQ(compiler.Compile(c.statement, program), c.compiles);
    if (!c.compiles) continue;
    double v = -1;
    ASSERT_EQ(program.Run(variables, v), c.runs);
    double ans = 0;
    // Ans must exist exactly when the program ran.
    EXPECT_EQ(variables.Get("Ans", ans), c.runs);
    if (c.runs) {
      EXPECT_DOUBLE_EQ(v, c.value);
      EXPECT_EQ(ans, v);
    } else {
      EXPECT_EQ(v, -1);
      // Only b is left in the list, so the failed "Z = 1e10 & 1" created neither Z nor Ans.
      EXPECT_EQ(variables.Size(), 1u);
    }
  }
}

// Empty fields between tabs are kept, but a line that ends in a tab gives no empty last field, so
// callers check the number of parts before indexing.
std::vector<std::string> SplitTabs(const std::string& line) {
  std::vector<std::string> parts;
  std::istringstream in(line);
  std::string part;
  while (std::getline(in, part, '\t')) parts.push_back(part);
  return parts;
}

// The script prints tab-separated lines: VAR with a name and value, ERR with a statement and the
// start of its message, and otherwise a kind, statement, value and result text. Every statement
// goes through the parser and through a compiled program, and the two must agree with each other
// as well as with Python.
TEST(ExpressionParser, GeneratedStatementsAsPython) {
  int status = 0;
  const std::string out =
      kalmo_test::RunPython("expression_reference.py", "--seed 42 --count 10000", &status);
  ASSERT_EQ(status, 0);
  // Both lists receive the same VAR lines and statements, so they stay equal and variables
  // assigned by one statement carry over to the next on both sides.
  ParserVariables variables, shadow;
  ExpressionParser parser(&variables), compiler, fallbackParser(&shadow);
  expression_parser::Program program;
  std::istringstream lines(out);
  std::string line;
  int values = 0;
  int errors = 0;
  while (std::getline(lines, line)) {
    const std::vector<std::string> f = SplitTabs(line);
    ASSERT_GE(f.size(), 3u) << line;
    if (f[0] == "VAR") {
      variables.Set(f[1], std::strtod(f[2].c_str(), nullptr));
      shadow.Set(f[1], std::strtod(f[2].c_str(), nullptr));
      continue;
    }
    // The statement compiled and run on a twin list, the parser only where
    // the program cannot give the result.
    double compiledValue = 0;
    const bool ran = compiler.Compile(f[1], program) && program.Run(shadow, compiledValue);
    // The fallback runs on the shadow list, so that assignments a failing statement leaves behind,
    // as Y=5 4 does, reach that list too.
    const std::string fallback = ran ? std::string() : fallbackParser.Parse(f[1]);
    const std::string& result = parser.Parse(f[1]);
    if (!ran) {
      EXPECT_EQ(fallback, result) << f[1];
    } else {
      const double interpreted = parser.LastValue();
      // Comparing the bytes is stricter than ==: it tells 0 from -0, and it accepts a NaN when
      // both sides hold the same bits.
      EXPECT_EQ(std::memcmp(&compiledValue, &interpreted, sizeof compiledValue), 0)
          << f[1] << " compiled " << compiledValue;
    }
    if (f[0] == "ERR") {
      // Only the start is compared, since the parser adds the column after the message.
      EXPECT_EQ(result.rfind("Error: " + f[2], 0), 0u) << f[1] << " -> " << result;
      ++errors;
      continue;
    }
    ASSERT_EQ(f.size(), 4u) << line;
    EXPECT_EQ(result, f[3]) << f[1];
    const double expected = f[2] == "nan" ? NAN : std::strtod(f[2].c_str(), nullptr);
    const double got = parser.LastValue();
    // Against Python any NaN will do, as its bits need not be the same; other values must match
    // bit for bit.
    if (std::isnan(expected)) {
      EXPECT_TRUE(std::isnan(got)) << f[1];
    } else {
      EXPECT_EQ(std::memcmp(&got, &expected, sizeof got), 0)
          << f[1] << ": " << got << " vs " << expected;
    }
    ++values;
  }
  // VAR lines are skipped before either counter, so the sum matches the --count given to the
  // script and shows that no statement was lost.
  EXPECT_EQ(values + errors, 10000);
  // Guards against a generator that yields hardly any failing statements, which would leave the
  // error texts and the fallback almost untested.
  EXPECT_GT(errors, 100);
}

}  // namespace
