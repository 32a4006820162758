// Product generation of the make-price page: from the parts of the open series to the rows of
// memKVTProducts.

#include <algorithm>
#include <optional>
#include <set>

#include "datamodule/data_module.h"
#include "platform/text/strings.h"
#include "pricing/gen_products.h"
#include "services/kvt_error.h"
#include "services/language.h"
#include "services/messages.h"
#include "services/progress.h"
#include "services/runtime.h"

namespace datamodule {

namespace {

constexpr char kUnit[] = "Data";
// Names the operation both in the Guard error report and in the confirmation dialog that asks
// before a large build.
constexpr char kOperation[] = "LoadMemMakePriceProducts";
constexpr int kPartCategory = 1;

// Gives a filtered memory table back its filter, filter flag and position however the
// generation ends.
class FilterScope {
 public:
  // Takes the handler, the filter flag and the bookmark before anything changes, so the destructor
  // can put back exactly what was there; controls stay disabled for the scope's whole life.
  FilterScope(db::Dataset& dataset, db::FilterRecordEvent filter)
      : dataset_(dataset),
        savedFilter_(dataset.OnFilterRecord.Get()),
        savedFiltered_(dataset.Filtered()),
        position_(dataset.GetBookmark()) {
    dataset_.DisableControls();
    dataset_.OnFilterRecord = std::move(filter);
    dataset_.SetFiltered(true);
  }
  // Puts back the old handler before the old flag, so a table that was filtered before filters
  // again with its own handler. A failed restore is swallowed so that the destructor never throws
  // while an exception is unwinding. EnableControls sits outside the try, so it is always paired
  // with the constructor's DisableControls.
  ~FilterScope() {
    try {
      dataset_.OnFilterRecord = savedFilter_;
      dataset_.SetFiltered(savedFiltered_);
      if (position_ != db::kNoBookmark) dataset_.GotoBookmark(position_);
    } catch (...) {
      // The row may be gone from view; the table is still usable where it stands.
    }
    dataset_.EnableControls();
  }
  FilterScope(const FilterScope&) = delete;
  FilterScope& operator=(const FilterScope&) = delete;

  // Runs the filter again after the state it reads has changed.
  void Refilter() {
    // Turning the filter off and on again makes every row be judged once more by the current
    // handler.
    dataset_.SetFiltered(false);
    dataset_.SetFiltered(true);
  }

