#include "services/private_dir.h"

#include <filesystem>
#include <system_error>

#include "platform/sys/file_system.h"
#include "platform/sys/program.h"
#include "platform/text/format.h"
#include "services/kvt_error.h"

namespace services {

std::string InitPrivateDir(const std::string& tempDir) {
  return Guard("Common", "InitPrivateDir", std::string(), [&] {
    std::string base =
        tempDir.empty() ? sys::GetTempDir(true) : sys::IncludeTrailingPathDelimiter(tempDir);
    std::string name;
    for (int number = 1; number <= 9999; ++number) {
      name = text::Format("%s%s%.4d", {base, "TAVROS", number});
      // create_directory refuses an existing one, so two programs starting together cannot
      // share a directory.
      std::error_code ec;
      if (std::filesystem::create_directory(name, ec) && !ec) {
        return sys::IncludeTrailingPathDelimiter(name);
      }
    }
    throw KvtError("2003", {name});
  });
}

void DonePrivateDir(const std::string& privateDir) {
  if (!privateDir.empty() && sys::DirectoryExists(privateDir)) {
    sys::RemoveDirectoryTree(privateDir);
  }
}

}  // namespace services
