/*
 * Adapts a Qt window to the core's Translatable interface, so that services::TranslateForm can
 * read, learn and replace its texts. QtForm walks the window's named descendants once, when it is
 * built. It leaves out Qt's internal objects and anything that belongs to another top-level
 * window, and wraps each text in a QtComponent; an object with a hint also gets a second component
 * for its tooltip. Each QtComponent picks the Qt accessor that fits the object's class and falls
 * back to the "caption" property. TranslateWindow builds the adapter on the stack, so the raw
 * object pointers it holds are only used during that call.
 */
#include "ui/widgets/translate.h"

#include <QAbstractButton>
#include <QAction>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QStackedWidget>
#include <QTabWidget>
#include <QToolBar>
#include <QVariant>
#include <QWidget>
#include <memory>
#include <vector>

#include "services/lang_file.h"
#include "services/language.h"

namespace ui {
namespace {

// SetHint stores the untranslated tooltip here. QtForm adds a hint component only for objects
// where this property exists.
constexpr const char* kHintProperty = "hint";
// KeepUntranslated sets this property. When it is true, QtForm treats the caption as kOther and
// leaves it out, but the object's hint is still added.
constexpr const char* kNoTranslateProperty = "tavrosNoTranslate";

std::string ToStd(const QString& text) {
  return text.toStdString();
}
QString FromStd(const std::string& text) {
  return QString::fromStdString(text);
}

// A QTabWidget keeps its pages in a QStackedWidget, so a page's parent is the stack and the
// stack's parent is the tab widget. Any other widget yields null.
QTabWidget* TabOwner(const QWidget* page) {
  auto* stack = qobject_cast<QStackedWidget*>(page->parentWidget());
  return stack != nullptr ? qobject_cast<QTabWidget*>(stack->parentWidget()) : nullptr;
}

// One translatable text of one Qt object.
class QtComponent : public services::Translatable {
 public:
  // object_ is not owned. hint_ makes the component handle the tooltip instead of the caption, and
  // it also changes the key.
  QtComponent(QObject* object, services::ComponentKind kind, bool hint)
      : object_(object), kind_(kind), hint_(hint) {}

  std::string ObjectName() const override {
    // A button named "OkBtn" gives the key "OkBtn" for its caption and "OkBtn.Hint" for its
    // tooltip, so both can sit in one language file.
    return ToStd(object_->objectName()) + (hint_ ? ".Hint" : "");
  }
  std::string ClassName() const override { return object_->metaObject()->className(); }
  services::ComponentKind Kind() const override { return kind_; }

  std::string Caption() const override { return ToStd(Text()); }
  void SetCaption(const std::string& caption) override { SetText(FromStd(caption)); }
  std::vector<std::string> Items() const override {
    std::vector<std::string> items;
    // Only combo boxes have items; every other object yields an empty list.
    if (auto* combo = qobject_cast<QComboBox*>(object_)) {
      for (int i = 0; i < combo->count(); ++i) items.push_back(ToStd(combo->itemText(i)));
    }
    return items;
  }
  void SetItems(const std::vector<std::string>& items) override {
    auto* combo = qobject_cast<QComboBox*>(object_);
    if (combo == nullptr) return;
    // Translators keep the order, so the entries keep their meaning and the choice its index.
    for (int i = 0; i < combo->count() && i < static_cast<int>(items.size()); ++i) {
      combo->setItemText(i, FromStd(items[static_cast<std::size_t>(i)]));
    }
  }
  bool Visible() const override {
    // An invalid QVariant means the object has no "visible" property at all, and such an object
    // counts as visible.
    const QVariant visible = object_->property("visible");
    return !visible.isValid() || visible.toBool();
  }

