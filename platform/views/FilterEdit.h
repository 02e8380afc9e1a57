#pragma once
// A search field: a line edit with a placeholder, a count shown at its
// right end ("12 / 5845"), and Escape to empty it.

#include <QLineEdit>
#include <cstdint>
#include <functional>

class QLabel;

namespace vv {

class TFilterEdit : public QLineEdit {
 public:
  explicit TFilterEdit(QWidget* parent);

  // Shows "matches / total" while the field holds text; nothing otherwise.
  void SetCount(std::uint64_t matches, std::uint64_t total);
  QString CountText() const;

  // Down pressed in the field: the caller moves into the results.
  std::function<void()> OnDown;

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void PlaceCount();
  QLabel* count_;
};

}  // namespace vv
