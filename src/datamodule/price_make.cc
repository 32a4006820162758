// Pricing the generated products of the make-price page.

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "datamodule/data_module.h"
#include "datamodule/internal.h"
#include "datamodule/staged_write.h"
#include "model/edit_model.h"
#include "platform/text/format.h"
#include "services/kvt_error.h"
#include "services/language.h"
#include "services/messages.h"
#include "services/progress.h"
#include "services/runtime.h"

namespace datamodule {

namespace {

constexpr char kUnit[] = "Data";
// Category value that marks a row of memKVTProdInfo as a price item; MakePriceItemNames skips rows
// with any other CATEGORY.
constexpr int kPriceCategory = 3;
// More products than this are refused; from kPriceQuestion on the user is asked first.
constexpr int kPriceLimit = 10000;
constexpr int kPriceQuestion = 5001;

// Reads every row of a memory table whatever its filter, and puts filter and position back, so
// that the page showing the table does not notice.
template <class F>
void ReadAllRows(db::MemTable& table, F&& read) {
  const bool filtered = table.Filtered();
  const db::Bookmark position = table.Active() ? table.GetBookmark() : db::kNoBookmark;
  // Controls stay disabled for the whole read, and Restore's destructor enables them again even
  // when read throws.
  table.DisableControls();
  struct Restore {
    db::MemTable& table;
    bool filtered;
    db::Bookmark position;
    ~Restore() {
      try {
        // The table is filtered again only if it was filtered on entry, so a table that was never
        // filtered is left as it was.
        if (filtered && !table.Filtered()) table.SetFiltered(true);
        if (position != db::kNoBookmark && table.BookmarkValid(position))
          table.GotoBookmark(position);
      } catch (...) {
        // The rows were only read; a position that cannot be restored leaves the cursor where
        // the filter put it.
      }
      table.EnableControls();
    }
  } restore{table, filtered, position};
  // With the filter off, RecordCount and ValueAt cover every stored row and not just the visible
  // ones.
  if (filtered) table.SetFiltered(false);
  read();
}

// Returns an empty string when the table has no column with that name, so a language that has no
// name column falls through to the next choice.
std::string FieldText(const db::MemTable& table, int row, const char* name) {
  const db::Field* field = table.FindField(name);
  return field != nullptr ? table.ValueAt(row, *field).AsString() : std::string();
}

}  // namespace

std::vector<std::string> TfrmData::MakePriceItemNames() {
  // One slot for each item number from 0 to kPriceItemNumbers inclusive, all empty until a row
  // fills them; an inactive table returns them all empty.
  std::vector<std::string> names(pricing::kPriceItemNumbers + 1);
  db::MemTable& info = Model.memKVTProdInfo;
  if (!info.Active()) return names;
  const std::string language = services::GetCurLanguageUpper();
  const std::string own = model::LangField("PNONAME", language);
  const std::string english = model::LangField("PNONAME", "UK");
  ReadAllRows(info, [&] {
    const db::Field& category = info.FieldByName("CATEGORY");
    const db::Field& number = info.FieldByName("PNO");
    for (int row = 0, rows = info.RecordCount(); row < rows; ++row) {
      if (info.ValueAt(row, category).AsInteger() != kPriceCategory) continue;
      const auto pno = info.ValueAt(row, number).AsInteger();
      // Numbers outside the vector are dropped rather than resized for.
      if (pno < 0 || pno > pricing::kPriceItemNumbers) continue;
      // Name lookup order: the current language's column, then the UK column, then plain PNONAME;
      // the first non-empty value wins.
      std::string name = FieldText(info, row, own.c_str());
      if (name.empty()) name = FieldText(info, row, english.c_str());
      if (name.empty()) name = FieldText(info, row, "PNONAME");
      std::string& slot = names[static_cast<std::size_t>(pno)];
      // When two rows share a PNO, the first row read keeps the slot.
      if (slot.empty()) slot = std::move(name);
    }
  });
  return names;
}

pricing::TPriceSummer TfrmData::MakePriceSummer() {
  db::MemTable& price = Model.memKVTPrice;
  // Pricing cannot start without the price table, so an inactive table fails with error 2002
  // before any state is touched.
  if (!price.Active()) throw services::KvtError("2002");
  std::vector<pricing::TPriceItem> items;
  // The price filter of the page replaces the table's own filter event while products are
  // priced; a filter text, if any, still applies.
  const db::FilterRecordEvent savedEvent = price.OnFilterRecord.Get();
  const bool savedFiltered = price.Filtered();
  const db::Bookmark position = price.GetBookmark();
  price.DisableControls();
  struct Restore {
    db::MemTable& table;
    // Held by reference; savedEvent is declared before restore, so it is destroyed after the
    // destructor has used it.
    const db::FilterRecordEvent& event;
    bool filtered;
    db::Bookmark position;
    ~Restore() {
      try {
        table.OnFilterRecord = event;
        table.SetFiltered(filtered);
        if (position != db::kNoBookmark && table.BookmarkValid(position))
          table.GotoBookmark(position);
      } catch (...) {
        // Only read: the cursor stays where the restored filter put it.
      }
      table.EnableControls();
    }
  } restore{price, savedEvent, savedFiltered, position};
  // Clearing the event before setting Filtered means only the filter text narrows the rows while
  // they are read.
  price.OnFilterRecord = nullptr;
  price.SetFiltered(true);
  const db::Field& partType = price.FieldByName("PARTTYPE");
  const db::Field& amount = price.FieldByName("AMOUNT");
  const db::Field& currency = price.FieldByName("CURRENCY");
  const db::Field& discount = price.FieldByName("DISCOUNT");
  const db::Field& codes = price.FieldByName("CODES");
  const db::Field& x900 = price.FieldByName("_X900");
  const int rows = price.RecordCount();
  items.reserve(static_cast<std::size_t>(rows));
  for (int row = 0; row < rows; ++row) {
    const db::Value type = price.ValueAt(row, partType);
    // row + 1 gives each item a 1-based number in filtered order, and a null PARTTYPE becomes 0.
    // For example, the third visible row is item 3.
    items.push_back(pricing::CompilePriceItem(
        Model.CodeState, row + 1, type.IsNull() ? 0 : static_cast<int>(type.AsInteger()),
        price.ValueAt(row, amount).AsString(), price.ValueAt(row, currency).AsString(),
        price.ValueAt(row, discount).AsString(), price.ValueAt(row, codes).AsString(),
        price.ValueAt(row, x900).AsBoolean()));
  }
  // The summer gets every compiled item, the item names indexed by PNO, and the current decimal
  // separator.
  return pricing::TPriceSummer(std::move(items), MakePriceItemNames(),
                               services::DecimalSeparator());
}

bool TfrmData::LoadMemMakePricePrices(const std::string& format) {
  services::HostPort* host = services::Host();
  db::MemTable& products = Model.memKVTProducts;
  bool windowShown = false;
  std::unique_ptr<services::WaitCursor> wait;
  const bool ok = services::Guard(kUnit, "LoadMemMakePricePrices", [&] {
    if (host == nullptr || !Model.memKVTPart.Active()) throw services::KvtError("2002");
    // An empty part table ends the guarded work quietly, before the wait cursor or progress
    // appear.
    if (Model.memKVTPart.IsEmpty()) return;
    wait = std::make_unique<services::WaitCursor>();
    const std::string progress = text::Format(format, {services::GetMsgTxt("4008")});
    services::InitProgress("%s", {progress}, 0, 0, 0);
    if (!products.Active() || !Model.memKVTPrice.Active()) throw services::KvtError("2002");
    const int total = products.RecordCount();
    // For example, 12000 products fail with error 3016 carrying 12000 and 10000; products are not
    // touched.
    if (total > kPriceLimit) throw services::KvtError("3016", {total, kPriceLimit});
    // From 5001 to 10000 products the user must confirm; any answer but Yes returns with the
    // products unchanged.
    if (total >= kPriceQuestion &&
        services::MsgYesNo(services::kMsgConfirmation, services::GetMsgTxt("3015"), {total}) !=
            services::kBtnYes)
      return;
    if (total == 0) return;
    // Every filter is compiled before the first product changes: a filter nobody can read
    // stops the run with the products as they were.
    const pricing::TPriceSummer summer = MakePriceSummer();

    host->ShowPriceProgress(total, 0, "Opening prices!");
    windowShown = true;
    const std::string creating = progress + " " + services::GetMsgTxt("4006");
    // Progress step is one hundredth of the total, e.g. 2500 products give 25; fewer than 100
    // products give 0.
    const int step = total / 100;

    products.DisableControls();
    // Common table events are turned off so the edits in the loop below run only the field changes
    // made here.
    Model.MemCommonEventsDisable(products);
    struct Restore {
      db::MemTable& table;
      db::FilterRecordEvent event;
      bool filtered;
      db::Bookmark position;
      ~Restore() {
        try {
          // An exception between Edit and Post leaves a pending edit, which is cancelled before
          // the view is restored.
          if (table.IsEditing()) table.Cancel();
          table.OnFilterRecord = event;
          table.SetFiltered(filtered);
          if (position != db::kNoBookmark && table.BookmarkValid(position))
            table.GotoBookmark(position);
          // The view always ends sorted by Code, whatever sort it had before the run.
          table.SetSortedField("Code");
          table.Refresh();
        } catch (...) {
          // The priced values are stored already; only the view's position is lost.
        }
        table.EnableControls();
      }
    } restore{products, products.OnFilterRecord.Get(), products.Filtered(), products.GetBookmark()};
    // With no filter event, no filter and no sort, First to Eof visits every product once in
    // stored order.
    products.OnFilterRecord = nullptr;
    products.SetFiltered(false);
    products.SetSortedField("");
    host->SetPriceProgressLabel("Getting prices!");

    const char separator = services::DecimalSeparator();
    db::Field& selectedField = products.FieldByName("_Selected");
    db::Field& validField = products.FieldByName("_Valid");
    db::Field& codeField = products.FieldByName("Code");
    db::Field& priceField = products.FieldByName("Price");
    db::Field& currencyField = products.FieldByName("Currency");
    db::Field& discountField = products.FieldByName("Discount");
    db::Field& previewField = products.FieldByName("_PreView");
    int done = 0;
    for (products.First(); !products.Eof(); products.Next()) {
      services::InitProgress("%s", {creating}, step, total, done);
      // Unselected products are reset: price "0" and empty currency, discount and preview.
      if (!selectedField.AsBoolean()) {
        products.Edit();
        priceField.SetValue(db::Value(std::string("0")));
        currencyField.SetValue(db::Value(std::string()));
        discountField.SetValue(db::Value(std::string()));
        previewField.SetValue(db::Value(std::string()));
        products.Post();
      } else if (const std::string code = codeField.AsString(); !code.empty()) {
        // The code is stored in ProductSelection before Price runs.
        ProductSelection.priceProductCode = code;
        const pricing::TProductPrice priced = summer.Price(code);
        products.Edit();
        validField.SetValue(db::Value(priced.ok));
        // A product that cannot be priced is marked invalid and also loses its selection.
        selectedField.SetValue(db::Value(priced.ok));
        priceField.SetValue(db::Value(pricing::FormatPriceAmount(priced.sum, separator)));
        currencyField.SetValue(db::Value(priced.currency));
        discountField.SetValue(db::Value(priced.discount));
        previewField.SetValue(db::Value(priced.preview));
        products.Post();
      }
      ++done;
      host->SetPriceProgressPosition(products.RecNo());
      // Cancelling throws error 3017 after the current row; rows posted so far keep their new
      // values.
      if (host->PriceProgressCancelled()) throw services::KvtError("3017");
    }
    host->ClosePriceProgress();
    // Cleared after closing so that the close after Guard does not run a second time.
    windowShown = false;
  });
  // Reached with windowShown still set only when the guarded work threw after the price window
  // opened.
  if (windowShown && host != nullptr) host->ClosePriceProgress();
  if (host != nullptr) {
    // The general progress display is reset to the plain format text and hidden whether or not the
    // run succeeded.
    services::InitProgress("%s", {format}, 0, 0, 0);
    services::HideProgress();
  }
  return ok;
}

bool TfrmData::SaveMakePriceProducts(const std::string& format) {
  std::unique_ptr<StagedWrite> staged;
  paradox::DirectoryLock productLock;
  bool ok = services::Guard(kUnit, "SaveMemProducts", [&] {
    // Setup runs in its own Guard; if any step throws, SaveMemProducts is never called.
    CheckSaveTarget();
    staged = std::make_unique<StagedWrite>(DatabaseUpdate);
    productLock = LockProductForSave(DatabaseKVT);
    heldSeries_ = HeldSeries();
  });
  if (ok) {
    ok = SaveMemProducts(format);
    // The staged write is committed only after SaveMemProducts reports success; the commit has its
    // own Guard, so a failed commit makes the result false.
    if (ok) ok = services::Guard(kUnit, "SaveMemProducts", [&] { staged->Commit(); });
  }
  // Teardown runs on every path: the staged write is destroyed whether or not it was committed,
  // the product lock is released and heldSeries_ is cleared.
  staged.reset();
  productLock.Release();
  heldSeries_.reset();
  return ok;
}

}  // namespace datamodule
