#include <cstdio>

#include "platform/registry/store.h"
#include "platform/text/code_page.h"
#include "platform/text/strings.h"

namespace registry::detail {
namespace {

constexpr std::string_view kHeader4 = "REGEDIT4";
constexpr std::string_view kHeader5 = "Windows Registry Editor Version 5.00";
constexpr std::size_t kMaxReportedProblems = 5;

struct Source {
  bool unicode = false;  // version 5 files keep hex(1)/hex(2) texts in UTF-16
  std::vector<std::string> lines;
};

// Text of a whole file, by its byte order mark or by trying UTF-8 before code page 1252.
bool DecodeFile(std::string_view bytes, std::string& content, std::string& problem) {
  if (bytes.starts_with("\xFF\xFE") || bytes.starts_with("\xFE\xFF")) {
    const bool bigEndian = bytes.starts_with("\xFE\xFF");
    if (!text::Utf16ToUtf8(bytes.substr(2), bigEndian, content)) {
      problem = "the file is not valid UTF-16 text";
    }
    return true;
  }
  if (bytes.find('\0') != std::string_view::npos) {
    problem = "the file is not a text file";
    return false;
  }
  if (bytes.starts_with("\xEF\xBB\xBF")) bytes.remove_prefix(3);
  content = text::IsValidUtf8(bytes) ? std::string(bytes) : text::Cp1252ToUtf8(bytes);
  return true;
}

std::vector<std::string> SplitLines(std::string_view content) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < content.size()) {
    std::size_t end = content.find('\n', start);
    if (end == std::string_view::npos) end = content.size();
    std::string_view line = content.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.emplace_back(line);
    start = end + 1;
  }
  return lines;
}

// Reads a quoted text with \\ and \" escapes starting at pos (at the opening quote). Leaves pos
// after the closing quote; false when the quote is never closed.
bool ReadQuoted(std::string_view line, std::size_t& pos, std::string& out) {
  out.clear();
  ++pos;
  while (pos < line.size()) {
    const char c = line[pos];
    if (c == '"') {
      ++pos;
      return true;
    }
    if (c == '\\' && pos + 1 < line.size() && (line[pos + 1] == '\\' || line[pos + 1] == '"')) {
      out += line[pos + 1];
      pos += 2;
      continue;
    }
    out += c;
    ++pos;
  }
  return false;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool ParseHexBytes(std::string_view data, std::string& bytes) {
  bytes.clear();
  std::size_t pos = 0;
  const auto skipBlanks = [&] {
    while (pos < data.size() && (data[pos] == ' ' || data[pos] == '\t')) ++pos;
  };
  skipBlanks();
  while (pos < data.size()) {
    if (pos + 1 >= data.size()) return false;
    const int high = HexValue(data[pos]);
    const int low = HexValue(data[pos + 1]);
    if (high < 0 || low < 0) return false;
    bytes += static_cast<char>(high * 16 + low);
    pos += 2;
    skipBlanks();
    if (pos < data.size()) {
      if (data[pos] != ',') return false;
      ++pos;
      skipBlanks();
    }
  }
  return true;
}

// hex(1)/hex(2) data as text: without the terminating NUL, UTF-16 in version 5 files, else
// UTF-8 when valid and code page 1252 otherwise.
std::string BytesToText(std::string bytes, bool unicode) {
  std::string out;
  if (unicode) {
    if (bytes.size() % 2 != 0) bytes.pop_back();
    while (bytes.size() >= 2 && bytes[bytes.size() - 1] == '\0' &&
           bytes[bytes.size() - 2] == '\0') {
      bytes.resize(bytes.size() - 2);
    }
    text::Utf16ToUtf8(bytes, false, out);
    return out;
  }
  while (!bytes.empty() && bytes.back() == '\0') bytes.pop_back();
  return text::IsValidUtf8(bytes) ? bytes : text::Cp1252ToUtf8(bytes);
}

bool SplitKeyPath(std::string_view path, std::vector<std::string>& parts) {
  parts.clear();
  if (path.empty()) return false;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = path.find('\\', start);
    const std::string_view part =
        path.substr(start, end == std::string_view::npos ? end : end - start);
    if (part.empty()) return false;
    parts.emplace_back(part);
    if (end == std::string_view::npos) return true;
    start = end + 1;
  }
}

bool IsRootName(std::string_view name) {
  static constexpr std::string_view kRoots[] = {"HKEY_CURRENT_USER", "HKEY_LOCAL_MACHINE",
                                                "HKEY_CLASSES_ROOT", "HKEY_USERS",
                                                "HKEY_CURRENT_CONFIG"};
  for (const std::string_view root : kRoots) {
    if (text::SameText(root, name)) return true;
  }
  return false;
}

class Parser {
 public:
  Parser(Key& top, ParseResult& result) : top_(top), result_(result) {}

