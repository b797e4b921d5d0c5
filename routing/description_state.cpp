// A description's lines of the [routing_model] state block and its release
// at the end of the run. Numbers are written with "%.17g" so that a warm
// start reads back exactly what the run held.
#include <cctype>
#include <cstring>
#include <string>

#include "framework/fatal_error.h"
#include "framework/state_file.h"
#include "framework/value_check.h"
#include "routing/flow_arrays.h"
#include "routing/routing_description.h"
#include "submodel_base/riverflow_entry.h"
#include "submodel_base/state_file_place.h"

namespace {

std::size_t At(int i) { return static_cast<std::size_t>(i); }

constexpr const char* kSubbasinText = "error reading subbasin code in file ";
constexpr const char* kTracerText = "error reading tracer code in file ";
constexpr const char* kTributaryText = "error reading tributary index in file ";
constexpr const char* kReservoirText = "error reading reservoir code in file ";

// Every check here carries the state mismatch code, so a bad value is reported like a wrong
// layout.
constexpr ValueCheck kFinite = ValueCheck::Finite().WithCode(error_code::kStateMismatch);
// What the run itself never holds: a negative velocity would turn the
// river's cross-section negative, and a reservoir ends its every step with
// a volume of at least 0.
constexpr ValueCheck kSpeed =
    ValueCheck::AtLeast(0).WithCode(error_code::kStateMismatch).Expecting("a flow velocity >= 0");
constexpr ValueCheck kVolume =
    ValueCheck::AtLeast(0).WithCode(error_code::kStateMismatch).Expecting("a volume >= 0");

// Reads the state lines of one description, checking every value read.
class StateReader {
 public:
  // The name is kept by reference and must outlive the reader; the file is neither opened nor
  // closed here.
  StateReader(std::FILE* file, const std::string& name, DiagnosticsLog& log)
      : file(file), name(name), log(log) {}

  // Positions count the label lines up to the one being read; facts say
  // where in the file and what stands there.
  [[noreturn]] void Fail(const char* text, const std::string& facts) const {
    Fatal(log, error_code::kStateMismatch, text, name, " (position ", position + 1, ")", facts);
  }
  int Number(const char* text) {
    int value = 0;
    if (!state_file::ReadInteger(file, value)) Fail(text, StateFileWordFacts(file, name));
    return value;
  }
  // A stored number that is not finite would run on in every step.
  double Value(const char* text, const ValueCheck& check = kFinite) {
    // Values are separated by white space, so line breaks among the numbers carry no meaning; just
    // the labels tie the reading to lines.
    double value = 0;
    if (!state_file::ReadNumber(file, value)) Fail(text, StateFileWordFacts(file, name));
    RequireValue(log, value, check, "storage content file " + name + ", block [routing_model]",
                 "position " + std::to_string(position + 1));
    return value;
  }
  // "\n<file>, line 12": where the reading stands.
  std::string Place() const { return StateFileLine(file, name); }
  // Skips the label that ends a line; it counts as one position. A word
  // before the label is a value this description does not hold (a state of
  // more sub-intervals, tracers or storage elements): it was passed over.
  void SkipLabel(const char* text) {
    ++position;
    // Remembered so that a failure can seek back to before the stray word, and Place() then
    // reports from there.
    const long at = std::ftell(file);
    int c = std::fgetc(file);
    while (c == ' ' || c == '\t' || c == '\r') c = std::fgetc(file);
    // A missing label is accepted: the line may end right after its values.
    if (c != '(' && c != '\n' && c != EOF) {
      std::string word;
      // The quoted word is cut at 40 characters to keep the message short when the file holds
      // something else entirely.
      for (; c != EOF && !std::isspace(c) && word.size() < 40; c = std::fgetc(file))
        word.push_back(static_cast<char>(c));
      std::fseek(file, at, SEEK_SET);
      Fail(text, Place() + ": \"" + word +
                     "\" read after the values of the line, expected its label in parentheses "
                     "(a state file of another routing description, tracer count or number of "
                     "sub-intervals?)");
    }
    char buffer[1200];
    // The line end is already consumed, so reading on would swallow the next line of values.
    if (c == '\n' || c == EOF) return;
    // A label can outgrow the buffer, since the first one lists all tributary codes; it is read in
    // pieces until the line end or the end of the file.
    while (std::fgets(buffer, sizeof buffer, file))
      if (std::strchr(buffer, '\n')) return;
  }
  void Expect(int expected, const char* text) {
    const int read = Number(text);
    if (read != expected)
      Fail(text, Place() + ": " + std::to_string(read) + " read, expected " +
                     std::to_string(expected) +
                     " (a state file of another routing description or tracer count?)");
  }

