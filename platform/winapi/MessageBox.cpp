/*
 * Shows message boxes and a text query as Qt dialogs; each has a replaceable hook that, while set,
 * answers in place of the dialog. MessageBoxW and MessageBoxIndirectW either hand the hook a
 * MessageBoxCall or go through ShowBox. ShowBox maps the MB_ style bits to Qt buttons, an icon and
 * a default button, runs the box modally and maps the clicked button back to an ID code. The owner
 * handle resolves through the handle table to a parent widget, and Help sends WM_HELP to that
 * owner.
 */
#include "platform/winapi/MessageBox.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QInputDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QShortcut>
#include <vector>

#include "platform/winapi/Handles.h"
#include "platform/winapi/QtText.h"

namespace vv {

namespace {

MessageBoxHook& BoxHook() {
  static MessageBoxHook hook;
  return hook;
}

InputQueryHook& QueryHook() {
  static InputQueryHook hook;
  return hook;
}

// A Qt button paired with the ID code returned when it is clicked; its place in the list is the
// index the default-button bits select.
struct ButtonCode {
  QMessageBox::StandardButton button;
  int id;
};

// The buttons of each MB_ type, left to right, as Windows lays them out.
std::vector<ButtonCode> ButtonsOf(UINT style) {
  switch (style & MB_TYPEMASK) {
    case MB_OKCANCEL:
      return {{QMessageBox::Ok, IDOK}, {QMessageBox::Cancel, IDCANCEL}};
    case MB_ABORTRETRYIGNORE:
      return {{QMessageBox::Abort, IDABORT},
              {QMessageBox::Retry, IDRETRY},
              {QMessageBox::Ignore, IDIGNORE}};
    case MB_YESNOCANCEL:
      return {{QMessageBox::Yes, IDYES}, {QMessageBox::No, IDNO}, {QMessageBox::Cancel, IDCANCEL}};
    case MB_YESNO:
      return {{QMessageBox::Yes, IDYES}, {QMessageBox::No, IDNO}};
    case MB_RETRYCANCEL:
      return {{QMessageBox::Retry, IDRETRY}, {QMessageBox::Cancel, IDCANCEL}};
    default:
      return {{QMessageBox::Ok, IDOK}};
  }
}

QMessageBox::Icon IconOf(UINT style) {
  switch (style & MB_ICONMASK) {
    case MB_ICONERROR:
      return QMessageBox::Critical;
    case MB_ICONQUESTION:
      return QMessageBox::Question;
    case MB_ICONWARNING:
      return QMessageBox::Warning;
    case MB_ICONINFORMATION:
      return QMessageBox::Information;
    default:
      return QMessageBox::NoIcon;
  }
}

int ShowBox(HWND owner, const QString& text, const QString& caption, UINT style,
            const std::optional<QPixmap>& userIcon) {
  if (QApplication::instance() == nullptr) return 0;
  if (owner != 0 && !IsWindow(owner)) return 0;  // as Windows does for a stale owner

  // WidgetOf gives null for 0 or for a utility handle, so such a box has no parent widget.
  QMessageBox box(WidgetOf(owner));
  // A title and a close button only: a message is neither minimised nor
  // maximised.
  box.setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                     Qt::WindowCloseButtonHint);
  box.setWindowTitle(caption);
  box.setTextFormat(Qt::PlainText);  // the text is shown, never interpreted
  box.setText(text);
  if (userIcon) {
    box.setIconPixmap(*userIcon);
  } else {
    box.setIcon(IconOf(style));
  }

  const std::vector<ButtonCode> codes = ButtonsOf(style);
  std::vector<QAbstractButton*> buttons;
  for (const ButtonCode& c : codes) buttons.push_back(box.addButton(c.button));
  // The default-button bits, shifted down, give a zero-based index: 1 selects the second button,
  // and an index past the last button leaves Qt's choice.
  const std::size_t defaultIndex = (style & MB_DEFMASK) >> 8;
  if (defaultIndex < buttons.size())
    box.setDefaultButton(static_cast<QPushButton*>(buttons[defaultIndex]));