 private:
  db::Dataset& dataset_;
  db::FilterRecordEvent savedFilter_;
  bool savedFiltered_;
  db::Bookmark position_;
};

// masks[n-1] holds the mask of item number n, and -1 where ProdInfo gave none. required lists each
// item number at most once.
struct ItemInfo {
  std::array<std::int32_t, pricing::kItemNumbers> masks{};
  std::vector<int> required;  // ascending
};

std::string Str(const db::Dataset& dataset, const char* field) {
  return dataset.FieldByName(field).AsString();
}

}  // namespace

bool TfrmData::LoadMemMakePriceProducts(const std::string& format) {
  services::HostPort* host = services::CurrentRuntime().host;
  db::MemTable& products = Model.memKVTProducts;
  db::MemTable& parts = Model.memKVTPart;
  bool writing = false;
  bool windowShown = false;
  std::optional<services::WaitCursor> wait;
  std::string progress = format;

  // The body sets writing and windowShown as it goes; the cleanup after Guard reads them to decide
  // what to undo.
  const bool ok = services::Guard(kUnit, kOperation, [&] {
    if (host == nullptr || !parts.Active()) throw services::KvtError("2002");
    // With no parts, the lambda returns early and products are left as they were.
    if (parts.RecordCount() == 0) return;
    wait.emplace();
    progress = text::Format(format, {services::GetMsgTxt("4007")});
    services::InitProgress("%s", {progress}, 0, 0, 0);

    // Masks and required item numbers of the parts.
    ItemInfo info;
    // Item numbers that no ProdInfo row names keep the -1.
    info.masks.fill(-1);
    // Masks are gathered here and computed only after the block, once the category and the
    // ProdInfo filter have been put back.
    std::vector<std::pair<int, std::int32_t>> stored;
    {
      const int savedCategory = Model.Cursor.category;
      Model.Cursor.category = kPartCategory;
      struct Restore {
        model::EditModel& model;
        int category;
        ~Restore() { model.Cursor.category = category; }
      } restore{Model, savedCategory};
      // Declared after restore, so the filter is removed while the category is still
      // kPartCategory.
      FilterScope scope(Model.memKVTProdInfo, [this](db::Dataset& d, bool& accept) {
        Model.memOnFilterRecordKVTProdInfoCategory(d, accept);
      });
      db::MemTable& info1 = Model.memKVTProdInfo;
      for (info1.First(); !info1.Eof(); info1.Next()) {
        const auto number = static_cast<int>(info1.FieldByName("PNO").AsInteger());
        // Numbers outside 1..kItemNumbers would index past masks.
        if (number < 1 || number > pricing::kItemNumbers) continue;
        const db::Field& mask = info1.FieldByName("DepPoses");
        stored.emplace_back(number,
                            mask.IsNull() ? -1 : static_cast<std::int32_t>(mask.AsInteger()));
        // Every value except N or n counts as required, including an empty one.
        if (text::UpperCase(Str(info1, "REQUIRED")) != "N") info.required.push_back(number);
      }
    }
    for (const auto& [number, mask] : stored) {
      info.masks[static_cast<std::size_t>(number - 1)] =
          mask < 0 ? Model.ComputeItemDepPoses(kPartCategory, number, "CODES", false) : mask;
    }
    // Several rows with the same PNO give one entry, for example [3,1,3] becomes [1,3].
    std::sort(info.required.begin(), info.required.end());
    info.required.erase(std::unique(info.required.begin(), info.required.end()),
                        info.required.end());

    // The chosen code sets: checked code nodes of the tree, or every code of the series.
    pricing::SignSets chosen{};
    const codes::SelTree& tree = Trees.treeMakePriceDataCodes;
    // With no tree, every CODE of memKVTSelection is chosen at its CODEPOS.
    if (tree.Empty()) {
      db::MemTable& selections = Model.memKVTSelection;
      const db::Field& code = selections.FieldByName("CODE");
      const db::Field& position = selections.FieldByName("CODEPOS");
      for (int row = 0; row < selections.RecordCount(); ++row) {
        const std::string sign = selections.ValueAt(row, code).AsString();
        const std::int64_t k = selections.ValueAt(row, position).AsInteger();
        // A code must be one character and its position must lie in 1..kCodePositions.
        if (sign.size() != 1 || k < 1 || k > codes::kCodePositions)
          throw services::KvtError("2002");
        // X or x is never added to a position's set.
        if (sign != "X" && sign != "x") chosen[static_cast<std::size_t>(k - 1)].Add(sign[0]);
      }
    } else {
      for (const auto& series : tree.Roots())
        for (const auto& positionNode : series->children)
          for (const auto& node : positionNode->children) {
            const codes::TTreeItemSel& data = node->data;
            // Only checked or fixed-on nodes add their signs, which are OR'ed into their
            // position's set.
            if (data.image != codes::kImgChecked && data.image != codes::kImgFixedOn) continue;
            if (data.position < 1 || data.position > codes::kCodePositions)
              throw services::KvtError("2002");
            chosen[static_cast<std::size_t>(data.position - 1)] |= data.signs;
          }
    }

    // The part combinations of every required item number; a CODES text counts once per run.
    pricing::TKVTAllItemCodes all;
    {
      const int savedItem = Model.Cursor.itemNo;
      struct Restore {
        model::EditModel& model;
        int itemNo;
        ~Restore() { model.Cursor.itemNo = itemNo; }
      } restore{Model, savedItem};
      FilterScope scope(parts, [this](db::Dataset& d, bool& accept) {
        Model.memOnFilterRecordKVTPartX900PartTypeClass(d, accept);
      });
      // seen is shared across item numbers: a CODES text taken under item 1 is skipped under item
      // 2. It is also skipped when item 1's restriction rejected it.
      std::set<std::string> seen;
      const std::string allSigns(codes::kSignAlphabet);
      for (int number : info.required) {
        Model.Cursor.itemNo = number;
        // The filter has to run again because Cursor.itemNo has just changed.
        scope.Refilter();
        const std::int32_t mask = info.masks[static_cast<std::size_t>(number - 1)];
        for (parts.First(); !parts.Eof(); parts.Next()) {
          const std::string codesText = Str(parts, "CODES");
          if (!seen.insert(codesText).second) continue;
          pricing::TKVTCodes entry;
          if (!codes::GetCodeStrings(codesText, allSigns, entry.sets))
            throw services::KvtError("2002");
          if (!pricing::RestrictPartCodes(entry.sets, mask, chosen)) continue;
          entry.description = Str(parts, "DESCRIPTION");
          all[static_cast<std::size_t>(number - 1)].push_back(std::move(entry));
        }
      }
    }
    // Tested only after the loop; with nothing required, that loop did nothing.
    if (info.required.empty()) throw services::KvtError("3018");

    const std::vector<pricing::TKVTCodes> combined =
        pricing::CombineItemNumbers(all, info.masks, info.required);
    services::InitProgress("%s", {progress + " " + services::GetMsgTxt("4004")}, 0,
                           static_cast<int>(combined.size()), 0);
    const std::vector<pricing::TKVTStrings> records = pricing::BuildSignStrings(combined, chosen);
    const std::int64_t count = pricing::CountProducts(records);
    // Above kRefuseProducts the build is refused. From kAskProducts up to the limit the user is
    // asked, and a No leaves codeList empty, so products are still emptied below.
    if (count > pricing::kRefuseProducts)
      throw services::KvtError("3014", {count, pricing::kRefuseProducts});
    bool build = true;
    if (count >= pricing::kAskProducts) {
      build = services::MsgYesNo(services::kMsgConfirmation, services::GetMsgTxt("3013"), {count},
                                 kUnit, kOperation) == services::kBtnYes;
    }

    std::vector<pricing::TKVTCode> codeList;
    if (build) {
      services::InitProgress("%s", {progress + " " + services::GetMsgTxt("4005")}, 0,
                             static_cast<int>(records.size()), 0);
      codeList.reserve(static_cast<std::size_t>(count));
      for (const pricing::TKVTStrings& record : records)
        pricing::ExpandProductCodes(record, selection_.KVTSeries, selection_.CodePositions,
                                    codeList);
    }

    products.DisableControls();
    struct Enable {
      db::MemTable& table;
      ~Enable() { table.EnableControls(); }
    } enable{products};
    // Set before Close, so that a failure from here on closes products in the cleanup.
    writing = true;
    products.Close();
    Model.MemCommonEventsDisable(products);
    // Unsorted while rows are appended; sorted by Code only at the end.
    products.SetSortedField("");
    products.Open();
    products.EmptyTable();
    // The table is left open and empty, and writing is cleared so the cleanup does not close it.
    if (codeList.empty()) {
      writing = false;
      return;
    }

    // PUMPNAMEPOS is read from the current memKVTMain record and gives the code position whose
    // letter picks the product name.
    const auto namePos = static_cast<int>(Model.memKVTMain.FieldByName("PUMPNAMEPOS").AsInteger());
    const std::string nameField =
        services::LangFieldName("SELTEXT", services::GetCurLanguageUpper());
    // Without a name field for the current language, every Name stays empty.
    const bool hasNameField = Model.memKVTSelection.FindField(nameField) != nullptr;
    const int total = static_cast<int>(codeList.size());
    host->ShowPriceProgress(total, 0, "Opening products!");
    windowShown = true;
    const std::string creating = progress + " " + services::GetMsgTxt("4006");
    host->SetPriceProgressLabel(text::Format("Getting %d products!", {total}));
    // For example, 250 products give a step of 2, and fewer than 100 give 0.
    const int step = total / 100;
    for (int i = 0; i < total; ++i) {
      const pricing::TKVTCode& code = codeList[static_cast<std::size_t>(i)];
      services::InitProgress("%s", {creating}, step, total, i);
      // Empty codes add no row, but the progress position still moves on.
      if (!code.code.empty()) {
        // namePos must fall inside the code: namePos 3 with code AB fails.
        if (namePos < 1 || namePos > static_cast<int>(code.code.size()))
          throw services::KvtError("2002");
        std::string name;
        if (hasNameField) {
          const db::Value found = Model.memKVTSelection.Lookup(
              "PUMPSERIE;CODEPOS;CODE",
              {db::Value(selection_.KVTSeries), db::Value(namePos),
               db::Value(std::string(1, code.code[static_cast<std::size_t>(namePos - 1)]))},
              nameField);
          if (!found.IsNull()) name = found.AsString();
        }
        products.Append();
        products.FieldByName("_Valid").SetValue(db::Value(true));
        products.FieldByName("_Selected").SetValue(db::Value(true));
        products.FieldByName("Supplier").SetValue(db::Value(selection_.KVTCenter));
        products.FieldByName("Series").SetValue(db::Value(selection_.KVTSeries));
        products.FieldByName("Name").SetValue(db::Value(name));
        products.FieldByName("Description").SetValue(db::Value(code.description));
        products.FieldByName("Code").SetValue(db::Value(code.code));
        products.Post();
      }
      host->SetPriceProgressPosition(i + 1);
      // Checked after each row. A cancel throws, and the cleanup then closes products, so the rows
      // already appended go with it.
      if (host->PriceProgressCancelled()) throw services::KvtError("3017");
    }
    host->ClosePriceProgress();
    windowShown = false;
    products.SetSortedField("Code");
    products.First();
    writing = false;
  });

  // Closes the progress window only if it is still open. An appended row that was not posted is
  // cancelled before products are closed; a failure of that cancel is ignored so that the close
  // still runs.
  if (!ok) {
    if (windowShown && host != nullptr) host->ClosePriceProgress();
    if (writing) {
      if (products.State() != db::DatasetState::kBrowse && products.Active()) {
        try {
          products.Cancel();
        } catch (...) {
        }
      }
      products.Close();
    }
  }
  // Progress is reset to the plain format text and hidden only when a host exists.
  if (host != nullptr) {
    services::InitProgress("%s", {format}, 0, 0, 0);
    services::HideProgress();
  }
  return ok;
}

}  // namespace datamodule
