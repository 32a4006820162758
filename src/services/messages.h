#pragma once

// The message service: looking up message texts in the user's language, composing reports and
// questions and showing them through the dialog port.

#include <string>
#include <vector>

#include "platform/text/format.h"
#include "services/message_table.h"
#include "services/ports.h"

namespace services {

class TqfLangFile;

inline constexpr char kCrLf[] = "\r\n";

// The text of a message number in the current language. Learns built-in and English texts into
// the current language file. Never throws: a failure is shown as a plain message and the text
// found so far (at least the number itself) is returned.
std::string GetMsgTxt(const std::string& number);

// Writes every built-in text whose key is missing or empty into the Message section of the file;
// existing texts stay. Write failures are thrown.
void AddDefaultMessages(TqfLangFile& langFile);

// The button as the message dialog builds it at position index of the button bar.
MsgButton MakeMsgButton(int code, int index);

// Everything MsgDlg decides before the dialog is shown: the report prefix, the formatted text (or
// the format error text), the icon, the buttons with their places, the default button and the
// dialog's width.
MessageRequest ComposeMessage(const std::string& unitName, const std::string& operationName,
                              const std::string& messageText, const text::Args& formatArgs,
                              int messageKind, const std::vector<int>& buttonCodes,
                              int defaultButtonCode);

// Shows a message and returns the code of the pressed button; kBtnCancel for the close box and
// after a failure of the dialog (which is shown as a plain message).
int MsgDlg(const std::string& unitName, const std::string& operationName,
           const std::string& messageText, const text::Args& formatArgs, int messageKind,
           const std::vector<int>& buttonCodes, int defaultButtonCode);

int MsgOK(int messageKind, const std::string& messageText, const text::Args& formatArgs = {},
          const std::string& unitName = {}, const std::string& operationName = {});
int MsgYesNo(int messageKind, const std::string& messageText, const text::Args& formatArgs = {},
             const std::string& unitName = {}, const std::string& operationName = {});
int MsgNoYes(int messageKind, const std::string& messageText, const text::Args& formatArgs = {},
             const std::string& unitName = {}, const std::string& operationName = {});
int MsgYesNoCancel(int messageKind, const std::string& messageText,
                   const text::Args& formatArgs = {}, const std::string& unitName = {},
                   const std::string& operationName = {});

// Asks for one line of text; true with the edited value when the user pressed OK.
bool InputText(const std::string& prompt, std::string& value);

// Formats a message text, or gives "Format param error: %s" with the text when the placeholders
// do not match the arguments.
std::string FormatMessageText(const std::string& messageText, const text::Args& formatArgs);

}  // namespace services
