#pragma once
// The tool bar: tool buttons showing pictures of an image list only, at
// given places, check boxes, hints, and a grooved border along its top.
// When the window is too narrow for the check boxes at their places, they
// flow onto more rows and the bar grows, rather than be cut off.

#include <QCheckBox>
#include <QFrame>
#include <QToolButton>
#include <functional>
#include <utility>
#include <vector>

#include "platform/views/ImageList.h"

namespace vv {

class TToolBar : public QFrame {
 public:
  TToolBar(QWidget* parent, const TImageList* images);

  // A 38 x 38 button at (x, 3) showing image `imageIndex`; `hint` is its tip.
  QToolButton* AddButton(const QString& name, int x, int imageIndex, const QString& hint);
  QCheckBox* AddCheckBox(const QString& name, const QRect& bounds, const QString& caption);

  // The height the bar has when everything sits at its place.
  void SetHomeHeight(int height);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void Flow();

  const TImageList* images_;
  std::vector<std::pair<QCheckBox*, QRect>> boxes_;  // and their places
  int homeHeight_ = 42;
};

}  // namespace vv
