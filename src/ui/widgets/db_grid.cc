/*
 * Sets up the grid's look and holds its dataset binding. Bind raises rowChangeHeld_ around the
 * switch, so slots on bindingChanged see RowChangeHeld() true and can skip row-change handling.
 */
#include "ui/widgets/db_grid.h"

#include <QHeaderView>

#include "platform/db/dataset.h"

namespace ui {

DBGrid::DBGrid(const QString& objectName, QWidget* parent) : QTableView(parent) {
  setObjectName(objectName);
  setAlternatingRowColors(true);
  setSelectionBehavior(QAbstractItemView::SelectRows);
  // Six pixels of padding above the font height per row.
  verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 6);
  horizontalHeader()->setStretchLastSection(true);
}

void DBGrid::Bind(db::Dataset* dataSet) {
  if (dataSet == dataSet_) return;
  ++rowChangeHeld_;
  dataSet_ = dataSet;
  emit bindingChanged();
  --rowChangeHeld_;
}

bool DBGrid::BoundToOpenTable() const {
  return dataSet_ != nullptr && dataSet_->Active();
}

}  // namespace ui
