// Seeded random and mutated statements through the expression parser, built
// with the address and undefined-behaviour sanitizers: every statement must
// end in a result text of one of the two forms, without a sanitizer report,
// and within a millisecond; its compiled form runs too. Usage: kalmo_expression_parser_fuzz [count]
// [seed]
#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <random>
#include <string>
#include <vector>

#include "surface/expression_parser.h"

namespace {

using Clock = std::chrono::steady_clock;
// Held against thread CPU time in seconds, so 1e-3 is one millisecond; main applies it to the
// lowest of up to six timings of a statement.
constexpr double kLimitSeconds = 1e-3;

// The array size must match the number of entries: a size above it would leave null pointers at
// the end, and Mutated builds a std::string from whichever entry it draws.
const std::array<const char*, 24> kSeeds = {"X=3",
                                            "2^3^2",
                                            "-2^2",
                                            "7%3",
                                            "5||3",
                                            "6&3",
                                            "1<<4",
                                            "3<>3",
                                            "3! !",
                                            "FACTORIAL(2.5)",
                                            "a = b = 3",
                                            "1.2.3",
                                            "5%0",
                                            "1<<2147483647",
                                            "-1>>99999999999",
                                            "FACTORIAL(1e300)",
                                            "170!",
                                            "SQRT(-1)||1",
                                            "LOG10(0)/0",
                                            "ABS(-2147483648%-1)",
                                            "(((((1)))))",
                                            "SIN(COS(TAN(1)))",
                                            "1e999&1",
                                            "ASIN(2)*ACOS(2)+ATAN(1)+EXP(1e9)"};

const std::string kAlphabet = "0123456789.eE+-*/%^!&|<>=() \tABSQRTLOGPIxyz_";

// Every draw goes through the one engine, so a statement depends on the seed and on all draws
// before it. To reach statement 5000 again, the same build must run from the start with the same
// seed and a count above 5000.
class Generator {
 public:
  explicit Generator(std::uint64_t seed) : rng_(seed) {}

  std::string Next() {
    // Pick(7) gives 0 to 6 and the default takes both 5 and 6, so mutated seeds come up twice as
    // often as each other kind.
    switch (Pick(7)) {
      case 0:
        return RandomBytes();
      case 1:
        return RandomTokens();
      case 2:
        return LongName();
      case 3:
        return Nested();
      case 4:
        return LongError();
      default:
        return Mutated();
    }
  }

 private:
  // Uniform over 0 to n - 1. n must be at least 1, since 0 - 1 would wrap to the largest size_t;
  // callers with a variable bound therefore add to it.
  std::size_t Pick(std::size_t n) {
    return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng_);
  }

  std::string RandomBytes() {
    std::string s(Pick(300), '\0');
    for (char& c : s) c = static_cast<char>(Pick(256));
    return s;
  }
  std::string RandomTokens() {
    std::string s(Pick(280), ' ');
    for (char& c : s) c = kAlphabet[Pick(kAlphabet.size())];
    return s;
  }
  std::string LongName() {
    const std::string name(20 + Pick(240), static_cast<char>('a' + Pick(26)));
    // The second form reads a name that an earlier statement may have assigned, as the variables
    // last across statements.
    return Pick(2) ? name + "=" + std::to_string(Pick(1000)) : name + "+1";
  }
  std::string Nested() {
    const std::size_t depth = Pick(140);
    // The closing brackets run from none to one too many: depth 3 gives 0 to 4 of them.
    return std::string(depth, '(') + (Pick(2) ? "-1e308*10" : "2") +
           std::string(Pick(depth + 2), ')');
  }
  std::string LongError() {
    std::string s(2 + Pick(300), '#');
    s[0] = '1';
    return s;
  }
  std::string Mutated() {
    std::string s = kSeeds[Pick(kSeeds.size())];
    for (std::size_t k = Pick(6); k > 0; --k) {
      // The position may equal the length, so an insertion can also append; erasing there is
      // skipped because no character stands at that place.
      const std::size_t at = s.empty() ? 0 : Pick(s.size() + 1);
      switch (Pick(4)) {
        case 0:
          s.insert(at, 1, static_cast<char>(Pick(256)));
          break;
        case 1:
          if (at < s.size()) s.erase(at, 1);
          break;
        case 2:
          s.insert(at, kSeeds[Pick(kSeeds.size())]);
          break;
        default:
          s.insert(at, 1, kAlphabet[Pick(kAlphabet.size())]);
      }
    }
    return s;
  }

