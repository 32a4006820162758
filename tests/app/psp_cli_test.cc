// tavros-cli compose: a product composed on the product selection page from the command line.

#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "app/cli.h"
#include "platform/sys/file_system.h"
#include "tests/app/cli_support.h"
#include "tools/sample_db/generator.h"

namespace {

using clitest::CliRun;

// Puts "compose" before the operands and runs it through the shared command harness, which returns
// the exit code and the captured output and error text.
CliRun Compose(const std::vector<std::string>& operands) {
  std::vector<std::string> args{"compose"};
  args.insert(args.end(), operands.begin(), operands.end());
  return clitest::RunCommand(args);
}

// The product code the listing names.
std::string ProductCode(const std::string& listing) {
  const std::string tag = "product code ";
  const std::size_t at = listing.find(tag);
  // Takes the 16 characters after the first "product code ", or fewer when the listing ends
  // sooner, so a short code fails the size check below; the result is empty when the tag is
  // absent.
  return at == std::string::npos ? std::string() : listing.substr(at + tag.size(), 16);
}

// The first sign position k offers in the listing, '\0' when it offers none.
char FirstOffer(const std::string& listing, int k) {
  std::istringstream lines(listing);
  std::string line;
  // For k = 3 the head is "  3 S ", so only lines that start with that position's entry match, and
  // the loop returns on the first of them.
  const std::string head = "  " + std::to_string(k) + " S ";
  while (std::getline(lines, line)) {
    if (line.rfind(head, 0) != 0) continue;
    const std::size_t offers = line.find("; offers ");
    // "; offers " has nine characters, so offers + 9 is the first offered sign; a line that ends
    // right there offers none.
    if (offers == std::string::npos || offers + 9 >= line.size()) return '\0';
    return line[offers + 9];
  }
  return '\0';
}

class PspCliTest : public clitest::CliRootTest {
 protected:
  void SetUp() override {
    CliRootTest::SetUp();
    sampledb::Options options;
    options.series = 2;
    options.centres = 1;
    // series_ points into summary_.series, so summary_ must stay untouched after this loop; the
    // first series that is not an accessory is taken, and setup fails if every series is one.
    summary_ = sampledb::Generate(root_ + "kvt", options);
    for (const sampledb::SeriesInfo& s : summary_.series)
      if (!s.accessory && series_ == nullptr) series_ = &s;
    ASSERT_NE(series_, nullptr);
  }

  std::string Dir() const { return root_ + "kvt"; }

  sampledb::Summary summary_;
  const sampledb::SeriesInfo* series_ = nullptr;
};

TEST_F(PspCliTest, ComposeListsTheCodeTheOffersAndTheValidItems) {
  const CliRun first = Compose({Dir(), series_->centre, series_->series});
  ASSERT_EQ(first.code, app::kExitOk) << first.err << first.out;
  const std::string code = ProductCode(first.out);
  ASSERT_EQ(code.size(), 16U) << first.out;
  EXPECT_EQ(code.substr(0, 2), series_->series);
  EXPECT_NE(first.out.find("valid items: "), std::string::npos);
  EXPECT_NE(first.out.find("messages: 0\n"), std::string::npos) << first.out;

  // The code character at index 2 shows position 3, which is what the second compose checks
  // against the sign chosen here.
  const char sign = FirstOffer(first.out, 3);
  ASSERT_NE(sign, '\0') << first.out;
  const CliRun chosen =
      Compose({Dir(), series_->centre, series_->series, std::string("3=") + sign});
  ASSERT_EQ(chosen.code, app::kExitOk) << chosen.err << chosen.out;
  EXPECT_EQ(ProductCode(chosen.out)[2], sign) << chosen.out;
}

TEST_F(PspCliTest, ChoicesThatThePageCannotTakeFailWithTheReason) {
  struct Case {
    std::vector<std::string> choices;
    int code;
    std::string errContains;
  };
  // The position just past the series' last one, so a series with 12 positions gives "13=A".
  const std::string last = std::to_string(series_->Positions() + 1) + "=A";
  const std::vector<Case> cases = {
      {{"1=A"}, app::kExitFailure, "position 1 holds the series code"},
      {{"abc"}, app::kExitFailure, "'abc' is no choice"},
      {{"0=A"}, app::kExitFailure, "'0=A' is no choice"},
      {{"17=A"}, app::kExitFailure, "'17=A' is no choice"},
      {{"3="}, app::kExitFailure, "one character"},
      {{"3=AB"}, app::kExitFailure, "one character"},
      {{"3=I"}, app::kExitFailure, "does not offer 'I'"},
      {{last}, app::kExitFailure, "is not used by series"},
      {{"3=?"}, app::kExitOk, ""},
  };
  for (const Case& c : cases) {
    std::vector<std::string> operands{Dir(), series_->centre, series_->series};
    operands.insert(operands.end(), c.choices.begin(), c.choices.end());
    const CliRun run = Compose(operands);
    EXPECT_EQ(run.code, c.code) << c.choices.front() << ": " << run.err;
    // For the case that succeeds, errContains is empty and find("") returns 0, so the check holds
    // whatever the error text is.
    EXPECT_NE(run.err.find(c.errContains), std::string::npos)
        << c.choices.front() << ": " << run.err;
  }
  const CliRun unknown = Compose({Dir(), series_->centre, "QQ"});
  EXPECT_EQ(unknown.code, app::kExitFailure);
  EXPECT_NE(unknown.err.find("could not be loaded"), std::string::npos) << unknown.err;
  // Leaving out the series operand is a usage error, which is reported with a different exit code
  // from a failure.
  EXPECT_EQ(Compose({Dir(), series_->centre}).code, app::kExitUsage);
  EXPECT_EQ(Compose({root_ + "nowhere", "A", "B"}).code, app::kExitFailure);
}

}  // namespace
