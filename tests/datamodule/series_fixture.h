#pragma once

// A data module that opens series of generated databases as the editor does: the open dialog's
// answers scripted, a host port, the language list of the generated database.

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "datamodule_fixture.h"
#include "platform/paradox/family.h"
#include "platform/text/strings.h"
#include "services/scripted_ports.h"
#include "tools/sample_db/generator.h"

namespace datamodule::test {

using storage::TableKind;
using Row = std::map<std::string, db::Value>;

inline constexpr std::array<const char*, 10> kLanguages = {"UK", "SE", "DE", "ES", "FR",
                                                           "HU", "PL", "PR", "L1", "L2"};

// The rows of a table as the generator wrote them, in file order.
inline std::vector<Row> ReadRows(const std::string& dir, const std::string& name) {
  std::vector<Row> rows;
  if (name.empty() || !paradox::FindTableFile(dir, name)) return rows;
  db::Table table;
  table.SetDatabaseName(dir);
  table.SetTableName(name);
  table.Open();
  for (table.First(); !table.Eof(); table.Next()) {
    Row row;
    for (int i = 0; i < table.FieldCount(); ++i) {
      row[text::UpperCase(table.Fields(i).FieldName())] = table.Fields(i).GetValue();
    }
    rows.push_back(std::move(row));
  }
  table.Close();
  return rows;
}

// Language rows by keyword, upper-cased when `anyCase`.
inline std::map<std::string, Row> ByKeyword(const std::vector<Row>& rows, bool anyCase) {
  std::map<std::string, Row> out;
  for (const Row& row : rows) {
    const std::string key = row.at("KEYWORD").AsString();
    out.emplace(anyCase ? text::UpperCase(key) : key, row);
  }
  return out;
}

inline std::string Text(const Row& row, const std::string& field) {
  const auto at = row.find(field);
  return at == row.end() ? std::string() : at->second.AsString();
}

inline std::string MemText(const db::Dataset& memory, int row, const std::string& field) {
  return memory.ValueAt(row, memory.FieldByName(field)).AsString();
}

class SeriesTest : public DataModuleTest {
 protected:
  void SetUp() override {
    DataModuleTest::SetUp();
    Rt().host = &host_;
    services::SetDecimalSeparator('.');
  }
  void TearDown() override {
    data_.reset();
    Rt().host = nullptr;
    DataModuleTest::TearDown();
  }

  // A generated database; its language list becomes the program's.
  sampledb::Summary Generate(const std::string& name, sampledb::Options options = {}) {
    const std::string dir = NewDir(name);
    sampledb::Summary summary = sampledb::Generate(dir, options);
    SetOption("LanguageDir", dir);
    return summary;
  }

  // Opens a series the way the open command does, the dialog answering with the given choice.
  bool Open(const std::string& dir, const std::string& centre, const std::string& series,
            const std::string& validFor = {}, services::TqfOpenMode mode = services::qfOpen) {
    dialogs_.QueueOpenProduct(services::OpenProductResult{dir, centre, series, validFor});
    return Data().OpenLanguage() && Data().OpenSystem() && Data().OpenBackup() &&
           Data().OpenUpdate() && Data().OpenKVT(mode);
  }

  void CloseSeries() {
    Data().CloseKVTMem();
    Data().CloseKVT();
  }

  std::string Dir(const std::string& name) const { return root_ + name + "/"; }

  // Every language text of the memory row equals the language row of its keyword.
  void ExpectTexts(const db::Dataset& memory, int row, const std::string& prefix,
                   const Row* language) {
    for (const char* code : kLanguages) {
      const std::string expected = language != nullptr ? Text(*language, code) : std::string();
      EXPECT_EQ(MemText(memory, row, model::LangField(prefix, code)), expected)
          << memory.Name() << " row " << row << " " << code;
    }
  }

  services::ScriptedHostPort host_;
};

}  // namespace datamodule::test
