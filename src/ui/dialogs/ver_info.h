#pragma once

// The version information of a program file as the logon and the about box show it. Setting the
// file name reads the file's version block once; a file without one (or one that cannot be read)
// leaves every value but the file name empty, so a dialog never shows another file's version.

#include <QString>

namespace ui {

class TqfVerInfo {
 public:
  TqfVerInfo() = default;

  const QString& Filename() const { return filename_; }
  // Reads the version block of the file; every other value is cleared when there is none.
  void SetFilename(const QString& filename);
  // The running program's own file.
  void SetOwnFilename();

  const QString& Version() const { return version_; }
  const QString& Description() const { return description_; }
  const QString& Copyright() const { return copyright_; }
  const QString& Company() const { return company_; }
  const QString& Product() const { return product_; }
  // The translation code the strings belong to, eight hexadecimal digits ("041D04E4").
  const QString& LanguageId() const { return languageId_; }
  const QString& Language() const { return language_; }

 private:
  void Clear();

  QString filename_;
  QString version_;
  QString description_;
  QString copyright_;
  QString company_;
  QString product_;
  QString languageId_;
  QString language_;
};

}  // namespace ui
