#pragma once

// The dialog port with the program's real dialogs: the core's messages, questions, text input,
// the open product dialog and the directory chooser, all shown modally over the active window.

#include "services/ports.h"

namespace datamodule {
class TfrmData;
}

namespace ui {

class QtDialogPort : public services::DialogPort {
 public:
  // The open product dialog lists the series through the data module, which the program
  // creates after the services that report through this port.
  void SetData(datamodule::TfrmData* data) { data_ = data; }

  int ShowMessage(const services::MessageRequest& request) override;
  void ShowPlainMessage(const std::string& text) override;
  bool InputText(const std::string& prompt, std::string& value) override;
  bool OpenProduct(services::TqfOpenMode mode, const std::string& initialDir,
                   services::OpenProductResult& result) override;
  bool SelectDirectory(std::string& path, bool offerNewFolder) override;

 private:
  datamodule::TfrmData* data_ = nullptr;
};

}  // namespace ui
