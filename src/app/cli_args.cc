// The command line of tavros-cli: commands, operands and options, help, version and exit codes.

#include <fcntl.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
#include <filesystem>
#include <iostream>
#include <memory>
#include <ostream>
#include <string>
#include <system_error>
#include <vector>

#include "app/cli.h"
#include "app/cli_internal.h"
#include "platform/sys/file_system.h"
#include "tools/sample_db/generator.h"

namespace app {
namespace {

using detail::CliFailure;
using detail::CommandLine;

// One row of the command table: the name matched against the first argument, the synopsis printed
// after "usage: tavros-cli " in usage lines and help, and the description shown in the command
// list.
struct CommandSpec {
  const char* name;
  const char* synopsis;
  const char* description;
};

// The parser registers the subcommands in this order, so help lists them this way. Run also
// searches a synopsis for " DIR" to decide whether the command's directory must be non-empty and
// made absolute. "dump DIR TABLE" matches; "merge SRCDIR DSTDIR" and "demo [DIR]" do not, and Run
// handles those two itself.
constexpr CommandSpec kCommands[] = {
    {"version", "version", "version information of this program"},
    {"options", "options", "the program options after start-up repair"},
    {"message", "message NUMBER", "a message text in the current language"},
    {"tables", "tables DIR", "the tables of a database directory"},
    {"dump", "dump DIR TABLE [--csv]", "the rows of a table in key order"},
    {"verify", "verify DIR TABLE", "check a table: its header, key order and index files"},
    {"series", "series DIR [--tree]",
     "the series of a KVT database in catalogue order, or as a tree"},
    {"make-sample", "make-sample DIR [--scale N] [--old] [--priceable] [--force]",
     "write a sample KVT database"},
    {"load", "load DIR CENTRE SERIES [--verbose]", "load a series as the editor opens it"},
    {"save", "save DIR CENTRE SERIES --update UPDATEDIR", "load a series and save it unchanged"},
    {"new", "new DIR CENTRE SERIES --update UPDATEDIR", "create a series and save it"},
    {"delete", "delete DIR CENTRE SERIES [--yes]",
     "delete a series; without --yes list what would go"},
    {"merge", "merge SRCDIR DSTDIR CENTRE [SERIES] [--dry-run]",
     "merge a centre or one series into another database; --dry-run lists what would change"},
    {"compose", "compose DIR CENTRE SERIES [POS=SIGN ...]",
     "compose a product on the product selection page: the code, the offers and the valid items"},
    {"tree", "tree DIR CENTRE SERIES [--kind own|prod|acc] [--codes STRING]",
     "a selection tree, optionally after loading a code filter string, and the string it gives"},
    {"seltext", "seltext DIR CENTRE SERIES STRING", "the selection text of a code filter string"},
    {"products",
     "products DIR CENTRE SERIES [--codes STRING] [--classes ABCDE] [--prices] "
     "[--save --update UPDATEDIR] [--yes]",
     "generate the products of a series as the make-price page does"},
    {"reprice",
     "reprice DIR CENTRE SERIES [--percent P] [--amount A] [--currency C] [--discount D] "
     "[--rows FILTER] [--rounding FILE] --update UPDATEDIR [--dry-run]",
     "apply a price update to the price items of a series and save it, as the update-prices "
     "page does; --dry-run prints old and new amounts and writes nothing"},
    {"demo", "demo [DIR]", "what the core can do so far"},
    {"help", "help [COMMAND]", "the help of tavros-cli or of one command"},
};

// The synopsis printed when no known command is involved, such as a missing or unknown command or
// a bad top-level option.
constexpr const char* kMainSynopsis = "<command> [arguments]";

// A linear, case-sensitive search of kCommands. It returns nullptr for any name not in the table,
// so "Dump" is an unknown command.
const CommandSpec* FindCommand(const std::string& name) {
  for (const CommandSpec& spec : kCommands) {
    if (name == spec.name) return &spec;
  }
  return nullptr;
}

// Example: "dump" gives "usage: tavros-cli dump DIR TABLE [--csv]". An empty or unknown name falls
// back to "usage: tavros-cli <command> [arguments]".
std::string UsageLine(const std::string& command) {
  const CommandSpec* spec = FindCommand(command);
  return std::string("usage: tavros-cli ") + (spec != nullptr ? spec->synopsis : kMainSynopsis);
}

// The usage line of the help texts is the synopsis above, the one the usage errors print.
class Formatter : public CLI::Formatter {
 public:
  // Only the top-level app has no parent; it passes an empty name so it gets the main synopsis,
  // and each subcommand gets its own row's synopsis.
  std::string make_usage(const CLI::App* app, std::string) const override {
    return UsageLine(app->get_parent() != nullptr ? app->get_name() : std::string()) + "\n";
  }
};

// A whole decimal number in [min, max]. The parser's own conversion would take "0x10" and read
// "010" as eight.
CLI::Validator Decimal(long long min, long long max) {
  // The range text used both in the error messages and in the help type name. Example: Decimal(0,
  // 999999) gives "0 to 999999".
  const std::string range = std::to_string(min) + " to " + std::to_string(max);
  return CLI::Validator(
      [min, max, range](std::string& value) -> std::string {
        // Only digits are accepted, so a sign, a blank or "0x10" is refused. The limit of 18
        // digits keeps std::stoll below the 19-digit maximum of long long, so it cannot throw.
        const bool digits =
            !value.empty() && value.size() <= 18 &&
            std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; });
        if (!digits) return "'" + value + "' is not a whole decimal number from " + range;
        const long long number = std::stoll(value);
        // Example: with Decimal(1, kMaxScale), "0" passes the digit test but fails here with "0 is
        // not from 1 to …".
        if (number < min || number > max) return value + " is not from " + range;
        // The value is written back in canonical form ("007" becomes "7"), so the parser's own
        // conversion then sees a plain decimal.
        value = std::to_string(number);
        return {};
      },
      "INT " + range);
}

