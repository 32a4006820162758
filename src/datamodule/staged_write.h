// One multi-table change of a connection's directory, committed as a whole or not at all.
//
// While it lives, the connection points at a staging copy of its directory (hard links of the
// table files, which the engine never rewrites in place), so every operation that writes
// through the connection works unchanged, reads what it wrote itself, and leaves the real
// directory untouched. Commit moves everything that changed into the directory under one
// journal; without it nothing of the change remains. The directory stays locked against other
// readers and writers for the whole life of the object.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/db/table.h"
#include "platform/paradox/staged_commit.h"

namespace datamodule {

class StagedWrite {
 public:
  explicit StagedWrite(db::Database& database);
  ~StagedWrite();
  StagedWrite(const StagedWrite&) = delete;
  StagedWrite& operator=(const StagedWrite&) = delete;

  // The directory the connection stands for (with a trailing "/"), not the staging copy.
  const std::string& Directory() const { return directory_; }
  paradox::StagedCommit::Changes Pending() const { return commit_->Pending(); }
  void Commit();
  // Commit threw after its journal became durable: the change lands in full all the same, by a
  // second Commit or by the next recovery of the directory.
  bool Decided() const { return commit_->Decided(); }

 private:
  db::Database& database_;
  std::string directory_;
  std::vector<std::string> savedParams_;
  std::unique_ptr<paradox::StagedCommit> commit_;
};

}  // namespace datamodule
