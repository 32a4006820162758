#pragma once

// A small registry: keys with subkeys and named values (strings, expandable strings, 32-bit
// integers, and other types kept as raw bytes), under the two roots the program uses.
//
// - HKEY_CURRENT_USER lives in one file in REGEDIT4 text form: $TAVROS_CONFIG_HOME/registry.reg,
//   else $XDG_CONFIG_HOME/tavros/registry.reg, else ~/.config/tavros/registry.reg.
// - HKEY_LOCAL_MACHINE is read from $TAVROS_MACHINE_REGISTRY, else /etc/tavros/registry.reg, and
//   never written: every write there throws RegistryError.
// - Each file is loaded once per process into a shared model (lazily, on first use) and loaded
//   again when another program changed the file while the model had no unsaved changes.
// - Saving: every write is saved at once (atomically: temporary file, flush, rename), so nothing
//   written is lost if the program ends abnormally. Code that writes many values in a row (the
//   settings store at program end) opens a WriteBatch, which saves once when it is committed.
// - A file that cannot be read as a whole (not text, syntax errors, cut off) is never silently
//   replaced: it is copied to "registry.reg.damaged-<YYYYMMDD-HHMMSS>" next to it, what could be
//   read is used, and LastLoadProblem() describes what happened so the program can tell the user.
// - Names of keys and values are compared without regard to letter case; the spelling of the
//   first write is kept. Subkeys and values are listed in file and insertion order.
// - Key paths are written with backslashes: relative to the current key, or absolute (from the
//   root) with a leading backslash. Empty path components are invalid.
// - Files are written in UTF-8; files in code page 1252 or UTF-16 (with byte order mark) are read.

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace registry {

class RegistryError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

enum class Root { kCurrentUser, kLocalMachine };
// The roots under their system names.
inline constexpr Root HKEY_CURRENT_USER = Root::kCurrentUser;
inline constexpr Root HKEY_LOCAL_MACHINE = Root::kLocalMachine;

// kUnknown: no such value. kBinary: binary data and every type other than the three text and
// integer types; such values are kept and written back unchanged.
enum class DataType { kUnknown, kString, kExpandString, kInteger, kBinary };

namespace detail {
class Store;
}

// Access object modelled on the usual registry class of desktop programs: a root, an open
// "current key", and reads and writes of values in the current key. Copying is not offered; each
// user holds its own object, and all objects of a process share the stores.
class Registry {
 public:
  Registry();  // root HKEY_CURRENT_USER, no key open
  explicit Registry(Root root);
  ~Registry();
  Registry(const Registry&) = delete;
  Registry& operator=(const Registry&) = delete;

  Root RootKey() const { return root_; }
  // Changing the root closes the current key.
  void SetRootKey(Root root);

  // Opens the key as the current key; with canCreate, missing keys on the path are created (and
  // saved). False when the key is missing and not created, or the path is invalid. Creating under
  // HKEY_LOCAL_MACHINE is not possible: false for a missing key there.
  bool OpenKey(std::string_view key, bool canCreate);
  // Opens an existing key for reading only; writes through this object then throw RegistryError.
  bool OpenKeyReadOnly(std::string_view key);
  // Forgets the current key (afterwards relative paths start at the root).
  void CloseKey();
  // Path of the current key from the root, without leading backslash ("Software\Quillfen"); empty
  // when no key or the root is open.
  std::string CurrentPath() const;
  bool HasCurrentKey() const { return !currentPath_.empty() || keyOpen_; }

  // Whether the key exists (relative to the current key, or absolute).
  bool KeyExists(std::string_view key) const;
  // Subkeys and values of the current key (of the root when no key is open), in order.
  std::vector<std::string> GetKeyNames() const;
  std::vector<std::string> GetValueNames() const;
  bool HasSubKeys() const;

  // Values of the current key. The empty name is the key's default value.
  bool ValueExists(std::string_view name) const;
  DataType GetDataType(std::string_view name) const;
  // String and expandable-string values (unexpanded). Throws RegistryError when the value is
  // missing or of another type.
  std::string ReadString(std::string_view name) const;
  // 32-bit integer values. Throws RegistryError when missing or of another type.
  std::int32_t ReadInteger(std::string_view name) const;
  // Raw bytes of a value of any type (strings as their UTF-8 text, integers as 4 little-endian
  // bytes). Throws RegistryError when missing.
  std::string ReadBinaryData(std::string_view name) const;

  // Writes replace a value of the same name whatever its type. They throw RegistryError when no
  // key is open, the key was opened read-only, the root is HKEY_LOCAL_MACHINE, or saving fails.
  void WriteString(std::string_view name, std::string_view value);
  void WriteExpandString(std::string_view name, std::string_view value);
  void WriteInteger(std::string_view name, std::int32_t value);
  void WriteBinaryData(std::string_view name, std::string_view bytes);

  // Removes a value of the current key / a key with everything below it. False when missing.
  bool DeleteValue(std::string_view name);
  bool DeleteKey(std::string_view key);

 private:
  std::shared_ptr<detail::Store> StoreForRead() const;
  std::shared_ptr<detail::Store> StoreForWrite(std::string_view what) const;
  bool ResolvePath(std::string_view key, std::vector<std::string>& path) const;

  Root root_;
  std::vector<std::string> currentPath_;
  bool keyOpen_ = false;
  bool readOnly_ = false;
};

// Collects the writes of its lifetime into one save of the HKEY_CURRENT_USER file. Commit()
// saves and throws RegistryError when that fails; a batch left without Commit (for instance by an
// exception) still saves what was written, and a failure then becomes the LastSaveProblem().
// Batches may nest; only the outermost one saves.
class WriteBatch {
 public:
  WriteBatch();
  ~WriteBatch();
  WriteBatch(const WriteBatch&) = delete;
  WriteBatch& operator=(const WriteBatch&) = delete;
  void Commit();

 private:
  std::shared_ptr<detail::Store> store_;
  bool done_ = false;
};

// Saves pending changes of the HKEY_CURRENT_USER store now (a no-op when there are none).
// Throws RegistryError when saving fails.
void Flush();

// Text describing the last problem met while loading a registry file (damaged file, where its
// copy was put, what was used instead); empty when there was none. The program shows it once at
// start and then calls ClearLoadProblem.
std::string LastLoadProblem();
// Text of the last failed save that could not be thrown (see WriteBatch); empty when none.
std::string LastSaveProblem();
void ClearLoadProblem();

// The file behind each root, as the environment names it now.
std::string CurrentUserFile();
std::string MachineFile();

// Drops the shared models so that the next access loads the files again (tests that change the
// environment or the files behind the stores' back use it).
void ResetStores();

}  // namespace registry
