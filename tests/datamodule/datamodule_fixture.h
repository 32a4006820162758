#pragma once

// A data module in a world of its own: registry files, program directory with the default
// subdirectories, options and scripted ports, all below a temporary folder.

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "../services/services_fixture.h"
#include "datamodule/data_module.h"
#include "platform/db/table.h"
#include "platform/sys/file_system.h"
#include "services/options.h"
#include "storage/templates.h"
#include "tests/support/kvt_tables.h"

namespace datamodule::test {

using services::testing::WriteWholeFile;
using FieldValues = testsupport::FieldValues;

class DataModuleTest : public services::testing::ServicesTest {
 protected:
  void SetUp() override {
    ServicesTest::SetUp();
    Rt().msgDetails = false;
    Rt().options = std::make_unique<services::Options>(programDir_);
    ASSERT_TRUE(Rt().options->InitOptions());
    data_ = std::make_unique<TfrmData>();
  }

  void TearDown() override {
    data_.reset();
    ServicesTest::TearDown();
  }

  services::Options& Opt() { return *Rt().options; }
  TfrmData& Data() { return *data_; }

  // Stores a directory option exactly as given, whether or not it exists.
  void SetOption(const std::string& name, const std::string& value) {
    Opt().Store().SetValue("Directories\\" + name, value);
  }

  std::string NewDir(const std::string& name) {
    std::string dir = root_ + name + "/";
    sys::ForceDirectories(dir);
    return dir;
  }

  // A table of a kind of the schema, as this program would create it, with the given rows.
  void MakeTable(const std::string& dir, const std::string& name, storage::TableKind kind,
                 const std::vector<FieldValues>& rows = {}) {
    testsupport::MakeKvtTable(dir, name, kind, rows);
  }

  struct Report {
    std::string text;
    std::string unit;
    std::string operation;
    bool operator==(const Report&) const = default;
  };
  friend std::ostream& operator<<(std::ostream& out, const Report& r) {
    return out << r.unit << "." << r.operation << ": " << r.text;
  }

  // Everything shown since the last call, and forgets it.
  std::vector<Report> TakeReports() {
    std::vector<Report> reports;
    for (const auto& message : dialogs_.Messages()) {
      EXPECT_EQ(message.kind, services::kMsgError) << message.text;
      reports.push_back({message.text, message.unitName, message.operationName});
    }
    dialogs_.Clear();
    return reports;
  }

  std::unique_ptr<TfrmData> data_;
};

}  // namespace datamodule::test
