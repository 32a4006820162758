#pragma once

// The commands of tavros-cli, callable from tests without a process.

#include <iosfwd>
#include <string>
#include <vector>

namespace app {

inline constexpr int kExitOk = 0;
inline constexpr int kExitFailure = 1;  // one line on stderr names the file and the reason
inline constexpr int kExitUsage = 2;

// Runs one command line (without the program name). Output goes to out, failures and the
// messages the core reports go to err. --help, -h, help [COMMAND], COMMAND --help and --version
// print to out and give kExitOk; a usage error gives kExitUsage with the reason and the command's
// usage on err. When out fails (a full disk, a closed standard output) the result is
// kExitFailure with the reason on err, never kExitOk.
int RunCli(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

// The program: RunCli on standard output and standard error. A closed standard stream is
// replaced first, so that no file the command opens takes its place.
int CliMain(int argc, char** argv);

}  // namespace app