 private:
  QString Text() const {
    // The hint is read back from the stored property, not from the widget's tooltip, so this
    // returns what SetHint last stored.
    if (hint_) return object_->property(kHintProperty).toString();
    // Menus are windows of their own kind, so the menu test comes before anything else; the
    // form's own caption is QtForm's.
    if (auto* menu = qobject_cast<QMenu*>(object_)) return menu->title();
    if (auto* action = qobject_cast<QAction*>(object_)) return action->text();
    if (auto* bar = qobject_cast<QToolBar*>(object_)) return bar->windowTitle();
    if (auto* group = qobject_cast<QGroupBox*>(object_)) return group->title();
    if (auto* label = qobject_cast<QLabel*>(object_)) return label->text();
    if (auto* button = qobject_cast<QAbstractButton*>(object_)) return button->text();
    // Any other widget counts as a tab page only when TabOwner finds its tab widget; the caption
    // is then the tab's label.
    if (auto* page = qobject_cast<QWidget*>(object_)) {
      if (QTabWidget* tabs = TabOwner(page)) return tabs->tabText(tabs->indexOf(page));
    }
    // Grid-column holders and the children made by AddWindowText land here. An object without the
    // property yields an empty string.
    return object_->property(kCaptionProperty).toString();
  }
  void SetText(const QString& text) {
    if (hint_) {
      // Going through SetHint keeps the stored property, the tooltip and any placeholder in step.
      ui::SetHint(object_, text);
      return;
    }
    if (auto* menu = qobject_cast<QMenu*>(object_)) {
      menu->setTitle(text);
    } else if (auto* action = qobject_cast<QAction*>(object_)) {
      action->setText(text);
      // The icon text is set as well, so a tool button that shows the action's icon text shows the
      // translation too.
      action->setIconText(text);
    } else if (auto* bar = qobject_cast<QToolBar*>(object_)) {
      bar->setWindowTitle(text);
    } else if (auto* group = qobject_cast<QGroupBox*>(object_)) {
      group->setTitle(text);
    } else if (auto* label = qobject_cast<QLabel*>(object_)) {
      label->setText(text);
    } else if (auto* button = qobject_cast<QAbstractButton*>(object_)) {
      button->setText(text);
    } else if (auto* page = qobject_cast<QWidget*>(object_); page != nullptr && TabOwner(page)) {
      QTabWidget* tabs = TabOwner(page);
      tabs->setTabText(tabs->indexOf(page), text);
    } else {
      // Writing creates the caption property when it is absent.
      object_->setProperty(kCaptionProperty, text);
    }
  }

  QObject* object_;
  services::ComponentKind kind_;
  bool hint_;
};

// The order of tests decides the kind. Menus come first, and separator actions become kOther, so
// they are never learned. A remaining object that carries the caption property is taken as a grid
// column, and anything else is kOther and skipped.
services::ComponentKind KindOf(QObject* object) {
  using services::ComponentKind;
  if (qobject_cast<QMenu*>(object) != nullptr) return ComponentKind::kMenuItem;
  if (auto* action = qobject_cast<QAction*>(object)) {
    return action->isSeparator() ? ComponentKind::kOther : ComponentKind::kMenuItem;
  }
  if (qobject_cast<QToolBar*>(object) != nullptr) return ComponentKind::kBarItem;
  if (qobject_cast<QComboBox*>(object) != nullptr) return ComponentKind::kComboBox;
  if (qobject_cast<QGroupBox*>(object) != nullptr || qobject_cast<QLabel*>(object) != nullptr ||
      qobject_cast<QAbstractButton*>(object) != nullptr) {
    return ComponentKind::kCaptioned;
  }
  if (auto* page = qobject_cast<QWidget*>(object); page != nullptr && TabOwner(page) != nullptr) {
    return ComponentKind::kCaptioned;
  }
  // Holders made by AddWindowText carry only this property, so they are classed here and
  // translated with the form.
  if (object->property(kCaptionProperty).isValid()) return ComponentKind::kGridColumn;
  return ComponentKind::kOther;
}

// Walks from the object up towards the form. It returns true when the object or an ancestor below
// the form is a top-level window other than a menu or a tool bar. A chain that ends without
// meeting the form also returns false.
bool InOtherWindow(const QObject* object, const QWidget& form) {
  for (const QObject* owner = object; owner != nullptr && owner != &form; owner = owner->parent()) {
    if (const auto* widget = qobject_cast<const QWidget*>(owner); widget && widget->isWindow()) {
      // Menus, and tool bars the user floated off the window, are windows of their own kind
      // but belong to the form that shows them.
      if (qobject_cast<const QMenu*>(widget) == nullptr &&
          qobject_cast<const QToolBar*>(widget) == nullptr) {
        return true;
      }
    }
  }
  return false;
}

class QtForm : public services::Translatable {
 public:
  explicit QtForm(QWidget& form) : form_(form) {
    // findChildren searches recursively, so nested controls, actions and plain caption-holder
    // QObjects are all visited.
    for (QObject* object : form.findChildren<QObject*>()) {
      const QString name = object->objectName();
      // An unnamed object has no key to look up. Names starting with "qt_" are how Qt names its
      // own internal children.
      if (name.isEmpty() || name.startsWith(QLatin1String("qt_"))) continue;
      // A window of its own (a dialog parented to this one) is translated as its own form,
      // with everything on it.
      if (InOtherWindow(object, form)) continue;
      // A control that shows data keeps its text, but its tooltip is still the program's.
      const services::ComponentKind kind = object->property(kNoTranslateProperty).toBool()
                                               ? services::ComponentKind::kOther
                                               : KindOf(object);
      // One object can yield no component, one or two: its caption, its hint, or both.
      if (kind != services::ComponentKind::kOther) {
        components_.push_back(std::make_unique<QtComponent>(object, kind, false));
      }
      // The hint component is given kCaptioned whatever the object's own kind is.
      if (object->property(kHintProperty).isValid()) {
        components_.push_back(
            std::make_unique<QtComponent>(object, services::ComponentKind::kCaptioned, true));
      }
    }
  }

