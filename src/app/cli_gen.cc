// tavros-cli products: the products of a series as the make-price page generates them, narrowed
// by a code filter string and the item classes, printed one per line.

#include <optional>
#include <ostream>
#include <string>

#include "app/cli.h"
#include "app/cli_internal.h"
#include "app/cli_session.h"
#include "datamodule/data_module.h"
#include "services/messages.h"
#include "services/runtime.h"
#include "services/scripted_ports.h"

namespace app::detail {
namespace {

constexpr int kMakePricePage = 6;

// The steps after generation (pricing, saving) work on the generated memKVTProducts of the open
// series; false after they reported a failure to err.
bool AfterGeneration(CliSeriesSession& session, const CommandLine& line, std::ostream& out,
                     std::ostream& err) {
  return PriceAndSaveProducts(session, line, out, err);
}

std::string ClassSet(const std::string& classes) {
  std::string set;
  for (char c : classes) {
    const char upper = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
    if (upper < 'A' || upper > 'E')
      throw CliFailure{"--classes takes letters A to E, not '" + classes + "'"};
    if (set.find(upper) == std::string::npos) set.push_back(upper);
  }
  return set;
}

void PrintProducts(db::MemTable& products, std::ostream& out) {
  out << "Code\tName\tPrice\tCurrency\tDiscount\tValid\n";
  if (!products.Active()) return;
  const char* fields[] = {"Code", "Name", "Price", "Currency", "Discount"};
  for (int row = 0; row < products.RecordCount(); ++row) {
    for (const char* field : fields)
      out << products.ValueAt(row, products.FieldByName(field)).AsString() << '\t';
    out << (products.ValueAt(row, products.FieldByName("_Valid")).AsBoolean() ? "yes" : "no")
        << '\n';
  }
}

}  // namespace

int RunProducts(const CommandLine& line, std::ostream& out, std::ostream& err) {
  const std::string classes = ClassSet(line.classes);
  CliSeriesSession session(line, kMakePricePage, 0, err);
  if (!session.Open()) {
    session.FlushReports();
    throw CliFailure{"series " + line.centre + '/' + line.series + " could not be loaded from " +
                     line.dir};
  }
  session.FlushReports();
  datamodule::TfrmData& data = session.Data();
  data.Model.MakePriceClassSet = classes;
  codes::SelTree& tree = data.Trees.treeMakePriceDataCodes;
  if (line.hasCodes) {
    std::string derived;
    const bool loaded = data.Trees.BuildTree(tree) &&
                        data.Trees.SetupSelectionTreeNodes(tree, line.codes) &&
                        data.Trees.UpdateTreeImages(tree, derived);
    session.FlushReports();
    if (!loaded)
      throw CliFailure{"the code filter string '" + line.codes + "' could not be loaded"};
  }

  // The count question gets the answer of --yes; everything the generation shows goes to err.
  bool generated = false;
  bool declined = false;
  {
    AnsweringDialogs answers(line.yes, err);
    generated = data.LoadMemMakePriceProducts(services::GetMsgTxt("4001"));
    declined = answers.Declined();
  }
  if (!generated) throw CliFailure{"no products were generated"};
  if (declined) throw CliFailure{"more than 5000 products: run again with --yes to build them"};
  if (!AfterGeneration(session, line, out, err)) throw CliFailure{"the products were not priced"};
  PrintProducts(data.Model.memKVTProducts, out);
  CheckOutput(out);
  session.FlushReports();
  return kExitOk;
}

}  // namespace app::detail
