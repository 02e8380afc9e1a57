#pragma once
// A splitter with two panes. The left pane keeps its width when the splitter
// is resized; a hot spot in the middle of the bar folds the left pane away
// and brings it back when clicked again.

#include <QSplitter>

namespace vv {

class TSplitter : public QSplitter {
 public:
  TSplitter(QWidget* parent, QWidget* left, QWidget* right, int position, int barWidth);

  bool HotSpotClosed() const { return closed_; }
  // What a click on the hot spot does.
  void ToggleHotSpot();
  // The rectangle of the hot spot in the bar's coordinates.
  QRect HotSpotRect() const;

 protected:
  QSplitterHandle* createHandle() override;

 private:
  bool closed_ = false;
  int restoreWidth_ = 0;
};

}  // namespace vv
