// tavros-cli tree and seltext: a selection tree and the selection text of a code filter string,
// from the command line, on a generated database.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "app/cli.h"
#include "platform/sys/file_system.h"
#include "tests/app/cli_support.h"
#include "tools/sample_db/generator.h"

namespace {

using clitest::CliRun;

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

// A tree listing split into its node lines and the derived string ("string: ..."), if any.
struct Listing {
  struct Node {
    int level;
    std::string image;
    std::string caption;
  };
  std::vector<Node> nodes;
  bool hasString = false;
  std::string derived;
  std::vector<std::string> malformed;
};

Listing Parse(const std::string& out) {
  static const std::regex kNode(
      "( *)(unchecked|checked|partly|off|fixed-on|invalid|dominant)\t(.*)");
  Listing listing;
  for (const std::string& line : Lines(out)) {
    std::smatch m;
    if (line.rfind("string: ", 0) == 0 && !listing.hasString) {
      listing.hasString = true;
      listing.derived = line.substr(8);
    } else if (std::regex_match(line, m, kNode) && m[1].length() % 2 == 0 && !listing.hasString) {
      listing.nodes.push_back({static_cast<int>(m[1].length() / 2), m[2], m[3]});
    } else {
      listing.malformed.push_back(line);
    }
  }
  return listing;
}

// The images of the selection nodes below position node `position` (1-based among the series'
// positions).
std::vector<std::string> SelectionImages(const Listing& listing, int position) {
  std::vector<std::string> images;
  int seen = 0;
  for (const Listing::Node& n : listing.nodes) {
    if (n.level == 1) ++seen;
    if (n.level == 2 && seen == position) images.push_back(n.image);
    if (seen > position) break;
  }
  return images;
}

std::string FieldAt(int k, const std::string& field) {
  std::string str;
  for (int i = 1; i < k; ++i) str += ';';
  return str + field;
}

class TreeCliTest : public clitest::CliRootTest {
 protected:
  void SetUp() override {
    CliRootTest::SetUp();
    sampledb::Options options;
    options.series = 4;
    options.centres = 1;
    summary_ = sampledb::Generate(root_ + "kvt", options);
    for (const sampledb::SeriesInfo& s : summary_.series) {
      if (!s.accessory && pump_ == nullptr) pump_ = &s;
      if (s.accessory && !s.accValidFor.empty() && acc_ == nullptr) acc_ = &s;
    }
    ASSERT_NE(pump_, nullptr);
    ASSERT_NE(acc_, nullptr);
  }
  CliRun Tree(const sampledb::SeriesInfo& s, const std::vector<std::string>& options = {}) {
    std::vector<std::string> args{"tree", Dir(), s.centre, s.series};
    args.insert(args.end(), options.begin(), options.end());
    return clitest::RunCommand(args);
  }
  CliRun SelText(const sampledb::SeriesInfo& s, const std::string& str) {
    return clitest::RunCommand({"seltext", Dir(), s.centre, s.series, str});
  }

  std::string Dir() const { return root_ + "kvt"; }

