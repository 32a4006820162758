#pragma once

// The main window's progress display and wait cursor as the core uses them. Without a main window
// (tests, the command-line tool without a host) they do nothing.

#include <string>

#include "platform/text/format.h"
#include "services/ports.h"

namespace services {

// Shows the formatted text and, with a maximum above 0, the bar at position. Does nothing when
// step is not 0 and position is not a multiple of step. Failures are reported (unit "Common").
void InitProgress(const std::string& format, const text::Args& args, int step, int maximum,
                  int position);
void HideProgress();

// The hourglass for the lifetime of the object; the cursor in force before comes back afterwards.
class WaitCursor {
 public:
  WaitCursor();
  ~WaitCursor();
  WaitCursor(const WaitCursor&) = delete;
  WaitCursor& operator=(const WaitCursor&) = delete;

 private:
  HostPort* host_;
  Cursor previous_ = Cursor::kDefault;
};

}  // namespace services
