/*
 * Shows the core's requests in the program's own dialogs, each parented to the active window and
 * run through RunModal, so an installed modal script can drive it. Text input writes back only
 * when accepted. The open product dialog needs the data module handed over by SetData first.
 */
#include "ui/ports/qt_dialog_port.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>

#include "services/messages.h"
#include "ui/dialogs/dlg_input.h"
#include "ui/dialogs/dlg_msg.h"
#include "ui/dialogs/dlg_open_product.h"
#include "ui/dialogs/dlg_sel_dir.h"
#include "ui/widgets/application.h"
#include "ui/widgets/modal.h"

namespace ui {

int QtDialogPort::ShowMessage(const services::MessageRequest& request) {
  TDlgMsg dialog(request, QApplication::activeWindow());
  RunModal(dialog);
  return dialog.Answer();
}

void QtDialogPort::ShowPlainMessage(const std::string& text) {
  QMessageBox box(QMessageBox::Warning, ApplicationTitle(), QString::fromStdString(text),
                  QMessageBox::Ok, QApplication::activeWindow());
  // Scripts tell dialogs apart by object name, so this box needs one to be found.
  box.setObjectName(QStringLiteral("PlainMessage"));
  // The same OK as the message dialog's, in the user's language.
  if (QAbstractButton* ok = box.button(QMessageBox::Ok)) {
    ok->setText(QString::fromStdString(services::MakeMsgButton(services::kBtnOK, 0).caption));
  }
  RunModal(box);
}

bool QtDialogPort::InputText(const std::string& prompt, std::string& value) {
  TdlgInput dialog(QString::fromStdString(prompt), QString::fromStdString(value),
                   QApplication::activeWindow());
  // Cancelling or closing leaves value as the caller passed it.
  if (RunModal(dialog) != QDialog::Accepted) return false;
  value = dialog.Value().toStdString();
  return true;
}

bool QtDialogPort::OpenProduct(services::TqfOpenMode mode, const std::string& initialDir,
                               services::OpenProductResult& result) {
  // Before SetData there is no data module to list the series, so the request fails without
  // showing anything.
  if (data_ == nullptr) return false;
  return OpenProductDialog(*data_, mode, initialDir, result, QApplication::activeWindow());
}

bool QtDialogPort::SelectDirectory(std::string& path, bool offerNewFolder) {
  return SelectDirectoryDialog(path, offerNewFolder, QApplication::activeWindow());
}

}  // namespace ui
