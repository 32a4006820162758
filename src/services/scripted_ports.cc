#include "services/scripted_ports.h"

#include <stdexcept>
#include <string>

namespace services {
namespace {

template <class T>
std::optional<T> PopFront(std::deque<std::optional<T>>& queue) {
  if (queue.empty()) return std::nullopt;
  std::optional<T> front = std::move(queue.front());
  queue.pop_front();
  return front;
}

}  // namespace

void ScriptedDialogPort::Clear() {
  messages_.clear();
  plainMessages_.clear();
  prompts_.clear();
}

int ScriptedDialogPort::ShowMessage(const MessageRequest& request) {
  if (failNext_) {
    std::string reason = std::move(*failNext_);
    failNext_.reset();
    throw std::runtime_error(reason);
  }
  ShownMessage shown;
  shown.text = request.text;
  shown.kind = request.kind;
  for (const MsgButton& button : request.buttons) shown.buttons.push_back(button.code);
  shown.defaultButton = request.defaultButton;
  shown.unitName = request.unitName;
  shown.operationName = request.operationName;
  shown.width = request.width;
  if (!answers_.empty()) {
    shown.answer = answers_.front();
    answers_.pop_front();
  } else if (defaultAnswer_) {
    shown.answer = *defaultAnswer_;
  } else if (request.defaultIndex >= 0) {
    shown.answer = request.buttons[static_cast<std::size_t>(request.defaultIndex)].code;
  } else {
    shown.answer = kBtnCancel;
  }
  if (echo_ != nullptr) *echo_ << shown.text << '\n';
  messages_.push_back(shown);
  return shown.answer;
}

void ScriptedDialogPort::ShowPlainMessage(const std::string& text) {
  if (echo_ != nullptr) *echo_ << text << '\n';
  plainMessages_.push_back(text);
}

bool ScriptedDialogPort::InputText(const std::string& prompt, std::string& value) {
  prompts_.push_back(prompt);
  std::optional<std::string> answer = PopFront(inputs_);
  if (!answer) return false;
  value = std::move(*answer);
  return true;
}

bool ScriptedDialogPort::OpenProduct(TqfOpenMode /*mode*/, const std::string& /*initialDir*/,
                                     OpenProductResult& result) {
  std::optional<OpenProductResult> answer = PopFront(openResults_);
  if (!answer) return false;
  result = std::move(*answer);
  return true;
}

bool ScriptedDialogPort::SelectDirectory(std::string& path, bool /*offerNewFolder*/) {
  std::optional<std::string> answer = PopFront(directories_);
  if (!answer) return false;
  path = std::move(*answer);
  return true;
}

int ScriptedHostPort::ActivePageIndex() {
  return activePage;
}

int ScriptedHostPort::ActiveCodeTab() {
  return activeCodeTab;
}

void ScriptedHostPort::InitProgress(const std::string& text, int maximum, int position) {
  progressText = text;
  progressMaximum = maximum;
  progressPosition = position;
  progressVisible = true;
  log.push_back("InitProgress " + text + " " + std::to_string(maximum) + " " +
                std::to_string(position));
}

void ScriptedHostPort::HideProgress() {
  progressText.clear();
  progressMaximum = 100;
  progressPosition = 0;
  progressVisible = false;
  log.push_back("HideProgress");
}

void ScriptedHostPort::ShowPriceProgress(int maximum, int position, const std::string& label) {
  priceMaximum = maximum;
  pricePosition = position;
  priceLabel = label;
  priceVisible = true;
  cancelChecks_ = 0;
  log.push_back("ShowPriceProgress " + std::to_string(maximum) + " " + std::to_string(position) +
                " " + label);
}

void ScriptedHostPort::SetPriceProgressMaximum(int maximum) {
  priceMaximum = maximum;
}

void ScriptedHostPort::SetPriceProgressPosition(int position) {
  pricePosition = position;
}

void ScriptedHostPort::SetPriceProgressLabel(const std::string& label) {
  priceLabel = label;
}

bool ScriptedHostPort::PriceProgressCancelled() {
  ++cancelChecks_;
  return cancelAfter >= 0 && cancelChecks_ >= cancelAfter;
}

void ScriptedHostPort::ClosePriceProgress() {
  priceVisible = false;
  log.push_back("ClosePriceProgress");
}

Cursor ScriptedHostPort::SetCursor(Cursor newCursor) {
  Cursor previous = cursor;
  cursor = newCursor;
  log.push_back("SetCursor " + std::to_string(static_cast<int>(newCursor)));
  return previous;
}

void ScriptedHostPort::SuspendGridEvents() {
  ++gridEventsSuspended;
  log.push_back("SuspendGridEvents");
}

void ScriptedHostPort::ResumeGridEvents() {
  --gridEventsSuspended;
  log.push_back("ResumeGridEvents");
}

void ScriptedHostPort::MarkPageRebuild(int pageIndex) {
  rebuildMarks.push_back(pageIndex);
  log.push_back("MarkPageRebuild " + std::to_string(pageIndex));
}

void ScriptedHostPort::MarkAllPagesRebuild() {
  log.push_back("MarkAllPagesRebuild");
}

void ScriptedHostPort::RefreshNavigator() {
  ++navigatorRefreshes;
  log.push_back("RefreshNavigator");
}

void ScriptedHostPort::TranslateActiveForms() {
  ++translations;
  log.push_back("TranslateActiveForms");
}

}  // namespace services
