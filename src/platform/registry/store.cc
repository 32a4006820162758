#include "platform/registry/store.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <map>

#include "platform/sys/file_system.h"
#include "platform/sys/program.h"
#include "platform/text/strings.h"

namespace registry::detail {
namespace {

std::mutex& GlobalMutex() {
  static std::mutex mutex;
  return mutex;
}

// Stores by file path; guarded by GlobalMutex.
std::map<std::string, std::shared_ptr<Store>>& Stores() {
  static std::map<std::string, std::shared_ptr<Store>> stores;
  return stores;
}

std::string& LoadProblemText() {
  static std::string text;
  return text;
}

std::string& SaveProblemText() {
  static std::string text;
  return text;
}

FileStamp StampOf(const std::string& path) {
  FileStamp stamp;
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return stamp;
  stamp.exists = true;
  stamp.device = info.st_dev;
  stamp.inode = info.st_ino;
  stamp.size = info.st_size;
  stamp.modifiedNs =
      static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
  return stamp;
}

std::string Timestamp() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&now, &local);
  char buffer[32];
  std::strftime(buffer, sizeof(buffer), "%Y%m%d-%H%M%S", &local);
  return buffer;
}

std::string JoinProblems(const std::vector<std::string>& problems) {
  std::string joined;
  text::JoinText(problems, "; ", joined);
  return joined;
}

}  // namespace

Key* Key::FindSubkey(std::string_view subkeyName) const {
  for (const auto& subkey : subkeys) {
    if (text::SameText(subkey->name, subkeyName)) return subkey.get();
  }
  return nullptr;
}

Key& Key::AddSubkey(std::string_view subkeyName) {
  subkeys.push_back(std::make_unique<Key>());
  subkeys.back()->name = std::string(subkeyName);
  return *subkeys.back();
}

Value* Key::FindValue(std::string_view valueName) {
  for (Value& value : values) {
    if (text::SameText(value.name, valueName)) return &value;
  }
  return nullptr;
}

const Value* Key::FindValue(std::string_view valueName) const {
  for (const Value& value : values) {
    if (text::SameText(value.name, valueName)) return &value;
  }
  return nullptr;
}

Value& Key::SetValue(std::string_view valueName) {
  if (Value* existing = FindValue(valueName)) return *existing;
  values.emplace_back();
  values.back().name = std::string(valueName);
  return values.back();
}

bool Key::RemoveValue(std::string_view valueName) {
  for (auto it = values.begin(); it != values.end(); ++it) {
    if (text::SameText(it->name, valueName)) {
      values.erase(it);
      return true;
    }
  }
  return false;
}

bool Key::RemoveSubkey(std::string_view subkeyName) {
  for (auto it = subkeys.begin(); it != subkeys.end(); ++it) {
    if (text::SameText((*it)->name, subkeyName)) {
      subkeys.erase(it);
      return true;
    }
  }
  return false;
}

void Store::Refresh() {
  if (loaded_ && (dirty_ || batchDepth_ > 0)) return;
  if (loaded_ && StampOf(path_) == stamp_) return;
  Load();
}

void Store::Load() {
  top_ = Key{};
  loaded_ = true;
  stamp_ = StampOf(path_);
  blockedReason_.clear();
  if (!stamp_.exists) return;
  std::string bytes;
  try {
    bytes = sys::ReadFile(path_);
  } catch (const sys::SysError& error) {
    // Saving over a file we could not read would destroy it.
    blockedReason_ = error.what();
    SetLoadProblem("The registry file \"" + path_ + "\" cannot be read (" + error.what() + ")." +
                   (writable_ ? " Settings are not saved during this run." : ""));
    return;
  }
  const ParseResult result = ParseRegFile(bytes, top_);
  if (!result.problems.empty()) KeepDamagedFile(bytes, result.problems);
}

