#include "ui/widgets/qf_scroll_box.h"

#include <QEvent>
#include <QMetaObject>
#include <QScrollBar>

namespace ui {

TqfScrollBox::TqfScrollBox(QWidget* parent) : QScrollArea(parent) {
  setFrameShape(QFrame::NoFrame);
  // Only the width follows the box; the content keeps its own height and scrolls vertically.
  setWidgetResizable(false);
  connect(horizontalScrollBar(), &QScrollBar::valueChanged, this, [this](int position) {
    lastH_ = position;
    emit hScrolled(position);
  });
  connect(verticalScrollBar(), &QScrollBar::valueChanged, this, [this](int position) {
    lastV_ = position;
    emit vScrolled(position);
  });
  viewport()->installEventFilter(this);
}

bool TqfScrollBox::viewportEvent(QEvent* event) {
  const bool handled = QScrollArea::viewportEvent(event);
  if (event->type() == QEvent::Resize) StretchContent();
  return handled;
}

bool TqfScrollBox::eventFilter(QObject* watched, QEvent* event) {
  // A content set after the box got its size is stretched as soon as it joins the viewport.
  if (watched == viewport() && event->type() == QEvent::ChildAdded) {
    StretchContent();
    // The box takes the new content over only after it joined the viewport.
    QMetaObject::invokeMethod(this, &TqfScrollBox::StretchContent, Qt::QueuedConnection);
  } else if (watched_ != nullptr && watched == watched_.data() && event->type() == QEvent::Resize) {
    if (watched_->width() != viewport()->width()) StretchContent();
  }
  return QScrollArea::eventFilter(watched, event);
}

void TqfScrollBox::StretchContent() {
  QWidget* content = widget();
  if (content == nullptr) return;
  if (content != watched_.data()) {
    if (watched_ != nullptr) watched_->removeEventFilter(this);
    watched_ = content;
    watched_->installEventFilter(this);
  }
  const int width = viewport()->width();
  if (content->width() != width) content->resize(width, content->height());
}

}  // namespace ui
