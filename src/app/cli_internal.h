#pragma once

// What the argument parser of tavros-cli hands to the commands, and the failures they end with.

#include <iosfwd>
#include <string>
#include <vector>

namespace app::detail {

// A failure that ends the command with exit code 1 and one line on stderr.
struct CliFailure {
  std::string message;
};

// A command line as parsed: the command and every operand and option any command takes.
// Directories are absolute and end in '/'.
struct CommandLine {
  std::string command;
  std::string dir;  // empty only for demo without a directory
  std::string table;
  std::string centre;
  std::string series;
  std::string update;
  int number = 0;
  int scale = 1;
  bool csv = false;
  bool tree = false;
  bool old = false;
  bool force = false;
  bool priceable = false;  // make-sample
  bool verbose = false;
  bool yes = false;
  std::string target;  // merge: the destination directory
  bool dryRun = false;
  std::vector<std::string> choices;  // compose: POS=SIGN in order
  std::string kind = "own";          // tree: own, prod or acc
  std::string codes;                 // tree --codes, seltext STRING
  bool hasCodes = false;
  std::string classes;  // products: item classes A..E; empty: every class
  bool prices = false;  // products: price the generated products
  bool save = false;    // products: save the valid, selected products into `update`
  // reprice: the page's inputs as typed, the rows' filter and the rounding steps file.
  std::string percent;
  std::string amount;
  std::string currency;
  std::string discount;
  std::string rows;
  std::string rounding;
};

// Runs a parsed command. Throws CliFailure (and the core's exceptions) for a failure.
int RunCommand(const CommandLine& line, std::ostream& out, std::ostream& err);

// Runs the merge command (cli_merge.cc).
int RunMerge(const CommandLine& line, std::ostream& out, std::ostream& err);

// Runs the compose command (cli_psp.cc).
int Compose(const CommandLine& line, std::ostream& out, std::ostream& err);

// Runs the tree and seltext commands (cli_trees.cc).
int RunTrees(const CommandLine& line, std::ostream& out, std::ostream& err);

// Runs the reprice command (cli_reprice.cc).
int RunReprice(const CommandLine& line, std::ostream& out, std::ostream& err);

// Runs the products command (cli_gen.cc).
int RunProducts(const CommandLine& line, std::ostream& out, std::ostream& err);

class CliSeriesSession;
// After products were generated: prices them (--prices) and saves them (--save) as the
// make-price page does (cli_price.cc). Throws CliFailure after a reported failure.
bool PriceAndSaveProducts(CliSeriesSession& session, const CommandLine& line, std::ostream& out,
                          std::ostream& err);

// "TAVROS 0.1.0": the product and file version of the executable, else the version it was built
// as.
std::string VersionLine();

// Throws CliFailure naming the error of the output stream when writing to it has failed (a full
// disk, a closed standard output), so a cut output never ends in success.
void CheckOutput(std::ostream& out);

}  // namespace app::detail
