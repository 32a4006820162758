#pragma once

// A borderless scroll box that keeps its content as wide as its client area (so an edit box it
// frames always fills it) and reports every scroll with the new position.

#include <QPointer>
#include <QScrollArea>

namespace ui {

class TqfScrollBox : public QScrollArea {
  Q_OBJECT

 public:
  explicit TqfScrollBox(QWidget* parent = nullptr);

  // The positions of the last horizontal and vertical scroll.
  int LastHPosition() const { return lastH_; }
  int LastVPosition() const { return lastV_; }

 signals:
  void hScrolled(int position);
  void vScrolled(int position);

 protected:
  bool viewportEvent(QEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void StretchContent();

  int lastH_ = 0;
  int lastV_ = 0;
  QPointer<QWidget> watched_;
};

}  // namespace ui
