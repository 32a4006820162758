// The code-string operations that product generation and the item filters run for every
// candidate: matching an item's filter against a selection string, splitting a field, expanding
// the flags of a multiple selection.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "codes/code_strings.h"
#include "codes/selection_structure.h"
#include "codes/series_code_state.h"

namespace {

constexpr int kStrings = 10000;

// Filters as the set-up pages write them: the series letters, then sparse fields of signs, group
// lists, ranges and the "any" forms.
std::vector<std::string> MakeFilters(std::uint32_t seed) {
  static const char* const kFields[] = {"",     "",       "",        "",    "AB",   "2:AB",
                                        "0:*",  "1..3:A", "1,2:XYZ", "0:0", "*",    "C",
                                        "0145", "3:",     "12:QRS",  "5",   "0:12", "1..12:*"};
  std::mt19937 random(seed);
  std::vector<std::string> filters;
  filters.reserve(kStrings);
  for (int i = 0; i < kStrings; ++i) {
    std::string s = (random() % 4 == 0) ? ";" : "Q;Z";
    for (int k = 3; k <= 16; ++k) {
      s.push_back(';');
      s += kFields[random() % std::size(kFields)];
    }
    filters.push_back(std::move(s));
  }
  return filters;
}

codes::SeriesCodeState MakeState() {
  codes::SeriesCodeState state;
  const int several[] = {1, 2};
  for (int k : {4, 9, 12}) state.SetPosGroups(k, several);
  for (int k : {5, 13}) state.SetPosKind(k, "M");
  state.seriesCode = "QZ";
  return state;
}

void BM_CodeStrMatches(benchmark::State& bench) {
  const std::vector<std::string> items = MakeFilters(1);
  const std::vector<std::string> selections = MakeFilters(2);
  const codes::SeriesCodeState state = MakeState();
  std::size_t i = 0;
  for (auto _ : bench) {
    benchmark::DoNotOptimize(codes::CodeStrMatches(state, items[i], selections[i]));
    if (++i == items.size()) i = 0;
  }
  bench.SetItemsProcessed(bench.iterations());
}
BENCHMARK(BM_CodeStrMatches);

void BM_SplitCodeStr(benchmark::State& bench) {
  const std::vector<std::string> filters = MakeFilters(3);
  const codes::SeriesCodeState state = MakeState();
  codes::SplitCode out;
  std::size_t i = 0;
  int k = 3;
  for (auto _ : bench) {
    codes::SplitCodeStr(state, k, filters[i], out);
    benchmark::DoNotOptimize(out.groups);
    if (++k > 16) k = 3;
    if (++i == filters.size()) i = 0;
  }
  bench.SetItemsProcessed(bench.iterations());
}
BENCHMARK(BM_SplitCodeStr);

void BM_ExpandMulCodes(benchmark::State& bench) {
  std::vector<codes::SignSet> flagSets;
  for (int v = 0; v < 32; ++v) {
    codes::SignSet s;
    for (int bit = 0; bit < 5; ++bit)
      if (v & (1 << bit)) s.Add(codes::kSignAlphabet[static_cast<std::size_t>(1 << bit)]);
    flagSets.push_back(s);
  }
  std::size_t i = 0;
  for (auto _ : bench) {
    benchmark::DoNotOptimize(codes::ExpandMulCodes(flagSets[i], {}));
    if (++i == flagSets.size()) i = 0;
  }
  bench.SetItemsProcessed(bench.iterations());
}
BENCHMARK(BM_ExpandMulCodes);

}  // namespace

BENCHMARK_MAIN();
