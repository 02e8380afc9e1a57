/*
 * A line edit used as a filter field: a muted label inside its right end shows "matches / total"
 * while there is text, Escape empties a non-empty field, and Down hands control to OnDown.
 * SetCount and resizes both end in PlaceCount, which keeps the label left of the clear button and
 * keeps typed text out from under it.
 */
#include "platform/views/FilterEdit.h"

#include <QKeyEvent>
#include <QLabel>

namespace vv {

TFilterEdit::TFilterEdit(QWidget* parent) : QLineEdit(parent), count_(new QLabel(this)) {
  setClearButtonEnabled(true);
  count_->setForegroundRole(QPalette::PlaceholderText);
  count_->setAttribute(Qt::WA_TransparentForMouseEvents);
  count_->hide();
}

void TFilterEdit::SetCount(std::uint64_t matches, std::uint64_t total) {
  if (text().isEmpty()) {
    count_->clear();
    count_->hide();
  } else {
    count_->setText(QString::number(matches) + QStringLiteral(" / ") + QString::number(total));
    count_->show();
  }
  PlaceCount();
}

// Empty whenever the label is hidden, as it is from construction and after any SetCount on an
// empty field.
QString TFilterEdit::CountText() const { return count_->isHidden() ? QString() : count_->text(); }

void TFilterEdit::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape && !text().isEmpty()) {
    clear();
    event->accept();
    return;
  }
  if (event->key() == Qt::Key_Down && OnDown) {
    OnDown();
    event->accept();
    return;
  }
  QLineEdit::keyPressEvent(event);
}

void TFilterEdit::resizeEvent(QResizeEvent* event) {
  QLineEdit::resizeEvent(event);
  PlaceCount();
}

void TFilterEdit::PlaceCount() {
  // Inside the field, left of the clear button; the text stops before it.
  constexpr int kGap = 4;
  // The clear button is taken as a square of the field's height. Example: a field 200 by 24 with a
  // 50-wide label puts the label at x = 122 and sets a right margin of 58; a hidden label gets no
  // margin.
  const int width = count_->isHidden() ? 0 : count_->sizeHint().width();
  const int clearButton = height();
  count_->setGeometry(this->width() - clearButton - kGap - width, 0, width, height());
  setTextMargins(0, 0, width == 0 ? 0 : width + 2 * kGap, 0);
}

}  // namespace vv
