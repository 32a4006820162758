#include "services/progress.h"

#include "services/kvt_error.h"
#include "services/runtime.h"

namespace services {

void InitProgress(const std::string& format, const text::Args& args, int step, int maximum,
                  int position) {
  Guard("Common", "InitProgress", [&] {
    HostPort* host = Host();
    if (host == nullptr) return;
    if (step != 0 && position % step != 0) return;
    host->InitProgress(text::Format(format, args), maximum, position);
  });
}

void HideProgress() {
  Guard("Common", "HideProgress", [] {
    if (HostPort* host = Host()) host->HideProgress();
  });
}

WaitCursor::WaitCursor() : host_(Host()) {
  if (host_ != nullptr) previous_ = host_->SetCursor(Cursor::kHourglass);
}

WaitCursor::~WaitCursor() {
  if (host_ != nullptr) host_->SetCursor(previous_);
}

}  // namespace services
