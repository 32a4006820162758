#pragma once

// Form translation for Qt windows. The language files address texts by component name, so every
// window, control, action, menu, tool bar and tab page that shows a text carries its component
// name as objectName. These helpers hand such a window to the core's translation.

#include <QString>

class QObject;
class QWidget;

namespace ui {

// Translates the window from the English file and then from the current language's file, and
// learns every text the files lack. Returns false when a file could not be applied.
bool TranslateWindow(QWidget& form);

// A tooltip that is translated like a caption, under the key "<objectName>.Hint". A line edit
// with a placeholder text shows the hint as its placeholder too.
void SetHint(QObject* object, const QString& hint);

// Keeps a control's text out of the language files: it shows data (a path, a version, a
// language list), not a caption of the program. Its tooltip is still translated.
void KeepUntranslated(QObject* object);

// A text a window shows outside its controls (a question it asks, a prompt it hands to another
// dialog): held by a named child of the window, so that it is learned and translated with the
// window's captions. WindowText gives the text in the language the window was last translated to.
void AddWindowText(QWidget& form, const char* name, const QString& english);
QString WindowText(const QWidget& form, const char* name);

// A grid column or another caption holder that is no widget: a QObject whose "caption" property
// is translated (and "visible", when present, decides whether it is learned).
inline constexpr const char* kCaptionProperty = "caption";

}  // namespace ui
