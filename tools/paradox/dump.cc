// paradox-dump FILE.db [--csv]: prints a table's header, fields and rows.
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>

#include "platform/paradox/codepage.h"
#include "platform/paradox/table.h"

namespace {

std::string CsvQuote(const std::string& text) {
  if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
  std::string out = "\"";
  for (char c : text) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

void PrintHeader(const paradox::TableFile& table) {
  const paradox::FileHeader& h = table.Header();
  std::printf("file:            %s\n", table.FileName().c_str());
  std::printf("version:         0x%02X\n", h.fileVersionId);
  std::printf("file type:       %d (%s)\n", static_cast<int>(h.fileType),
              table.IsKeyed() ? "keyed" : "unkeyed");
  std::printf("table name:      %s\n", table.TableNameUtf8().c_str());
  std::printf("record size:     %u\n", h.recordSize);
  std::printf("header size:     %u\n", h.headerSize);
  std::printf("block size:      %zu\n", h.BlockSize());
  std::printf("records:         %u (read %zu)\n", h.numRecords, table.RowCount());
  std::printf("blocks:          %u (first %u, last %u)\n", h.fileBlocks, h.firstBlock, h.lastBlock);
  std::printf("key fields:      %u\n", h.primaryKeyFields);
  std::printf("code page:       %u%s\n", table.CodePage(),
              table.CodePageSupported() ? "" : " (read as 1252)");
  std::printf("sort order:      0x%02X \"%s\"\n", h.sortOrder, table.SortOrderId().c_str());
  std::printf("change counters: 0x2D=%u 0x2E=%u\n", h.changeCount1, h.changeCount2);
  std::printf("auto increment:  %u\n", h.autoInc);
  for (const std::string& w : table.Warnings()) std::printf("warning:         %s\n", w.c_str());
  std::printf("fields:\n");
  for (std::size_t i = 0; i < table.FieldCount(); ++i) {
    const paradox::FieldDesc& f = table.Fields()[i];
    std::printf("  %3zu %-25s %c %-9s size %u%s\n", i + 1, table.FieldName(i).c_str(),
                paradox::FieldTypeLetter(f.type), paradox::FieldTypeName(f.type), f.sizeByte,
                i < h.primaryKeyFields ? " *" : "");
  }
}

}  // namespace

int main(int argc, char** argv) {
  const char* path = nullptr;
  bool csv = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--csv") == 0) {
      csv = true;
    } else if (!path) {
      path = argv[i];
    } else {
      path = nullptr;
      break;
    }
  }
  if (!path) {
    std::fprintf(stderr, "usage: paradox-dump FILE.db [--csv]\n");
    return 2;
  }
  try {
    const paradox::TableFile table = paradox::TableFile::Read(path);
    if (!csv) {
      PrintHeader(table);
      std::printf("rows:\n");
    }
    std::string line;
    if (csv) {
      for (std::size_t f = 0; f < table.FieldCount(); ++f) {
        if (f) line += ',';
        line += CsvQuote(table.FieldName(f));
      }
      std::cout << line << '\n';
    }
    for (std::size_t r = 0; r < table.RowCount(); ++r) {
      line.clear();
      for (std::size_t f = 0; f < table.FieldCount(); ++f) {
        const std::string text = paradox::FormatValue(table.Get(r, f), table.Fields()[f].type);
        if (csv) {
          if (f) line += ',';
          line += CsvQuote(text);
        } else {
          line += f ? " | " : "  ";
          line += text;
        }
      }
      std::cout << line << '\n';
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "paradox-dump: %s\n", e.what());
    return 1;
  }
  return 0;
}
