/*
 * Builds a horizontal find bar of a label, the query field, a text-or-bytes choice, previous and
 * next buttons, a count and a close button. The bar runs no search itself: editing the query or
 * switching its kind calls OnChange, the buttons call OnPrevious, OnNext and OnClose, and an event
 * filter on the field maps Enter, Shift+Enter and Escape onto the same callbacks. Each callback is
 * optional and is skipped when unset. The caller reads Query and Bytes and reports its position
 * back through SetCount.
 */
#include "platform/views/FindBar.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QToolButton>

namespace vv {

namespace {
// A flat button whose text is a symbol and whose tooltip names the action and its shortcut.
QToolButton* Button(QWidget* parent, const char16_t* text, const char16_t* hint) {
  auto* button = new QToolButton(parent);
  button->setText(QString::fromUtf16(text));
  button->setToolTip(QString::fromUtf16(hint));
  button->setAutoRaise(true);
  return button;
}
}  // namespace

TFindBar::TFindBar(QWidget* parent)
    : QWidget(parent),
      field_(new QLineEdit(this)),
      kind_(new QComboBox(this)),
      count_(new QLabel(this)) {
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(2, 2, 2, 2);
  layout->setSpacing(3);
  auto* label = new QLabel(QString::fromUtf16(u"查找:"), this);
  field_->setObjectName(QStringLiteral("FindField"));
  field_->setPlaceholderText(QString::fromUtf16(u"文本, 或字节如 8B FF 55"));
  field_->setClearButtonEnabled(true);
  kind_->setObjectName(QStringLiteral("FindKind"));
  kind_->addItem(QString::fromUtf16(u"文本"));
  kind_->addItem(QString::fromUtf16(u"字节"));
  QToolButton* previous = Button(this, u"▲", u"上一个 (Shift+F3)");
  QToolButton* next = Button(this, u"▼", u"下一个 (F3)");
  QToolButton* close = Button(this, u"✕", u"关闭 (Esc)");
  previous->setObjectName(QStringLiteral("FindPrevious"));
  next->setObjectName(QStringLiteral("FindNext"));
  count_->setObjectName(QStringLiteral("FindCount"));
  // Sized for five-digit counts, so the layout does not shift as the numbers grow.
  count_->setMinimumWidth(count_->fontMetrics().horizontalAdvance(QStringLiteral("00000 / 00000")));
  layout->addWidget(label);
  layout->addWidget(field_, 1);
  layout->addWidget(kind_);
  layout->addWidget(previous);
  layout->addWidget(next);
  layout->addWidget(count_);
  layout->addWidget(close);
  // Lets eventFilter see Enter and Escape before the field handles them.
  field_->installEventFilter(this);

  connect(field_, &QLineEdit::textChanged, this, [this] {
    if (OnChange) OnChange();
  });
  connect(kind_, &QComboBox::currentIndexChanged, this, [this] {
    if (OnChange) OnChange();
  });
  connect(previous, &QToolButton::clicked, this, [this] {
    if (OnPrevious) OnPrevious();
  });
  connect(next, &QToolButton::clicked, this, [this] {
    if (OnNext) OnNext();
  });
  connect(close, &QToolButton::clicked, this, [this] {
    if (OnClose) OnClose();
  });
}

// Index 1 is the second entry added, the byte kind.
bool TFindBar::Bytes() const { return kind_->currentIndex() == 1; }
QString TFindBar::Query() const { return field_->text(); }

// current is zero-based and shown one-based: current 2 of 12 gives "3 / 12"; a count of 0 gives "0
// / 0" whatever current is.
void TFindBar::SetCount(int current, int count) {
  if (Query().isEmpty())
    count_->clear();
  else
    count_->setText(QString::number(count == 0 ? 0 : current + 1) + QStringLiteral(" / ") +
                    QString::number(count));
}

QString TFindBar::CountText() const { return count_->text(); }

void TFindBar::Open() {
  show();
  field_->setFocus(Qt::ShortcutFocusReason);
  // With the old query selected, typing replaces it.
  field_->selectAll();
}

bool TFindBar::eventFilter(QObject* watched, QEvent* event) {
  if (watched == field_ && event->type() == QEvent::KeyPress) {
    const auto* key = static_cast<QKeyEvent*>(event);
    // Enter steps forward, Shift+Enter back; returning true keeps the field from handling the key
    // as well.
    if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
      const bool back = (key->modifiers() & Qt::ShiftModifier) != 0;
      if (back && OnPrevious) OnPrevious();
      if (!back && OnNext) OnNext();
      return true;
    }
    // Consumed even when OnClose is unset.
    if (key->key() == Qt::Key_Escape) {
      if (OnClose) OnClose();
      return true;
    }
  }
  return QWidget::eventFilter(watched, event);
}

}  // namespace vv