// Directories are made absolute before anything uses or stores them: a relative one in the
// settings would name another directory in the next run started elsewhere.
std::string AbsoluteDirectory(const std::string& dir) {
  std::error_code ec;
  // std::filesystem::absolute resolves against the current working directory. lexically_normal
  // then drops "." and ".." components textually, without touching the file system.
  const std::filesystem::path absolute = std::filesystem::absolute(dir, ec);
  // A failure here is a CliFailure, not a usage error, so it gives exit code 1.
  if (ec) throw CliFailure{dir + ": " + ec.message()};
  return sys::IncludeTrailingPathDelimiter(absolute.lexically_normal().string());
}

// Caught by RunCli, which prints the reason and the command's usage line and returns kExitUsage.
// An empty command means the error belongs to the top level.
struct UsageError {
  std::string command;
  std::string reason;
};

// An empty directory operand (an unset variable in a script) would otherwise mean the working
// directory: a deletion there is not what anybody asked for.
void RequireNonEmpty(const std::string& command, const std::string& value, const char* name) {
  // Only the empty string is refused; a value of spaces passes and is made absolute like any
  // other.
  if (value.empty()) throw UsageError{command, std::string(name) + " must not be empty"};
}

// The parser of every command, writing into line.
class Parser {
 public:
  // One parser is built per RunCli call. It binds every command's operands and options directly to
  // fields of line, so line must outlive the parse.
  explicit Parser(CommandLine& line) : app_("batch use of the TAVROS core", "tavros-cli") {
    auto formatter = std::make_shared<Formatter>();
    formatter->label("Positionals", "Operands");
    formatter->label("Subcommands", "Commands");
    formatter->label("REQUIRED", "(required)");
    app_.formatter(formatter);
    app_.set_help_flag("-h,--help", "print this help and exit");
    app_.set_version_flag(
        "--version", [] { return detail::VersionLine(); }, "print the version and exit");
    // Exactly one subcommand is required: no command at all, or two of them, is a parse error and
    // so a usage error.
    app_.require_subcommand(1);
    app_.footer(
        "Run 'tavros-cli help COMMAND' or 'tavros-cli COMMAND --help' for a command's operands\n"
        "and options. Exit codes: 0 success, 1 failure (stderr names the file and the reason),\n"
        "2 usage error.");
    // Every command in kCommands gets a subcommand, including "help" and commands with no
    // operands.
    for (const CommandSpec& spec : kCommands) Add(spec, line);
  }

  CLI::App& App() { return app_; }
  const std::string& HelpTopic() const { return helpTopic_; }

