#pragma once

// Database directories that many processes write and sync over and over, and the states they are
// compared in: a scratch folder, fresh copies, their tables as rows of text.

#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>
#include <system_error>
#include <vector>

#include "platform/sys/file_system.h"

namespace testsupport {

// Memory-backed when the machine has it: the thousands of syncs of kill and concurrency runs
// then cost nothing. With a trailing "/".
inline std::string ScratchRoot(const std::string& prefix) {
  namespace fs = std::filesystem;
  std::error_code ec;
  if (fs::is_directory("/dev/shm", ec) && access("/dev/shm", W_OK) == 0) {
    const std::string root = "/dev/shm/" + prefix + std::to_string(getpid()) + "/";
    fs::create_directories(root);
    return root;
  }
  return sys::CreateTempDirectory(prefix);
}

// Table name -> rows as text; a table missing from the directory is absent.
using DirectoryContent = std::map<std::string, std::vector<std::string>>;

// Names of the tables that differ between two states ("+" for one only the second has), for a
// failure message.
inline std::string Differences(const DirectoryContent& a, const DirectoryContent& b) {
  std::string names;
  for (const auto& [table, rows] : a) {
    if (b.count(table) == 0 || b.at(table) != rows) names += " " + table;
  }
  for (const auto& [table, rows] : b) {
    if (a.count(table) == 0) names += " +" + table;
  }
  return names;
}

// `to` becomes a copy of `from`, whatever it held before.
inline void CopyDirectory(const std::string& from, const std::string& to) {
  std::filesystem::remove_all(to);
  std::filesystem::copy(from, to, std::filesystem::copy_options::recursive);
}

}  // namespace testsupport
