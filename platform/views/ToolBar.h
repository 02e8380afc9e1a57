#pragma once
// The tool bar: tool buttons showing pictures of an image list only, at
// given places, a check box, hints, and a grooved border along its top.

#include <QCheckBox>
#include <QFrame>
#include <QToolButton>
#include <functional>

#include "platform/views/ImageList.h"

namespace vv {

class TToolBar : public QFrame {
 public:
  TToolBar(QWidget* parent, const TImageList* images);

  // A 38 x 38 button at (x, 3) showing image `imageIndex`; `hint` is its tip.
  QToolButton* AddButton(const QString& name, int x, int imageIndex, const QString& hint);
  QCheckBox* AddCheckBox(const QString& name, const QRect& bounds, const QString& caption);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  const TImageList* images_;
};

}  // namespace vv
