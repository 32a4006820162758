#pragma once

#include <memory>
#include <string>
#include <vector>

#include "services/lang_file.h"

namespace services::testing {

// A component tree as a form would offer it.
class FakeComponent : public Translatable {
 public:
  FakeComponent(std::string name, ComponentKind kind, std::string caption = {})
      : name_(std::move(name)), kind_(kind), caption_(std::move(caption)) {}

  FakeComponent& Add(std::string name, ComponentKind kind, std::string caption = {}) {
    children_.push_back(std::make_unique<FakeComponent>(std::move(name), kind, std::move(caption)));
    return *children_.back();
  }

  std::string ObjectName() const override { return name_; }
  std::string ClassName() const override { return "TFake"; }
  ComponentKind Kind() const override { return kind_; }
  std::string Caption() const override { return caption_; }
  void SetCaption(const std::string& caption) override { caption_ = caption; }
  std::vector<std::string> Items() const override { return items_; }
  void SetItems(const std::vector<std::string>& items) override { items_ = items; }
  bool Visible() const override { return visible_; }
  std::vector<Translatable*> Children() const override {
    std::vector<Translatable*> out;
    for (const auto& child : children_) out.push_back(child.get());
    return out;
  }

  std::vector<std::string> items_;
  bool visible_ = true;

 private:
  std::string name_;
  ComponentKind kind_;
  std::string caption_;
  std::vector<std::unique_ptr<FakeComponent>> children_;
};

// frmTest with one component of every kind, some nested.
struct FakeForm {
  FakeForm() : form("frmTest", ComponentKind::kForm, "Test window") {
    FakeComponent& panel = form.Add("panTop", ComponentKind::kCaptioned, "Top panel");
    label = &panel.Add("lblName", ComponentKind::kCaptioned, "Name");
    combo = &panel.Add("cmbSort", ComponentKind::kComboBox);
    combo->items_ = {"By code", "By name, then code", "Quote \"x\""};
    emptyCombo = &panel.Add("cmbEmpty", ComponentKind::kComboBox);
    menu = &form.Add("mnuFile", ComponentKind::kMenuItem, "&File");
    separator = &form.Add("mnuSep", ComponentKind::kMenuItem, "-");
    column = &form.Add("colCode", ComponentKind::kGridColumn, "Code");
    hidden = &form.Add("colHidden", ComponentKind::kGridColumn, "Hidden");
    hidden->visible_ = false;
    bar = &form.Add("barSave", ComponentKind::kBarItem, "Save");
    other = &form.Add("imgLogo", ComponentKind::kOther, "logo");
    noText = &form.Add("lblEmpty", ComponentKind::kCaptioned, "");
  }

  FakeComponent form;
  FakeComponent* label;
  FakeComponent* combo;
  FakeComponent* emptyCombo;
  FakeComponent* menu;
  FakeComponent* separator;
  FakeComponent* column;
  FakeComponent* hidden;
  FakeComponent* bar;
  FakeComponent* other;
  FakeComponent* noText;
};

}  // namespace services::testing
