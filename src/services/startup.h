#pragma once

// Start and end of the services for a program run, in the order the program needs them.

namespace services {

// Creates and loads the options store of the current runtime (unless one is installed already),
// reports a damaged settings file, repairs the options (InitOptions), gives the English language
// file every default message and makes the AppLanguage language current. False, with the reason
// reported, when no settings folder is known (HOME and the XDG variables unset) or the options
// could not be initialised; the languages are then left alone.
bool InitServices();

// Releases the current language file and the options store, which writes the options back.
void DoneServices();

}  // namespace services
