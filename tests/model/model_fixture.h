#pragma once

// An edit model with the services it reports through, the open series HXA/QZ.

#include <string>
#include <vector>

#include "../services/services_fixture.h"
#include "model/edit_model.h"
#include "storage/templates.h"

namespace model::test {

class ModelTest : public services::testing::ServicesTest {
 protected:
  void SetUp() override {
    ServicesTest::SetUp();
    Rt().msgDetails = false;
    model_.SetSelection({"HXA", "QZ", "", false});
  }

  // The columns loading would add from the table of the kind.
  static void OpenWithColumns(db::MemTable& memory, storage::TableKind kind) {
    for (const db::FieldDef& def : storage::GetTableTemplate(kind).fields) {
      memory.AddRunTimeField(def);
    }
    memory.Open();
  }

  // Every error reported since the last call, as "<text>|<unit>.<operation>".
  std::vector<std::string> Reports() {
    std::vector<std::string> out;
    for (const auto& message : dialogs_.Messages()) {
      out.push_back(message.text + "|" + message.unitName + "." + message.operationName);
    }
    dialogs_.Clear();
    return out;
  }

  EditModel model_;
};

}  // namespace model::test
