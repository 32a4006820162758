// Pricing generated products: 10,000 product codes against 25 price items, once through the
// compiled price filters alone (price-filter evaluations per second; the goal is at least
// 1,000,000 on one core) and once through LoadMemMakePricePrices on a series of a generated
// database, which also writes every product row (products per second).
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "datamodule/data_module.h"
#include "editor_services.h"
#include "platform/sys/file_system.h"
#include "pricing/price_sum.h"
#include "services/messages.h"
#include "services/runtime.h"
#include "tools/sample_db/generator.h"

namespace {

constexpr int kProducts = 10000;
constexpr int kPriceItems = 25;
constexpr char kSigns[] = "ABCDEFGHIJ";

struct TempRoot {
  std::string dir = sys::CreateTempDirectory("tavros-bench-price-");
  ~TempRoot() { sys::RemoveDirectoryTree(dir); }
};

std::string Root() {
  static const TempRoot root;
  return root.dir;
}

// Product codes of the series "QZ" over positions 3..8, ten signs at each of the last four.
std::vector<std::string> ProductCodes() {
  std::vector<std::string> codes;
  codes.reserve(kProducts);
  for (int i = 0; i < kProducts; ++i) {
    std::string code = "QZ11";
    for (int v = i, k = 0; k < 4; ++k, v /= 10) code.push_back(kSigns[v % 10]);
    codes.push_back(code);
  }
  return codes;
}

// 25 price filters: a base price for every product, the others each restricting two positions.
std::vector<std::string> PriceFilters() {
  std::vector<std::string> filters;
  for (int i = 0; i < kPriceItems; ++i) {
    std::string filter;
    if (i > 0) {
      filter = ";;;;";
      for (int k = 5; k <= 8; ++k) {
        if (k == 5 + i % 4 || k == 5 + (i + 1) % 4) {
          filter.push_back(kSigns[(i + k) % 10]);
          filter.push_back(kSigns[(i * 3 + k) % 10]);
        }
        if (k < 8) filter += ';';
      }
    }
    filters.push_back(filter);
  }
  return filters;
}

std::vector<pricing::TPriceItem> PriceItems(const codes::SeriesCodeState& state) {
  std::vector<pricing::TPriceItem> items;
  const std::vector<std::string> filters = PriceFilters();
  for (int i = 0; i < kPriceItems; ++i) {
    items.push_back(pricing::CompilePriceItem(state, i + 1, i + 1, std::to_string(10 + i), "EUR",
                                              "1", filters[static_cast<std::size_t>(i)], false));
  }
  return items;
}

void BM_PriceFilters(benchmark::State& state) {
  const codes::SeriesCodeState codeState;
  const std::vector<std::string> codes = ProductCodes();
  const pricing::TPriceSummer summer(
      PriceItems(codeState), std::vector<std::string>(pricing::kPriceItemNumbers + 1, "P"), '.');
  std::int64_t products = 0;
  for (auto _ : state) {
    for (const std::string& code : codes) {
      benchmark::DoNotOptimize(summer.Price(code));
      ++products;
    }
  }
  state.counters["products/s"] =
      benchmark::Counter(static_cast<double>(products), benchmark::Counter::kIsRate);
  state.counters["filter evaluations/s"] =
      benchmark::Counter(static_cast<double>(summer.Evaluations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_PriceFilters)->Unit(benchmark::kMillisecond);

// The whole operation of the page on the first series of a generated database, its price table
// replaced by the 25 items and its products by the 10,000 codes.
void BM_LoadMemMakePricePrices(benchmark::State& state) {
  const std::string dir = Root() + "kvt/";
  const sampledb::Summary summary = sampledb::Generate(dir, sampledb::Options{});
  EditorServices services(Root(), 6);
  services.Dialogs().SetDefaultAnswer(services::kBtnYes);
  auto data = std::make_unique<datamodule::TfrmData>();
  const sampledb::SeriesInfo& series = summary.series.front();
  services.Dialogs().QueueOpenProduct(
      services::OpenProductResult{dir, series.centre, series.series, series.accValidFor});
  if (!(data->OpenLanguage() && data->OpenSystem() && data->OpenBackup() && data->OpenUpdate() &&
        data->OpenKVT(services::qfOpen))) {
    state.SkipWithError("the series could not be opened");
    return;
  }
  db::MemTable& price = data->Model.memKVTPrice;
  data->Model.MemCommonEventsDisable(price);
  price.EmptyTable();
  const std::vector<std::string> filters = PriceFilters();
  for (const pricing::TPriceItem& item : PriceItems(data->Model.CodeState)) {
    price.Append();
    price.FieldByName("PARTTYPE").SetValue(db::Value(item.partType));
    price.FieldByName("AMOUNT").SetValue(db::Value(item.amount));
    price.FieldByName("CURRENCY").SetValue(db::Value(item.currency));
    price.FieldByName("DISCOUNT").SetValue(db::Value(item.discount));
    const std::string& filter = filters[static_cast<std::size_t>(item.row - 1)];
    price.FieldByName("CODES").SetValue(db::Value(filter));
    price.FieldByName("_X900").SetValue(db::Value(false));
    price.Post();
  }
  db::MemTable& products = data->Model.memKVTProducts;
  products.EmptyTable();
  for (const std::string& code : ProductCodes()) {
    products.Append();
    products.FieldByName("Code").SetValue(db::Value(series.series + code.substr(2)));
    products.FieldByName("_Selected").SetValue(db::Value(true));
    products.FieldByName("_Valid").SetValue(db::Value(true));
    products.Post();
  }
  const std::string format = services::GetMsgTxt("4001");
  std::int64_t priced = 0;
  for (auto _ : state) {
    state.PauseTiming();
    for (products.First(); !products.Eof(); products.Next()) {
      products.Edit();
      products.FieldByName("_Selected").SetValue(db::Value(true));
      products.Post();
    }
    state.ResumeTiming();
    if (!data->LoadMemMakePricePrices(format)) {
      state.SkipWithError("pricing failed");
      return;
    }
    priced += products.RecordCount();
  }
  state.counters["products/s"] =
      benchmark::Counter(static_cast<double>(priced), benchmark::Counter::kIsRate);
  data->CloseKVTMem();
}
BENCHMARK(BM_LoadMemMakePricePrices)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