 private:
  // The lambdas below capture sub and line by reference; they are only called inside this
  // function, while both are alive. Commands without a branch here, such as version and options,
  // accept no operands.
  void Add(const CommandSpec& spec, CommandLine& line) {
    CLI::App* sub = app_.add_subcommand(spec.name, spec.description);
    const std::string name = spec.name;
    // The empty type name keeps a type tag out of the operand's help line. DIR is required for
    // every command except demo.
    auto dir = [&](bool required) {
      CLI::Option* option =
          sub->add_option("DIR", line.dir, "the database directory")->type_name("");
      if (required) option->required();
    };
    auto seriesKey = [&] {
      dir(true);
      sub->add_option("CENTRE", line.centre, "the product centre, e.g. HXA")
          ->type_name("")
          ->required();
      sub->add_option("SERIES", line.series, "the series code, e.g. CF")->type_name("")->required();
    };
    if (name == "message") {
      sub->add_option("NUMBER", line.number, "the message number")
          ->type_name("")
          ->required()
          ->check(Decimal(0, 999999));
    } else if (name == "tables") {
      dir(true);
    } else if (name == "dump" || name == "verify") {
      dir(true);
      sub->add_option("TABLE", line.table, "the table name, without .db; case is ignored")
          ->type_name("")
          ->required();
      if (name == "dump") sub->add_flag("--csv", line.csv, "comma-separated values, CR LF lines");
    } else if (name == "series") {
      dir(true);
      sub->add_flag("--tree", line.tree, "centres with their series sorted by name");
    } else if (name == "make-sample") {
      dir(true);
      sub->add_option("--scale", line.scale,
                      "multiplies series and rows (default 1; 50 is about 1.4 GB)")
          ->type_name("N")
          ->check(Decimal(1, sampledb::kMaxScale));
      sub->add_flag("--old", line.old, "an older database, without position descriptions");
      sub->add_flag("--priceable", line.priceable,
                    "series whose products stay within the generation limits, one currency "
                    "per series, with a few deliberate exceptions");
      sub->add_flag("--force", line.force, "write into a directory that already holds tables");
    } else if (name == "load") {
      seriesKey();
      sub->add_flag("--verbose", line.verbose, "also print every memory table");
    } else if (name == "save" || name == "new") {
      seriesKey();
      sub->add_option("--update", line.update,
                      "the update directory to save into (created when missing; stored as the "
                      "user's update directory)")
          ->type_name("UPDATEDIR")
          ->required();
    } else if (name == "delete") {
      seriesKey();
      sub->add_flag("--yes", line.yes, "really delete; without it nothing is changed");
    } else if (name == "merge") {
      sub->add_option("SRCDIR", line.dir, "the source database")->type_name("")->required();
      // For merge, line.dir holds the source and line.target the destination.
      sub->add_option("DSTDIR", line.target, "the destination database")->type_name("")->required();
      sub->add_option("CENTRE", line.centre, "the product centre, e.g. HXA")
          ->type_name("")
          ->required();
      // SERIES is optional; when absent, line.series stays empty and the whole centre is merged.
      sub->add_option("SERIES", line.series, "one series of the centre; none: the whole centre")
          ->type_name("");
      sub->add_flag("--dry-run", line.dryRun, "list what the merge would change; write nothing");
    } else if (name == "compose") {
      seriesKey();
      // A vector option: every remaining operand is collected in order, and there may be none.
      sub->add_option("POS=SIGN", line.choices, "choices in order, e.g. 3=A 5=4")->type_name("");
    } else if (name == "tree") {
      seriesKey();
      sub->add_option("--kind", line.kind,
                      "own: the series itself; prod: the pump series it fits; acc: the other "
                      "accessory series (default own)")
          ->type_name("KIND")
          ->check(CLI::IsMember({"own", "prod", "acc"}));
      sub->add_option("--codes", line.codes, "a code filter string to load, e.g. ';;1:AB;0:*'")
          ->type_name("STRING");
    } else if (name == "seltext") {
      seriesKey();
      sub->add_option("STRING", line.codes, "the code filter string, e.g. ';;1:AB;0:*'")
          ->type_name("")
          ->required();
    } else if (name == "products") {
      seriesKey();
      sub->add_option("--codes", line.codes, "a code filter string narrowing the codes")
          ->type_name("STRING");
      sub->add_option("--classes", line.classes, "only parts of these item classes, e.g. AB")
          ->type_name("ABCDE");
      // Sets the same line.yes that delete uses as its confirmation.
      sub->add_flag("--yes", line.yes, "build more than 5000 products without asking");
      sub->add_flag("--prices", line.prices, "price the products from the series' price items");
      CLI::Option* save =
          sub->add_flag("--save", line.save, "save the valid, selected products (with --update)");
      CLI::Option* update =
          sub->add_option("--update", line.update, "the update directory to save the products into")
              ->type_name("UPDATEDIR");
      // These two needs() calls work in both directions, so --save without --update, or --update
      // without --save, is a parse error reported as a usage error.
      save->needs(update);
      update->needs(save);
    } else if (name == "reprice") {
      seriesKey();
      sub->add_option("--percent", line.percent, "raise the amounts by this percentage, e.g. 10")
          ->type_name("P");
      sub->add_option("--amount", line.amount, "then add this amount, e.g. -2,50")->type_name("A");
      sub->add_option("--currency", line.currency, "the new currency")
          ->type_name("C")
          ->check(CLI::IsMember({"DEM", "EUR", "GBP", "SEK"}, CLI::ignore_case));
      sub->add_option("--discount", line.discount, "the new discount")
          ->type_name("D")
          ->check(CLI::IsMember({"1", "2", "3", "4", "5"}));
      sub->add_option("--rows", line.rows, "only the price rows this filter admits")
          ->type_name("FILTER");
      sub->add_option("--rounding", line.rounding,
                      "lines RANGE DECIMALS changing the decimals of existing rounding steps")
          ->type_name("FILE");
      sub->add_option("--update", line.update, "the update directory to save the prices into")
          ->type_name("UPDATEDIR")
          ->required();
      sub->add_flag("--dry-run", line.dryRun, "print old and new amounts; write nothing");
    } else if (name == "demo") {
      dir(false);
    } else if (name == "help") {
      // The help topic is stored in the parser, not in line, because only Run reads it.
      sub->add_option("COMMAND", helpTopic_, "the command to describe")->type_name("");
    }
  }

