#include "storage/table_names.h"

#include "platform/text/format.h"

namespace storage {
namespace {

constexpr int kX900Digit = 9;

bool Missing(std::string_view centre, std::string_view series) {
  return centre.empty() || series.empty();
}

std::string ItemName(std::string_view centre, std::string_view series, int category) {
  if (Missing(centre, series)) return {};
  return text::Format("%s_%s%.2d", {centre, series, category});
}

std::string ItemNameX(std::string_view centre, std::string_view series, int category) {
  if (Missing(centre, series)) return {};
  return text::Format("%s_%s%d%d", {centre, series, kX900Digit, category});
}

}  // namespace

std::string MakeDBNameSel(std::string_view centre, std::string_view series) {
  if (Missing(centre, series)) return {};
  return text::Format("KVTSel_%s_%s", {centre, series});
}

std::string MakeDBNameSelLang(std::string_view centre, std::string_view series) {
  if (Missing(centre, series)) return {};
  return text::Format("LangKVTSel_%s_%s", {centre, series});
}

std::string MakeDBNamePart(std::string_view c, std::string_view s) {
  return ItemName(c, s, kCategoryPart);
}
std::string MakeDBNamePartX(std::string_view c, std::string_view s) {
  return ItemNameX(c, s, kCategoryPart);
}
std::string MakeDBNameDoc(std::string_view c, std::string_view s) {
  return ItemName(c, s, kCategoryDocument);
}
std::string MakeDBNameDocX(std::string_view c, std::string_view s) {
  return ItemNameX(c, s, kCategoryDocument);
}
std::string MakeDBNamePrice(std::string_view c, std::string_view s) {
  return ItemName(c, s, kCategoryPrice);
}
std::string MakeDBNamePriceX(std::string_view c, std::string_view s) {
  return ItemNameX(c, s, kCategoryPrice);
}
std::string MakeDBNameComment(std::string_view c, std::string_view s) {
  return ItemName(c, s, kCategoryComment);
}
std::string MakeDBNameCommentX(std::string_view c, std::string_view s) {
  return ItemNameX(c, s, kCategoryComment);
}
std::string MakeDBNameNote(std::string_view c, std::string_view s) {
  return ItemName(c, s, kCategoryNote);
}
std::string MakeDBNameNoteX(std::string_view c, std::string_view s) {
  return ItemNameX(c, s, kCategoryNote);
}
std::string MakeDBNameInfo(std::string_view c, std::string_view s) {
  return ItemName(c, s, kCategoryInfo);
}
std::string MakeDBNameInfoX(std::string_view c, std::string_view s) {
  return ItemNameX(c, s, kCategoryInfo);
}

std::string MakeDBNameItem(std::string_view centre, std::string_view series, int category,
                           bool x900) {
  if (category < kCategoryPart || category > kCategoryInfo) return {};
  return x900 ? ItemNameX(centre, series, category) : ItemName(centre, series, category);
}

std::string MakeDBName(TableKind kind, std::string_view centre, std::string_view series) {
  const TableTemplate& t = GetTableTemplate(kind);
  if (!t.PerSeries()) return t.tableName;
  switch (kind) {
    case TableKind::kKVTSelection:
      return MakeDBNameSel(centre, series);
    case TableKind::kLangKVTSelection:
      return MakeDBNameSelLang(centre, series);
    default:
      return MakeDBNameItem(centre, series, t.category, t.x900);
  }
}

const std::array<TableKind, 14>& PerSeriesTableKinds() {
  using K = TableKind;
  static const std::array<TableKind, 14> kinds = {
      K::kKVTSelection, K::kLangKVTSelection, K::kKVTPart,   K::kKVTPartX,   K::kKVTDoc,
      K::kKVTDocX,      K::kKVTPrice,         K::kKVTPriceX, K::kKVTComment, K::kKVTCommentX,
      K::kKVTNote,      K::kKVTNoteX,         K::kKVTInfo,   K::kKVTInfoX};
  return kinds;
}

}  // namespace storage
