#include "datamodule/staged_write.h"

#include "platform/text/strings.h"

namespace datamodule {

namespace {

void SetPath(std::vector<std::string>& params, const std::string& path) {
  for (std::string& param : params) {
    if (text::SameText(param.substr(0, 5), "PATH=")) {
      param = "PATH=" + path;
      return;
    }
  }
  params.push_back("PATH=" + path);
}

}  // namespace

StagedWrite::StagedWrite(db::Database& database)
    : database_(database), directory_(database.Directory()), savedParams_(database.Params()) {
  // Tables still open on the real directory would keep reading it while the change is staged.
  database_.CloseDataSets();
  commit_ = std::make_unique<paradox::StagedCommit>(directory_);
  SetPath(database_.Params(), commit_->StagingDirectory().string() + "/");
}

StagedWrite::~StagedWrite() {
  // Whatever is still open belongs to a change that is over: committed already, or abandoned.
  for (db::Table* table : std::vector<db::Table*>(database_.DataSets())) {
    try {
      table->CloseDiscardingChanges();
    } catch (...) {
      // Closing without writing cannot lose anything that is not being thrown away.
    }
  }
  database_.Params() = savedParams_;
  commit_.reset();
}

void StagedWrite::Commit() {
  // Every table must be on disk in the staging copy before it is compared with the directory.
  database_.CloseDataSets();
  commit_->Commit();
}

}  // namespace datamodule
