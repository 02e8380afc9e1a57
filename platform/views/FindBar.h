#pragma once
// The find bar over a listing: the text or bytes to find, the way back and
// forward through the matches, and how many there are ("3 / 12").

#include <QWidget>
#include <functional>

class QComboBox;
class QLabel;
class QLineEdit;
class QToolButton;

namespace vv {

class TFindBar : public QWidget {
 public:
  explicit TFindBar(QWidget* parent);

  QLineEdit* Field() const { return field_; }
  QComboBox* Kind() const { return kind_; }
  bool Bytes() const;
  QString Query() const;
  // Shows "current / count" ("0 / 0" found nothing; nothing for no query).
  void SetCount(int current, int count);
  QString CountText() const;

  // Opens the bar with the field's text selected.
  void Open();

  std::function<void()> OnChange;  // the query or its kind changed
  std::function<void()> OnNext;
  std::function<void()> OnPrevious;
  std::function<void()> OnClose;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QLineEdit* field_;
  QComboBox* kind_;
  QLabel* count_;
};

}  // namespace vv
