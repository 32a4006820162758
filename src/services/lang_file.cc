#include "services/lang_file.h"

#include <algorithm>
#include <unordered_map>
#include <utility>

#include "platform/sys/file_system.h"
#include "platform/text/strings.h"
#include "services/runtime.h"

namespace services {
namespace {

bool NeedsQuotes(const std::string& item) {
  return std::any_of(item.begin(), item.end(), [](char c) {
    auto byte = static_cast<unsigned char>(c);
    return byte <= ' ' || c == '"' || c == ',';
  });
}

bool IsBlank(char c) {
  return static_cast<unsigned char>(c) <= ' ';
}

// The text a component contributes to its form's section; false when it contributes none.
bool LearnText(const Translatable& component, std::string& out) {
  switch (component.Kind()) {
    case ComponentKind::kMenuItem:
      out = component.Caption();
      return out != "-";
    case ComponentKind::kCaptioned:
    case ComponentKind::kBarItem:
      out = component.Caption();
      return true;
    case ComponentKind::kComboBox: {
      std::vector<std::string> items = component.Items();
      if (items.empty()) return false;
      out = ItemsToCommaText(items);
      return true;
    }
    case ComponentKind::kGridColumn:
      if (!component.Visible()) return false;
      out = component.Caption();
      return true;
    default:
      return false;
  }
}

void Apply(Translatable& component, const std::string& value) {
  switch (component.Kind()) {
    case ComponentKind::kMenuItem:
    case ComponentKind::kCaptioned:
    case ComponentKind::kGridColumn:
    case ComponentKind::kBarItem:
      component.SetCaption(value);
      break;
    case ComponentKind::kComboBox:
      component.SetItems(CommaTextToItems(value));
      break;
    default:
      break;
  }
}

// Owned components in component order: each one before the components it owns.
void CollectComponents(const Translatable& owner, std::vector<Translatable*>& out) {
  for (Translatable* child : owner.Children()) {
    if (child == nullptr) continue;
    out.push_back(child);
    CollectComponents(*child, out);
  }
}

// A section's values by key, letter case ignored; the first line of a name counts, as in the file.
class SectionValues {
 public:
  explicit SectionValues(const std::vector<std::pair<std::string, std::string>>& lines) {
    for (const auto& [key, value] : lines) Add(key, value);
  }
  void Add(const std::string& key, const std::string& value) {
    values_.emplace(text::AnsiUpperCase(key), value);
  }
  const std::string* Find(const std::string& key) const {
    auto it = values_.find(text::AnsiUpperCase(key));
    return it == values_.end() ? nullptr : &it->second;
  }

 private:
  std::unordered_map<std::string, std::string> values_;
};

}  // namespace

std::string ItemsToCommaText(const std::vector<std::string>& items) {
  std::string out;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += ',';
    if (NeedsQuotes(items[i])) {
      out += '"' + text::ReplaceAll(items[i], "\"", "\"\"") + '"';
    } else {
      out += items[i];
    }
  }
  return out;
}

std::vector<std::string> CommaTextToItems(const std::string& commaText) {
  std::vector<std::string> items;
  std::size_t pos = 0;
  const std::size_t n = commaText.size();
  while (pos < n && IsBlank(commaText[pos])) ++pos;
  if (pos == n) return items;
  while (true) {
    std::string item;
    if (pos < n && commaText[pos] == '"') {
      ++pos;
      while (pos < n) {
        if (commaText[pos] == '"') {
          if (pos + 1 < n && commaText[pos + 1] == '"') {
            item += '"';
            pos += 2;
            continue;
          }
          ++pos;
          break;
        }
        item += commaText[pos++];
      }
      // Anything between the closing quote and the next comma is dropped.
      while (pos < n && commaText[pos] != ',') ++pos;
    } else {
      std::size_t start = pos;
      while (pos < n && commaText[pos] != ',') ++pos;
      item = text::Trim(commaText.substr(start, pos - start));
    }
    items.push_back(std::move(item));
    if (pos >= n) break;
    ++pos;  // the comma
    while (pos < n && IsBlank(commaText[pos])) ++pos;
  }
  return items;
}

std::string TqfLangFile::ResolvePath(const std::string& identifier, const std::string& filePath) {
  std::string path = filePath;
  if (path.empty()) path = ProgramDirectory() + "Languages/" + identifier + ".LANG";
  std::string dir = sys::ExtractFilePath(path);
  if (!dir.empty() && !sys::DirectoryExists(dir)) sys::ForceDirectories(dir);
  return path;
}

TqfLangFile::TqfLangFile(const std::string& identifier, const std::string& languageName,
                         const std::string& filePath)
    : ini::IniFile(ResolvePath(identifier, filePath)) {
  AddKey("Header", "ID", identifier);
  AddKey("Header", "Language", languageName);
}

bool TqfLangFile::WriteKey(const std::string& section, const std::string& key,
                           const std::string& value, bool replaceExisting, bool addMissing,
                           bool allowEmpty) {
  if (section.empty() || key.empty()) return false;
  if (value.empty() && !allowEmpty) return false;
  if (replaceExisting && addMissing) {
    WriteString(section, key, value);
  } else if (replaceExisting || addMissing) {
    bool holdsText = !ReadString(section, key, "").empty();
    if (holdsText == replaceExisting) WriteString(section, key, value);
  }
  return true;
}

bool TqfLangFile::LearnComponent(const std::string& section, const Translatable& component) {
  try {
    std::string learned;
    if (LearnText(component, learned)) AddKey(section, component.ObjectName(), learned);
    return true;
  } catch (...) {
    return false;
  }
}

bool TqfLangFile::TranslateForm(Translatable& form) {
  try {
    const std::string section = form.ObjectName();
    if (section.empty()) return false;
    // One read of the section instead of one per component; the file is not touched by anyone
    // else while a form is translated.
    SectionValues values(ReadSectionValues(section));
    // Learned texts are written together: one rewrite of the file per form, not per control.
    std::vector<std::pair<std::string, std::string>> learnedTexts;
    const std::string* caption = values.Find(section);
    if (caption != nullptr && !caption->empty()) {
      form.SetCaption(*caption);
    } else if (!form.Caption().empty()) {
      learnedTexts.emplace_back(section, form.Caption());
      values.Add(section, form.Caption());
    }
    std::vector<Translatable*> components;
    CollectComponents(form, components);
    for (Translatable* component : components) {
      std::string name = component->ObjectName();
      if (name.empty() || component->Kind() == ComponentKind::kOther) continue;
      const std::string* value = values.Find(name);
      if (value != nullptr && !value->empty()) {
        Apply(*component, *value);
        continue;
      }
      std::string learned;
      if (LearnText(*component, learned) && !learned.empty()) {
        learnedTexts.emplace_back(name, learned);
        values.Add(name, learned);
      }
    }
    if (!learnedTexts.empty()) WriteStrings(section, learnedTexts);
    return true;
  } catch (...) {
    return false;
  }
}

}  // namespace services
