/*
 * Fills the version values of TqfVerInfo from sys::ReadVersionInfo. SetFilename stores the name
 * first and then either copies every field of the block or clears them all, so values of two files
 * never mix.
 */
#include "ui/dialogs/ver_info.h"

#include <exception>
#include <optional>

#include "platform/sys/program.h"
#include "platform/sys/version_info.h"

namespace ui {

void TqfVerInfo::Clear() {
  version_.clear();
  description_.clear();
  copyright_.clear();
  company_.clear();
  product_.clear();
  languageId_.clear();
  language_.clear();
}

void TqfVerInfo::SetFilename(const QString& filename) {
  filename_ = filename;
  std::optional<sys::VersionInfo> info;
  try {
    // An empty name skips the read; info stays empty and every value is cleared.
    if (!filename.isEmpty()) info = sys::ReadVersionInfo(filename.toStdString());
  } catch (const std::exception&) {
    // Version texts are decoration: an unreadable file shows none rather than an error.
    info.reset();
  }
  if (!info) {
    Clear();
    return;
  }
  version_ = QString::fromStdString(info->fileVersion);
  description_ = QString::fromStdString(info->fileDescription);
  copyright_ = QString::fromStdString(info->legalCopyright);
  company_ = QString::fromStdString(info->companyName);
  product_ = QString::fromStdString(info->productName);
  // Upper-cased, so "041d04e4" is held as "041D04E4".
  languageId_ = QString::fromStdString(info->languageId).toUpper();
  language_ = QString::fromStdString(info->language);
}

void TqfVerInfo::SetOwnFilename() {
  SetFilename(QString::fromStdString(sys::ProgramPath()));
}

}  // namespace ui
