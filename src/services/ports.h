#pragma once

// The two doors through which the core reaches the user and the main window. The core never
// includes a widget header: the Qt windows implement these classes, and tests and the
// command-line tool implement them with scripted answers.

#include <string>
#include <vector>

namespace services {

// Message kinds: they select the icon of the message dialog; any other value shows none.
inline constexpr int kMsgWarning = 0;
inline constexpr int kMsgError = 1;
inline constexpr int kMsgInformation = 2;
inline constexpr int kMsgConfirmation = 3;
inline constexpr int kMsgLogo = 4;

// Button codes: what a button of the message dialog returns, and how callers ask for buttons.
inline constexpr int kBtnOK = 1;
inline constexpr int kBtnCancel = 2;  // also the answer of the close box
inline constexpr int kBtnAbort = 3;
inline constexpr int kBtnRetry = 4;
inline constexpr int kBtnIgnore = 5;
inline constexpr int kBtnYes = 6;
inline constexpr int kBtnNo = 7;
inline constexpr int kBtnAll = 8;
inline constexpr int kBtnNoToAll = 9;
inline constexpr int kBtnYesToAll = 10;

// One button of the message dialog as the dialog must build it.
struct MsgButton {
  int code = 0;
  std::string name;     // component name: "BtnOK", ..., "Btn%d" for unknown codes
  std::string caption;  // empty: the platform's standard caption of that code, or none
  bool escape = false;  // only Cancel answers the Escape key
  int left = 0;         // position inside the button bar
  int top = 5;
  int width = 75;
  int height = 25;
};

// Everything the message dialog shows, already decided by the core.
struct MessageRequest {
  std::string text;  // the final memo text: prefix added, placeholders filled
  int kind = kMsgError;
  bool showIcon = true;  // false for kinds outside 0..4: the message takes the whole width
  std::vector<MsgButton> buttons;
  int defaultButton = 0;  // requested default code
  int defaultIndex = -1;  // index into buttons of the default button, -1 for none
  std::string unitName;
  std::string operationName;
  int width = 320;
  int height = 150;
};

// The modes of the open product dialog.
enum TqfOpenMode { qfOpen, qfNew, qfDelete, qfMergeFrom, qfMergeTo };

// What the open product dialog hands back when it closes with OK.
struct OpenProductResult {
  std::string KVTDir;  // without a trailing separator, as the directory list gives it
  std::string KVTCenter;
  std::string KVTSeries;
  std::string KVTAccValidFor;
};

class DialogPort {
 public:
  virtual ~DialogPort() = default;

  // Shows the message dialog modally and returns the code of the pressed button (kBtnCancel for
  // the close box). May throw when the dialog cannot be shown.
  virtual int ShowMessage(const MessageRequest& request) = 0;
  // The platform's plain message box with an OK button, for failures of the message service itself.
  virtual void ShowPlainMessage(const std::string& text) = 0;
  // The input dialog: true with the edited value when the user pressed OK.
  virtual bool InputText(const std::string& prompt, std::string& value) = 0;
  // The open product dialog in the given mode, starting at initialDir; true when closed with OK.
  virtual bool OpenProduct(TqfOpenMode mode, const std::string& initialDir,
                           OpenProductResult& result) = 0;
  // The directory chooser; true with the chosen directory in path.
  virtual bool SelectDirectory(std::string& path, bool offerNewFolder) = 0;
};

enum class Cursor { kDefault, kHourglass };

// The main window as the core sees it.
class HostPort {
 public:
  virtual ~HostPort() = default;

  virtual int ActivePageIndex() = 0;
  virtual int ActiveCodeTab() = 0;

  // The main window's progress display: the label text and, when maximum > 0, the bar.
  virtual void InitProgress(const std::string& text, int maximum, int position) = 0;
  virtual void HideProgress() = 0;

  // The price progress window of product and price generation.
  virtual void ShowPriceProgress(int maximum, int position, const std::string& label) = 0;
  virtual void SetPriceProgressMaximum(int maximum) = 0;
  virtual void SetPriceProgressPosition(int position) = 0;
  virtual void SetPriceProgressLabel(const std::string& label) = 0;
  // Lets pending window messages run first, so that a Cancel click is seen.
  virtual bool PriceProgressCancelled() = 0;
  virtual void ClosePriceProgress() = 0;

  // Sets the cursor and returns the one in force before, which the caller restores.
  virtual Cursor SetCursor(Cursor cursor) = 0;

  // Grid events of the main window (row change, validation, ...) during bulk operations.
  virtual void SuspendGridEvents() = 0;
  virtual void ResumeGridEvents() = 0;

  // Page rebuild marks: the page set-ups rebuild their views when they find their mark set.
  virtual void MarkPageRebuild(int pageIndex) = 0;
  virtual void MarkAllPagesRebuild() = 0;

  // Recomputes the enabled state of the navigator buttons.
  virtual void RefreshNavigator() = 0;

  // Translates every existing form again after a language change.
  virtual void TranslateActiveForms() = 0;
};

}  // namespace services
