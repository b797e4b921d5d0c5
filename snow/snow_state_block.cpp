/*
 * Writes and reads the reservoir contents as text. After the head come the count and then three
 * lines per subbasin, for ice, firn and snow, each with the subbasin number, the content and a
 * label. The reader walks the same order, checks count and numbers against the model's own, and
 * ignores the labels, so a change to the line order must be made on both sides.
 */
#include "snow/snow_state_block.h"

#include "framework/fatal_error.h"
#include "framework/state_file.h"
#include "submodel_base/state_file_place.h"

namespace {

// Indexed by the same k as Reservoir and Content: 0 ice, 1 firn, 2 snow.
constexpr const char* kLabels[3] = {"(TG code and Qice_slr value)\n",
                                    "(TG code and Qfirn_slr value)\n",
                                    "(TG code and Qsnow_slr value)\n"};

std::vector<double>* Reservoir(GlacierReservoirs& r, int k) {
  std::vector<double>* all[3] = {&r.ice, &r.firn, &r.snow};
  return all[k];
}

double Content(const GlacierReservoirs* r, int k, int i) {
  if (!r) return 0;
  const std::vector<double>* all[3] = {&r->ice, &r->firn, &r->snow};
  return (*all[k])[static_cast<std::size_t>(i)];
}

}  // namespace

// Two subbasins give six content lines after the count, numbered 1, 1, 1, 2, 2, 2.
void WriteSnowBlock(std::FILE* f, int n, const GlacierReservoirs* reservoirs) {
  std::fprintf(f, "[snow_model]\n%d (number of subasins)\n", n);
  for (int i = 1; i <= n; ++i)
    for (int k = 0; k < 3; ++k) {
      std::fprintf(f, "%d\t", i);
      state_file::PrintExact(f, Content(reservoirs, k, i), kLabels[k]);
    }
  std::fputs("\n", f);
}

void SnowBlockReader::ReportStoredValueMismatch(const char* label, double expected, double stored) {
  Fatal(log_, error_code::kStateMismatch, "(snow model) error in storage file content reading ",
        label, ":\nvalue in actual control is:   ", expected,
        "\nbut value in storage file is: ", stored, "\nKalmo throws...",
        StateFileLine(file_, path_));
}

double SnowBlockReader::ReadNumber(const char* label) {
  double value = 0;
  if (!state_file::ReadNumber(file_, value))
    Fatal(log_, error_code::kStateMismatch, "(snow model) error in storage file content reading ",
          label, ":\nthe value in the storage file cannot be read\nKalmo throws...",
          StateFileWordFacts(file_, path_));
  return value;
}

void SnowBlockReader::CheckStoredValue(double expected, const char* label) {
  const double stored = ReadNumber(label);
  if (state_file::StoredValueDiffers(stored, expected))
    ReportStoredValueMismatch(label, expected, stored);
}

void SnowBlockReader::Read(GlacierReservoirs& r) {
  const int n = r.Count();
  int count = 0;
  // A word that is no integer goes to ReadNumber, whose error message names the file's word.
  if (!state_file::ReadInteger(file_, count)) ReadNumber("number of subbasins");
  state_file::SkipLine(file_);
  // Checked before the loop, so a block of another size never fills part of the reservoirs.
  if (count != n) ReportStoredValueMismatch("number of subbasins", n, count);
  constexpr const char* kContents[3] = {"Qice_slr", "Qfirn_slr", "Qsnow_slr"};
  for (int i = 1; i <= n; ++i)
    for (int k = 0; k < 3; ++k) {
      int stored = 0;
      if (!state_file::ReadInteger(file_, stored)) ReadNumber("subbasin code");
      if (stored != i) ReportStoredValueMismatch("subbasin code", i, stored);
      (*Reservoir(r, k))[static_cast<std::size_t>(i)] = ReadNumber(kContents[k]);
      state_file::SkipLine(file_);
    }
}
