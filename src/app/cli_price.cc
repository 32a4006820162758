// tavros-cli products --prices / --save: the generated products priced as the make-price page's
// "Prices" does, and the valid, selected ones saved as its "Save" does.

#include <filesystem>
#include <ostream>
#include <set>
#include <string>
#include <system_error>

#include "app/cli_internal.h"
#include "app/cli_session.h"
#include "datamodule/data_module.h"
#include "services/messages.h"
#include "services/options.h"
#include "services/runtime.h"
#include "services/scripted_ports.h"

namespace app::detail {
namespace {

namespace fs = std::filesystem;

// Counts the products that saving writes: valid and selected, each code once. Two parts can
// build the same code; the product table is keyed on it, and the price depends on the code
// alone, so both rows store as one.
int SavedCount(db::MemTable& products) {
  if (!products.Active()) return 0;
  const db::Field& valid = products.FieldByName("_Valid");
  const db::Field& selected = products.FieldByName("_Selected");
  const db::Field& code = products.FieldByName("Code");
  std::set<std::string> codes;
  for (int row = 0; row < products.RecordCount(); ++row) {
    if (products.ValueAt(row, valid).AsBoolean() && products.ValueAt(row, selected).AsBoolean())
      codes.insert(products.ValueAt(row, code).AsString());
  }
  return static_cast<int>(codes.size());
}

void PriceProducts(datamodule::TfrmData& data, const CommandLine& line, std::ostream& err) {
  // The count question gets the answer of --yes; what pricing shows goes to err.
  AnsweringDialogs answers(line.yes, err);
  if (!data.LoadMemMakePricePrices(services::GetMsgTxt("4001"))) {
    throw CliFailure{"the products were not priced"};
  }
  if (answers.Declined()) {
    throw CliFailure{"more than 5000 products: run again with --yes to price them"};
  }
}

void SaveProducts(CliSeriesSession& session, const CommandLine& line, std::ostream& out) {
  datamodule::TfrmData& data = session.Data();
  std::error_code ec;
  if (!fs::exists(line.update, ec)) {
    fs::create_directories(line.update, ec);
    if (ec) throw CliFailure{line.update + ": cannot be created: " + ec.message()};
  }
  if (!fs::is_directory(line.update, ec)) throw CliFailure{line.update + ": not a directory"};
  services::Options* options = services::OptionsStore();
  if (options == nullptr) throw CliFailure{"the options could not be set up"};
  options->SetUpdateDir(line.update);
  options->SetUseUpdate(true);
  if (!data.CloseUpdate() || !data.OpenUpdate()) {
    session.FlushReports();
    throw CliFailure{"the update directory " + line.update + " could not be opened"};
  }
  const int count = SavedCount(data.Model.memKVTProducts);
  if (!data.SaveMakePriceProducts(services::GetMsgTxt("4002"))) {
    session.FlushReports();
    throw CliFailure{"the products were not saved into " + line.update};
  }
  out << "saved " << count << " products of " << data.Selection().KVTCenter << '/'
      << data.Selection().KVTSeries << " into " << line.update << '\n';
}

}  // namespace

bool PriceAndSaveProducts(CliSeriesSession& session, const CommandLine& line, std::ostream& out,
                          std::ostream& err) {
  if (line.prices) PriceProducts(session.Data(), line, err);
  session.FlushReports();
  if (line.save) SaveProducts(session, line, out);
  session.FlushReports();
  return true;
}

}  // namespace app::detail
