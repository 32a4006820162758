#include "platform/ini/ini_file.h"

#include <optional>

#include "platform/sys/file_system.h"
#include "platform/text/code_page.h"
#include "platform/text/strings.h"

namespace ini {
namespace {

enum class Encoding { kUtf8, kUtf8Bom, kCp1252, kUtf16Le, kUtf16Be };

constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";
constexpr std::string_view kUtf16LeBom = "\xFF\xFE";
constexpr std::string_view kUtf16BeBom = "\xFE\xFF";

// The file as lines of UTF-8 text, with what is needed to write it back in its own form.
struct Document {
  Encoding encoding = Encoding::kUtf8;
  std::string lineEnding = "\n";
  bool finalLineEnding = true;
  bool existed = false;
  std::vector<std::string> lines;
};

enum class LineKind { kOther, kSection, kKey };

struct Line {
  LineKind kind = LineKind::kOther;
  std::string name;   // section or key name, trimmed
  std::string value;  // key value, trimmed and unquoted
};

[[noreturn]] void Fail(const std::string& fileName, std::string_view why) {
  throw IniError("Initialisation file \"" + fileName + "\": " + std::string(why));
}

Line ParseLine(std::string_view raw) {
  Line line;
  const std::string trimmed = text::Trim(raw);
  if (trimmed.empty() || trimmed.front() == ';') return line;
  if (trimmed.front() == '[') {
    const std::size_t close = trimmed.find(']');
    if (close == std::string::npos) return line;
    line.kind = LineKind::kSection;
    line.name = text::Trim(std::string_view(trimmed).substr(1, close - 1));
    return line;
  }
  const std::size_t equals = trimmed.find('=');
  if (equals == std::string::npos) return line;
  line.name = text::Trim(std::string_view(trimmed).substr(0, equals));
  if (line.name.empty()) return line;
  line.kind = LineKind::kKey;
  std::string value = text::Trim(std::string_view(trimmed).substr(equals + 1));
  if (value.size() >= 2 && value.front() == value.back() &&
      (value.front() == '"' || value.front() == '\'')) {
    value = value.substr(1, value.size() - 2);
  }
  line.value = std::move(value);
  return line;
}

std::vector<std::string> SplitLines(std::string_view content, Document& document) {
  std::vector<std::string> lines;
  const std::size_t firstBreak = content.find('\n');
  if (firstBreak != std::string_view::npos && firstBreak > 0 && content[firstBreak - 1] == '\r') {
    document.lineEnding = "\r\n";
  }
  document.finalLineEnding = content.empty() || content.back() == '\n';
  std::size_t start = 0;
  while (start < content.size()) {
    std::size_t end = content.find('\n', start);
    const std::size_t next = end == std::string_view::npos ? content.size() : end + 1;
    if (end == std::string_view::npos) end = content.size();
    std::string_view line = content.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.emplace_back(line);
    start = next;
  }
  return lines;
}

Document Load(const std::string& fileName) {
  Document document;
  if (!sys::FileExists(fileName)) {
    if (sys::DirectoryExists(fileName)) Fail(fileName, "is a directory");
    return document;
  }
  std::string bytes;
  try {
    bytes = sys::ReadFile(fileName);
  } catch (const sys::SysError& error) {
    Fail(fileName, error.what());
  }
  document.existed = true;
  std::string content;
  if (bytes.starts_with(kUtf16LeBom) || bytes.starts_with(kUtf16BeBom)) {
    const bool bigEndian = bytes.starts_with(kUtf16BeBom);
    document.encoding = bigEndian ? Encoding::kUtf16Be : Encoding::kUtf16Le;
    if (!text::Utf16ToUtf8(std::string_view(bytes).substr(2), bigEndian, content)) {
      Fail(fileName, "is not valid UTF-16 text");
    }
  } else {
    if (bytes.find('\0') != std::string::npos) Fail(fileName, "is not a text file");
    if (bytes.starts_with(kUtf8Bom) && text::IsValidUtf8(bytes)) {
      document.encoding = Encoding::kUtf8Bom;
      content = bytes.substr(kUtf8Bom.size());
    } else if (text::IsValidUtf8(bytes)) {
      document.encoding = Encoding::kUtf8;
      content = std::move(bytes);
    } else {
      document.encoding = Encoding::kCp1252;
      content = text::Cp1252ToUtf8(bytes);
    }
  }
  if (content.find('\0') != std::string::npos) Fail(fileName, "is not a text file");
  document.lines = SplitLines(content, document);
  return document;
}

void Save(const std::string& fileName, const Document& document) {
  std::string content;
  text::JoinText(document.lines, document.lineEnding, content);
  if (!document.lines.empty() && (document.finalLineEnding || !document.existed)) {
    content += document.lineEnding;
  }
  std::string bytes;
  switch (document.encoding) {
    case Encoding::kUtf8:
      bytes = std::move(content);
      break;
    case Encoding::kUtf8Bom:
      bytes = std::string(kUtf8Bom) + content;
      break;
    case Encoding::kCp1252: {
      bool lossy = false;
      bytes = text::Utf8ToCp1252(content, &lossy);
      if (lossy) {
        Fail(fileName,
             "is written in code page 1252, which cannot hold every character of the new text");
      }
      break;
    }
    case Encoding::kUtf16Le:
    case Encoding::kUtf16Be: {
      const bool bigEndian = document.encoding == Encoding::kUtf16Be;
      bytes = std::string(bigEndian ? kUtf16BeBom : kUtf16LeBom) +
              text::Utf8ToUtf16(content, bigEndian);
      break;
    }
  }
  try {
    sys::WriteFileAtomic(fileName, bytes);
  } catch (const sys::SysError& error) {
    Fail(fileName, error.what());
  }
}

// Line index range [begin, end) of the body of a section (after its header line).
struct SectionRange {
  std::size_t header = 0;
  std::size_t begin = 0;
  std::size_t end = 0;
};

std::vector<SectionRange> FindSections(const Document& document, std::string_view section,
                                       bool firstOnly) {
  std::vector<SectionRange> found;
  const std::string wanted = text::Trim(section);
  std::optional<SectionRange> open;
  for (std::size_t i = 0; i < document.lines.size(); ++i) {
    const Line line = ParseLine(document.lines[i]);
    if (line.kind != LineKind::kSection) continue;
    if (open) {
      open->end = i;
      found.push_back(*open);
      open.reset();
      if (firstOnly) return found;
    }
    if (text::SameText(line.name, wanted)) open = SectionRange{i, i + 1, 0};
  }
  if (open) {
    open->end = document.lines.size();
    found.push_back(*open);
  }
  return found;
}

std::optional<SectionRange> FindSection(const Document& document, std::string_view section) {
  const std::vector<SectionRange> found = FindSections(document, section, true);
  if (found.empty()) return std::nullopt;
  return found.front();
}

bool HasLineBreakOrNul(std::string_view s) {
  return s.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

void CheckSectionName(const std::string& fileName, std::string_view section) {
  const std::string name = text::Trim(section);
  if (name.empty() || name.find(']') != std::string::npos || HasLineBreakOrNul(section)) {
    Fail(fileName, "\"" + std::string(section) + "\" cannot be a section name");
  }
}

void CheckKeyName(const std::string& fileName, std::string_view key) {
  const std::string name = text::Trim(key);
  if (name.empty() || name.find('=') != std::string::npos || name.front() == '[' ||
      name.front() == ';' || HasLineBreakOrNul(key)) {
    Fail(fileName, "\"" + std::string(key) + "\" cannot be a key name");
  }
}

// The text after '=' that reads back as value: quoted when trimming or unquoting would change it.
std::string EncodeValue(const std::string& fileName, std::string_view value) {
  if (HasLineBreakOrNul(value)) {
    Fail(fileName, "a value cannot hold line breaks or NUL characters");
  }
  const bool quotedLooking = value.size() >= 2 && value.front() == value.back() &&
                             (value.front() == '"' || value.front() == '\'');
  if (quotedLooking || text::Trim(value).size() != value.size()) {
    return "\"" + std::string(value) + "\"";
  }
  return std::string(value);
}

// The first line of the key in the section, if any.
std::optional<Line> FindKey(const Document& document, std::string_view section,
                            std::string_view key) {
  const std::optional<SectionRange> range = FindSection(document, section);
  if (!range) return std::nullopt;
  const std::string wanted = text::Trim(key);
  for (std::size_t i = range->begin; i < range->end; ++i) {
    Line line = ParseLine(document.lines[i]);
    if (line.kind == LineKind::kKey && text::SameText(line.name, wanted)) return line;
  }
  return std::nullopt;
}

}  // namespace

IniFile::IniFile(std::string fileName) : fileName_(std::move(fileName)) {}

std::string IniFile::ReadString(std::string_view section, std::string_view key,
                                std::string_view defaultValue) const {
  std::optional<Line> line = FindKey(Load(fileName_), section, key);
  return line ? std::move(line->value) : std::string(defaultValue);
}

namespace {

// Sets one key in the parsed document; false when the value was already there as written.
bool ApplyWrite(Document& document, std::string_view section, const std::string& keyName,
                const std::string& encoded) {
  const std::optional<SectionRange> range = FindSection(document, section);
  if (!range) {
    document.lines.push_back("[" + text::Trim(section) + "]");
    document.lines.push_back(keyName + "=" + encoded);
    return true;
  }
  std::size_t insertAt = range->begin;
  for (std::size_t i = range->begin; i < range->end; ++i) {
    const Line line = ParseLine(document.lines[i]);
    if (line.kind != LineKind::kKey) continue;
    if (text::SameText(line.name, keyName)) {
      // Keep the key's spelling and the layout before the value; only the value changes.
      std::string& raw = document.lines[i];
      std::size_t valueStart = raw.find('=') + 1;
      while (valueStart < raw.size() && (raw[valueStart] == ' ' || raw[valueStart] == '\t')) {
        ++valueStart;
      }
      std::string updated = raw.substr(0, valueStart) + encoded;
      if (updated == raw) return false;
      raw = std::move(updated);
      return true;
    }
    insertAt = i + 1;
  }
  document.lines.insert(document.lines.begin() + static_cast<std::ptrdiff_t>(insertAt),
                        keyName + "=" + encoded);
  return true;
}

}  // namespace

void IniFile::WriteString(std::string_view section, std::string_view key, std::string_view value) {
  WriteStrings(section, {{std::string(key), std::string(value)}});
}

void IniFile::WriteStrings(std::string_view section,
                           const std::vector<std::pair<std::string, std::string>>& values) {
  CheckSectionName(fileName_, section);
  std::vector<std::pair<std::string, std::string>> encoded;
  encoded.reserve(values.size());
  for (const auto& [key, value] : values) {
    CheckKeyName(fileName_, key);
    encoded.emplace_back(text::Trim(key), EncodeValue(fileName_, value));
  }
  Document document = Load(fileName_);
  bool changed = false;
  for (const auto& [keyName, value] : encoded) {
    changed = ApplyWrite(document, section, keyName, value) || changed;
  }
  if (changed) Save(fileName_, document);
}

int IniFile::ReadInteger(std::string_view section, std::string_view key, int defaultValue) const {
  std::int32_t value = 0;
  if (text::TryStrToInt(ReadString(section, key, ""), value)) return value;
  return defaultValue;
}

void IniFile::WriteInteger(std::string_view section, std::string_view key, int value) {
  WriteString(section, key, std::to_string(value));
}

std::vector<std::string> IniFile::ReadSections() const {
  const Document document = Load(fileName_);
  std::vector<std::string> sections;
  for (const std::string& raw : document.lines) {
    const Line line = ParseLine(raw);
    if (line.kind != LineKind::kSection) continue;
    bool known = false;
    for (const std::string& name : sections) known = known || text::SameText(name, line.name);
    if (!known) sections.push_back(line.name);
  }
  return sections;
}

std::vector<std::string> IniFile::ReadSection(std::string_view section) const {
  std::vector<std::string> keys;
  for (auto& [key, value] : ReadSectionValues(section)) keys.push_back(std::move(key));
  return keys;
}

std::vector<std::pair<std::string, std::string>> IniFile::ReadSectionValues(
    std::string_view section) const {
  const Document document = Load(fileName_);
  std::vector<std::pair<std::string, std::string>> values;
  const std::optional<SectionRange> range = FindSection(document, section);
  if (!range) return values;
  for (std::size_t i = range->begin; i < range->end; ++i) {
    Line line = ParseLine(document.lines[i]);
    if (line.kind != LineKind::kKey) continue;
    bool known = false;
    for (const auto& entry : values) known = known || text::SameText(entry.first, line.name);
    if (!known) values.emplace_back(std::move(line.name), std::move(line.value));
  }
  return values;
}

bool IniFile::SectionExists(std::string_view section) const {
  return FindSection(Load(fileName_), section).has_value();
}

bool IniFile::ValueExists(std::string_view section, std::string_view key) const {
  return FindKey(Load(fileName_), section, key).has_value();
}

void IniFile::EraseSection(std::string_view section) {
  Document document = Load(fileName_);
  const std::vector<SectionRange> ranges = FindSections(document, section, false);
  if (ranges.empty()) return;
  // From the back, so that earlier ranges keep their line numbers.
  for (auto it = ranges.rbegin(); it != ranges.rend(); ++it) {
    document.lines.erase(document.lines.begin() + static_cast<std::ptrdiff_t>(it->header),
                         document.lines.begin() + static_cast<std::ptrdiff_t>(it->end));
  }
  Save(fileName_, document);
}

void IniFile::DeleteKey(std::string_view section, std::string_view key) {
  Document document = Load(fileName_);
  const std::optional<SectionRange> range = FindSection(document, section);
  if (!range) return;
  const std::string wanted = text::Trim(key);
  bool changed = false;
  for (std::size_t i = range->end; i-- > range->begin;) {
    const Line line = ParseLine(document.lines[i]);
    if (line.kind == LineKind::kKey && text::SameText(line.name, wanted)) {
      document.lines.erase(document.lines.begin() + static_cast<std::ptrdiff_t>(i));
      changed = true;
    }
  }
  if (changed) Save(fileName_, document);
}

}  // namespace ini
