/*
 * Reads one Paradox table file two ways, through the engine's TableFile and through pxlib's C API,
 * and turns both into rows of paradox::Value and then into text so gtest can compare them as plain
 * string vectors. PxlibRows owns the pxdoc_t through PxDocDeleter, steps through each record field
 * by field at the widths pxlib reports, and decodes only fields that hold a non-zero byte. pxlib
 * reports problems through a callback that appends to one process-wide list; PxlibRows clears that
 * list on entry and checks it on exit, so two calls must not run at the same time. Show and Shown
 * give each value and row a fixed text form, sorted on request so that order can be ignored.
 */
#pragma once

// Tables as pxlib, an independent reader of the format, sees them, beside the engine's own
// reading, so that tests can demand that every table we write reads the same through both.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/paradox/codepage.h"
#include "platform/paradox/table.h"

extern "C" {
#include <paradox.h>
}

namespace testsupport {

using PxRow = std::vector<paradox::Value>;

// Strings are quoted so an empty string stays distinct from "<null>"; doubles go through
// std::to_string, so 1.5 shows as "1.500000" on both sides; any other alternative shows as
// "<bytes>", so two such values compare equal as text whatever they hold.
inline std::string Show(const paradox::Value& value) {
  if (paradox::IsNull(value)) return "<null>";
  if (const auto* s = std::get_if<std::string>(&value)) return "'" + *s + "'";
  if (const auto* i = std::get_if<std::int64_t>(&value)) return std::to_string(*i);
  if (const auto* b = std::get_if<bool>(&value)) return *b ? "true" : "false";
  if (const auto* d = std::get_if<double>(&value)) return std::to_string(*d);
  return "<bytes>";
}

inline std::string Show(const PxRow& row) {
  std::string out;
  // Every value is followed by "|", so a row holding 7 and "ab" shows as "7|'ab'|".
  for (const auto& value : row) out += Show(value) + "|";
  return out;
}

inline std::vector<std::string> Shown(const std::vector<PxRow>& rows, bool sorted) {
  std::vector<std::string> out;
  for (const PxRow& row : rows) out.push_back(Show(row));
  // Sorting works on the text, not the values; it lets a keyed table stored in key order be
  // compared with rows kept in generation order.
  if (sorted) std::sort(out.begin(), out.end());
  return out;
}

inline std::vector<PxRow> EngineRows(const paradox::TableFile& table) {
  // One row is made per table row up front, then each is filled in field order, so columns follow
  // the file's field order.
  std::vector<PxRow> rows(table.RowCount());
  for (std::size_t r = 0; r < table.RowCount(); ++r) {
    for (std::size_t f = 0; f < table.FieldCount(); ++f) rows[r].push_back(table.Get(r, f));
  }
  return rows;
}

// Closes the file before freeing the document; unique_ptr calls this only for a non-null pointer.
struct PxDocDeleter {
  void operator()(pxdoc_t* doc) const {
    PX_close(doc);
    PX_delete(doc);
  }
};

// A function-local static gives one list for the whole program even though the header is included
// from several places.
inline std::vector<std::string>& PxErrors() {
  static std::vector<std::string> errors;
  return errors;
}

// Fits pxlib's error-handler signature; the document, error type and user data are ignored and
// only the text is kept.
inline void CollectPxError(pxdoc_t*, int, const char* message, void*) {
  PxErrors().push_back(message);
}

// Every record as pxlib decodes it (Alpha, Short, Long, Logical and Number fields). pxlib 0.6.8
// misreads NULL Long fields on 64-bit systems, so NULL is taken from the raw bytes.
inline std::vector<PxRow> PxlibRows(const std::filesystem::path& path, std::uint16_t codePage) {
  // Cleared first so that messages left by an earlier call cannot fail this one.
  PxErrors().clear();
  // Every return from here on, including the early one, closes and deletes the document through
  // PxDocDeleter.
  std::unique_ptr<pxdoc_t, PxDocDeleter> doc(PX_new2(CollectPxError, nullptr, nullptr, nullptr));
  if (PX_open_file(doc.get(), path.c_str()) < 0) {
    ADD_FAILURE() << "pxlib cannot open " << path;
    return {};
  }
  const int fieldCount = PX_get_num_fields(doc.get());
  const pxfield_t* fields = PX_get_fields(doc.get());
  // One buffer sized to a single record, reused for every record.
  std::vector<char> record(static_cast<std::size_t>(PX_get_recordsize(doc.get())));
  std::vector<PxRow> rows;
  for (int r = 0; r < PX_get_num_records(doc.get()); ++r) {
    if (PX_get_record(doc.get(), r, record.data()) == nullptr) {
      ADD_FAILURE() << path << ": pxlib cannot read record " << r;
      break;
    }
    PxRow row;
    char* data = record.data();
    for (int f = 0; f < fieldCount; ++f) {
      const int length = fields[f].px_flen;
      paradox::Value value;
      // A field made only of zero bytes skips decoding and keeps the default Value, which is the
      // null form that both readers must agree on.
      if (!std::all_of(data, data + length, [](char c) { return c == 0; })) {
        switch (fields[f].px_ftype) {
          case pxfAlpha: {
            char* text = nullptr;
            // The text is converted from the table's code page to UTF-8, then the buffer pxlib
            // allocated is handed back through the document's own free function.
            if (PX_get_data_alpha(doc.get(), data, length, &text) > 0 && text) {
              value = paradox::ToUtf8(text, codePage);
              doc->free(doc.get(), text);
            }
            break;
          }
          case pxfShort: {
            short v = 0;
            if (PX_get_data_short(doc.get(), data, length, &v) > 0) value = std::int64_t{v};
            break;
          }
          case pxfLong: {
            long v = 0;
            if (PX_get_data_long(doc.get(), data, length, &v) > 0) value = std::int64_t{v};
            break;
          }
          case pxfLogical: {
            char v = 0;
            if (PX_get_data_byte(doc.get(), data, length, &v) > 0) value = v != 0;
            break;
          }
          case pxfNumber: {
            double v = 0;
            if (PX_get_data_double(doc.get(), data, length, &v) > 0) value = v;
            break;
          }
          default:
            // An unknown type becomes a marker string, so the comparison with the engine's rows
            // fails instead of passing quietly.
            value = std::string("unexpected field type");
        }
      }
      row.push_back(std::move(value));
      // Fields lie back to back at their declared widths, so adding px_flen reaches the start of
      // the next field.
      data += length;
    }
    rows.push_back(std::move(row));
  }
  // gtest builds the streamed message only when the check fails, so front() is called only on a
  // non-empty list.
  EXPECT_TRUE(PxErrors().empty()) << path << ": " << PxErrors().front();
  return rows;
}

// The table file reads the same, row by row, through the engine and through pxlib.
inline void ExpectPxlibReadsLikeTheEngine(const std::filesystem::path& dbFile) {
  SCOPED_TRACE(dbFile.string());
  const paradox::TableFile file = paradox::TableFile::Read(dbFile);
  // The engine's code page is passed to the pxlib side so both convert Alpha text alike; neither
  // side is sorted because both read the rows in file order.
  EXPECT_EQ(Shown(PxlibRows(dbFile, file.CodePage()), false), Shown(EngineRows(file), false));
}

}  // namespace testsupport
