#include "services/messages.h"

#include <exception>
#include <memory>

#include "platform/text/strings.h"
#include "services/lang_file.h"
#include "services/language.h"
#include "services/runtime.h"

namespace services {
namespace {

constexpr char kMessageSection[] = "Message";

struct ButtonInfo {
  const char* name;
  const char* caption;
};

// Codes 1 to 10; the captions with access keys as the platform's dialogs show them.
constexpr ButtonInfo kButtons[] = {
    {"BtnOK", "OK"},
    {"BtnCancel", "Cancel"},
    {"BtnAbort", "&Abort"},
    {"BtnRetry", "&Retry"},
    {"BtnIgnore", "&Ignore"},
    {"BtnYes", "&Yes"},
    {"BtnNo", "&No"},
    {"BtnAll", "OK to all"},
    {"BtnNoToAll", "No to all"},
    {"BtnYesToAll", "Yes to all"},
};

// The buttons' captions are kept in the language files as the message dialog's component
// captions, under its name, like those of every other window.
constexpr char kButtonSection[] = "DlgMsg";

// The caption in the current language; English, learned by the current file, where it has none.
std::string ButtonCaption(const ButtonInfo& button) {
  try {
    if (TqfLangFile* file = GlobLangFile()) {
      std::string caption = file->ReadString(kButtonSection, button.name, "");
      if (!caption.empty()) return caption;
      file->AddKey(kButtonSection, button.name, button.caption);
    }
  } catch (...) {
    // An unreadable or unwritable language file leaves the English caption; the message itself
    // matters more than its buttons' language.
  }
  return button.caption;
}

std::string LookupFailure(const char* fileRole, const std::string& number) {
  return text::Format(std::string(fileRole) + " error:" + kCrLf + kCrLf +
                          "Unable to perform translation on keyword %s",
                      {number});
}

void ShowPlainQuietly(const std::string& text) {
  try {
    Dialogs().ShowPlainMessage(text);
  } catch (...) {
    // Nothing is left to show a failure with.
  }
}

}  // namespace

std::string GetMsgTxt(const std::string& number) {
  std::string result = number;
  try {
    Runtime& runtime = CurrentRuntime();
    if (!runtime.globLangFile) {
      const std::string code = runtime.curLanguage.empty() ? "UK" : runtime.curLanguage;
      try {
        runtime.globLangFile = std::make_unique<TqfLangFile>(code, "", LangFilePath(code));
      } catch (...) {
        // A damaged or unreadable language file was reported when the language was made current;
        // the built-in texts serve until it is repaired.
      }
    }
    TqfLangFile* glob = runtime.globLangFile.get();
    std::string found, failure;
    if (glob == nullptr) {
      return GetDefMsgTxt(number, found, failure) ? found : LookupFailure("GlobLangFile", number);
    }
    result = glob->ReadString(kMessageSection, number, "");
    if (!result.empty()) return result;
    if (GetDefMsgTxt(number, found, failure)) {
      result = found;
      glob->AddKey(kMessageSection, number, result);
      return result;
    }
    std::unique_ptr<TqfLangFile> defLangFile;
    try {
      defLangFile = std::make_unique<TqfLangFile>("UK", "", LangFilePath("UK"));
    } catch (...) {
      result = LookupFailure("DefLangFile", number);
      return result;
    }
    result = defLangFile->ReadString(kMessageSection, number, "");
    if (result.empty()) {
      result = failure;
    } else {
      glob->AddKey(kMessageSection, number, result);
    }
    return result;
  } catch (const std::exception& e) {
    ShowPlainQuietly(e.what());
  } catch (...) {
    ShowPlainQuietly("Unknown error!");
  }
  return result.empty() ? number : result;
}

void AddDefaultMessages(TqfLangFile& langFile) {
  // One read of the section: only the missing texts cost a write.
  std::vector<std::pair<std::string, std::string>> present =
      langFile.ReadSectionValues(kMessageSection);
  std::vector<std::pair<std::string, std::string>> missing;
  for (const MessageEntry& entry : MessageTable()) {
    std::string key = std::to_string(entry.number);
    bool holdsText = false;
    for (const auto& [name, value] : present) {
      if (name == key) {
        holdsText = !value.empty();
        break;
      }
    }
    if (!holdsText && entry.text[0] != '\0') missing.emplace_back(std::move(key), entry.text);
  }
  if (!missing.empty()) langFile.WriteStrings(kMessageSection, missing);
}

MsgButton MakeMsgButton(int code, int index) {
  MsgButton button;
  button.code = code;
  if (code >= 1 && code <= static_cast<int>(std::size(kButtons))) {
    button.name = kButtons[code - 1].name;
    button.caption = ButtonCaption(kButtons[code - 1]);
  } else {
    button.name = "Btn" + std::to_string(code);
  }
  button.escape = code == kBtnCancel;
  button.left = 5 + 80 * index;
  return button;
}

std::string FormatMessageText(const std::string& messageText, const text::Args& formatArgs) {
  try {
    return text::Format(messageText, formatArgs);
  } catch (const text::FormatError&) {
    return text::Format("Format param error: %s", {messageText});
  }
}

MessageRequest ComposeMessage(const std::string& unitName, const std::string& operationName,
                              const std::string& messageText, const text::Args& formatArgs,
                              int messageKind, const std::vector<int>& buttonCodes,
                              int defaultButtonCode) {
  MessageRequest request;
  std::string messageBody = messageText.empty() ? "No message found!" : messageText;
  if (MsgDetails() && !unitName.empty() && !operationName.empty()) {
    messageBody = text::Format("%s.%s: %s",
                               {unitName, operationName, std::string(kCrLf) + kCrLf + messageBody});
  }
  request.kind = messageKind;
  request.showIcon = messageKind >= kMsgWarning && messageKind <= kMsgLogo;
  for (std::size_t i = 0; i < buttonCodes.size(); ++i) {
    request.buttons.push_back(MakeMsgButton(buttonCodes[i], static_cast<int>(i)));
  }
  if (!request.buttons.empty()) {
    const MsgButton& last = request.buttons.back();
    if (last.left + last.width >= request.width) request.width = last.left + last.width + 13;
  }
  request.text = FormatMessageText(messageBody, formatArgs);
  request.defaultButton = defaultButtonCode;
  for (std::size_t i = 0; i < request.buttons.size(); ++i) {
    if (request.buttons[i].code == defaultButtonCode) {
      request.defaultIndex = static_cast<int>(i);
      break;
    }
  }
  request.unitName = unitName;
  request.operationName = operationName;
  return request;
}

int MsgDlg(const std::string& unitName, const std::string& operationName,
           const std::string& messageText, const text::Args& formatArgs, int messageKind,
           const std::vector<int>& buttonCodes, int defaultButtonCode) {
  try {
    MessageRequest request = ComposeMessage(unitName, operationName, messageText, formatArgs,
                                            messageKind, buttonCodes, defaultButtonCode);
    return Dialogs().ShowMessage(request);
  } catch (const std::exception& e) {
    ShowPlainQuietly(e.what());
  } catch (...) {
    ShowPlainQuietly("Unknown error!");
  }
  return kBtnCancel;
}

int MsgOK(int messageKind, const std::string& messageText, const text::Args& formatArgs,
          const std::string& unitName, const std::string& operationName) {
  return MsgDlg(unitName, operationName, messageText, formatArgs, messageKind, {kBtnOK}, kBtnOK);
}

int MsgYesNo(int messageKind, const std::string& messageText, const text::Args& formatArgs,
             const std::string& unitName, const std::string& operationName) {
  return MsgDlg(unitName, operationName, messageText, formatArgs, messageKind, {kBtnYes, kBtnNo},
                kBtnYes);
}

int MsgNoYes(int messageKind, const std::string& messageText, const text::Args& formatArgs,
             const std::string& unitName, const std::string& operationName) {
  return MsgDlg(unitName, operationName, messageText, formatArgs, messageKind, {kBtnYes, kBtnNo},
                kBtnNo);
}

int MsgYesNoCancel(int messageKind, const std::string& messageText, const text::Args& formatArgs,
                   const std::string& unitName, const std::string& operationName) {
  return MsgDlg(unitName, operationName, messageText, formatArgs, messageKind,
                {kBtnYes, kBtnNo, kBtnCancel}, kBtnYes);
}

bool InputText(const std::string& prompt, std::string& value) {
  try {
    return Dialogs().InputText(prompt, value);
  } catch (const std::exception& e) {
    ShowPlainQuietly(e.what());
  } catch (...) {
    ShowPlainQuietly("Unknown error!");
  }
  return false;
}

}  // namespace services