  void Run(std::string_view content) {
    const std::vector<std::string> lines = SplitLines(content);
    std::size_t index = 0;
    while (index < lines.size() && text::Trim(lines[index]).empty()) ++index;
    if (index < lines.size() && text::Trim(lines[index]) == kHeader5) {
      unicode_ = true;
      ++index;
    } else if (index < lines.size() && text::Trim(lines[index]) == kHeader4) {
      ++index;
    } else {
      Problem(index + 1, "the header \"REGEDIT4\" is missing");
    }
    for (; index < lines.size(); ++index) {
      std::string line = lines[index];
      const std::size_t first = index + 1;
      // Hex data continues on the next line after a trailing backslash.
      while (IsHexLine(line) && !line.empty() && line.back() == '\\') {
        line.pop_back();
        if (++index >= lines.size()) {
          Problem(first, "the value is cut off at the end of the file");
          line.clear();
          break;
        }
        line += text::TrimLeft(lines[index]);
      }
      if (!line.empty()) ParseLine(line, first);
    }
    if (!content.empty() && content.back() != '\n' && !text::Trim(lines.back()).empty()) {
      Problem(lines.size(), "the file ends in the middle of a line");
    }
  }

 private:
  static bool IsHexLine(std::string_view line) {
    const std::size_t equals = line.find("=hex");
    return !line.empty() && (line.front() == '"' || line.front() == '@') &&
           equals != std::string_view::npos;
  }

  void Problem(std::size_t lineNumber, std::string_view what) {
    result_.problems.push_back("line " + std::to_string(lineNumber) + ": " + std::string(what));
  }

  void ParseLine(std::string_view raw, std::size_t lineNumber) {
    const std::string line = text::Trim(raw);
    if (line.empty() || line.front() == ';') return;
    if (line.front() == '[') {
      ParseKeyLine(line, lineNumber);
      return;
    }
    if (line.front() == '"' || line.front() == '@') {
      ParseValueLine(line, lineNumber);
      return;
    }
    Problem(lineNumber, "unreadable text \"" + line.substr(0, 40) + "\"");
  }

  void ParseKeyLine(const std::string& line, std::size_t lineNumber) {
    current_ = nullptr;
    if (line.back() != ']') {
      Problem(lineNumber, "the key name is not closed by \"]\"");
      return;
    }
    std::string_view path = std::string_view(line).substr(1, line.size() - 2);
    const bool remove = path.starts_with('-');
    if (remove) path.remove_prefix(1);
    std::vector<std::string> parts;
    if (!SplitKeyPath(path, parts) || !IsRootName(parts.front())) {
      Problem(lineNumber, "invalid key name \"" + std::string(path) + "\"");
      return;
    }
    Key* key = &top_;
    for (std::size_t i = 0; i < parts.size(); ++i) {
      Key* next = key->FindSubkey(parts[i]);
      if (remove && i + 1 == parts.size()) {
        if (next != nullptr) key->RemoveSubkey(parts[i]);
        return;
      }
      if (next == nullptr) {
        if (remove) return;
        next = &key->AddSubkey(i == 0 ? text::UpperCase(parts[i]) : parts[i]);
      }
      key = next;
    }
    current_ = key;
  }