  sampledb::Summary summary_;
  const sampledb::SeriesInfo* pump_ = nullptr;
  const sampledb::SeriesInfo* acc_ = nullptr;
};

TEST_F(TreeCliTest, TreeListsOneLinePerNodeIndentedByLevel) {
  const CliRun run = Tree(*pump_);
  ASSERT_EQ(run.code, app::kExitOk) << run.err << run.out;
  const Listing listing = Parse(run.out);
  EXPECT_TRUE(listing.malformed.empty()) << listing.malformed.front();
  EXPECT_FALSE(listing.hasString);
  ASSERT_FALSE(listing.nodes.empty());
  EXPECT_EQ(listing.nodes.front().level, 0);
  EXPECT_EQ(std::count_if(listing.nodes.begin(), listing.nodes.end(),
                          [](const Listing::Node& n) { return n.level == 0; }),
            1);
  EXPECT_EQ(std::count_if(listing.nodes.begin(), listing.nodes.end(),
                          [](const Listing::Node& n) { return n.level == 1; }),
            pump_->Positions());
  // Each level follows its parent; every node has a caption.
  for (std::size_t i = 1; i < listing.nodes.size(); ++i) {
    EXPECT_LE(listing.nodes[i].level, listing.nodes[i - 1].level + 1) << i;
    EXPECT_GE(listing.nodes[i].level, 1) << i;
  }
  for (const Listing::Node& n : listing.nodes) EXPECT_FALSE(n.caption.empty());
  EXPECT_EQ(run.err, "");
}

// The string a tree derives, loaded again, gives the same tree and the same string.
TEST_F(TreeCliTest, CodesLoadedAndDerivedBackAreAFixedPoint) {
  const Listing plain = Parse(Tree(*pump_).out);
  const int k = 3;
  const std::size_t count = SelectionImages(plain, k).size();
  ASSERT_GT(count, 0U);
  const std::vector<std::string> unchecked(count, "unchecked");
  // The first selection of position k as its caption names it: "(group:sign) text".
  std::string first;
  int seen = 0;
  for (const Listing::Node& n : plain.nodes) {
    if (n.level == 1) ++seen;
    if (n.level == 2 && seen == k && first.empty())
      first = n.caption.substr(1, n.caption.find(')') - 1);
  }
  ASSERT_NE(first.find(':'), std::string::npos) << first;
  std::vector<std::string> onlyFirst = unchecked;
  onlyFirst.front() = "checked";
  struct Case {
    std::string str;
    std::vector<std::string> images;  // of the selections of position k
    bool restricts;                   // the derived string names position k
  };
  const std::vector<Case> cases = {
      {"", unchecked, false},
      {FieldAt(k, "*"), unchecked, false},  // "*" alone restricts nothing
      {FieldAt(k, "0:*"), std::vector<std::string>(count, "checked"), true},
      {FieldAt(k, first), onlyFirst, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.str);
    const CliRun loaded = Tree(*pump_, {"--codes", c.str});
    ASSERT_EQ(loaded.code, app::kExitOk) << loaded.err << loaded.out;
    const Listing listing = Parse(loaded.out);
    EXPECT_TRUE(listing.malformed.empty());
    ASSERT_TRUE(listing.hasString);
    EXPECT_EQ(SelectionImages(listing, k), c.images);
    std::string field = listing.derived;
    for (int i = 1; i < k && !field.empty(); ++i)
      field = field.find(';') == std::string::npos ? "" : field.substr(field.find(';') + 1);
    EXPECT_EQ(!field.empty() && field.front() != ';', c.restricts) << listing.derived;

    const CliRun again = Tree(*pump_, {"--codes", listing.derived});
    ASSERT_EQ(again.code, app::kExitOk) << again.err;
    EXPECT_EQ(again.out, loaded.out);
  }
}

TEST_F(TreeCliTest, EveryKindBuildsItsTreeAndAnotherIsAUsageError) {
  enum class Nodes { kNone, kSome, kAny };
  struct Case {
    const sampledb::SeriesInfo* series;
    const char* kind;
    Nodes nodes;
  };
  // A pump series fits no pump; whether another accessory shares a pump is up to the sample.
  for (const Case& c : {Case{pump_, "own", Nodes::kSome}, Case{pump_, "prod", Nodes::kNone},
                        Case{acc_, "own", Nodes::kSome}, Case{acc_, "prod", Nodes::kSome},
                        Case{acc_, "acc", Nodes::kAny}}) {
    SCOPED_TRACE(c.series->series + " " + c.kind);
    const CliRun run = Tree(*c.series, {"--kind", c.kind});
    ASSERT_EQ(run.code, app::kExitOk) << run.err;
    const Listing listing = Parse(run.out);
    EXPECT_TRUE(listing.malformed.empty());
    if (c.nodes != Nodes::kAny) {
      EXPECT_EQ(listing.nodes.empty(), c.nodes == Nodes::kNone) << run.out;
    }
  }
  // The pump tree of an accessory lists the pump series it fits, one root each.
  const Listing pumps = Parse(Tree(*acc_, {"--kind", "prod"}).out);
  for (const Listing::Node& n : pumps.nodes) {
    if (n.level == 0) {
      EXPECT_NE(acc_->accValidFor.find(n.caption.substr(0, 2)), std::string::npos) << n.caption;
    }
  }

  const CliRun bad = Tree(*pump_, {"--kind", "pump"});
  EXPECT_EQ(bad.code, app::kExitUsage);
  EXPECT_NE(bad.err.find("--kind"), std::string::npos) << bad.err;
  EXPECT_NE(bad.err.find("usage: tavros-cli tree"), std::string::npos) << bad.err;
  EXPECT_EQ(bad.out, "");
}

// A string that does not parse is reported and the tree is printed as it was, never loaded.
TEST_F(TreeCliTest, AStringThatDoesNotParseFailsAndLeavesTheTree) {
  const CliRun plain = Tree(*pump_);
  ASSERT_EQ(plain.code, app::kExitOk);
  struct Bad {
    std::string str;
    std::string field;  // the message names the field that does not parse
  };
  for (const Bad& bad : {Bad{";;200:B", "(3: 200:B)"}, Bad{";;1..x:B", "(3: 1..x:B)"},
                         Bad{";;;;;;;;;;;;;;;;;A", "(17: )"}}) {
    SCOPED_TRACE(bad.str);
    const CliRun run = Tree(*pump_, {"--codes", bad.str});
    EXPECT_EQ(run.code, app::kExitFailure);
    EXPECT_NE(run.err.find(bad.field), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("the code filter string '" + bad.str + "' could not be loaded"),
              std::string::npos)
        << run.err;
    EXPECT_EQ(run.out, plain.out);
  }
}

TEST_F(TreeCliTest, AnUnknownSeriesOrMissingOperandFails) {
  struct Case {
    std::vector<std::string> args;
    int code;
    std::string errContains;
  };
  const std::vector<Case> cases = {
      {{"tree", Dir(), pump_->centre, "QQ"}, app::kExitFailure, "could not be loaded"},
      {{"seltext", Dir(), pump_->centre, "QQ", ";;*"}, app::kExitFailure, "could not be loaded"},
      {{"tree", root_ + "nowhere", pump_->centre, pump_->series},
       app::kExitFailure,
       "could not be loaded"},
      {{"tree", Dir(), pump_->centre}, app::kExitUsage, "usage: tavros-cli tree"},
      {{"seltext", Dir(), pump_->centre, pump_->series},
       app::kExitUsage,
       "usage: tavros-cli seltext"},
  };
  for (const Case& c : cases) {
    const CliRun run = clitest::RunCommand(c.args);
    SCOPED_TRACE(c.args.front() + " " + c.args.back());
    EXPECT_EQ(run.code, c.code) << run.err;
    EXPECT_NE(run.err.find(c.errContains), std::string::npos) << run.err;
    EXPECT_EQ(run.out, "");
  }
}

// One paragraph per position the string names: "kk - HEADER:" and a tab-indented line per
// selection it admits, as many as the tree checks there.
TEST_F(TreeCliTest, SelTextNamesEverySelectionTheStringAdmits) {
  const int k = 3;
  const std::string str = FieldAt(k, "*");
  const Listing tree = Parse(Tree(*pump_, {"--codes", str}).out);
  const std::vector<std::string> images = SelectionImages(tree, k);
  ASSERT_FALSE(images.empty());

  const CliRun run = SelText(*pump_, str);
  ASSERT_EQ(run.code, app::kExitOk) << run.err;
  const std::vector<std::string> lines = Lines(run.out);
  ASSERT_FALSE(lines.empty());
  EXPECT_TRUE(std::regex_match(lines.front(), std::regex("03 - .*:"))) << lines.front();
  const std::regex selection("\t\\([0-9]+:[0-9A-Z]\\) - .+");
  std::size_t selections = 0;
  for (std::size_t i = 1; i < lines.size(); ++i) {
    EXPECT_TRUE(std::regex_match(lines[i], selection)) << lines[i];
    ++selections;
  }
  EXPECT_EQ(selections, images.size()) << run.out;
  EXPECT_EQ(run.err, "");

  // A string naming no position gives no text; one that does not parse fails.
  const CliRun empty = SelText(*pump_, "");
  EXPECT_EQ(empty.code, app::kExitOk) << empty.err;
  EXPECT_EQ(empty.out, "");
  const CliRun bad = SelText(*pump_, ";;1..x:B");
  EXPECT_EQ(bad.code, app::kExitFailure);
  EXPECT_NE(bad.err.find("no selection text for ';;1..x:B'"), std::string::npos) << bad.err;
}

}  // namespace