  if ((style & MB_HELP) != 0) {
    // Help asks the owner for help and leaves the box open: the button is
    // taken away from the button box, which would close the box.
    QAbstractButton* help = box.addButton(QMessageBox::Help);
    if (auto* buttonBox = box.findChild<QDialogButtonBox*>())
      QObject::disconnect(help, nullptr, buttonBox, nullptr);
    // SendMessageW reaches only utility windows, so Help does nothing for a widget owner or for
    // owner 0.
    auto askForHelp = [owner] { SendMessageW(owner, WM_HELP, 0, 0); };
    QObject::connect(help, &QAbstractButton::clicked, &box, askForHelp);
    auto* f1 = new QShortcut(QKeySequence(Qt::Key_F1), &box);
    QObject::connect(f1, &QShortcut::activated, &box, askForHelp);
  }

  box.exec();
  QAbstractButton* clicked = box.clickedButton();
  // The position in buttons matches the position in codes, which turns the clicked button into its
  // ID.
  for (std::size_t i = 0; i < buttons.size(); ++i)
    if (buttons[i] == clicked) return codes[i].id;
  // Closed without a button: what Windows answers for Escape.
  for (const ButtonCode& c : codes)
    if (c.id == IDCANCEL) return IDCANCEL;
  // Reached only when there is no Cancel: a lone OK answers IDOK, while a closed Yes/No box
  // answers IDCANCEL.
  return codes.size() == 1 ? IDOK : IDCANCEL;
}

}  // namespace

int MessageBoxW(HWND hWnd, const char16_t* lpText, const char16_t* lpCaption, UINT uType) {
  if (BoxHook()) {
    MessageBoxCall call;
    call.Owner = hWnd;
    // A null text or caption reaches the hook as an empty string.
    call.Text = lpText ? lpText : u"";
    call.Caption = lpCaption ? lpCaption : u"";
    call.Style = uType;
    return BoxHook()(call);
  }
  return ShowBox(hWnd, ToQString(lpText), ToQString(lpCaption), uType, std::nullopt);
}

int MessageBoxIndirectW(const MSGBOXPARAMSW* p) {
  // Any other cbSize gives 0 and shows nothing.
  if (p == nullptr || p->cbSize != kMsgBoxParamsSize32) return 0;
  if (BoxHook()) {
    MessageBoxCall call;
    call.Owner = p->hwndOwner;
    call.Text = p->lpszText ? p->lpszText : u"";
    call.Caption = p->lpszCaption ? p->lpszCaption : u"";
    call.Style = p->dwStyle;
    call.Indirect = true;
    call.Params = *p;
    call.Icon = p->lpszIcon ? p->lpszIcon : u"";
    return BoxHook()(call);
  }
  std::optional<QPixmap> icon;
  if ((p->dwStyle & MB_USERICON) != 0 && p->lpszIcon != nullptr)
    icon = LoadResourceIcon(p->lpszIcon);
  // A missing icon resource leaves the box without an icon, as on Windows.
  if ((p->dwStyle & MB_USERICON) != 0 && !icon) icon = QPixmap();
  // The icon bits are cleared, so without MB_USERICON this form shows no standard icon at all.
  return ShowBox(p->hwndOwner, ToQString(p->lpszText), ToQString(p->lpszCaption),
                 p->dwStyle & ~MB_ICONMASK, icon);
}

bool InputQuery(const std::u16string& ACaption, const std::u16string& APrompt,
                std::u16string& Value) {
  // The hook's answer stands in for the dialog, and the hook may change Value.
  if (QueryHook()) return QueryHook()(ACaption, APrompt, Value);
  if (QApplication::instance() == nullptr) return false;
  QInputDialog dialog(QApplication::activeWindow());
  dialog.setInputMode(QInputDialog::TextInput);
  dialog.setWindowTitle(ToQString(ACaption));
  dialog.setLabelText(ToQString(APrompt));
  dialog.setTextValue(ToQString(Value));
  if (dialog.exec() != QDialog::Accepted) return false;
  // Value changes only when the dialog is accepted.
  Value = ToU16(dialog.textValue());
  return true;
}

std::optional<QPixmap> LoadResourceIcon(const std::u16string& Name) {
  // Empty names and names holding '/' are refused, which keeps the lookup inside :/icons/.
  if (Name.empty() || Name.find(u'/') != std::u16string::npos) return std::nullopt;
  QPixmap pixmap(QStringLiteral(":/icons/") + ToQString(Name) + QStringLiteral(".png"));
  if (pixmap.isNull()) return std::nullopt;
  return pixmap;
}

// Passing an empty function removes the hook, and real boxes are shown again.
void SetMessageBoxHook(MessageBoxHook Hook) { BoxHook() = std::move(Hook); }
void SetInputQueryHook(InputQueryHook Hook) { QueryHook() = std::move(Hook); }

}  // namespace vv