  std::string ObjectName() const override { return ToStd(form_.objectName()); }
  std::string ClassName() const override { return form_.metaObject()->className(); }
  services::ComponentKind Kind() const override { return services::ComponentKind::kForm; }
  std::string Caption() const override { return ToStd(form_.windowTitle()); }
  void SetCaption(const std::string& caption) override { form_.setWindowTitle(FromStd(caption)); }
  // The returned pointers are not owned and stay valid only while this QtForm and components_
  // exist.
  std::vector<services::Translatable*> Children() const override {
    std::vector<services::Translatable*> children;
    children.reserve(components_.size());
    for (const auto& component : components_) children.push_back(component.get());
    return children;
  }

 private:
  QWidget& form_;
  std::vector<std::unique_ptr<QtComponent>> components_;
};

}  // namespace

bool TranslateWindow(QWidget& form) {
  QtForm adapter(form);
  return services::TranslateForm(adapter);
}

void SetHint(QObject* object, const QString& hint) {
  object->setProperty(kHintProperty, hint);
  if (auto* widget = qobject_cast<QWidget*>(object)) widget->setToolTip(hint);
  if (auto* action = qobject_cast<QAction*>(object)) action->setToolTip(hint);
  // An edit that tells what to type shows it inside as well.
  if (auto* edit = qobject_cast<QLineEdit*>(object); edit && !edit->placeholderText().isEmpty()) {
    edit->setPlaceholderText(hint);
  }
}

void AddWindowText(QWidget& form, const char* name, const QString& english) {
  // The form owns the holder as its parent and deletes it with itself. The name is the key, and
  // the caption property makes KindOf class it as kGridColumn, so QtForm learns and translates it.
  auto* holder = new QObject(&form);
  holder->setObjectName(QString::fromLatin1(name));
  holder->setProperty(kCaptionProperty, english);
}

QString WindowText(const QWidget& form, const char* name) {
  // Only direct children are searched, which is where AddWindowText puts holders. The result is an
  // empty QString when no holder has that name.
  const QObject* holder =
      form.findChild<QObject*>(QString::fromLatin1(name), Qt::FindDirectChildrenOnly);
  return holder != nullptr ? holder->property(kCaptionProperty).toString() : QString();
}

void KeepUntranslated(QObject* object) {
  object->setProperty(kNoTranslateProperty, true);
}

}  // namespace ui
