// A bar that resizes the pane above it, as a drag shows and then sets.
#pragma once

#include <QWidget>

// Dragging shows a line at the new border and resizes the control above on
// release: its height stays between MinSize + 1 and what leaves the control
// below MinSize, and a drag to MinSize or less collapses it.
class TSplitter : public QWidget {
  Q_OBJECT

 public:
  TSplitter(QWidget* above, QWidget* below, int minSize, QWidget* parent);

  // The height the control above gets for a drag that ends at that height.
  int SnappedHeight(int requested) const;

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  int RequestedHeight(QMouseEvent* event) const;

  QWidget* above_;
  QWidget* below_;
  int minSize_;
  int grab_ = -1;  // where in the bar the drag took hold, or -1
  QWidget* line_;  // the border shown while dragging
};