  std::mt19937_64 rng_;
};

// With a start position of 0, rfind can match only at the beginning, which makes this a prefix
// test.
bool WellFormed(const std::string& result) {
  return result.rfind("Ans = ", 0) == 0 || result.rfind("Error: ", 0) == 0;
}

// CPU time of the calling thread: a shared machine's preemption is not the parser's.
double ThreadSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

double Seconds(expression_parser::ExpressionParser& parser, const std::string& statement,
               std::string& result) {
  const double start = ThreadSeconds();
  result = parser.Parse(statement);
  return ThreadSeconds() - start;
}

}  // namespace

int main(int argc, char** argv) {
  // Text that is not a number gives 0, and then the loop runs no statement and the program ends
  // with success.
  const long count = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 200000;
  const auto seed = static_cast<std::uint64_t>(argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 1);
  Generator generator(seed);
  expression_parser::ParserVariables variables;
  expression_parser::ExpressionParser parser(&variables);
  // The compiled program and the fallback parser share this second list, so assignments made by
  // the timed parser cannot affect their comparison.
  expression_parser::ParserVariables shadow;
  expression_parser::ExpressionParser compiler, fallback(&shadow);
  expression_parser::Program program;
  double slowest = 0;
  const Clock::time_point start = Clock::now();
  std::string result;
  for (long i = 0; i < count; ++i) {
    // Both lists are emptied together, at the first statement too. In between, a result can depend
    // on up to 999 earlier statements.
    if (i % 1000 == 0) {
      variables.Clear();
      shadow.Clear();
    }
    const std::string statement = generator.Next();
    double seconds = Seconds(parser, statement, result);
    // A slow call is timed again: only a statement that is slow every time fails.
    for (int again = 0; again < 5 && seconds > kLimitSeconds; ++again)
      seconds = std::min(seconds, Seconds(parser, statement, result));
    // Takes the lowest timing: 1.4 ms followed by 0.3 ms counts as 0.3 ms and ends the repeats.
    slowest = std::max(slowest, seconds);
    // The compiled form of the statement on a list of its own: where the
    // program gives no value, the parser must fail on that list.
    double value = 0;
    // The order matters: the program runs only if compilation succeeded, and the fallback parses
    // only if no value came out. A statement that does not compile is still parsed, which keeps
    // its effects on the shadow list, and is not a failure here.
    const bool compiled = compiler.Compile(statement, program);
    const bool ran = compiled && program.Run(shadow, value);
    const bool parserFailed = !ran && fallback.Parse(statement).rfind("Error: ", 0) == 0;
    if (compiled && !ran && !parserFailed) {
      std::fprintf(stderr, "statement %ld: the program fails where the parser does not\n", i);
      return 1;
    }
    if (!WellFormed(result) || seconds > kLimitSeconds) {
      std::fprintf(stderr, "statement %ld (%zu bytes): %s after %g s\n", i, statement.size(),
                   result.c_str(), seconds);
      return 1;
    }
  }
  // The total is wall time including generation and the compiled runs, while the slowest figure is
  // CPU time of one parse.
  std::printf("%ld statements in %.2f s, slowest %.1f us\n", count,
              std::chrono::duration<double>(Clock::now() - start).count(), slowest * 1e6);
  return 0;
}
