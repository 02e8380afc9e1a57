#pragma once
// The path bar: a row of captioned items with a ">" glyph drawn between
// neighbours, in the classic flat look.

#include <QFrame>
#include <QStringList>

namespace vv {

class TPathBar : public QFrame {
 public:
  explicit TPathBar(QWidget* parent);

  void SetItems(const QStringList& captions);
  QString Caption(int index) const { return items_.value(index); }
  void SetCaption(int index, const QString& caption);
  int Count() const { return static_cast<int>(items_.size()); }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QStringList items_;
};

}  // namespace vv
