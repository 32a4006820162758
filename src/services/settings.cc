#include "services/settings.h"

#include <algorithm>
#include <exception>
#include <string_view>

#include "platform/text/strings.h"
#include "services/messages.h"

namespace services {
namespace {

std::string StripLeadingBackslash(const std::string& name) {
  return !name.empty() && name.front() == '\\' ? name.substr(1) : name;
}

// Splits "a\b\value" into the subkey path "a\b" and the value name "value".
void SplitName(const std::string& name, std::string& subPath, std::string& valueName) {
  std::size_t slash = name.rfind('\\');
  if (slash == std::string::npos) {
    subPath.clear();
    valueName = name;
  } else {
    subPath = name.substr(0, slash);
    valueName = name.substr(slash + 1);
  }
}

}  // namespace

std::string SettingsValueText(const SettingsValue& value) {
  if (const auto* textValue = std::get_if<std::string>(&value)) return *textValue;
  if (const auto* intValue = std::get_if<std::int32_t>(&value)) return std::to_string(*intValue);
  return {};
}

TSettings::TSettings() : TSettings(registry::HKEY_CURRENT_USER, "\\", false, true, true, true) {}

TSettings::TSettings(registry::Root rootKey, std::string mainKey, bool workInBuffer,
                     bool loadSubkeysToBuffer, bool saveBufferOnExit, bool saveIntegersAsIntegers)
    : registry_(rootKey),
      mainKey_(std::move(mainKey)),
      saveIntegersAsIntegers_(saveIntegersAsIntegers),
      workInBuffer_(workInBuffer),
      loadSubkeysToBuffer_(loadSubkeysToBuffer),
      saveBufferOnExit_(saveBufferOnExit) {}

TSettings::~TSettings() {
  if (!saveBufferOnExit_) return;
  try {
    SaveBuffer();
  } catch (const std::exception& e) {
    MsgOK(kMsgError, "%s", {std::string(e.what())}, "Common", "SaveBuffer");
  } catch (...) {
    MsgOK(kMsgError, "%s", {GetMsgTxt("2001")}, "Common", "SaveBuffer");
  }
}

void TSettings::Loaded() {
  if (!workInBuffer_) return;
  buffer_.clear();
  LoadBuffer("");
}

void TSettings::SetMainKey(std::string mainKey) {
  if (mainKey.empty() || mainKey.front() != '\\') mainKey.insert(mainKey.begin(), '\\');
  mainKey_ = std::move(mainKey);
  RestoreMainKey();
}

void TSettings::SetWorkInBuffer(bool on) {
  if (on != workInBuffer_) {
    if (on) {
      buffer_.clear();
      LoadBuffer("");
    } else {
      SaveBuffer();
    }
  }
  workInBuffer_ = on;
}

SettingsValue TSettings::GetValue(const std::string& name) {
  return ReadValue(name, workInBuffer_);
}

void TSettings::SetValue(const std::string& name, const SettingsValue& value) {
  WriteValue(name, value, workInBuffer_);
}

bool TSettings::ValueExists(const std::string& name) {
  std::string key = StripLeadingBackslash(name);
  if (workInBuffer_) return FindLine(key) != buffer_.end();
  std::string subPath, valueName;
  SplitName(key, subPath, valueName);
  bool exists = registry_.OpenKey(KeyPath(subPath), false) && registry_.ValueExists(valueName);
  RestoreMainKey();
  return exists;
}

SettingsValue TSettings::ReadValue(const std::string& name, bool fromBuffer) {
  std::string key = StripLeadingBackslash(name);
  if (fromBuffer) {
    auto line = FindLine(key);
    if (line == buffer_.end()) {
      throw SettingsError("The specified value ('" + mainKey_ + "\\" + key +
                          "') does not exist in buffer.");
    }
    return line->second;
  }
  std::string subPath, valueName;
  SplitName(key, subPath, valueName);
  MainKeyGuard restore(*this);
  if (!registry_.OpenKey(KeyPath(subPath), false)) {
    if (!subPath.empty()) {
      throw SettingsError("The specified key ('" + mainKey_ + "\\" + subPath +
                          "') does not exist.");
    }
    throw SettingsError("The specified value ('" + valueName + "') does not exist.");
  }
  if (!registry_.ValueExists(valueName)) {
    throw SettingsError("The specified value ('" + valueName + "') does not exist.");
  }
  return ReadCurrentKey(valueName);
}

SettingsValue TSettings::ReadCurrentKey(const std::string& valueName) const {
  switch (registry_.GetDataType(valueName)) {
    case registry::DataType::kString:
    case registry::DataType::kExpandString:
      return registry_.ReadString(valueName);
    case registry::DataType::kInteger:
      return registry_.ReadInteger(valueName);
    default:
      return std::monostate{};
  }
}

void TSettings::WriteValue(const std::string& name, const SettingsValue& value, bool toBuffer) {
  std::string key = StripLeadingBackslash(name);
  std::string valueText = SettingsValueText(value);
  if (toBuffer) {
    auto line = FindLine(key);
    if (line != buffer_.end()) buffer_.erase(line);
    buffer_.emplace_back(key, valueText);
    return;
  }
  std::string subPath, valueName;
  SplitName(key, subPath, valueName);
  MainKeyGuard restore(*this);
  if (!registry_.OpenKey(KeyPath(subPath), true)) {
    throw registry::RegistryError("Unable to create registry key: " + KeyPath(subPath));
  }
  std::int32_t number = 0;
  if (saveIntegersAsIntegers_ && text::TryStrToInt(valueText, number)) {
    registry_.WriteInteger(valueName, number);
  } else {
    registry_.WriteString(valueName, valueText);
  }
}

void TSettings::LoadBuffer(const std::string& path) {
  // Subkey paths end in a backslash; the registry wants them without.
  std::string subPath = path;
  if (!subPath.empty() && subPath.back() == '\\') subPath.pop_back();
  if (loadSubkeysToBuffer_) {
    if (registry_.OpenKey(KeyPath(subPath), false)) {
      std::vector<std::string> subkeys = registry_.GetKeyNames();
      for (const std::string& subkey : subkeys) LoadBuffer(path + subkey + "\\");
    }
  }
  if (registry_.OpenKey(KeyPath(subPath), false)) {
    std::vector<std::string> names = registry_.GetValueNames();
    for (const std::string& valueName : names) {
      buffer_.emplace_back(path + valueName, SettingsValueText(ReadCurrentKey(valueName)));
    }
  }
  RestoreMainKey();
}

void TSettings::SaveBuffer() {
  registry::WriteBatch batch;
  for (const Line& line : buffer_) WriteValue(line.first, line.second, false);
  batch.Commit();
}

std::string TSettings::KeyPath(const std::string& subPath) const {
  std::string path = mainKey_;
  if (path.empty() || path.front() != '\\') path.insert(path.begin(), '\\');
  while (path.size() > 1 && path.back() == '\\') path.pop_back();
  if (subPath.empty()) return path;
  if (path.back() != '\\') path += '\\';
  return path + subPath;
}

void TSettings::RestoreMainKey() {
  if (!registry_.OpenKey(KeyPath(""), false)) registry_.CloseKey();
}

std::vector<TSettings::Line>::iterator TSettings::FindLine(const std::string& name) {
  return std::find_if(buffer_.begin(), buffer_.end(),
                      [&](const Line& line) { return text::SameText(line.first, name); });
}

}  // namespace services
