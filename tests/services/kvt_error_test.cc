#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "platform/sys/file_system.h"
#include "services/kvt_error.h"
#include "services/messages.h"
#include "services/private_dir.h"
#include "services/progress.h"
#include "services_fixture.h"

namespace services {
namespace {

using testing::ServicesTest;

TEST_F(ServicesTest, KvtErrorCarriesTheFormattedText) {
  struct Case {
    std::string number;
    text::Args args;
    std::string text;
  };
  const Case cases[] = {
      {"1002", {"Merge from"}, "Merge from: Path error!"},
      {"2002", {}, "Initialization error!"},
      {"2019", {7}, "Unknown page index (7)!"},
      {"2042", {"Part 1", "Part 2", 16}, "Sum of Part 1 and Part 2 can't be grather than 16"},
      {"2019", {}, "Format param error: Unknown page index (%d)!"},
      {"1024", {}, "Unable to find translation for keyword: 1024"},
  };
  for (const Case& c : cases) {
    KvtError error(c.number, c.args);
    EXPECT_EQ(std::string(error.what()), c.text) << c.number;
    EXPECT_EQ(error.Number(), c.number);
  }
  EXPECT_STREQ(KvtError::WithText("2014", "raw %s text").what(), "raw %s text");
}

TEST_F(ServicesTest, GuardReportsWithUnitAndOperation) {
  int result =
      Guard("Data", "ChkBackupPath", -1, []() -> int { throw KvtError("1002", {"Backup"}); });
  EXPECT_EQ(result, -1);
  ASSERT_EQ(dialogs_.Messages().size(), 1u);
  const auto& shown = dialogs_.Messages()[0];
  EXPECT_EQ(shown.text, "Data.ChkBackupPath: \r\n\r\nBackup: Path error!");
  EXPECT_EQ(shown.kind, kMsgError);
  EXPECT_EQ(shown.buttons, std::vector<int>{kBtnOK});
  EXPECT_EQ(shown.unitName, "Data");
  EXPECT_EQ(shown.operationName, "ChkBackupPath");
}

TEST_F(ServicesTest, GuardPassesResultsAndReportsEveryKindOfFailure) {
  EXPECT_EQ(Guard("Main", "Op", std::string("failed"), [] { return std::string("done"); }), "done");
  EXPECT_TRUE(Guard("Main", "Op", [] {}));
  EXPECT_TRUE(dialogs_.Messages().empty());

  SetMsgDetails(false);
  EXPECT_FALSE(Guard("Main", "Op", [] { throw std::runtime_error("50% done, %s left"); }));
  EXPECT_FALSE(Guard("Main", "Op", [] { throw 42; }));
  ASSERT_EQ(dialogs_.Messages().size(), 2u);
  // An exception text is finished: its '%' signs (a series code, a path) are shown as they are.
  EXPECT_EQ(dialogs_.Messages()[0].text, "50% done, %s left");
  EXPECT_EQ(dialogs_.Messages()[1].text, "Unknown error!");
}

TEST_F(ServicesTest, PrivateDirectoriesAreNumberedFromOne) {
  const std::string temp = root_ + "tmp/";
  sys::ForceDirectories(temp);
  std::string first = InitPrivateDir(temp);
  EXPECT_EQ(first, temp + "TAVROS0001/");
  std::string second = InitPrivateDir(temp);
  EXPECT_EQ(second, temp + "TAVROS0002/");
  DonePrivateDir(first);
  EXPECT_FALSE(sys::DirectoryExists(first));
  testing::WriteWholeFile(second + "PDOXUSRS.LCK", "lock");
  EXPECT_EQ(InitPrivateDir(temp), first);
  DonePrivateDir(second);
  EXPECT_FALSE(sys::DirectoryExists(second));
  DonePrivateDir(second);  // already gone
  EXPECT_TRUE(dialogs_.Messages().empty());
}

TEST_F(ServicesTest, NoPrivateDirectoryReportsTheLastName) {
  testing::WriteWholeFile(root_ + "notadir", "x");
  EXPECT_EQ(InitPrivateDir(root_ + "notadir"), "");
  ASSERT_EQ(dialogs_.Messages().size(), 1u);
  EXPECT_EQ(dialogs_.Messages()[0].text,
            "Common.InitPrivateDir: \r\n\r\nUnable to create directory: " + root_ +
                "notadir/TAVROS9999!");
}

TEST_F(ServicesTest, ProgressOnlyAtMultiplesOfTheStep) {
  InitProgress("Loading: %s", {"KVTMain"}, 0, 0, 0);
  InitProgress("Saving: %s", {"KVTHeader"}, 10, 100, 15);
  InitProgress("Saving: %s", {"KVTHeader"}, 10, 100, 20);
  HideProgress();
  InitProgress("Deleting series %s: %s", {"QZ"}, 0, 0, 0);
  const std::vector<std::string> expected = {
      "InitProgress Loading: KVTMain 0 0", "InitProgress Saving: KVTHeader 100 20", "HideProgress"};
  EXPECT_EQ(host_.log, expected);
  ASSERT_EQ(dialogs_.Messages().size(), 1u);
  EXPECT_EQ(dialogs_.Messages()[0].operationName, "InitProgress");
  EXPECT_EQ(dialogs_.Messages()[0].unitName, "Common");
}

TEST_F(ServicesTest, WaitCursorRestoresThePreviousCursor) {
  {
    WaitCursor outer;
    EXPECT_EQ(host_.cursor, Cursor::kHourglass);
    { WaitCursor inner; }
    EXPECT_EQ(host_.cursor, Cursor::kHourglass);
  }
  EXPECT_EQ(host_.cursor, Cursor::kDefault);
}

}  // namespace
}  // namespace services
