#pragma once

// A private runtime for every test: scripted dialogs and main window, and a scratch program
// directory for the language file that the message lookup learns into.

#include <gtest/gtest.h>

#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include "codes/series_code_state.h"
#include "codes/sign_set.h"
#include "platform/sys/file_system.h"
#include "services/messages.h"
#include "services/runtime.h"
#include "services/scripted_ports.h"

namespace codes::testing {

inline GroupSet Groups(std::initializer_list<int> groups) {
  GroupSet set;
  for (int g : groups) set.Add(g);
  return set;
}

inline SignSet Signs(std::string_view text) {
  return SignSet::FromText(text);
}

// What a report showed, without the dialog's details.
struct Report {
  std::string text;
  std::string unit;
  std::string operation;
  friend bool operator==(const Report&, const Report&) = default;
};

// A list of one report.
inline std::vector<Report> One(std::string text, std::string unit, std::string operation) {
  return {Report{std::move(text), std::move(unit), std::move(operation)}};
}

inline void PrintTo(const Report& r, std::ostream* os) {
  *os << "{\"" << r.text << "\", " << r.unit << ", " << r.operation << "}";
}

class CodesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = sys::IncludeTrailingPathDelimiter(sys::CreateTempDirectory("tavros-codes-"));
    runtime_.emplace();
    (*runtime_)->dialogs = &dialogs_;
    (*runtime_)->host = &host_;
    (*runtime_)->programDir = root_;
    // Reports are compared as their message text alone.
    services::SetMsgDetails(false);
  }

  void TearDown() override {
    runtime_.reset();
    sys::RemoveDirectoryTree(root_);
  }

  // The error reports shown since the last call.
  std::vector<Report> TakeReports() {
    std::vector<Report> reports;
    for (const auto& m : dialogs_.Messages()) {
      EXPECT_EQ(m.kind, services::kMsgError) << m.text;
      reports.push_back({m.text, m.unitName, m.operationName});
    }
    dialogs_.Clear();
    return reports;
  }

  // A message text as the user sees it.
  static std::string Msg(const char* number, const text::Args& args = {}) {
    return services::FormatMessageText(services::GetMsgTxt(number), args);
  }

  std::string root_;
  services::ScriptedDialogPort dialogs_;
  services::ScriptedHostPort host_;
  std::optional<services::ScopedRuntime> runtime_;
  SeriesCodeState state_;
};

}  // namespace codes::testing
