#pragma once

// The services of one editor session for a benchmark: scripted dialogs and main window, the
// settings and the program directory in a folder of the benchmark's own.

#include <cstdlib>
#include <string>

#include "platform/sys/file_system.h"
#include "services/runtime.h"
#include "services/scripted_ports.h"
#include "services/startup.h"

class EditorServices {
 public:
  // `root` ends with "/"; `activePage` is the main window page the core sees.
  explicit EditorServices(const std::string& root, int activePage = 0) {
    setenv("TAVROS_CONFIG_HOME", (root + "config").c_str(), 1);
    setenv("TAVROS_MACHINE_REGISTRY", (root + "machine.reg").c_str(), 1);
    runtime_->dialogs = &dialogs_;
    runtime_->host = &host_;
    runtime_->programDir = root + "prog/";
    sys::ForceDirectories(runtime_->programDir);
    host_.activePage = activePage;
    services::InitServices();
    services::SetMsgDetails(false);
  }
  ~EditorServices() { services::DoneServices(); }
  EditorServices(const EditorServices&) = delete;
  EditorServices& operator=(const EditorServices&) = delete;

  services::ScriptedDialogPort& Dialogs() { return dialogs_; }
  services::ScriptedHostPort& Host() { return host_; }

 private:
  services::ScriptedDialogPort dialogs_;
  services::ScriptedHostPort host_;
  services::ScopedRuntime runtime_;
};
