#pragma once

// A folder of the test's own for databases that many processes write and sync over and over.

#include <unistd.h>

#include <filesystem>
#include <string>
#include <system_error>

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

}  // namespace testsupport
