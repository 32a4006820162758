/*
 * Each action gets enabled = wanted and not suspended, so SetSuspended(false) brings back exactly
 * the wanted states.
 */
#include "ui/main/action_list.h"

namespace ui {

ActionList::ActionList(const QString& objectName, QObject* parent) : QObject(parent) {
  setObjectName(objectName);
}

void ActionList::Add(QAction* action) {
  actions_.push_back(action);
  wanted_.insert(action, true);
  Apply(action);
}

void ActionList::SetWanted(QAction* action, bool enabled) {
  wanted_.insert(action, enabled);
  Apply(action);
}

void ActionList::SetSuspended(bool suspended) {
  suspended_ = suspended;
  for (QAction* action : actions_) Apply(action);
}

void ActionList::Apply(QAction* action) {
  // An action without an entry counts as wanted; suspended_ starts true, so added actions stay
  // disabled until the list is resumed.
  action->setEnabled(!suspended_ && wanted_.value(action, true));
}

}  // namespace ui