 private:
  std::FILE* file;
  const std::string& name;
  DiagnosticsLog& log;
  // Advanced by SkipLabel alone, so the queue values, which have no label after them, do not move
  // it.
  int position = 0;
};

}  // namespace

// Writes a header with tracer index and slot for each tracer, then storageElements + N values, ten
// to a line: 23 values give lines of 10, 10 and 3. ReadState derives the same count from the
// table, so both must change together.
void routingclass::WriteQueueLines(std::FILE* file, int j, int slot, const char* label) const {
  const int n = tables[At(j)].storageElements + N;
  const bool inflow = IsInflow(j);
  for (int t = 0; t <= context.tracerCount; ++t) {
    std::fprintf(file, "%d %d (tracer/flow index and %s)\n", t, slot, label);
    const std::vector<double>& q = flows->Q(t, slot);
    for (int p = 1; p <= n; ++p) {
      std::fprintf(file, "%.17g ", q[At(p)]);
      if (p % 10 == 0) std::fputc('\n', file);
    }
    if (!inflow) std::fputc('\n', file);
  }
  if (inflow) std::fputc('\n', file);
}

// Four labelled lines per sub-channel, in the order ReadState expects. The label number is mere
// text that the reader skips, which is why inflows can pass their own count k instead of the
// channel index j.
void routingclass::WriteSubChannelLines(std::FILE* file, int j, int label) const {
  const WqTable& w = tables[At(j)];
  for (int i = 1; i <= static_cast<int>(w.subChannels); ++i) {
    for (int s = 1; s <= N; ++s) std::fprintf(file, "%.17g ", w.Qaus[At(i)][At(s)]);
    std::fprintf(file, " (wqtab[local tributary %d].Qaus[subchannel %d][1..%d])\n", label, i, N);
    std::fprintf(file, "%.17g (wqtab[local tributary %d].qvzuq[subchannel %d])\n", w.qvzuq[At(i)],
                 label, i);
    for (int s = 1; s <= N; ++s) std::fprintf(file, "%.17g ", w.QausFlood[At(i)][At(s)]);
    std::fprintf(file, " (wqtab[local tributary %d].QausFlood[subchannel %d][1..%d])\n", label, i,
                 N);
    std::fprintf(file, "%d %.17g (wqtab[local tributary %d].qend/surplus[subchannel %d])\n",
                 w.queueEnd[At(i)], w.surplusStore[0][At(i)], label, i);
  }
}

// The order is the file format: tributary channels with their riverflow lines, external inflows,
// then reservoirs. The values carry no names the reader would use, so any change here needs the
// same change in ReadState.
void routingclass::WriteState(std::FILE* file) const {
  std::fprintf(file, "%d (routing subbasin with tributaries", tgCode);
  for (int j = 1; j <= counts.ol; ++j) std::fprintf(file, " %d", sourceCode[At(j)]);
  std::fputc('\n', file);
  const int f = context.tracerCount;
  for (int j = 1; j <= counts.ol + counts.sumtrib; ++j)
    ForEachCarriedSlot(j, [&](int X) {
      WriteQueueLines(file, j, X, "tributary subbasin");
      // The table belongs to channel j, not to slot X. If a channel carries several slots, the
      // same block is repeated for each, and reading it back assigns the same values again.
      WriteSubChannelLines(file, j, j);
      // Leaves the lambda, not WriteState. The riverflow lines exist only when the table does, so
      // the reading run must agree on that.
      if (!riverflow) return;
      const RiverflowEntry& e = riverflow[X];
      for (int t = 0; t <= f; ++t) std::fprintf(file, "%.17g ", e.flow_mm[t]);
      std::fprintf(file, "(riverflow_table[%d].flow_mm[%d])\n", X, f + 1);
      std::fprintf(file, "%.17g %.17g (riverflow_table[%d].flowm3s/speed\n", e.flowm3s, e.speed, X);
    });
  for (int k = 1; k <= counts.zl; ++k) {
    const int j = counts.ol + counts.sumtrib + k;
    WriteQueueLines(file, j, SourceSlot(j), "external inflow");
    WriteSubChannelLines(file, j, k);
  }
  std::fprintf(file, "%d (number of reservoirs)\n", counts.sp);
  for (int k = 1; k <= counts.sp; ++k) {
    for (double v : reservoirs[At(k)].state) std::fprintf(file, "%.17g ", v);
    std::fprintf(file, " (reservoir %d)\n", k);
  }
  std::fputs("\n\n", file);
}

