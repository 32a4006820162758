#pragma once

// The private directory of the program's database session: a fresh folder below the system's
// temporary directory for each run, removed at the end of the run.

#include <string>

namespace services {

// Creates <tempDir>TAVROS<nnnn> with the first free number from 0001 to 9999 and returns it with a
// trailing '/'. When none can be created, error 2003 is reported (unit "Common", operation
// "InitPrivateDir") and the result is empty. An empty tempDir means the system's one.
std::string InitPrivateDir(const std::string& tempDir = {});

// Removes the directory with everything in it, when it exists.
void DonePrivateDir(const std::string& privateDir);

}  // namespace services