  void ParseValueLine(const std::string& line, std::size_t lineNumber) {
    std::string name;
    std::size_t pos = 0;
    if (line.front() == '@') {
      pos = 1;
    } else if (!ReadQuoted(line, pos, name)) {
      Problem(lineNumber, "the value name is not closed by a quote");
      return;
    }
    while (pos < line.size() && line[pos] == ' ') ++pos;
    if (pos >= line.size() || line[pos] != '=') {
      Problem(lineNumber, "\"=\" is missing after the value name");
      return;
    }
    ++pos;
    while (pos < line.size() && line[pos] == ' ') ++pos;
    if (current_ == nullptr) {
      Problem(lineNumber, "a value outside of any valid key");
      return;
    }
    const std::string_view data = std::string_view(line).substr(pos);
    Value parsed;
    parsed.name = name;
    if (data == "-") {
      current_->RemoveValue(name);
      return;
    }
    if (data.starts_with('"')) {
      std::size_t end = 0;
      if (!ReadQuoted(data, end, parsed.text)) {
        Problem(lineNumber, "the text of \"" + name + "\" is not closed by a quote");
        return;
      }
      if (!text::Trim(data.substr(end)).empty()) {
        Problem(lineNumber, "unexpected text after the value of \"" + name + "\"");
        return;
      }
      parsed.type = kTypeString;
    } else if (text::StartsText("dword:", data)) {
      const std::string_view digits = data.substr(6);
      std::uint32_t value = 0;
      bool ok = !digits.empty() && digits.size() <= 8;
      for (const char c : digits) {
        const int digit = HexValue(c);
        ok = ok && digit >= 0;
        value = value * 16 + static_cast<std::uint32_t>(digit < 0 ? 0 : digit);
      }
      if (!ok) {
        Problem(lineNumber, "invalid dword value of \"" + name + "\"");
        return;
      }
      parsed.type = kTypeDword;
      parsed.dword = value;
    } else if (text::StartsText("hex", data)) {
      std::size_t colon = data.find(':');
      std::uint32_t type = kTypeBinary;
      if (colon == std::string_view::npos) {
        Problem(lineNumber, "invalid binary value of \"" + name + "\"");
        return;
      }
      if (colon > 3) {
        const std::string_view typeText = data.substr(3, colon - 3);
        bool ok = typeText.size() >= 3 && typeText.front() == '(' && typeText.back() == ')' &&
                  typeText.size() <= 10;
        type = 0;
        for (std::size_t i = 1; ok && i + 1 < typeText.size(); ++i) {
          const int digit = HexValue(typeText[i]);
          ok = digit >= 0;
          type = type * 16 + static_cast<std::uint32_t>(ok ? digit : 0);
        }
        if (!ok) {
          Problem(lineNumber, "invalid value type of \"" + name + "\"");
          return;
        }
      }
      std::string bytes;
      if (!ParseHexBytes(data.substr(colon + 1), bytes)) {
        Problem(lineNumber, "invalid binary data of \"" + name + "\"");
        return;
      }
      parsed.type = type;
      if (type == kTypeString || type == kTypeExpandString) {
        parsed.text = BytesToText(std::move(bytes), unicode_);
      } else if (type == kTypeDword && bytes.size() == 4) {
        for (std::size_t i = 4; i-- > 0;) {
          parsed.dword = parsed.dword << 8 | static_cast<unsigned char>(bytes[i]);
        }
      } else {
        if (type == kTypeDword) parsed.type = kTypeBinary;
        parsed.bytes = std::move(bytes);
      }
    } else {
      Problem(lineNumber, "unknown kind of value for \"" + name + "\"");
      return;
    }
    Value& stored = current_->SetValue(name);
    const std::string keptName = stored.name;
    stored = std::move(parsed);
    stored.name = keptName;
  }

  Key& top_;
  ParseResult& result_;
  Key* current_ = nullptr;
  bool unicode_ = false;
};

std::string Quote(std::string_view s) {
  std::string out = "\"";
  for (const char c : s) {
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  out += '"';
  return out;
}

std::string HexList(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i > 0) out += ',';
    const auto byte = static_cast<unsigned char>(bytes[i]);
    out += kDigits[byte >> 4];
    out += kDigits[byte & 15];
  }
  return out;
}

std::string TypePrefix(std::uint32_t type) {
  if (type == kTypeBinary) return "hex:";
  char buffer[24];
  std::snprintf(buffer, sizeof(buffer), "hex(%x):", static_cast<unsigned>(type));
  return buffer;
}

void WriteValue(const Value& value, std::string& out) {
  out += value.name.empty() ? std::string("@") : Quote(value.name);
  out += '=';
  switch (value.type) {
    case kTypeString:
      // Line breaks cannot stand in a quoted text of this format; such texts go as bytes.
      if (value.text.find_first_of(std::string_view("\r\n\0", 3)) == std::string::npos) {
        out += Quote(value.text);
      } else {
        out += TypePrefix(kTypeString) + HexList(value.text + '\0');
      }
      break;
    case kTypeExpandString:
      out += TypePrefix(kTypeExpandString) + HexList(value.text + '\0');
      break;
    case kTypeDword: {
      char buffer[16];
      std::snprintf(buffer, sizeof(buffer), "dword:%08x", static_cast<unsigned>(value.dword));
      out += buffer;
      break;
    }
    default:
      out += TypePrefix(value.type) + HexList(value.bytes);
      break;
  }
  out += '\n';
}

void WriteKey(const Key& key, const std::string& path, bool isRoot, std::string& out) {
  if (!isRoot || !key.values.empty()) {
    out += "[" + path + "]\n";
    for (const Value& value : key.values) WriteValue(value, out);
    out += '\n';
  }
  for (const auto& subkey : key.subkeys) WriteKey(*subkey, path + "\\" + subkey->name, false, out);
}

}  // namespace

ParseResult ParseRegFile(std::string_view bytes, Key& top) {
  ParseResult result;
  std::string content;
  std::string problem;
  const bool usable = DecodeFile(bytes, content, problem);
  if (!problem.empty()) result.problems.push_back(problem);
  if (!usable) return result;
  Parser(top, result).Run(content);
  if (result.problems.size() > kMaxReportedProblems) {
    const std::size_t more = result.problems.size() - kMaxReportedProblems;
    result.problems.resize(kMaxReportedProblems);
    result.problems.push_back("and " + std::to_string(more) + " more");
  }
  return result;
}

std::string WriteRegFile(const Key& top) {
  std::string out = std::string(kHeader4) + "\n\n";
  for (const auto& root : top.subkeys) WriteKey(*root, root->name, true, out);
  return out;
}

}  // namespace registry::detail
