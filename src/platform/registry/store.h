#pragma once

// The shared in-process model of one registry file and its REGEDIT4 reading and writing. Only
// the registry library and its tests use this header.

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/registry/registry.h"

namespace registry::detail {

// Registry value types by their system numbers; everything else is kept as raw bytes.
inline constexpr std::uint32_t kTypeString = 1;
inline constexpr std::uint32_t kTypeExpandString = 2;
inline constexpr std::uint32_t kTypeBinary = 3;
inline constexpr std::uint32_t kTypeDword = 4;

struct Value {
  std::string name;
  std::uint32_t type = kTypeString;
  std::string text;         // kTypeString, kTypeExpandString (UTF-8)
  std::uint32_t dword = 0;  // kTypeDword
  std::string bytes;        // every other type
};

struct Key {
  std::string name;
  std::vector<Value> values;
  std::vector<std::unique_ptr<Key>> subkeys;

  Key* FindSubkey(std::string_view subkeyName) const;
  Key& AddSubkey(std::string_view subkeyName);
  Value* FindValue(std::string_view valueName);
  const Value* FindValue(std::string_view valueName) const;
  // Adds the value at the end when missing; the existing one (in its place) otherwise.
  Value& SetValue(std::string_view valueName);
  bool RemoveValue(std::string_view valueName);
  bool RemoveSubkey(std::string_view subkeyName);
};

// What parsing a file found besides the keys.
struct ParseResult {
  std::vector<std::string> problems;  // one text per damaged spot ("line 7: ...")
};

// Parses a whole registry file into top (whose subkeys are the roots, "HKEY_CURRENT_USER", ...).
ParseResult ParseRegFile(std::string_view bytes, Key& top);
// The REGEDIT4 text of everything below top.
std::string WriteRegFile(const Key& top);

// Identity of the file as last read or written, to notice changes by other programs.
struct FileStamp {
  bool exists = false;
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  std::int64_t modifiedNs = 0;
  bool operator==(const FileStamp&) const = default;
};

class Store {
 public:
  Store(std::string path, bool writable) : path_(std::move(path)), writable_(writable) {}

  std::mutex& Mutex() { return mutex_; }
  const std::string& Path() const { return path_; }
  bool Writable() const { return writable_; }

  // Loads the file on first use, and again when it changed on disk while nothing was pending.
  // Caller holds Mutex().
  void Refresh();
  // The key of a root, made when missing (without counting as a change).
  Key& RootNode(Root root);
  // Records a change and saves it unless a batch is open. Caller holds Mutex(). Throws
  // RegistryError when saving fails (the change stays pending).
  void Changed();
  // Throws RegistryError when the store must not be written (damaged file that could not be kept).
  void CheckWritable() const;
  // Saves pending changes. Caller holds Mutex().
  void Save();

  void BeginBatch() { ++batchDepth_; }
  // Ends a batch; saves at the outermost one.
  void EndBatch();

 private:
  void Load();
  void KeepDamagedFile(std::string_view bytes, const std::vector<std::string>& problems);

  std::mutex mutex_;
  std::string path_;
  bool writable_;
  bool loaded_ = false;
  bool dirty_ = false;
  int batchDepth_ = 0;
  std::string blockedReason_;
  FileStamp stamp_;
  Key top_;
};

// The shared store of a root's file as the environment names it now.
std::shared_ptr<Store> StoreFor(Root root);
void SetLoadProblem(std::string problem);
void SetSaveProblem(std::string problem);

}  // namespace registry::detail
