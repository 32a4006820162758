#pragma once

// Language files: one initialisation file per language code ("UK.LANG", "DE.LANG") holding the
// message texts and the captions of every form by component name. The running program extends
// them with every text they lack, so a translator only has to fill in what the program wrote.

#include <string>
#include <vector>

#include "platform/ini/ini_file.h"

namespace services {

// What the translation needs to know about a component of a form, whatever draws it.
enum class ComponentKind {
  kForm,
  kMenuItem,
  kCaptioned,  // panel, label, tab sheet, speed button, button, check box, radio button, group box
  kComboBox,
  kGridColumn,  // grid or tree-list column
  kBarItem,     // tool-bar or menu-bar item
  kOther,       // not translated
};

// A form or one of its components. The Qt forms implement it; translation walks the tree.
class Translatable {
 public:
  virtual ~Translatable() = default;

  virtual std::string ObjectName() const = 0;
  virtual std::string ClassName() const = 0;
  virtual ComponentKind Kind() const = 0;

  virtual std::string Caption() const = 0;
  virtual void SetCaption(const std::string& caption) = 0;
  virtual std::string Hint() const { return {}; }
  virtual void SetHint(const std::string& /*hint*/) {}
  // Combo boxes: the entries.
  virtual std::vector<std::string> Items() const { return {}; }
  virtual void SetItems(const std::vector<std::string>& /*items*/) {}
  // Grid columns are learned only while visible.
  virtual bool Visible() const { return true; }

  // The components this one owns, in component order; a form's components may be nested.
  virtual std::vector<Translatable*> Children() const { return {}; }
};

// The items of a list as one comma-separated text: an item holding a blank, a comma or a quote
// mark is written in double quotes with inner quote marks doubled.
std::string ItemsToCommaText(const std::vector<std::string>& items);
// Reads such a text back: quoted items as written, unquoted ones up to the next comma with the
// blanks around them removed.
std::vector<std::string> CommaTextToItems(const std::string& commaText);

class TqfLangFile : public ini::IniFile {
 public:
  // With an empty path the file is <program directory>Languages/<identifier>.LANG. The file's
  // directory is created when missing, and Header/ID and Header/Language are written when missing
  // and given. Throws ini::IniError naming the file when it cannot be read or written.
  TqfLangFile(const std::string& identifier, const std::string& languageName,
              const std::string& filePath);

  // False, writing nothing, for an empty section or key, or an empty value that is not allowed.
  // replaceExisting and addMissing: always written; replaceExisting alone: only over a non-empty
  // value; addMissing alone: only where the key is missing or empty; neither: nothing.
  bool WriteKey(const std::string& section, const std::string& key, const std::string& value,
                bool replaceExisting, bool addMissing, bool allowEmpty);
  // Add if missing, never an empty value: how the program learns texts.
  bool AddKey(const std::string& section, const std::string& key, const std::string& value) {
    return WriteKey(section, key, value, false, true, false);
  }

  // Writes the component's current text into the section where it is missing.
  bool LearnComponent(const std::string& section, const Translatable& component);
  // Applies this file's texts to the form and its components and learns the texts it lacks.
  // False after a failure, without a message.
  bool TranslateForm(Translatable& form);

 private:
  static std::string ResolvePath(const std::string& identifier, const std::string& filePath);
};

}  // namespace services
