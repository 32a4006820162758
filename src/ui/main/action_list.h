#pragma once

// An action list as the main window uses it: its actions are usable only while the list is, and
// each action keeps the enabled state its rule gave it, so resuming the list restores exactly
// what the rules decided. A suspended action neither runs nor answers its shortcut.

#include <QAction>
#include <QHash>
#include <QObject>
#include <QString>
#include <vector>

namespace ui {

class ActionList : public QObject {
  Q_OBJECT

 public:
  ActionList(const QString& objectName, QObject* parent);

  void Add(QAction* action);
  const std::vector<QAction*>& Actions() const { return actions_; }

  // The enabled state the window's rules give the action; it shows only while the list is
  // usable.
  void SetWanted(QAction* action, bool enabled);
  bool Wanted(QAction* action) const { return wanted_.value(action, true); }

  void SetSuspended(bool suspended);
  bool Suspended() const { return suspended_; }

 private:
  void Apply(QAction* action);

  std::vector<QAction*> actions_;
  QHash<QAction*, bool> wanted_;
  bool suspended_ = true;
};

}  // namespace ui
