// make-sample-db: writes a sample KVT database for trying the editor, for fixtures and for
// benchmarks.
//
//   make-sample-db DIRECTORY [--seed N] [--scale N] [--series N] [--rows N] [--centres N]
//                  [--old] [--no-extra] [--lang-dir DIRECTORY] [--force]

#include <cstdlib>
#include <exception>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "tools/sample_db/generator.h"

namespace {

// Prints the help text to standard error and returns exit status 2, which main passes back for any
// unrecognised, incomplete or out-of-range argument and for a missing directory.
int Usage() {
  std::cerr
      << "usage: make-sample-db DIRECTORY [--seed N] [--scale N] [--series N] [--rows N]\n"
         "                      [--centres N] [--old] [--no-extra] [--lang-dir DIRECTORY]\n"
         "                      [--force]\n"
         "  --seed N      random seed (default 1); the same seed gives the same files\n"
         "  --scale N     multiplies series and rows, 1 to 200 (default 1: a small database)\n"
         "  --series N    number of series over all centres (default 8 x scale)\n"
         "  --rows N      rows of each series' parts and prices tables (default 6 x scale)\n"
         "  --centres N   product centres used, 1 to 4 (default 4)\n"
         "  --old         leave out KVTHeaderDescription and LangKVTHeaderDescription\n"
         "  --no-extra    leave out LangKVT, LangKVTFiles and LangKVTInfoExtra\n"
         "  --lang-dir D  where Languages.Lang is written (default: DIRECTORY)\n"
         "  --force       write into a directory that already holds tables\n";
  return 2;
}

// Plain decimal digits only: no sign, no spaces, no hexadecimal.
bool ReadNumber(const char* text, long long& out) {
  const std::string_view digits = text;
  // Empty text fails, and the nine-digit limit keeps the result below one billion, so the running
  // total cannot overflow; for example "0042" reads as 42.
  if (digits.empty() || digits.size() > 9) return false;
  out = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9') return false;
    out = out * 10 + (c - '0');
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  sampledb::Options options;
  std::string directory;
  bool force = false;
  // Options are matched in order; an argument that fits no branch, including a valid flag with a
  // bad or missing value, ends the run through Usage.
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    // Consumes the following argument by advancing i, but only when one exists, and fails if it is
    // not plain digits.
    auto number = [&](long long& out) { return i + 1 < argc && ReadNumber(argv[++i], out); };
    long long value = 0;
    if (arg == "--old") {
      options.old = true;
    } else if (arg == "--force") {
      force = true;
    } else if (arg == "--no-extra") {
      options.extraTables = false;
    } else if (arg == "--lang-dir" && i + 1 < argc) {
      options.languageDir = argv[++i];
    } else if (arg == "--seed" && number(value)) {
      options.seed = static_cast<std::uint64_t>(value);
    } else if (arg == "--scale" && number(value) && value >= 1 && value <= sampledb::kMaxScale) {
      options.scale = static_cast<int>(value);
    } else if (arg == "--series" && number(value) && value <= 100000) {
      options.series = static_cast<int>(value);
    } else if (arg == "--rows" && number(value) && value <= sampledb::kMaxRowsPerTable) {
      options.rowsPerTable = static_cast<int>(value);
    } else if (arg == "--centres" && number(value) && value <= 4) {
      options.centres = static_cast<int>(value);
    } else if (!arg.empty() && arg[0] != '-' && directory.empty()) {
      directory = arg;
    } else {
      return Usage();
    }
  }
  if (directory.empty()) return Usage();
  // Checked before anything is written, so an existing database is left untouched unless --force
  // is given.
  const std::vector<std::string> existing = sampledb::ExistingTables(directory);
  if (!existing.empty() && !force) {
    std::cerr << "make-sample-db: " << directory << " already holds tables (" << existing.front()
              << (existing.size() > 1 ? ", ..." : "") << "); add --force to overwrite them\n";
    return 1;
  }

  // Any exception from generation is reported on standard error with exit status 1, the same
  // status used for refusing a non-empty directory.
  try {
    const sampledb::Summary summary = sampledb::Generate(directory, options);
    std::size_t rows = 0;
    // The total counts rows of the generated tables only; language rows are reported separately.
    for (const auto& table : summary.tables) rows += table.rowCount;
    std::cout << "Centres:";
    for (const auto& centre : summary.centres) std::cout << ' ' << centre;
    std::cout << "\nSeries:\n";
    for (const auto& s : summary.series) {
      std::cout << "  " << s.centre << ' ' << s.series << (s.accessory ? " accessory" : "")
                << "  positions " << s.Positions() << " (" << s.kinds << ")  selections "
                << s.selections << "  item numbers " << s.itemNumbers;
      // Only accessory series report accValidFor.
      if (s.accessory) std::cout << "  fits " << s.accValidFor;
      std::cout << '\n';
    }
    std::cout << "Tables: " << summary.tables.size() << ", rows: " << rows
              << ", language rows: " << summary.languageRows << '\n'
              << "Language list: " << summary.languageFile.string() << '\n';
  } catch (const std::exception& e) {
    std::cerr << "make-sample-db: " << e.what() << '\n';
    return 1;
  }
  return 0;
}
