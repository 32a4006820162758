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
// messages the core reports go to err.
int RunCli(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace app
