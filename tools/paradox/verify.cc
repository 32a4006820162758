// paradox-verify FILE.db: checks a table family (table, primary index, secondary indexes).
// Exit status 0 when sound, 1 when problems were found or a file could not be read.
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "platform/paradox/table.h"
#include "platform/paradox/verify.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: paradox-verify FILE.db\n");
    return 2;
  }
  const std::filesystem::path dbPath = argv[1];
  std::vector<std::string> problems;
  try {
    problems = paradox::VerifyTableFamily(dbPath);
    if (problems.empty()) {
      const paradox::TableFile table =
          paradox::TableFile::Read(dbPath, paradox::ReadOptions{.readBlobs = false});
      for (const std::string& w : table.Warnings()) std::printf("warning: %s\n", w.c_str());
    }
  } catch (const std::exception& e) {
    problems.push_back(e.what());
  }
  for (const std::string& p : problems) std::printf("problem: %s\n", p.c_str());
  if (problems.empty()) std::printf("%s: OK\n", dbPath.string().c_str());
  return problems.empty() ? 0 : 1;
}
