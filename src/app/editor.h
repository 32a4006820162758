#pragma once

// The editor program around the main window: its arguments, the language files shipped with it,
// the event loop, and the screenshot run that renders every page and dialog to PNG files.

#include <ostream>
#include <string>

class QDialog;

namespace ui {
class TfrmMain;
}

namespace app {

struct EditorArguments {
  std::string screenshotDir;    // --screenshots DIR
  std::string database;         // --database DIR: where the open dialog starts
  std::string language = "DE";  // --language CODE: the second language of the screenshots
  bool help = false;
  bool version = false;
};

// False with the reason for an unknown option or a missing operand.
bool ParseEditorArguments(int argc, char** argv, EditorArguments& arguments, std::string& error);

std::string EditorVersion();

// Adds the texts of the language files shipped beside the executable (translations/*.LANG) to the
// files of the language directory where they lack them; a text the user's files hold already is
// never replaced. Returns the number of texts added.
int InstallShippedLanguages();

// Makes the given database the one the open dialog starts in.
void UseDatabase(const std::string& directory);

// Writes what a dialog says (its labels and message texts) to the stream: the report of a
// dialog that nobody is there to read.
void EchoDialogText(const QDialog& dialog, std::ostream& out);

// Shows the main window and runs the event loop until it closes.
int RunEditor(ui::TfrmMain& main);

// Logs on, opens the first series of the database through the open dialog and writes one PNG per
// page and per dialog into the screenshot directory, in English and in the second language; ends
// by closing the window without saving. 0 when every picture was written.
int RunScreenshots(ui::TfrmMain& main, const EditorArguments& arguments, std::ostream& out);

}  // namespace app
