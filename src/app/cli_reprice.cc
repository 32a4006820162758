// tavros-cli reprice: the "Update prices" page in batch. The series is loaded as the editor loads
// it, the rounding steps may get new decimals, Apply runs over the rows of the filter, and the
// prices are saved into the update database as one commit (or only listed with --dry-run).
#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include "app/cli_internal.h"
#include "app/cli_session.h"
#include "platform/db/dataset.h"
#include "platform/db/expr.h"
#include "platform/text/strings.h"
#include "pricing/reprice_update.h"
#include "services/options.h"

namespace app::detail {

namespace {

constexpr int kUpdatePricesPage = 5;

// Reads the whole file in binary, so line endings reach ParseRoundingEdits unchanged. Parse errors
// are reported with the path in front.
std::vector<pricing::RoundingEdit> ReadRoundingFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) throw CliFailure{path + ": cannot be read"};
  const std::string content((std::istreambuf_iterator<char>(file)),
                            std::istreambuf_iterator<char>());
  try {
    return pricing::ParseRoundingEdits(content);
  } catch (const std::invalid_argument& e) {
    throw CliFailure{path + ": " + e.what()};
  }
}

// The amount, currency and discount a price row had before UpdatePricesApply, kept as text for the
// "old" side of the listing.
struct OldPrice {
  std::string amount;
  std::string currency;
  std::string discount;
};

std::string Cell(db::Dataset& row, const char* field) {
  return row.FieldByName(field).AsString();
}

}  // namespace

// Checks cheap inputs first (rounding file, price inputs, directories), then opens the series,
// applies the rounding edits and the row filter, snapshots the old prices, reprices and lists the
// rows. Last it either stops for a dry run or saves with the same chooser.
int RunReprice(const CommandLine& line, std::ostream& out, std::ostream& err) {
  std::vector<pricing::RoundingEdit> edits;
  if (!line.rounding.empty()) edits = ReadRoundingFile(line.rounding);
  // The page's own check, before a series is loaded for nothing.
  try {
    // The parsed result is discarded; the call is made only for its std::invalid_argument.
    pricing::ParseRepriceInputs(line.percent, line.amount, line.currency, line.discount);
  } catch (const std::invalid_argument& e) {
    throw CliFailure{e.what()};
  }
  std::error_code ec;
  // With an error_code, a failed comparison yields false instead of throwing.
  if (std::filesystem::equivalent(line.update, line.dir, ec)) {
    throw CliFailure{"the update directory is the product database itself: " + line.update};
  }
  if (!std::filesystem::is_directory(line.update, ec)) {
    // A dry run refuses to create the update directory.
    if (line.dryRun)
      throw CliFailure{line.update + ": not a directory (a dry run creates nothing)"};
    std::filesystem::create_directories(line.update, ec);
    if (ec) throw CliFailure{line.update + ": cannot be created: " + ec.message()};
  }
  CliSeriesSession session(line, kUpdatePricesPage, 0, err);
  // The update directory and its use are set before session.Open(), which opens the update
  // connection as one of its steps.
  services::Options& options = *services::OptionsStore();
  options.SetUpdateDir(line.update);
  options.SetUseUpdate(true);
  const std::string key = text::UpperCase(line.centre) + '/' + text::UpperCase(line.series);
  datamodule::TfrmData& data = session.Data();
  if (!session.Open()) {
    session.FlushReports();
    throw CliFailure{"series " + key + " could not be loaded from " + line.dir};
  }
  if (!edits.empty() && !data.SettingsCalculateOk(edits)) {
    session.FlushReports();
    throw CliFailure{"the rounding steps of " + line.rounding + " were not taken"};
  }
  db::MemTable& price = data.Model.memKVTPrice;
  pricing::RowChooser chosen;
  // With no --rows, chosen stays empty, and every row is treated as chosen in the listing.
  if (!line.rows.empty()) {
    try {
      db::FilterPredicate predicate = db::CompileFilter(price, line.rows);
      chosen = [predicate](db::Dataset& row) { return predicate(row); };
    } catch (const std::exception& e) {
      throw CliFailure{"--rows '" + line.rows + "': " + e.what()};
    }
  }
  // old is indexed by record number, and the listing below walks the table with First/Next and a
  // counter, so the two are matched by position.
  std::vector<OldPrice> old;
  for (int row = 0; row < price.RecordCount(); ++row) {
    old.push_back({price.ValueAt(row, price.FieldByName("AMOUNT")).AsString(),
                   price.ValueAt(row, price.FieldByName("CURRENCY")).AsString(),
                   price.ValueAt(row, price.FieldByName("DISCOUNT")).AsString()});
  }
  pricing::RepriceOutcome outcome;
  if (!data.UpdatePricesApply(line.percent, line.amount, line.currency, line.discount, chosen,
                              &outcome)) {
    session.FlushReports();
    throw CliFailure{"the price update of " + key + " failed; nothing was written"};
  }
  for (const pricing::RepriceIssue& issue : outcome.issues) {
    err << "reprice: " << pricing::DescribeIssue(issue) << '\n';
  }
  out << "item\tcodes\tx900\tselected\told\tnew\tcurrency\tdiscount\n";
  int row = 0;
  // The ++row in the loop header also runs for skipped rows, because continue jumps to it, which
  // keeps row aligned with old.
  for (price.First(); !price.Eof(); price.Next(), ++row) {
    if (chosen && !chosen(price)) continue;
    const OldPrice& was = old[static_cast<std::size_t>(row)];
    out << Cell(price, "PARTTYPE") << '\t' << Cell(price, "CODES") << '\t'
        << (price.FieldByName("_X900").AsBoolean() ? "X" : "") << '\t'
        << (price.FieldByName("_Selected").AsBoolean() ? "S" : "") << '\t' << was.amount << '\t'
        << Cell(price, "_AmountNew") << '\t' << was.currency << "->" << Cell(price, "_CurrencyNew")
        << '\t' << was.discount << "->" << Cell(price, "_DiscountNew") << '\n';
  }
  // "left unchanged" is the number of issues reported above.
  out << outcome.concerned << " rows, " << outcome.recalculated << " recalculated, "
      << outcome.issues.size() << " left unchanged\n";
  // A dry run returns before SavePrices, so the update directory is not written.
  if (line.dryRun) {
    out << "dry run: nothing was written\n";
    CheckOutput(out);
    return 0;
  }
  if (!data.SavePrices(chosen)) {
    session.FlushReports();
    throw CliFailure{"the prices of " + key + " were not saved; " + line.update + " is unchanged"};
  }
  out << "saved the prices of " << key << " into " << line.update << '\n';
  CheckOutput(out);
  return 0;
}

}  // namespace app::detail