  // The top-level app; it owns the subcommands and the formatter.
  CLI::App app_;
  std::string helpTopic_;
};

// The parser's reason on one line.
std::string OneLine(std::string text) {
  // Example: "The following argument was not expected: x\n" becomes one line ending in "x", with
  // no trailing blanks.
  std::replace(text.begin(), text.end(), '\n', ' ');
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

// Dispatches one parsed command line. Usage problems are thrown as UsageError, and failures as
// CliFailure or other exceptions, for RunCli to turn into exit codes.
int Run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  if (args.empty()) throw UsageError{"", "no command given"};
  const std::string& first = args.front();
  // The first argument is checked before CLI11 sees it, so an unknown command gets this short
  // message. An argument starting with '-' (-h, --help, --version) is left to the parser.
  if (first.empty() || (first.front() != '-' && FindCommand(first) == nullptr)) {
    throw UsageError{"", "unknown command '" + first + "'"};
  }
  CommandLine line;
  Parser parser(line);
  CLI::App& app = parser.App();
  try {
    // CLI11's vector overload consumes the arguments from the back, so it must be given them in
    // reverse order.
    app.parse(std::vector<std::string>(args.rbegin(), args.rend()));
  } catch (const CLI::CallForHelp&) {
    // CLI11 reports help and version as exceptions. App::help follows the selected subcommand, so
    // "dump --help" prints dump's help rather than the main help.
    out << app.help();
    detail::CheckOutput(out);
    return kExitOk;
  } catch (const CLI::CallForVersion& version) {
    out << version.what() << '\n';
    detail::CheckOutput(out);
    return kExitOk;
  } catch (const CLI::ParseError& e) {
    // Example: "dump --bogus" is attributed to "dump" and shows dump's usage, while "--bogus"
    // alone is attributed to the top level.
    throw UsageError{FindCommand(first) != nullptr ? first : "", OneLine(e.what())};
  }
  // require_subcommand(1) guarantees exactly one selected subcommand, so front() is safe here.
  CLI::App* sub = app.get_subcommands().front();
  line.command = sub->get_name();
  if (line.command == "help") {
    const std::string& topic = parser.HelpTopic();
    // "help" with no topic prints the main help. The top-level formatter is called directly so
    // that the help command's own selection is ignored.
    if (topic.empty()) {
      // App::help would describe the help command itself, the one selected.
      out << app.get_formatter()->make_help(&app, app.get_name(), CLI::AppFormatMode::Normal);
    } else if (FindCommand(topic) == nullptr) {
      throw UsageError{"help", "unknown command '" + topic + "'"};
    } else {
      // Example: "help dump" prints the same text as "dump --help".
      out << app.get_subcommand(topic)->help();
    }
    detail::CheckOutput(out);
    return kExitOk;
  }
  // demo alone shows no database; every other command with DIR needs one.
  const bool takesDirectory =
      line.command == "demo"
          ? sub->count("DIR") > 0
          : std::string(FindCommand(line.command)->synopsis).find(" DIR") != std::string::npos;
  // The directory is checked and made absolute before any command uses it, so every handler below
  // receives an absolute path.
  if (takesDirectory) {
    RequireNonEmpty(line.command, line.dir, "DIR");
    line.dir = AbsoluteDirectory(line.dir);
  }
  // For save and new, --update is required by the parser, but an empty value is still refused here
  // before it is stored in the options.
  if (line.command == "save" || line.command == "new") {
    RequireNonEmpty(line.command, line.update, "UPDATEDIR");
    line.update = AbsoluteDirectory(line.update);
  }
  // Merge names its directories SRCDIR and DSTDIR, which the " DIR" search does not match, so both
  // are checked and made absolute here.
  if (line.command == "merge") {
    RequireNonEmpty(line.command, line.dir, "SRCDIR");
    RequireNonEmpty(line.command, line.target, "DSTDIR");
    line.dir = AbsoluteDirectory(line.dir);
    line.target = AbsoluteDirectory(line.target);
    return detail::RunMerge(line, out, err);
  }
  if (line.command == "compose") return detail::Compose(line, out, err);
  if (line.command == "tree" || line.command == "seltext") {
    // Counting the option distinguishes "--codes ''" from no --codes at all. seltext always has a
    // string operand, so its hasCodes is always true.
    line.hasCodes = line.command == "seltext" || sub->count("--codes") > 0;
    return detail::RunTrees(line, out, err);
  }
  if (line.command == "reprice") {
    RequireNonEmpty(line.command, line.update, "UPDATEDIR");
    line.update = AbsoluteDirectory(line.update);
    return detail::RunReprice(line, out, err);
  }
  if (line.command == "products") {
    line.hasCodes = sub->count("--codes") > 0;
    // The update directory is only made absolute when --save is given; needs() has already ensured
    // that --update came with it.
    if (line.save) line.update = AbsoluteDirectory(line.update);
    return detail::RunProducts(line, out, err);
  }
  // RunCommand handles the rest of the commands and throws a CliFailure for any name it does not
  // know.
  return detail::RunCommand(line, out, err);
}

}  // namespace