// Fills arrays that must already have their final size: queues, tables and reservoir states set
// how many numbers are read. Values go straight into the live arrays, and a mismatch ends in
// Fatal, so nothing is rolled back.
void routingclass::ReadState(std::FILE* file, const std::string& fileName) {
  StateReader in(file, fileName, *context.log);
  in.Expect(tgCode, kSubbasinText);
  in.SkipLabel(kSubbasinText);
  const int f = context.tracerCount;
  auto readChannel = [&](int j, int X) {
    const int n = tables[At(j)].storageElements + N;
    for (int t = 0; t <= f; ++t) {
      // The stored indices are compared, not used for addressing, so a shifted or foreign file is
      // noticed at the next header.
      in.Expect(t, kTracerText);
      in.Expect(X, kTributaryText);
      in.SkipLabel(kTributaryText);
      std::vector<double>& q = flows->Q(t, X);
      for (int p = 1; p <= n; ++p) q[At(p)] = in.Value(kTributaryText);
    }
    WqTable& w = tables[At(j)];
    for (int i = 1; i <= static_cast<int>(w.subChannels); ++i) {
      for (int s = 1; s <= N; ++s) w.Qaus[At(i)][At(s)] = in.Value(kTributaryText);
      in.SkipLabel(kTributaryText);
      w.qvzuq[At(i)] = in.Value(kTributaryText);
      in.SkipLabel(kTributaryText);
      for (int s = 1; s <= N; ++s) w.QausFlood[At(i)][At(s)] = in.Value(kTributaryText);
      in.SkipLabel(kTributaryText);
      // The end indexes the sub-channel's own stretch of the queue.
      w.queueEnd[At(i)] = in.Number(kTributaryText);
      // Each sub-channel owns delayWindow places in the queue. With delayWindow 30 and N = 4,
      // sub-channel 2 has base 30, and its end must lie from 34 to 60.
      const int base = (i - 1) * w.delayWindow;
      if (w.queueEnd[At(i)] < base + N || w.queueEnd[At(i)] > base + w.delayWindow)
        in.Fail(kTributaryText, in.Place() + ": queue end " + std::to_string(w.queueEnd[At(i)]) +
                                    " read, expected " + std::to_string(base + N) + " to " +
                                    std::to_string(base + w.delayWindow));
      w.surplusStore[0][At(i)] = in.Value(kTributaryText);
      in.SkipLabel(kTributaryText);
    }
  };
  for (int j = 1; j <= counts.ol + counts.sumtrib; ++j)
    ForEachCarriedSlot(j, [&](int X) {
      readChannel(j, X);
      if (!riverflow) return;
      RiverflowEntry& e = riverflow[X];
      for (int t = 0; t <= f; ++t) e.flow_mm[t] = in.Value(kTributaryText);
      in.SkipLabel(kTributaryText);
      e.flowm3s = in.Value(kTributaryText);
      e.speed = in.Value(kTributaryText, kSpeed);
      in.SkipLabel(kTributaryText);
    });
  for (int k = 1; k <= counts.zl; ++k) {
    const int j = counts.ol + counts.sumtrib + k;
    readChannel(j, SourceSlot(j));
  }
  in.Expect(counts.sp, kReservoirText);
  in.SkipLabel(kReservoirText);
  for (int k = 1; k <= counts.sp; ++k) {
    std::vector<double>& state = reservoirs[At(k)].state;
    // Element 0 is the stored volume and must not be negative; the others merely have to be
    // finite.
    for (std::size_t t = 0; t < state.size(); ++t)
      state[t] = in.Value(kReservoirText, t == 0 ? kVolume : kFinite);
    in.SkipLabel(kReservoirText);
  }
}

void routingclass::Cleanup() {
  DiagnosticsLog& log = *context.log;
  // Comes first, while the abstractions and reservoirs still exist.
  FlushOutputs();
  abstractions.clear();
  reservoirs.clear();
  log << " free memory TG " << tgCode;
  for (int j = 1; j <= counts.Channels(); ++j) {
    if (IsInflow(j)) {
      log << ", (only ZL's)";
    } else {
      log << ", OL " << j << " (Subb. " << sourceCode[At(j)];
      for (int code : tributaries[At(j)]) log << ", " << code;
      log << ")";
    }
    if (flows)
      ForEachCarriedSlot(j, [&](int X) {
        // Swapping with an empty vector gives the memory back; clear() would keep the capacity.
        for (int t = 0; t <= context.tracerCount; ++t) std::vector<double>().swap(flows->Q(t, X));
      });
    tables[At(j)] = WqTable{};
    // Cleared last in the loop, because the log line above still prints these codes.
    tributaries[At(j)].clear();
  }
  if (counts.zl > 0) {
    log << ", --> ZLs...";
    for (int k = 1; k <= counts.zl; ++k) log << " " << inflowNumber[At(k)] << ",";
    inflowReaders.clear();
    inflowValues.clear();
  }
  log << " Rest...";
  outletBuffer.clear();
  channelInput.clear();
  log << " ok"
      << "[end-entry]";
}
