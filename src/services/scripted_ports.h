#pragma once

// Ports without windows: they answer from queues prepared in advance and remember everything the
// core showed, for tests ("answer Yes to the next question", "which messages appeared?") and for
// the command-line tool, which echoes messages to a stream.

#include <deque>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "services/ports.h"

namespace services {

class ScriptedDialogPort : public DialogPort {
 public:
  struct ShownMessage {
    std::string text;
    int kind = 0;
    std::vector<int> buttons;
    int defaultButton = 0;
    std::string unitName;
    std::string operationName;
    int width = 0;
    int answer = 0;
  };

  // Answers the next questions in order; when the queue is empty the default answer applies.
  void QueueAnswer(int buttonCode) { answers_.push_back(buttonCode); }
  // Without a configured default answer a message is answered with its default button, or with
  // the close box (kBtnCancel) when it has none.
  void SetDefaultAnswer(std::optional<int> buttonCode) { defaultAnswer_ = buttonCode; }
  // Makes the next message dialog fail, as a dialog that cannot be created would.
  void FailNextMessage(std::string reason) { failNext_ = std::move(reason); }

  // Input dialog answers: a value means OK with that text, nullopt means Cancel. Empty queue:
  // Cancel.
  void QueueInput(std::optional<std::string> value) { inputs_.push_back(std::move(value)); }
  void QueueDirectory(std::optional<std::string> path) { directories_.push_back(std::move(path)); }
  void QueueOpenProduct(std::optional<OpenProductResult> result) {
    openResults_.push_back(std::move(result));
  }

  // Messages are also written to this stream when one is set (the command-line tool).
  void SetEcho(std::ostream* echo) { echo_ = echo; }

  const std::vector<ShownMessage>& Messages() const { return messages_; }
  const std::vector<std::string>& PlainMessages() const { return plainMessages_; }
  const std::vector<std::string>& Prompts() const { return prompts_; }
  void Clear();

  int ShowMessage(const MessageRequest& request) override;
  void ShowPlainMessage(const std::string& text) override;
  bool InputText(const std::string& prompt, std::string& value) override;
  bool OpenProduct(TqfOpenMode mode, const std::string& initialDir,
                   OpenProductResult& result) override;
  bool SelectDirectory(std::string& path, bool offerNewFolder) override;

 private:
  std::deque<int> answers_;
  std::optional<int> defaultAnswer_;
  std::optional<std::string> failNext_;
  std::deque<std::optional<std::string>> inputs_;
  std::deque<std::optional<std::string>> directories_;
  std::deque<std::optional<OpenProductResult>> openResults_;
  std::ostream* echo_ = nullptr;
  std::vector<ShownMessage> messages_;
  std::vector<std::string> plainMessages_;
  std::vector<std::string> prompts_;
};

// Keeps the state a main window would show and a log of every call, one line per call
// ("InitProgress Loading: KVTMain 10 3", "HideProgress", "SetCursor 1", ...).
class ScriptedHostPort : public HostPort {
 public:
  int activePage = 0;
  int activeCodeTab = 0;
  std::string progressText;
  int progressMaximum = 0;
  int progressPosition = 0;
  bool progressVisible = false;
  std::string priceLabel;
  int priceMaximum = 0;
  int pricePosition = 0;
  bool priceVisible = false;
  // PriceProgressCancelled answers true once this many calls have been made (never when negative).
  int cancelAfter = -1;
  Cursor cursor = Cursor::kDefault;
  int gridEventsSuspended = 0;
  std::vector<int> rebuildMarks;
  int navigatorRefreshes = 0;
  int translations = 0;
  std::vector<std::string> log;

  int ActivePageIndex() override;
  int ActiveCodeTab() override;
  void InitProgress(const std::string& text, int maximum, int position) override;
  void HideProgress() override;
  void ShowPriceProgress(int maximum, int position, const std::string& label) override;
  void SetPriceProgressMaximum(int maximum) override;
  void SetPriceProgressPosition(int position) override;
  void SetPriceProgressLabel(const std::string& label) override;
  bool PriceProgressCancelled() override;
  void ClosePriceProgress() override;
  Cursor SetCursor(Cursor newCursor) override;
  void SuspendGridEvents() override;
  void ResumeGridEvents() override;
  void MarkPageRebuild(int pageIndex) override;
  void MarkAllPagesRebuild() override;
  void RefreshNavigator() override;
  void TranslateActiveForms() override;

 private:
  int cancelChecks_ = 0;
};

}  // namespace services
