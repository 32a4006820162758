// The editor. Before any window exists the settings store and the private directory of the
// database session are created; then the data module, the template module (inside it) and the
// main window, whose set-up (logon, open dialog) runs once it is visible.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>

#include "app/editor.h"
#include "datamodule/data_module.h"
#include "services/private_dir.h"
#include "services/runtime.h"
#include "services/startup.h"
#include "ui/main/frm_main.h"
#include "ui/ports/qt_dialog_port.h"
#include "ui/widgets/application.h"
#include "ui/widgets/modal.h"

namespace {

void PrintUsage(std::FILE* out) {
  std::fputs(
      "usage: tavros [--screenshots DIR [--database KVTDIR] [--language CODE]]\n"
      "  (no option)        start the editor\n"
      "  --screenshots DIR  open the first series of KVTDIR through the editor's own commands\n"
      "                     and write one PNG per page and per dialog into DIR, in English and\n"
      "                     in CODE (default DE)\n"
      "  --version          print the version\n",
      out);
}

}  // namespace

int main(int argc, char** argv) {
  app::EditorArguments arguments;
  std::string error;
  if (!app::ParseEditorArguments(argc, argv, arguments, error)) {
    std::fprintf(stderr, "tavros: %s\n", error.c_str());
    PrintUsage(stderr);
    return 2;
  }
  if (arguments.help) {
    PrintUsage(stdout);
    return 0;
  }
  if (arguments.version) {
    std::printf("tavros %s\n", app::EditorVersion().c_str());
    return 0;
  }
  // Pictures need no screen: they are rendered offscreen unless a platform was chosen.
  if (!arguments.screenshotDir.empty()) ::setenv("QT_QPA_PLATFORM", "offscreen", 0);

  ui::TavrosApplication application(argc, argv);
  QApplication::setApplicationName(QStringLiteral("tavros"));

  services::ScopedRuntime runtime;
  if (!arguments.screenshotDir.empty()) {
    // The pictures are made with settings and language files of their own, so the user's are
    // neither read nor changed.
    ::setenv("TAVROS_CONFIG_HOME", (arguments.screenshotDir + "/settings").c_str(), 1);
    runtime->programDir = arguments.screenshotDir + "/program/";
    std::filesystem::create_directories(runtime->programDir);
  }
  ui::QtDialogPort dialogs;
  runtime->dialogs = &dialogs;
  // What the start-up reports (settings it repaired on a first run) must not wait for a click
  // when nobody is there to give it.
  std::optional<ui::ScopedModalScript> unattended;
  if (!arguments.screenshotDir.empty()) {
    unattended.emplace([](QDialog& dialog) {
      app::EchoDialogText(dialog, std::cerr);
      dialog.reject();
    });
  }
  if (!services::InitServices()) return 1;
  app::InstallShippedLanguages();
  if (!arguments.database.empty()) app::UseDatabase(arguments.database);
  const std::string privateDir = services::InitPrivateDir();
  int result = 0;
  {
    datamodule::TfrmData data;
    data.SetPrivateDir(privateDir);
    dialogs.SetData(&data);
    {
      ui::TfrmMain main(data);
      result = arguments.screenshotDir.empty() ? app::RunEditor(main)
                                               : app::RunScreenshots(main, arguments, std::cout);
    }
    dialogs.SetData(nullptr);
    data.CloseKVTMem();
  }
  services::DonePrivateDir(privateDir);
  services::DoneServices();
  return result;
}
