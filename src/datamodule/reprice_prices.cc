// The "Update prices" page of the open series without its widgets: applying and cancelling the
// price proposals, saving the prices, and the OK of the rounding steps dialog.
//
// Saving the prices is one change of the update directory like a whole save: the price tables
// are written into a staging copy and committed at the end, so a failure leaves every price
// table of the update database wholly old, and the price rows in memory as they were before.
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "datamodule/data_module.h"
#include "datamodule/internal.h"
#include "datamodule/staged_write.h"
#include "services/kvt_error.h"
#include "services/messages.h"
#include "services/progress.h"
#include "services/runtime.h"

namespace datamodule {

namespace {

constexpr char kMainUnit[] = "Main";
constexpr int kUpdatePricesPage = 5;

// The window while the page walks the price rows: hourglass, grid updates suspended.
class BusyWindow {
 public:
  BusyWindow() : host_(services::Host()) {
    if (host_ == nullptr) return;
    previous_ = host_->SetCursor(services::Cursor::kHourglass);
    host_->SuspendGridEvents();
  }
  ~BusyWindow() {
    if (host_ == nullptr) return;
    host_->ResumeGridEvents();
    host_->SetCursor(previous_);
  }
  BusyWindow(const BusyWindow&) = delete;
  BusyWindow& operator=(const BusyWindow&) = delete;

 private:
  services::HostPort* host_;
  services::Cursor previous_ = services::Cursor::kDefault;
};

}  // namespace

bool TfrmData::UpdatePricesApply(std::string_view percent, std::string_view amount,
                                 std::string_view currency, std::string_view discount,
                                 const pricing::RowChooser& chosen,
                                 pricing::RepriceOutcome* outcome) {
  db::MemTable& price = Model.memKVTPrice;
  if (!price.Active()) return false;
  BusyWindow busy;
  Model.MemCommonEventsDisable(price);
  const bool ok = services::Guard(kMainUnit, "actViewUpdatePricesApplyExecute", [&] {
    const pricing::RepriceInputs inputs =
        pricing::ParseRepriceInputs(percent, amount, currency, discount);
    pricing::RepriceOutcome result = pricing::ApplyPriceUpdate(price, RoundingList, inputs, chosen);
    if (outcome != nullptr) *outcome = std::move(result);
  });
  Model.MemCommonEventsEnable(price);
  return ok;
}

bool TfrmData::UpdatePricesCancel(const pricing::RowChooser& chosen) {
  db::MemTable& price = Model.memKVTPrice;
  if (!price.Active()) return false;
  BusyWindow busy;
  return services::Guard(kMainUnit, "actViewUpdatePricesCancelExecute",
                         [&] { pricing::CancelPriceUpdate(price, chosen); });
}

bool TfrmData::SavePrices(const pricing::RowChooser& chosen) {
  const std::string format = services::GetMsgTxt("4002");
  services::InitProgress(format, {std::string()}, 0, 0, 0);
  services::HostPort* host = services::Host();
  db::MemTable& price = Model.memKVTPrice;
  bool ok = false;
  if (opened_.KVT && host != nullptr && host->ActivePageIndex() == kUpdatePricesPage &&
      price.Active()) {
    BusyWindow busy;
    std::unique_ptr<StagedWrite> staged;
    paradox::DirectoryLock productLock;
    std::vector<pricing::StoredPrice> stored;
    RecordedNames before;
    ok = services::Guard(kMainUnit, "actFileSavePricesExecute", [&] {
      CheckSaveTarget();
      staged = std::make_unique<StagedWrite>(DatabaseUpdate);
      productLock = LockProductForSave(DatabaseKVT);
      heldSeries_ = HeldSeries();
      before = SnapshotRecordedNames();
      stored = pricing::CopyChosenProposals(price, chosen);
    });
    if (ok) ok = SaveMemPrice(format);
    // Writing the price tables under new names drops the old ones; the update database's
    // series row must then name the new tables, or the prices it points at are gone.
    if (ok && SnapshotRecordedNames() != before) ok = SaveMemMain(format);
    if (ok) ok = services::Guard(kMainUnit, "actFileSavePricesExecute", [&] { staged->Commit(); });
    if (!ok) {
      services::Guard(kMainUnit, "actFileSavePricesExecute",
                      [&] { pricing::RestoreStoredPrices(price, stored); });
      RestoreRecordedNames(before);
    }
    staged.reset();
    productLock.Release();
    heldSeries_.reset();
  }
  services::InitProgress("%s", {std::string()}, 0, 0, 0);
  services::HideProgress();
  return ok;
}

bool TfrmData::SettingsCalculateOk(const std::vector<pricing::RoundingEdit>& edits) {
  return services::Guard(kMainUnit, "actBrelinRoundingExecute", [&] {
    pricing::EditRoundingSteps(Model.memKVTRounding, edits);
    if (!pricing::BuildRoundingList(&Model.memKVTRounding, &RoundingList)) {
      throw services::KvtError("2002");
    }
  });
}

}  // namespace datamodule