void Store::KeepDamagedFile(std::string_view bytes, const std::vector<std::string>& problems) {
  std::string message =
      "The registry file \"" + path_ + "\" is damaged (" + JoinProblems(problems) + ").";
  if (!writable_) {
    SetLoadProblem(message + " The values that could be read are used.");
    return;
  }
  std::string backup = path_ + ".damaged-" + Timestamp();
  for (int i = 1; sys::FileExists(backup) && i < 100; ++i) {
    backup = path_ + ".damaged-" + Timestamp() + "-" + std::to_string(i);
  }
  try {
    sys::WriteFileAtomic(backup, bytes);
  } catch (const sys::SysError& error) {
    blockedReason_ = "the damaged file could not be copied: " + std::string(error.what());
    SetLoadProblem(message + " It could not be copied (" + error.what() +
                   "), so it is left as it is and settings are not saved during this run.");
    return;
  }
  SetLoadProblem(message + " It was copied to \"" + backup +
                 "\"; the values that could be read are used.");
}

Key& Store::RootNode(Root root) {
  const std::string_view name =
      root == Root::kLocalMachine ? "HKEY_LOCAL_MACHINE" : "HKEY_CURRENT_USER";
  if (Key* key = top_.FindSubkey(name)) return *key;
  return top_.AddSubkey(name);
}

void Store::CheckWritable() const {
  if (!writable_) throw RegistryError("The registry file \"" + path_ + "\" is read-only");
  if (!blockedReason_.empty()) {
    throw RegistryError("The registry file \"" + path_ + "\" is not written: " + blockedReason_);
  }
}

void Store::Changed() {
  dirty_ = true;
  if (batchDepth_ == 0) Save();
}

void Store::Save() {
  if (!dirty_) return;
  CheckWritable();
  const std::string dir = sys::ExtractFilePath(path_);
  if (!dir.empty() && !sys::ForceDirectories(dir)) {
    throw RegistryError("Cannot create the folder \"" + dir +
                        "\" for the registry: " + std::strerror(errno));
  }
  try {
    sys::WriteFileAtomic(path_, WriteRegFile(top_));
  } catch (const sys::SysError& error) {
    throw RegistryError(std::string("Cannot save the registry: ") + error.what());
  }
  dirty_ = false;
  stamp_ = StampOf(path_);
}

void Store::EndBatch() {
  if (batchDepth_ > 0) --batchDepth_;
  if (batchDepth_ == 0) Save();
}

std::shared_ptr<Store> StoreFor(Root root) {
  const bool machine = root == Root::kLocalMachine;
  const std::string path = machine ? MachineFile() : CurrentUserFile();
  std::lock_guard lock(GlobalMutex());
  std::shared_ptr<Store>& store = Stores()[path];
  if (!store) store = std::make_shared<Store>(path, !machine);
  return store;
}

void SetLoadProblem(std::string problem) {
  std::lock_guard lock(GlobalMutex());
  LoadProblemText() = std::move(problem);
}

void SetSaveProblem(std::string problem) {
  std::lock_guard lock(GlobalMutex());
  SaveProblemText() = std::move(problem);
}

}  // namespace registry::detail

namespace registry {

std::string LastLoadProblem() {
  std::lock_guard lock(detail::GlobalMutex());
  return detail::LoadProblemText();
}

std::string LastSaveProblem() {
  std::lock_guard lock(detail::GlobalMutex());
  return detail::SaveProblemText();
}

void ClearLoadProblem() {
  std::lock_guard lock(detail::GlobalMutex());
  detail::LoadProblemText().clear();
  detail::SaveProblemText().clear();
}

std::string CurrentUserFile() {
  std::string dir = sys::GetEnvironmentVariable("TAVROS_CONFIG_HOME");
  if (dir.empty()) {
    const std::string xdg = sys::GetEnvironmentVariable("XDG_CONFIG_HOME");
    if (!xdg.empty() && xdg.front() == '/') {
      dir = sys::IncludeTrailingPathDelimiter(xdg) + "tavros";
    } else {
      dir = sys::IncludeTrailingPathDelimiter(sys::HomeDir()) + ".config/tavros";
    }
  }
  return sys::IncludeTrailingPathDelimiter(dir) + "registry.reg";
}

std::string MachineFile() {
  const std::string file = sys::GetEnvironmentVariable("TAVROS_MACHINE_REGISTRY");
  return file.empty() ? std::string("/etc/tavros/registry.reg") : file;
}

void ResetStores() {
  std::lock_guard lock(detail::GlobalMutex());
  detail::Stores().clear();
}

}  // namespace registry
