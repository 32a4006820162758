#pragma once

// Where the program lives and where it may write.

#include <string>
#include <string_view>

namespace sys {

// Full path of the running executable (from /proc/self/exe); empty when it cannot be found.
std::string ProgramPath();

// Directory of the running executable, with a trailing '/' when asked. Empty when the executable
// cannot be found (the caller reports that; the options' start-up has a message for it).
std::string GetAppDir(bool withTrailingSeparator = true);

// The directory the program keeps its default subdirectories (System, Help, Languages, Backup,
// Update) in, with a trailing '/': the program directory when it is writable, otherwise the
// per-user data folder (UserDataDir), because an installed program's directory belongs to the
// system. Empty when neither is usable; ProgramDataDirProblem then says why.
std::string ProgramDataDir();
// Why ProgramDataDir is empty, naming the environment variables the user can set; empty when it
// is not.
std::string ProgramDataDirProblem();

// The per-user data folder: $XDG_DATA_HOME/tavros/, else <home>/.local/share/tavros/. Empty when
// no home directory is known.
std::string UserDataDir();
// The per-user settings folder: $TAVROS_CONFIG_HOME/, else $XDG_CONFIG_HOME/tavros/, else
// <home>/.config/tavros/. Empty when none of them is known; UserConfigDirProblem then says why.
std::string UserConfigDir();
std::string UserConfigDirProblem();

// Makes GetAppDir and ProgramDataDir answer with dir instead of the
// executable's directory; an empty dir restores the real one. Tests use it to run the start-up of
// the options in a temporary folder; the command-line tool may use it to act for an install.
void OverrideAppDir(std::string dir);

// The system's temporary directory ($TMPDIR, else /tmp), with a trailing '/' when asked.
std::string GetTempDir(bool withTrailingSeparator = true);

// The value of an environment variable, empty when unset.
std::string GetEnvironmentVariable(std::string_view name);

// The home directory ($HOME when absolute, else the password database); empty when unknown.
std::string HomeDir();

}  // namespace sys
