/*
 * Builds and fills the in-memory tables that hold an edited series. CreateFields declares every
 * table's columns and sort order, and the Init...Record methods fill new or current rows with
 * generated IDs, keyword keys and texts taken from the current selection. Most methods run their
 * work inside services::Guard under kUnit and return its bool result; InitMemKVTSelectionRecord
 * throws instead. Rows are appended and posted by the method unless the table is already being
 * edited, in which case the caller's open record is filled and left for the caller to post. The
 * ChkRequiredNodes methods make sure positions 1 and 2 each have a header and a selection row,
 * creating missing ones and asking the host to rebuild its pages.
 */
#include "model/edit_model.h"

#include <array>
#include <initializer_list>

#include "codes/series_code_state.h"
#include "model/keys.h"
#include "model/record_id.h"
#include "platform/text/strings.h"
#include "services/kvt_error.h"
#include "services/language.h"
#include "services/messages.h"
#include "services/runtime.h"
#include "storage/templates.h"

namespace model {

namespace {

using db::FieldDef;
using db::FieldType;

// Unit name passed to every Guard call in this file, alongside the operation name.
constexpr char kUnit[] = "Data";

// The field that holds the keyword of an item's texts, by category 1..6.
constexpr std::array<const char*, 6> kItemKeywordFields = {"SPECIAL", "DESCR", "DESCRIPTION",
                                                           "NAME",    "NAME",  "NAME"};
// Appended to "InitMemKVTItemRecordInfo" to name the operation by category; for example, category
// 3 gives "InitMemKVTItemRecordInfoPrice".
constexpr std::array<const char*, 6> kItemKindNames = {"Part",    "Document", "Price",
                                                       "Comment", "Note",     "Info"};

// The keyword of an item's texts, by category 1..6.
constexpr std::array<std::string (*)(std::string_view, std::string_view, int), 6> kItemKeywords = {
    MakeKeyValKVTPartLang1,    MakeKeyValKVTDocumentLang1, MakeKeyValKVTPriceLang1,
    MakeKeyValKVTCommentLang1, MakeKeyValKVTNoteLang1,     MakeKeyValKVTInfoLang1};
// Width of the string ID field that Id() declares in every table that has one.
constexpr int kIDWidth = 40;

FieldDef Id() {
  return {"ID", FieldType::kString, kIDWidth};
}
// Width only matters for string fields; the numeric, logical and memo helpers pass 0.
FieldDef Alpha(std::string name, int width) {
  return {std::move(name), FieldType::kString, width};
}
FieldDef Float(std::string name) {
  return {std::move(name), FieldType::kFloat, 0};
}
FieldDef Short(std::string name) {
  return {std::move(name), FieldType::kSmallInt, 0};
}
FieldDef Long(std::string name) {
  return {std::move(name), FieldType::kInteger, 0};
}
FieldDef Logical(std::string name) {
  return {std::move(name), FieldType::kBoolean, 0};
}
FieldDef Memo(std::string name) {
  return {std::move(name), FieldType::kMemo, 0};
}

// Fields are added in list order, so the column order of each table follows its initializer list.
void AddFields(db::MemTable& table, std::initializer_list<FieldDef> defs) {
  for (const FieldDef& def : defs) table.AddField(def);
}

// Adds one column per language in storage::kLanguageColumns, named through LangField, then the two
// 10-character version fields after all of them.
void AddTexts(db::MemTable& table, const std::string& prefix, int width) {
  for (const char* language : storage::kLanguageColumns) {
    table.AddField(Alpha(LangField(prefix, language), width));
  }
  table.AddField(Alpha(kLangDBVerField, 10));
  table.AddField(Alpha(kLangKVTVerField, 10));
}

// Tables without an order field keep their rows in insertion order.
void SortByOrder(db::MemTable& table) {
  if (table.FindField("_Order") != nullptr) table.SetSortedField("_Order");
}

// Fills the current record of a table being edited, or a new record that is posted afterwards;
// the record is cancelled when filling fails.
template <class F>
void FillCurrentOrNew(db::MemTable& memory, F&& fill) {
  // own is true when no record is open; this function then appends and posts the record itself.
  // Otherwise the caller's open record is filled and left in edit state for the caller to post.
  const bool own = !memory.IsEditing();
  if (own) memory.Append();
  try {
    fill();
    if (own) memory.Post();
  } catch (...) {
    // A failure also cancels a caller's open record, not only one appended here. The error is
    // rethrown so that Guard or the caller sees it.
    if (memory.IsEditing()) memory.Cancel();
    throw;
  }
}

// FillCurrentOrNew on an open table, with a failure reported under the operation's name.
template <class F>
bool FillRecord(db::MemTable& memory, const char* operation, F&& fill) {
  return services::Guard(kUnit, operation, [&] {
    // The same error code is raised throughout this file whenever a table it needs is not active.
    if (!memory.Active()) throw services::KvtError("2002");
    FillCurrentOrNew(memory, fill);
  });
}

// Writes through FieldByName, so the field is expected to exist; the reads in this file use
// FindField and treat a missing field as empty or null.
void Set(db::MemTable& memory, const char* field, const db::Value& value) {
  memory.FieldByName(field).SetValue(value);
}

}  // namespace

// CreateFields and every text read build their column names through this helper, so the names
// always match.
std::string LangField(const std::string& prefix, const std::string& language) {
  return services::LangFieldName(prefix, language);
}

// Tries the language column, then the UK column if fallbackEnglish is set, then the bare prefix
// field if fallbackKeyword is set. Missing fields read as empty. Example: with "DE" empty and both
// fallbacks set, an empty UK column yields the value of the field named prefix.
std::string GetLangTxtMem(const db::Dataset& memory, const std::string& prefix,
                          const std::string& language, bool fallbackEnglish, bool fallbackKeyword) {
  auto read = [&](const std::string& name) {
    const db::Field* field = memory.FindField(name);
    return field != nullptr ? field->AsString() : std::string();
  };
  std::string result = read(LangField(prefix, language));
  if (result.empty() && fallbackEnglish) result = read(LangField(prefix, "UK"));
  if (result.empty() && fallbackKeyword) result = read(prefix);
  return result;
}

CurrentSelection EditModel::Selection() const {
  // When source_ is set it wins over the stored selection_, and each call asks it again.
  return source_ ? source_() : selection_;
}

// Must run before the tables are used. memMergeLang gets no fields here, although Tables() still
// lists it.
void EditModel::CreateFields() {
  AddFields(memKVTMain, {Id(), Float("_Order")});
  AddTexts(memKVTMain, "PumpText", 50);

  AddFields(memKVTSeries, {Long("_Order"), Id(), Logical("DepCodeLoaded"), Logical("ProdInMain"),
                           Logical("ValidProd"), Alpha("PumpCenter", 3), Alpha("PumpSerie", 2),
                           Alpha("PumpText", 255), Logical("IsAcc"), Alpha("_SelTable", 255),
                           Alpha("_SelTableLang", 255), Long("_SelPoses")});

  AddFields(memKVTHeader, {Id(), Logical("_IsValid"), Float("_Order"), Logical("_Extern"),
                           Alpha("_Comment", 100)});
  AddTexts(memKVTHeader, "SectHeader", 100);

  AddFields(memKVTHeaderDescription, {Id(), Float("_Order")});
  AddTexts(memKVTHeaderDescription, "SectHeader", 100);

  // This table gets only sixteen 255-character columns _Pos1.._Pos16 and no ID or _Order, so
  // SortByOrder leaves its rows in insertion order.
  for (int k = 1; k <= 16; ++k) {
    memKVTHeaderDescr.AddField(Alpha("_Pos" + std::to_string(k), 255));
  }

  AddFields(memKVTSelection,
            {Id(), Logical("_IsValid"), Float("_Order"), Logical("_MulVal1"), Logical("_MulVal2"),
             Logical("_MulVal4"), Logical("_MulVal8"), Logical("_MulValG")});
  AddTexts(memKVTSelection, "SelText", 100);

  AddFields(memKVTProdInfo, {Id(), Short("_CombCatNo"), Float("_Order"), Logical("_Selected"),
                             Long("DepPoses"), Long("DepPosesProd"), Long("DepPosesAcc")});
  AddTexts(memKVTProdInfo, "PNoName", 100);

  AddFields(memKVTPart, {Id(), Float("_Order"), Short("_Category"), Logical("_X900")});
  AddTexts(memKVTPart, "Item", 100);
  AddFields(memKVTDocument,
            {Id(), Float("_Order"), Short("_Category"), Short("PARTTYPE"), Logical("_X900")});
  AddTexts(memKVTDocument, "Item", 100);

  AddFields(memKVTPrice,
            {Id(), Float("_Order"), Logical("_Selected"), Short("_CombCatNo"), Short("_Category")});
  // A lookup column that matches this row's _CombCatNo against memKVTProdInfo's _CombCatNo and
  // shows that row's UK PNoName. memKVTProdInfo's fields are declared above, before this lookup
  // refers to them.
  memKVTPrice.AddLookupField(Alpha("_ItemNoDescr", 100), memKVTProdInfo, "_CombCatNo", "_CombCatNo",
                             LangField("PNoName", "UK"));
  AddFields(memKVTPrice, {Logical("_X900"), Float("_AmountNewCalc"), Alpha("_AmountNew", 30),
                          Alpha("_CurrencyNew", 3), Long("_DiscountNew"), Float("_AmountDiff"),
                          Float("_PercentDiff")});
  AddTexts(memKVTPrice, "Item", 100);

  for (db::MemTable* table : {&memKVTComment, &memKVTNote, &memKVTInfo}) {
    AddFields(*table,
              {Id(), Float("_Order"), Short("_Category"), Short("PARTTYPE"), Logical("_X900")});
    AddTexts(*table, "Item", 255);
  }

  for (db::MemTable* table : {&memKVTItemPreview, &memKVTItemOverview}) {
    // _ItemNo is a 2-character string in the preview table and an integer in the overview table,
    // chosen by comparing table pointers.
    AddFields(*table, {Logical("_X900"), Short("_CombCatNo"), Long("_Category"),
                       Alpha("_CategoryDescr", 100),
                       table == &memKVTItemPreview ? Alpha("_ItemNo", 2) : Long("_ItemNo")});
    table->AddLookupField(Alpha("_ItemNoDescr", 100), memKVTProdInfo, "_CombCatNo", "_CombCatNo",
                          LangField("PNoName", "UK"));
    AddFields(*table, {Alpha("_Name", 255), Alpha("_Descr", 255), Alpha("_XX", 255),
                       Alpha("_Currency", 3), Alpha("_Price", 20), Alpha("_Class", 1),
                       Alpha("_Code", 255), Alpha("_ProdCode", 255), Alpha("_AcceCode", 255)});
  }

  AddFields(memKVTProducts, {Logical("_Valid"), Logical("_Selected"), Memo("_PreView")});
  AddFields(memKVTCodes, {Alpha("_Code", 150), Logical("_X900")});
  AddFields(memKVTRounding, {Short("_Order")});

  // Tables without an _Order field are skipped, which covers memKVTHeaderDescr, the preview,
  // overview, products and codes tables, and memMergeLang.
  for (db::MemTable* table : Tables()) SortByOrder(*table);
}

// Lists all 19 tables, including memMergeLang, which CreateFields gives no columns.
std::vector<db::MemTable*> EditModel::Tables() {
  return {&memKVTMain,        &memKVTSeries,      &memKVTHeader,       &memKVTHeaderDescription,
          &memKVTHeaderDescr, &memKVTSelection,   &memKVTProdInfo,     &memKVTPart,
          &memKVTDocument,    &memKVTPrice,       &memKVTComment,      &memKVTNote,
          &memKVTInfo,        &memKVTItemPreview, &memKVTItemOverview, &memKVTProducts,
          &memKVTCodes,       &memKVTRounding,    &memMergeLang};
}

// Maps categories 1..6 to tables in the same order as kItemKeywordFields; for example, 3 gives
// memKVTPrice and 7 gives nullptr.
db::MemTable* EditModel::ItemTable(int category) {
  const std::array<db::MemTable*, 6> items = {&memKVTPart,    &memKVTDocument, &memKVTPrice,
                                              &memKVTComment, &memKVTNote,     &memKVTInfo};
  if (category < 1 || category > 6) return nullptr;
  return items[static_cast<std::size_t>(category - 1)];
}

// If a row for the selected centre and series already exists, returns true without touching the
// table. The existence check runs in its own Guard, so a failing lookup returns false before any
// record is appended.
bool EditModel::InitMemKVTMainRecord(db::MemTable& memory) {
  const CurrentSelection selection = Selection();
  // Looked up without moving the cursor, so that a record being edited is not posted early.
  const auto exists = [&] {
    // An inactive table counts as not found; FillRecord then reports error 2002.
    return memory.Active() &&
           !memory
                .Lookup("PROCENTR;PUMPSERIE",
                        {db::Value(selection.centre), db::Value(selection.series)}, "ID")
                .IsNull();
  };
  bool found = false;
  if (!services::Guard(kUnit, "InitMemKVTMainRecord", [&] { found = exists(); })) return false;
  if (found) return true;
  return FillRecord(memory, "InitMemKVTMainRecord", [&] {
    Set(memory, "_Order", 0);
    Set(memory, "ID", NewRecordID());
    Set(memory, "PUMPSERIE", selection.series);
    Set(memory, "PROCENTR", selection.centre);
    // PUMPTEXT holds the keyword built from centre and series; PUMPTEXT_LANG starts empty.
    Set(memory, "PUMPTEXT", MakeKeyValKVTMainLang1(selection.centre, selection.series));
    Set(memory, "PUMPTEXT_LANG", "");
    Set(memory, "SELECTION1", 0);
    Set(memory, "SELECTION2", 0);
    Set(memory, "PUMPNAMEPOS", 3);
    Set(memory, "ISACC", false);
    Set(memory, "ISPUMPDEPENDENT", false);
    Set(memory, "ISACCDEPENDENT", false);
    Set(memory, "ACCVALIDFOR", "");
    // RecNo is read after FillCurrentOrNew's Append, so the import order depends on the new row's
    // position and on whether the selection is an accessory.
    Set(memory, "IMPORTORDER",
        static_cast<long long>(MakeKeyValKVTMainImportOrder(memory.RecNo(), selection.isAcc)));
  });
}

// Handles Edit or Append and the Post itself instead of going through FillRecord. With a non-empty
// id, the row with that ID is edited in place; otherwise a new row is appended.
bool EditModel::InitMemKVTSeriesRecord(db::MemTable& memory, const std::string& id,
                                       bool keepPosition, bool isAcc, const std::string& series,
                                       const std::string& centre) {
  return services::Guard(kUnit, "InitMemKVTSeriesRecord", [&] {
    if (!memory.Active()) throw services::KvtError("2002");
    const std::string upperSeries = text::UpperCase(series);
    const std::string upperCentre = text::UpperCase(centre);
    const CurrentSelection selection = Selection();
    // The bookmark is taken before Locate or Append moves the cursor, so the original row can be
    // restored afterwards.
    const db::Bookmark kept = keepPosition ? memory.GetBookmark() : db::kNoBookmark;
    const bool known = !id.empty();
    bool append = true;
    if (known) {
      if (memory.Locate("ID", db::Value(id))) {
        memory.Edit();
        append = false;
      }
    }
    if (append) memory.Append();
    try {
      // _Order is derived from the uppercased series, so SortByOrder's index orders the series
      // rows by this value.
      Set(memory, "_Order", static_cast<long long>(MakeOrderValKVTSeries(upperSeries)));
      Set(memory, "ID", known ? id : NewRecordID());
      Set(memory, "DepCodeLoaded", false);
      // memKVTMain is read only when it is active and non-empty; otherwise mainText returns "" and
      // mainNumber returns 0.
      const bool mainActive = memKVTMain.Active() && !memKVTMain.IsEmpty();
      const auto mainText = [&](const char* field) {
        const db::Field* f = mainActive ? memKVTMain.FindField(field) : nullptr;
        return f != nullptr ? f->AsString() : std::string();
      };
      if (known) {
        // The comparison ignores case; for example, series "ab" matches a main PUMPSERIE of "AB".
        Set(memory, "ProdInMain", upperSeries == text::UpperCase(mainText("PUMPSERIE")));
      } else {
        Set(memory, "ProdInMain", false);
      }
      // Centre, series, accessory flag and selection-table fields are set only on appended rows;
      // an edited existing row keeps its stored values for them.
      if (append) {
        Set(memory, "PumpCenter", upperCentre);
        Set(memory, "PumpSerie", upperSeries);
        Set(memory, "IsAcc", isAcc);
        if (known) {
          Set(memory, "_SelTable", mainText("DBSEL"));
          Set(memory, "_SelTableLang", mainText("DBSELLANG"));
          const auto mainNumber = [&](const char* field) {
            const db::Field* f = mainActive ? memKVTMain.FindField(field) : nullptr;
            return f != nullptr ? f->AsInteger() : 0;
          };
          // For example, a main row with SELECTION1 4 and SELECTION2 3 gives 7; a missing field
          // counts as 0.
          Set(memory, "_SelPoses",
              static_cast<long long>(mainNumber("SELECTION1") + mainNumber("SELECTION2")));
        } else {
          Set(memory, "_SelTable", "");
          Set(memory, "_SelTableLang", "");
          Set(memory, "_SelPoses", 0);
        }
      }
      if (known) {
        const std::string validFor = text::UpperCase(selection.accValidFor);
        // True only when accValidFor contains the series and the series is not the selected one.
        // Example: validFor "AB,CD" with selected series "AB" gives true for "CD" and false for
        // "AB".
        const bool validProd = !validFor.empty() && !upperSeries.empty() &&
                               upperSeries != text::UpperCase(selection.series) &&
                               validFor.find(upperSeries) != std::string::npos;
        Set(memory, "ValidProd", validProd);
        Set(memory, "PumpText",
            mainActive
                ? GetLangTxtMem(memKVTMain, "PumpText", services::GetCurLanguageUpper(), true, true)
                : std::string());
      } else {
        Set(memory, "ValidProd", false);
        // A row created without an ID gets the text of message 3010 as its PumpText.
        Set(memory, "PumpText", services::GetMsgTxt("3010"));
      }
      memory.Post();
    } catch (...) {
      if (memory.IsEditing()) memory.Cancel();
      throw;
    }
    // Returns to the saved row only if keepPosition was requested and the bookmark is still valid;
    // otherwise the cursor stays on the posted row.
    if (kept != db::kNoBookmark && memory.BookmarkValid(kept)) memory.GotoBookmark(kept);
  });
}

// The centre of the record is the selected one; the parameter stays for the callers' sake.
bool EditModel::InitMemKVTHeaderRecord(db::MemTable& memory, const std::string& /*centre*/,
                                       int position, const std::string& series) {
  // Positions 1 and 2 become selection group 1 of kind "Z"; every other position becomes group 0
  // of kind "S". A position of 0 or less gives an empty ID and CODEPOS 0.
  return FillRecord(memory, "InitMemKVTHeaderRecord", [&] {
    const CurrentSelection selection = Selection();
    int group = 0;
    std::string kind = "S";
    if (position == 1 || position == 2) {
      group = 1;
      kind = "Z";
    }
    const int codePos = position > 0 ? position : 0;
    Set(memory, "SELGROUP", group);
    Set(memory, "SINGLESEL", kind);
    Set(memory, "ID", position > 0 ? NewRecordID() : std::string());
    Set(memory, "_Order", 0);
    Set(memory, "_IsValid", true);
    Set(memory, "PROCENTR", selection.centre);
    Set(memory, "PUMPSERIE", selection.series);
    Set(memory, "CODEPOS", codePos);
    Set(memory, "SECTHEADER", MakeKeyValKVTHeaderLang1(series, codePos, group));
    std::string english;
    if (position == 1) {
      english = services::GetMsgTxt("5001");
    } else if (position == 2) {
      english = services::GetMsgTxt(selection.isAcc ? "5003" : "5002");
    }
    // Only the UK column gets a text, and it stays empty for positions other than 1 and 2.
    // Example: position 2 in an accessory selection uses message 5003.
    Set(memory, LangField("SectHeader", "UK").c_str(), english);
  });
}

bool EditModel::InitMemKVTProdInfoRecord(db::MemTable& memory, const std::string& centre,
                                         int number, int category, const std::string& series) {
  // CATEGORY and PNO are stored as 0, while the keyword uses number and category clamped at 0; for
  // example, number -5 becomes 0.
  return FillRecord(memory, "InitMemKVTProdInfoRecord", [&] {
    Set(memory, "ID", NewRecordID());
    Set(memory, "PROCENTR", centre);
    Set(memory, "PUMPSERIE", series);
    Set(memory, "CATEGORY", 0);
    Set(memory, "PNO", 0);
    Set(memory, "PNONAME",
        MakeKeyValKVTProdInfoLang1(centre, series, number < 0 ? 0 : number,
                                   category < 0 ? 0 : category));
    Set(memory, "_Order", 0);
  });
}

bool EditModel::InitMemKVTItemRecord(db::MemTable& memory, const std::string& centre, int number,
                                     int category, const std::string& series) {
  return FillRecord(memory, "InitMemKVTItemRecord", [&] {
    // These checks run after FillCurrentOrNew has appended, so a rejected category or number
    // cancels that new row and makes the method return false.
    if (category < 1 || category > 6) throw services::KvtError("2026");
    if (number < 1) throw services::KvtError("2027");
    // Read after the append, so SORTORDER and the keyword key both use the new row's position.
    const int rowNo = memory.RecNo();
    Set(memory, "ID", NewRecordID());
    Set(memory, "PROCENTR", centre);
    Set(memory, "PUMPSERIE", series);
    Set(memory, "_Category", category);
    Set(memory, "PARTTYPE", number);
    Set(memory, "SORTORDER", rowNo);
    Set(memory, "_Order", 0);
    // Price items only: _CombCatNo is set, and an empty CURRENCY is filled from the memKVTProdInfo
    // row with the same CATEGORY and PNO, if there is one.
    if (category == storage::kCategoryPrice) {
      Set(memory, "_CombCatNo", static_cast<long long>(MakeCombCatItemNo(category, number)));
      db::Field& currency = memory.FieldByName("CURRENCY");
      if (currency.AsString().empty() && memKVTProdInfo.Active()) {
        const db::Value found = memKVTProdInfo.Lookup(
            "CATEGORY;PNO", {db::Value(category), db::Value(number)}, "CURRENCY");
        if (!found.IsNull()) currency.SetValue(found);
      }
    }
    const auto index = static_cast<std::size_t>(category - 1);
    db::Field& english = memory.FieldByName(LangField("Item", "UK"));
    // An empty UK text is filled from the current language's text, so that the keyword step below
    // sees it.
    if (english.AsString().empty()) {
      const db::Field* current =
          memory.FindField(LangField("Item", services::GetCurLanguageUpper()));
      if (current != nullptr && !current->AsString().empty()) english.SetValue(current->GetValue());
    }
    db::Field& keyword = memory.FieldByName(kItemKeywordFields[index]);
    // The keyword field depends on the category; for example, category 2 writes DESCR using
    // MakeKeyValKVTDocumentLang1(centre, series, rowNo). Items with no UK text get the keyword
    // cleared.
    if (!english.AsString().empty()) {
      keyword.SetAsString(kItemKeywords[index](centre, series, rowNo));
    } else {
      keyword.Clear();
    }
  });
}

// Matches the centre case-insensitively against four codes and returns the message text for the
// plain or accessory variant. HXA uses the same message for both; an unknown centre gives "".
std::string CentreDisplayName(const std::string& centre, bool isAcc) {
  struct Name {
    const char* centre;
    const char* plain;
    const char* accessory;
  };
  static constexpr Name kNames[] = {{"HXA", "5004", "5004"},
                                    {"HXB", "5005", "5008"},
                                    {"HXC", "5006", "5009"},
                                    {"HXD", "5007", "5010"}};
  for (const Name& name : kNames) {
    if (text::UpperCase(centre) == name.centre) {
      return services::GetMsgTxt(isAcc ? name.accessory : name.plain);
    }
  }
  return {};
}

// Throws its errors instead of running inside Guard, so callers must catch them. Requires a host,
// an active table and an active memKVTHeader, with position and group above 0.
void EditModel::InitMemKVTSelectionRecord(db::MemTable& memory, const std::string& centre,
                                          int group, int position, const std::string& series,
                                          codes::SeriesCodeState& codeState) {
  if (services::Host() == nullptr || !memory.Active() || !memKVTHeader.Active()) {
    throw services::KvtError("2002");
  }
  if (position <= 0) throw services::KvtError("2024");
  if (group <= 0) throw services::KvtError("2025");
  const CurrentSelection selection = Selection();
  bool multiple = false;
  std::string code;
  if (position == 1 || position == 2) {
    const std::string upperSeries = text::UpperCase(series);
    // Positions 1 and 2 take their code from the series characters; for example, series "ab" at
    // position 2 gives "B".
    code = text::CharSubstr(upperSeries, static_cast<std::size_t>(position - 1), 1);
  } else {
    // Other positions ask codeState for their kind. An empty kind fails, and "M" marks a
    // multiple-choice position that needs a free flag.
    const std::string kind = codeState.GetPositionKind(position);
    if (kind.empty()) throw services::KvtError("2002");
    multiple = kind == "M";
    if (multiple) {
      // The flags the position's selections already use, read without moving the cursor.
      std::string used;
      const db::Field& codePos = memory.FieldByName("CODEPOS");
      const db::Field& codeField = memory.FieldByName("CODE");
      // Walks every row through ValueAt, without moving the cursor, and gathers the codes already
      // used at this position.
      for (int row = 0; row < memory.RecordCount(); ++row) {
        if (memory.ValueAt(row, codePos).AsInteger() == position) {
          used += text::UpperCase(memory.ValueAt(row, codeField).AsString());
        }
      }
      // Takes the first of 1, 2, 4, 8, G not yet used; for example, used "12" gives "4". When all
      // five are taken, error 2002 is raised.
      for (char flag : std::string_view("1248G")) {
        if (used.find(flag) == std::string::npos) {
          code = std::string(1, flag);
          break;
        }
      }
      if (code.empty()) throw services::KvtError("2002");
    }
  }
  FillCurrentOrNew(memory, [&] {
    Set(memory, "_Order", 0);
    Set(memory, "_IsValid", true);
    Set(memory, "ID", NewRecordID());
    Set(memory, "PROCENTR", centre);
    Set(memory, "PUMPSERIE", series);
    Set(memory, "CODEPOS", position);
    Set(memory, "SELGROUP", group);
    Set(memory, "CODE", code);
    Set(memory, "SELTEXT", MakeKeyValKVTSelectionLang1(series, code, group, position));
    Set(memory, "MULSELVAL", "");
    // MULSELVAL becomes an empty string, while FORCEDMULSELVAL is set to null.
    memory.FieldByName("FORCEDMULSELVAL").Clear();
    // The row's own flag field is set to null and the other four are set to false; for example,
    // code "4" nulls _MulVal4. Non-multiple positions leave these fields untouched.
    if (multiple) {
      for (char flag : std::string_view("1248G")) {
        db::Field& field = memory.FieldByName(std::string("_MulVal") + flag);
        if (code[0] == flag) {
          field.Clear();
        } else {
          field.SetAsBoolean(false);
        }
      }
    }
    // The SelText columns are written for the current language and for UK, only once when the
    // current language is UK.
    const std::string language = services::GetCurLanguageUpper();
    std::vector<std::string> languages{language};
    if (language != "UK") languages.push_back("UK");
    for (const std::string& lang : languages) {
      std::string textValue;
      if (position == 1) {
        textValue = CentreDisplayName(centre, selection.isAcc);
      } else if (position == 2) {
        if (memKVTMain.Active()) {
          const db::Field* name = memKVTMain.FindField(LangField("PumpText", lang));
          if (name != nullptr) {
            textValue = memKVTMain
                            .Lookup("PROCENTR;PUMPSERIE", {db::Value(centre), db::Value(series)},
                                    name->FieldName())
                            .AsString();
          }
        }
        // Position 2 reads main's PumpText in that language for the centre and series row. An
        // empty UK text falls back to the centre code. Positions above 2 get empty texts.
        if (textValue.empty() && lang == "UK") textValue = centre;
      }
      // A language without a SelText column is skipped instead of failing.
      if (db::Field* field = memory.FindField(LangField("SelText", lang))) {
        field->SetAsString(textValue);
      }
    }
  });
}

namespace {

// Returns a null Value for a missing field, which the copy lambda below then skips.
db::Value ValueOf(const db::MemTable& table, const char* field) {
  const db::Field* f = table.FindField(field);
  return f != nullptr ? f->GetValue() : db::Value();
}

// Does nothing when there is no host.
void MarkViewsForRebuild() {
  if (services::HostPort* host = services::Host()) host->MarkAllPagesRebuild();
}

}  // namespace

// Reads the item table's current row and appends one summary row to target; the operation name
// carries the category's kind name.
bool EditModel::InitMemKVTItemRecordInfo(int category, db::MemTable& item, db::MemTable& target) {
  const std::string operation =
      std::string("InitMemKVTItemRecordInfo") +
      (category >= 1 && category <= 6 ? kItemKindNames[static_cast<std::size_t>(category - 1)]
                                      : "");
  return services::Guard(kUnit, operation, [&] {
    if (!item.Active() || !target.Active() || category < 1 || category > 6) {
      throw services::KvtError("2002");
    }
    const auto index = static_cast<std::size_t>(category - 1);
    const db::Value x900 = ValueOf(item, "_X900");
    const db::Value itemCategory = ValueOf(item, "_Category");
    const db::Value number = ValueOf(item, "PARTTYPE");
    // The text falls back from the current language to UK, and then to the category's keyword
    // field, without using the bare Item field.
    std::string textValue =
        GetLangTxtMem(item, "Item", services::GetCurLanguageUpper(), true, false);
    if (textValue.empty()) textValue = ValueOf(item, kItemKeywordFields[index]).AsString();
    target.Append();
    try {
      // Null values are skipped, so the target field keeps whatever Append gave it.
      const auto copy = [&](const char* to, const db::Value& value) {
        if (!value.IsNull()) target.FieldByName(to).SetValue(value);
      };
      copy("_X900", x900);
      copy("_Category", itemCategory);
      copy("_ItemNo", number);
      if (!itemCategory.IsNull() && !number.IsNull()) {
        Set(target, "_CombCatNo",
            static_cast<long long>(MakeCombCatItemNo(static_cast<int>(itemCategory.AsInteger()),
                                                     static_cast<int>(number.AsInteger()))));
      }
      copy("_Code", ValueOf(item, "CODES"));
      copy("_ProdCode", ValueOf(item, "PUMPCODES"));
      copy("_AcceCode", ValueOf(item, "ACCECODES"));
      // The name, description, class, currency and price are reset first, so only the matching
      // case below fills them; comments, notes and infos leave them empty.
      Set(target, "_XX", textValue);
      Set(target, "_Name", "");
      Set(target, "_Descr", "");
      Set(target, "_Class", "");
      Set(target, "_Currency", "");
      target.FieldByName("_Price").Clear();
      switch (category) {
        case storage::kCategoryPart:
          copy("_Class", ValueOf(item, "CLASS"));
          copy("_Name", ValueOf(item, "NAME"));
          copy("_Descr", ValueOf(item, "DESCRIPTION"));
          break;
        case storage::kCategoryDocument:
          copy("_Name", ValueOf(item, "NAME"));
          break;
        case storage::kCategoryPrice:
          copy("_Currency", ValueOf(item, "CURRENCY"));
          copy("_Price", ValueOf(item, "AMOUNT"));
          break;
        default:
          break;
      }
      target.Post();
    } catch (...) {
      if (target.IsEditing()) target.Cancel();
      throw;
    }
  });
}

// Each wrapper only fixes the category passed to InitMemKVTItemRecordInfo.
bool EditModel::InitMemKVTItemRecordInfoPart(db::MemTable& item, db::MemTable& target) {
  return InitMemKVTItemRecordInfo(storage::kCategoryPart, item, target);
}
bool EditModel::InitMemKVTItemRecordInfoDocument(db::MemTable& item, db::MemTable& target) {
  return InitMemKVTItemRecordInfo(storage::kCategoryDocument, item, target);
}
bool EditModel::InitMemKVTItemRecordInfoPrice(db::MemTable& item, db::MemTable& target) {
  return InitMemKVTItemRecordInfo(storage::kCategoryPrice, item, target);
}
bool EditModel::InitMemKVTItemRecordInfoComment(db::MemTable& item, db::MemTable& target) {
  return InitMemKVTItemRecordInfo(storage::kCategoryComment, item, target);
}
bool EditModel::InitMemKVTItemRecordInfoNote(db::MemTable& item, db::MemTable& target) {
  return InitMemKVTItemRecordInfo(storage::kCategoryNote, item, target);
}
bool EditModel::InitMemKVTItemRecordInfoInfo(db::MemTable& item, db::MemTable& target) {
  return InitMemKVTItemRecordInfo(storage::kCategoryInfo, item, target);
}

// ok turns false if creating either header fails. The result is false also when the Guard body
// fails.
bool EditModel::ChkRequiredNodesMemKVTHeader() {
  bool ok = true;
  const bool ran = services::Guard(kUnit, "ChkRequiredNodesMemKVTHeader", [&] {
    if (!memKVTHeader.Active()) throw services::KvtError("2002");
    const CurrentSelection selection = Selection();
    // A row hidden by the page's filter still exists: looking only at visible rows would add a
    // second header for the position.
    struct FilterOff {
      db::MemTable& table;
      // The filter is switched off only when no record is being edited; during an edit, the Lookup
      // sees only visible rows. This relies on table being declared before was, so it is set
      // first.
      bool was = table.Filtered() && !table.IsEditing();
      explicit FilterOff(db::MemTable& t) : table(t) {
        if (was) table.SetFiltered(false);
      }
      ~FilterOff() {
        if (was) table.SetFiltered(true);
      }
      FilterOff(const FilterOff&) = delete;
      FilterOff& operator=(const FilterOff&) = delete;
    };
    for (int position : {1, 2}) {
      bool exists = false;
      {
        // The inner scope restores the filter before InitMemKVTHeaderRecord appends the missing
        // row.
        FilterOff off(memKVTHeader);
        exists = !memKVTHeader.Lookup("CODEPOS", db::Value(position), "CODEPOS").IsNull();
      }
      if (exists) continue;
      // The call comes before "&& ok", so position 2 is still created after position 1 fails.
      ok = InitMemKVTHeaderRecord(memKVTHeader, selection.centre, position, selection.series) && ok;
      MarkViewsForRebuild();
    }
  });
  return ran && ok;
}

// Creates a missing selection row at positions 1 and 2, and refreshes the texts of an existing one
// from the centre or from main's PumpText.
bool EditModel::ChkRequiredNodesMemKVTSelection(codes::SeriesCodeState& codeState) {
  return services::Guard(kUnit, "ChkRequiredNodesMemKVTSelection", [&] {
    if (!memKVTMain.Active() || !memKVTSelection.Active()) throw services::KvtError("2002");
    db::MemTable& sel = memKVTSelection;
    // The edit-time events and filters would act on rows this check makes; they come back
    // however the check ends.
    struct Suspended {
      db::MemTable& table;
      bool filtered = table.Filtered();
      db::FilterRecordEvent onFilter = table.OnFilterRecord;
      // Members are initialized from table in declaration order. The constructor saves the filter,
      // filter event and eleven dataset events and then clears them; the destructor puts them
      // back.
      std::array<db::DatasetEvent, 11> events{
          table.BeforeInsert, table.AfterInsert,  table.OnNewRecord, table.BeforeEdit,
          table.AfterEdit,    table.BeforePost,   table.AfterPost,   table.BeforeCancel,
          table.AfterCancel,  table.BeforeDelete, table.AfterDelete};
      std::array<db::DatasetEvent*, 11> slots{
          &table.BeforeInsert, &table.AfterInsert,  &table.OnNewRecord, &table.BeforeEdit,
          &table.AfterEdit,    &table.BeforePost,   &table.AfterPost,   &table.BeforeCancel,
          &table.AfterCancel,  &table.BeforeDelete, &table.AfterDelete};
      explicit Suspended(db::MemTable& t) : table(t) {
        table.SetFiltered(false);
        table.OnFilterRecord = nullptr;
        for (db::DatasetEvent* slot : slots) *slot = nullptr;
      }
      ~Suspended() {
        for (std::size_t i = 0; i < slots.size(); ++i) *slots[i] = events[i];
        table.OnFilterRecord = onFilter;
        table.SetFiltered(filtered);
      }
      Suspended(const Suspended&) = delete;
      Suspended& operator=(const Suspended&) = delete;
    } suspended(sel);

    const CurrentSelection selection = Selection();
    const std::string language = services::GetCurLanguageUpper();
    for (int position : {1, 2}) {
      // Locate leaves the cursor on the found row, which Edit below then changes; with the filter
      // off, hidden rows are found too.
      if (!sel.Locate("CODEPOS", db::Value(position))) {
        // New rows get group 1. Errors from InitMemKVTSelectionRecord are thrown and end the whole
        // check inside the Guard.
        InitMemKVTSelectionRecord(sel, selection.centre, 1, position, selection.series, codeState);
        MarkViewsForRebuild();
        continue;
      }
      std::string current = selection.centre;
      std::string english = selection.centre;
      if (position == 2) {
        // Position 2 reads main's current row with no fallbacks, so empty columns write empty
        // texts; position 1 writes the centre code in both languages.
        current = GetLangTxtMem(memKVTMain, "PumpText", language, false, false);
        english = GetLangTxtMem(memKVTMain, "PumpText", "UK", false, false);
      }
      sel.Edit();
      try {
        // The current-language column is optional, but the UK column must exist. When the language
        // is UK, that column is written twice and ends holding the UK value.
        if (db::Field* field = sel.FindField(LangField("SelText", language))) {
          field->SetAsString(current);
        }
        sel.FieldByName(LangField("SelText", "UK")).SetAsString(english);
        sel.Post();
      } catch (...) {
        // Cancel runs unconditionally here, unlike the IsEditing checks elsewhere in this file.
        sel.Cancel();
        throw;
      }
    }
  });
}

}  // namespace model
