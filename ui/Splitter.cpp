/*
 * A press records the grip and lays a line over the bar, moves shift only that line, and the
 * release fixes the upper pane's height.
 */
#include "Splitter.h"

#include <QMouseEvent>
#include <algorithm>

TSplitter::TSplitter(QWidget* above, QWidget* below, int minSize, QWidget* parent)
    : QWidget(parent), above_(above), below_(below), minSize_(minSize), line_(new QWidget(parent)) {
  setCursor(Qt::SizeVerCursor);
  line_->setAutoFillBackground(true);
  QPalette dark = line_->palette();
  dark.setColor(QPalette::Window, Qt::darkGray);
  line_->setPalette(dark);
  line_->hide();
}

int TSplitter::SnappedHeight(int requested) const {
  if (requested <= minSize_) return 0;
  const int most = above_->height() + below_->height() - minSize_;
  // Panes of 100 and 200 with a minimum of 30 turn a request for 300 into 270. Raising the upper
  // bound keeps std::clamp defined when both panes together are too small.
  return std::clamp(requested, minSize_ + 1, std::max(most, minSize_ + 1));
}

// Subtracting the grip offset keeps the border from jumping to the pointer.
int TSplitter::RequestedHeight(QMouseEvent* event) const {
  return mapToParent(event->position().toPoint()).y() - grab_ - above_->y();
}

void TSplitter::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  grab_ = event->position().toPoint().y();
  line_->setGeometry(geometry());
  line_->raise();
  line_->show();
}

void TSplitter::mouseMoveEvent(QMouseEvent* event) {
  if (grab_ < 0) return;
  line_->move(x(), above_->y() + SnappedHeight(RequestedHeight(event)));
}

void TSplitter::mouseReleaseEvent(QMouseEvent* event) {
  if (grab_ < 0 || event->button() != Qt::LeftButton) return;
  // Computed before grab_ is reset, because RequestedHeight subtracts it.
  const int height = SnappedHeight(RequestedHeight(event));
  grab_ = -1;
  line_->hide();
  above_->setFixedHeight(height);
}