// Maps the outcome of Run to an exit code: 0 when the command and the final flush succeed, 2 for a
// usage error, and 1 for a CliFailure or any other std::exception.
int RunCli(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  try {
    const int code = Run(args, out, err);
    // Buffered output meets a full disk only here; errno tells why.
    errno = 0;
    out.flush();
    detail::CheckOutput(out);
    return code;
  } catch (const UsageError& usage) {
    // Example: "tavros-cli dump: TABLE is required", followed by dump's usage line. A top-level
    // error adds a hint to run --help.
    err << "tavros-cli" << (usage.command.empty() ? "" : " " + usage.command) << ": "
        << usage.reason << '\n'
        << UsageLine(usage.command) << '\n';
    if (usage.command.empty()) err << "Run 'tavros-cli --help' for the commands.\n";
    return kExitUsage;
  } catch (const CliFailure& failure) {
    err << "tavros-cli: " << failure.message << '\n';
  } catch (const std::exception& e) {
    err << "tavros-cli: " << e.what() << '\n';
  }
  return kExitFailure;
}

int CliMain(int argc, char** argv) {
  // With a standard stream closed, the first file the command opens would become that stream and
  // take its output: a table could receive the listing. Standard output is reopened read-only so
  // that writing to it fails and is reported.
  for (int fd = 0; fd <= 2; ++fd) {
    // F_GETFD fails with EBADF only for a descriptor that is not open, so open descriptors are
    // left alone.
    if (::fcntl(fd, F_GETFD) == -1 && errno == EBADF) {
      // open takes the lowest free descriptor. Because the loop runs upward, the lower standard
      // descriptors are already open, so the result is normally fd itself. Standard input and
      // output are opened read-only and standard error write-only.
      const int opened = ::open("/dev/null", fd == 2 ? O_WRONLY : O_RDONLY);
      // When open returns another descriptor, dup2 moves it onto fd and the extra copy is closed.
      // A failed open leaves fd closed.
      if (opened >= 0 && opened != fd) {
        ::dup2(opened, fd);
        ::close(opened);
      }
    }
  }
  // argv[0], the program name, is skipped, as RunCli expects.
  std::vector<std::string> args(argv + 1, argv + argc);
  return RunCli(args, std::cout, std::cerr);
}

}  // namespace app
