#include "platform/registry/registry.h"

#include "platform/registry/store.h"
#include "platform/text/strings.h"

namespace registry {
namespace {

using detail::Key;
using detail::Store;
using detail::Value;

// The path in the spelling stored in the model (callers may spell names in any case).
std::vector<std::string> StoredSpelling(Key& start, const std::vector<std::string>& path) {
  std::vector<std::string> spelled;
  Key* key = &start;
  for (const std::string& part : path) {
    key = key->FindSubkey(part);
    spelled.push_back(key != nullptr ? key->name : part);
    if (key == nullptr) break;
  }
  return spelled;
}

Key* Walk(Key& start, const std::vector<std::string>& path) {
  Key* key = &start;
  for (const std::string& part : path) {
    key = key->FindSubkey(part);
    if (key == nullptr) return nullptr;
  }
  return key;
}

// Runs read with the key at path (nullptr when missing) under the store's lock, on fresh data.
template <typename Read>
auto ReadKey(Root root, const std::vector<std::string>& path, Read read) {
  const std::shared_ptr<Store> store = detail::StoreFor(root);
  std::lock_guard lock(store->Mutex());
  store->Refresh();
  const Key* key = Walk(store->RootNode(root), path);
  return read(key);
}

std::string JoinPath(const std::vector<std::string>& path) {
  std::string joined;
  text::JoinText(path, "\\", joined);
  return joined;
}

std::string ValueLabel(std::string_view name) {
  return name.empty() ? std::string("(default)") : "\"" + std::string(name) + "\"";
}

}  // namespace

Registry::Registry() : Registry(Root::kCurrentUser) {}
Registry::Registry(Root root) : root_(root) {}
Registry::~Registry() = default;

void Registry::SetRootKey(Root root) {
  CloseKey();
  root_ = root;
}

std::shared_ptr<Store> Registry::StoreForRead() const {
  return detail::StoreFor(root_);
}

std::shared_ptr<Store> Registry::StoreForWrite(std::string_view what) const {
  if (root_ == Root::kLocalMachine) {
    throw RegistryError("Cannot " + std::string(what) + ": HKEY_LOCAL_MACHINE is read-only");
  }
  if (readOnly_) {
    throw RegistryError("Cannot " + std::string(what) + ": the key \"" + CurrentPath() +
                        "\" is open for reading only");
  }
  return detail::StoreFor(root_);
}

bool Registry::ResolvePath(std::string_view key, std::vector<std::string>& path) const {
  path.clear();
  if (key.starts_with('\\')) {
    key.remove_prefix(1);
  } else {
    path = currentPath_;
  }
  // One trailing backslash is allowed ("Software\\"), a lone one after the root's is not.
  if (key.size() > 1 && key.ends_with('\\')) key.remove_suffix(1);
  if (key.empty()) return true;
  std::vector<std::string> parts;
  if (text::SplitText(key, "\\", parts) < 0) return false;
  for (std::string& part : parts) {
    if (part.empty()) return false;
    path.push_back(std::move(part));
  }
  return true;
}

bool Registry::OpenKey(std::string_view key, bool canCreate) {
  std::vector<std::string> path;
  if (!ResolvePath(key, path)) return false;
  const std::shared_ptr<Store> store = StoreForRead();
  std::lock_guard lock(store->Mutex());
  store->Refresh();
  Key& root = store->RootNode(root_);
  if (Walk(root, path) == nullptr) {
    if (!canCreate || root_ == Root::kLocalMachine) return false;
    store->CheckWritable();
    Key* node = &root;
    for (const std::string& part : path) {
      Key* next = node->FindSubkey(part);
      node = next != nullptr ? next : &node->AddSubkey(part);
    }
    store->Changed();
  }
  currentPath_ = StoredSpelling(root, path);
  keyOpen_ = true;
  readOnly_ = false;
  return true;
}

bool Registry::OpenKeyReadOnly(std::string_view key) {
  std::vector<std::string> path;
  if (!ResolvePath(key, path)) return false;
  const std::shared_ptr<Store> store = StoreForRead();
  std::lock_guard lock(store->Mutex());
  store->Refresh();
  Key& root = store->RootNode(root_);
  if (Walk(root, path) == nullptr) return false;
  currentPath_ = StoredSpelling(root, path);
  keyOpen_ = true;
  readOnly_ = true;
  return true;
}

void Registry::CloseKey() {
  currentPath_.clear();
  keyOpen_ = false;
  readOnly_ = false;
}

std::string Registry::CurrentPath() const {
  return JoinPath(currentPath_);
}

bool Registry::KeyExists(std::string_view key) const {
  std::vector<std::string> path;
  if (!ResolvePath(key, path)) return false;
  return ReadKey(root_, path, [](const Key* found) { return found != nullptr; });
}

std::vector<std::string> Registry::GetKeyNames() const {
  return ReadKey(root_, currentPath_, [](const Key* key) {
    std::vector<std::string> names;
    if (key != nullptr) {
      for (const auto& subkey : key->subkeys) names.push_back(subkey->name);
    }
    return names;
  });
}

std::vector<std::string> Registry::GetValueNames() const {
  return ReadKey(root_, currentPath_, [](const Key* key) {
    std::vector<std::string> names;
    if (key != nullptr) {
      for (const Value& value : key->values) names.push_back(value.name);
    }
    return names;
  });
}

bool Registry::HasSubKeys() const {
  return !GetKeyNames().empty();
}

bool Registry::ValueExists(std::string_view name) const {
  return GetDataType(name) != DataType::kUnknown;
}

DataType Registry::GetDataType(std::string_view name) const {
  return ReadKey(root_, currentPath_, [&](const Key* key) {
    const Value* value = key != nullptr ? key->FindValue(name) : nullptr;
    if (value == nullptr) return DataType::kUnknown;
    switch (value->type) {
      case detail::kTypeString:
        return DataType::kString;
      case detail::kTypeExpandString:
        return DataType::kExpandString;
      case detail::kTypeDword:
        return DataType::kInteger;
      default:
        return DataType::kBinary;
    }
  });
}

namespace {

// Runs read with the value of the current key; throws when the value is missing.
template <typename Read>
auto WithValue(Root root, const std::vector<std::string>& currentPath, std::string_view name,
               Read read) {
  return ReadKey(root, currentPath, [&](const Key* key) {
    const Value* value = key != nullptr ? key->FindValue(name) : nullptr;
    if (value == nullptr) {
      throw RegistryError("The value " + ValueLabel(name) + " does not exist in the key \"" +
                          JoinPath(currentPath) + "\"");
    }
    return read(*value);
  });
}

}  // namespace

std::string Registry::ReadString(std::string_view name) const {
  return WithValue(root_, currentPath_, name, [&](const Value& value) {
    if (value.type != detail::kTypeString && value.type != detail::kTypeExpandString) {
      throw RegistryError("The value " + ValueLabel(name) + " is not a text");
    }
    return value.text;
  });
}

std::int32_t Registry::ReadInteger(std::string_view name) const {
  return WithValue(root_, currentPath_, name, [&](const Value& value) {
    if (value.type != detail::kTypeDword) {
      throw RegistryError("The value " + ValueLabel(name) + " is not an integer");
    }
    return static_cast<std::int32_t>(value.dword);
  });
}

std::string Registry::ReadBinaryData(std::string_view name) const {
  return WithValue(root_, currentPath_, name, [](const Value& value) {
    if (value.type == detail::kTypeString || value.type == detail::kTypeExpandString) {
      return value.text;
    }
    if (value.type == detail::kTypeDword) {
      std::string bytes;
      for (int i = 0; i < 4; ++i) bytes += static_cast<char>((value.dword >> (8 * i)) & 0xFF);
      return bytes;
    }
    return value.bytes;
  });
}

namespace {

// Replaces (or adds) the value, then records the change.
template <typename Fill>
void WriteValueTo(Store& store, Root root, const std::vector<std::string>& currentPath,
                  bool keyOpen, std::string_view name, Fill fill) {
  std::lock_guard lock(store.Mutex());
  store.Refresh();
  store.CheckWritable();
  Key* key = keyOpen ? Walk(store.RootNode(root), currentPath) : nullptr;
  if (key == nullptr) {
    throw RegistryError("Cannot write the value " + ValueLabel(name) +
                        (keyOpen ? ": the key \"" + JoinPath(currentPath) + "\" no longer exists"
                                 : std::string(": no key is open")));
  }
  Value& value = key->SetValue(name);
  Value updated;
  updated.name = value.name;
  fill(updated);
  value = std::move(updated);
  store.Changed();
}

}  // namespace

void Registry::WriteString(std::string_view name, std::string_view value) {
  WriteValueTo(*StoreForWrite("write"), root_, currentPath_, keyOpen_, name, [&](Value& target) {
    target.type = detail::kTypeString;
    target.text = std::string(value);
  });
}

void Registry::WriteExpandString(std::string_view name, std::string_view value) {
  WriteValueTo(*StoreForWrite("write"), root_, currentPath_, keyOpen_, name, [&](Value& target) {
    target.type = detail::kTypeExpandString;
    target.text = std::string(value);
  });
}

void Registry::WriteInteger(std::string_view name, std::int32_t value) {
  WriteValueTo(*StoreForWrite("write"), root_, currentPath_, keyOpen_, name, [&](Value& target) {
    target.type = detail::kTypeDword;
    target.dword = static_cast<std::uint32_t>(value);
  });
}

void Registry::WriteBinaryData(std::string_view name, std::string_view bytes) {
  WriteValueTo(*StoreForWrite("write"), root_, currentPath_, keyOpen_, name, [&](Value& target) {
    target.type = detail::kTypeBinary;
    target.bytes = std::string(bytes);
  });
}

bool Registry::DeleteValue(std::string_view name) {
  const std::shared_ptr<Store> store = StoreForWrite("delete a value");
  std::lock_guard lock(store->Mutex());
  store->Refresh();
  Key* key = keyOpen_ ? Walk(store->RootNode(root_), currentPath_) : nullptr;
  if (key == nullptr || key->FindValue(name) == nullptr) return false;
  store->CheckWritable();
  key->RemoveValue(name);
  store->Changed();
  return true;
}

bool Registry::DeleteKey(std::string_view key) {
  std::vector<std::string> path;
  if (!ResolvePath(key, path) || path.empty()) return false;
  const std::shared_ptr<Store> store = StoreForWrite("delete a key");
  std::lock_guard lock(store->Mutex());
  store->Refresh();
  const std::string last = path.back();
  path.pop_back();
  Key* parent = Walk(store->RootNode(root_), path);
  if (parent == nullptr || parent->FindSubkey(last) == nullptr) return false;
  store->CheckWritable();
  parent->RemoveSubkey(last);
  store->Changed();
  return true;
}

WriteBatch::WriteBatch() : store_(detail::StoreFor(Root::kCurrentUser)) {
  std::lock_guard lock(store_->Mutex());
  store_->Refresh();
  store_->BeginBatch();
}

WriteBatch::~WriteBatch() {
  if (done_) return;
  try {
    std::lock_guard lock(store_->Mutex());
    store_->EndBatch();
  } catch (const std::exception& error) {
    detail::SetSaveProblem(error.what());
  }
}

void WriteBatch::Commit() {
  if (done_) return;
  done_ = true;
  std::lock_guard lock(store_->Mutex());
  store_->EndBatch();
}

void Flush() {
  const std::shared_ptr<detail::Store> store = detail::StoreFor(Root::kCurrentUser);
  std::lock_guard lock(store->Mutex());
  store->Save();
}

}  // namespace registry
