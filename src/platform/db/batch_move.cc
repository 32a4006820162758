#include "platform/db/batch_move.h"

#include <utility>

#include "platform/db/error.h"
#include "platform/text/strings.h"

namespace db {

namespace {

std::string DatasetLabel(const Dataset& dataset) {
  if (const auto* table = dynamic_cast<const Table*>(&dataset)) {
    if (!table->TableName().empty()) return table->TableName();
  }
  return dataset.Name();
}

[[noreturn]] void Refuse(const std::string& what) {
  throw DatabaseError("Batch move: " + what);
}

struct FieldPair {
  Field* source = nullptr;
  Field* destination = nullptr;
};

std::vector<FieldPair> BuildPairs(const std::vector<std::string>& mappings, Dataset& source,
                                  Table& destination) {
  auto sourceField = [&](const std::string& name) {
    Field* field = source.FindField(name);
    if (!field) Refuse("field '" + name + "' not found in " + DatasetLabel(source));
    return field;
  };
  auto destinationField = [&](const std::string& name) {
    Field* field = destination.FindField(name);
    if (!field) Refuse("field '" + name + "' not found in " + DatasetLabel(destination));
    return field;
  };
  std::vector<FieldPair> pairs;
  if (mappings.empty()) {
    for (int i = 0; i < source.FieldCount(); ++i) {
      Field& field = source.Fields(i);
      pairs.push_back({&field, destinationField(field.FieldName())});
    }
    return pairs;
  }
  for (const std::string& entry : mappings) {
    const std::string trimmed = text::Trim(entry);
    if (trimmed.empty()) continue;
    const std::size_t equals = trimmed.find('=');
    std::string from = text::Trim(trimmed.substr(0, equals));
    std::string to = equals == std::string::npos ? from : text::Trim(trimmed.substr(equals + 1));
    if (from.empty()) from = to;
    if (to.empty()) to = from;
    if (from.empty()) Refuse("mapping '" + entry + "' names no field");
    pairs.push_back({sourceField(from), destinationField(to)});
  }
  return pairs;
}

// Restores what the batch changed on its datasets, also when it fails.
class BatchScope {
 public:
  BatchScope(Dataset& source, Table& destination)
      : source_(source),
        destination_(destination),
        bookmark_(source.GetBookmark()),
        wasFiltered_(destination.Filtered()) {
    source_.DisableControls();
    destination_.DisableControls();
  }
  ~BatchScope() {
    try {
      if (destination_.IsEditing()) destination_.Cancel();
      if (wasFiltered_ && destination_.Active()) destination_.SetFiltered(true);
    } catch (...) {
      // The batch's own failure, if any, is the one to report.
    }
    try {
      if (bookmark_ != kNoBookmark && source_.BookmarkValid(bookmark_)) {
        source_.GotoBookmark(bookmark_);
      } else if (source_.Active()) {
        source_.First();
      }
    } catch (...) {
    }
    destination_.EnableControls();
    source_.EnableControls();
  }
  BatchScope(const BatchScope&) = delete;
  BatchScope& operator=(const BatchScope&) = delete;

 private:
  Dataset& source_;
  Table& destination_;
  Bookmark bookmark_;
  bool wasFiltered_;
};

}  // namespace

int BatchMove::Execute() {
  movedCount_ = 0;
  if (!Source) Refuse("no source dataset");
  if (!Destination) Refuse("no destination table");
  if (Source == Destination) Refuse("source and destination are the same dataset");
  if (!Source->Active()) Refuse("the source " + DatasetLabel(*Source) + " is closed");

  const bool openedHere = !Destination->Active();
  if (openedHere) Destination->Open();
  try {
    const std::vector<FieldPair> pairs = BuildPairs(Mappings, *Source, *Destination);

    // The keyed modes find the destination row by its primary key, read from the mapped
    // source fields.
    std::string keyFields;
    std::vector<Field*> keySources;
    if (Mode != BatchMode::kAppend) {
      const IndexDef* primary = Destination->IndexDefs().Primary();
      if (!primary || primary->FieldList().empty()) {
        Refuse("the destination " + DatasetLabel(*Destination) + " has no primary key");
      }
      keyFields = primary->fields;
      for (const std::string& keyField : primary->FieldList()) {
        Field* from = nullptr;
        for (const FieldPair& pair : pairs) {
          if (text::SameText(pair.destination->FieldName(), keyField)) from = pair.source;
        }
        if (!from) Refuse("key field '" + keyField + "' is not mapped");
        keySources.push_back(from);
      }
    }

    BatchScope scope(*Source, *Destination);
    // The batch works on the whole table, whatever rows its filter shows.
    if (Destination->Filtered()) Destination->SetFiltered(false);
    std::vector<Value> keyValues(keySources.size());
    for (Source->First(); !Source->Eof(); Source->Next()) {
      if (Mode == BatchMode::kAppend) {
        Destination->Append();
      } else {
        for (std::size_t i = 0; i < keySources.size(); ++i)
          keyValues[i] = keySources[i]->GetValue();
        if (Destination->Locate(keyFields, keyValues)) {
          Destination->Edit();
        } else if (Mode == BatchMode::kUpdate) {
          continue;
        } else {
          Destination->Append();
        }
      }
      for (const FieldPair& pair : pairs) pair.destination->SetValue(pair.source->GetValue());
      Destination->Post();
      ++movedCount_;
    }
  } catch (...) {
    if (openedHere) {
      try {
        // The rows moved before the failure are kept, as the engine keeps them.
        Destination->Close();
      } catch (...) {
      }
    }
    throw;
  }
  if (openedHere) Destination->Close();
  return movedCount_;
}

}  // namespace db
