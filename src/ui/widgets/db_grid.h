#pragma once

// The data grid of the main window: a table view that is bound to a dataset while its page is
// live and unbound otherwise. Binding is the window's state rule; the columns and the model
// that shows the rows come with the grid editing.

#include <QTableView>

namespace db {
class Dataset;
}

namespace ui {

class DBGrid : public QTableView {
  Q_OBJECT

 public:
  DBGrid(const QString& objectName, QWidget* parent);

  // Binds the grid (null: unbinds it). The row-change handling is held off meanwhile, so a
  // rebinding never runs it.
  void Bind(db::Dataset* dataSet);
  db::Dataset* DataSet() const { return dataSet_; }
  // Bound to a dataset that is open.
  bool BoundToOpenTable() const;

  bool RowChangeHeld() const { return rowChangeHeld_ > 0; }

 signals:
  void bindingChanged();

 private:
  db::Dataset* dataSet_ = nullptr;
  int rowChangeHeld_ = 0;
};

}  // namespace ui
