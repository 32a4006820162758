#pragma once

// TSettings: named values under one registry key, optionally worked on in a buffer that is read
// from the registry once and written back at the end. The program keeps all its options in one
// such buffer for the whole run, so the registry sees a run's changes only when it ends.

#include <cstdint>
#include <stdexcept>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "platform/registry/registry.h"

namespace services {

// A value handed in or out: nothing, a text or a 32-bit integer.
using SettingsValue = std::variant<std::monostate, std::string, std::int32_t>;

// The value as the buffer holds it: integers as decimal text, nothing as the empty text.
std::string SettingsValueText(const SettingsValue& value);

// A missing value or key asked for by ReadValue.
class SettingsError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class TSettings {
 public:
  // One buffer line: the value's path below MainKey ("OptionsTAVROS\AppLanguage") and its text.
  using Line = std::pair<std::string, std::string>;

  // Root HKEY_CURRENT_USER, MainKey "\", integers saved as integers, no buffer, subkeys loaded
  // into the buffer, buffer saved on exit.
  TSettings();
  // Stores the settings as given; the main key is neither completed nor opened here.
  TSettings(registry::Root rootKey, std::string mainKey, bool workInBuffer,
            bool loadSubkeysToBuffer, bool saveBufferOnExit, bool saveIntegersAsIntegers);
  // Writes the buffer back when SaveBufferOnExit is on. A failure cannot be thrown from here; it
  // is reported through the message service.
  ~TSettings();
  TSettings(const TSettings&) = delete;
  TSettings& operator=(const TSettings&) = delete;

  // Called once after construction: fills the buffer when working in it.
  void Loaded();

  registry::Root RootKey() const { return registry_.RootKey(); }
  void SetRootKey(registry::Root rootKey) { registry_.SetRootKey(rootKey); }

  const std::string& MainKey() const { return mainKey_; }
  // Adds a leading backslash when missing and opens the key (without creating it).
  void SetMainKey(std::string mainKey);

  bool SaveIntegersAsIntegers() const { return saveIntegersAsIntegers_; }
  void SetSaveIntegersAsIntegers(bool on) { saveIntegersAsIntegers_ = on; }
  bool WorkInBuffer() const { return workInBuffer_; }
  // Switching on reloads the buffer from the registry; switching off writes it back.
  void SetWorkInBuffer(bool on);
  bool LoadSubkeysToBuffer() const { return loadSubkeysToBuffer_; }
  void SetLoadSubkeysToBuffer(bool on) { loadSubkeysToBuffer_ = on; }
  bool SaveBufferOnExit() const { return saveBufferOnExit_; }
  void SetSaveBufferOnExit(bool on) { saveBufferOnExit_ = on; }

  // The everyday read and write: the buffer when working in it, else the registry.
  SettingsValue GetValue(const std::string& name);
  void SetValue(const std::string& name, const SettingsValue& value);
  bool ValueExists(const std::string& name);

  // Throws SettingsError for a missing value (and, from the registry, a missing key).
  SettingsValue ReadValue(const std::string& name, bool fromBuffer);
  void WriteValue(const std::string& name, const SettingsValue& value, bool toBuffer);

  // path: empty, or a subkey path ending in a backslash.
  void LoadBuffer(const std::string& path);
  // Writes every buffer line to the registry in buffer order; nothing is deleted there.
  void SaveBuffer();

  const std::vector<Line>& Buffer() const { return buffer_; }
  void ClearBuffer() { buffer_.clear(); }

 private:
  // Makes MainKey the current key again when a registry access ends, also by an exception.
  class MainKeyGuard {
   public:
    explicit MainKeyGuard(TSettings& settings) : settings_(settings) {}
    ~MainKeyGuard() { settings_.RestoreMainKey(); }
    MainKeyGuard(const MainKeyGuard&) = delete;
    MainKeyGuard& operator=(const MainKeyGuard&) = delete;

   private:
    TSettings& settings_;
  };

  // Absolute registry path of a subkey path below MainKey (empty: MainKey itself).
  std::string KeyPath(const std::string& subPath) const;
  void RestoreMainKey();
  // A value of the current registry key: texts, integers, nothing for other types.
  SettingsValue ReadCurrentKey(const std::string& valueName) const;
  std::vector<Line>::iterator FindLine(const std::string& name);

  registry::Registry registry_;
  std::string mainKey_;
  bool saveIntegersAsIntegers_;
  bool workInBuffer_;
  bool loadSubkeysToBuffer_;
  bool saveBufferOnExit_;
  std::vector<Line> buffer_;
};

}  // namespace services
