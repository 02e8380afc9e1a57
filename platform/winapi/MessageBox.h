#pragma once
// The system's message box and single-value input dialog, shown with Qt.
// Styles, owners and results follow the Windows conventions.

#include <QPixmap>
#include <functional>
#include <optional>
#include <string>

#include "platform/winapi/WinTypes.h"

namespace vv {

int MessageBoxW(HWND hWnd, const char16_t* lpText, const char16_t* lpCaption, UINT uType);
int MessageBoxIndirectW(const MSGBOXPARAMSW* lpMsgBoxParams);

// The single-value input dialog: true when OK was chosen; Value then holds
// the edited text.
bool InputQuery(const std::u16string& ACaption, const std::u16string& APrompt,
                std::u16string& Value);

// An icon resource of the program's own module, by name (":/icons/NAME.png").
std::optional<QPixmap> LoadResourceIcon(const std::u16string& Name);

// Test seams. While a hook is set, it answers in place of the dialog.
struct MessageBoxCall {
  HWND Owner = 0;
  std::u16string Text;
  std::u16string Caption;
  UINT Style = 0;
  bool Indirect = false;  // through MessageBoxIndirectW; Params is then filled
  MSGBOXPARAMSW Params{};
  std::u16string Icon;    // Params.lpszIcon as text
};
using MessageBoxHook = std::function<int(const MessageBoxCall& Call)>;
void SetMessageBoxHook(MessageBoxHook Hook);

using InputQueryHook =
    std::function<bool(const std::u16string& Caption, const std::u16string& Prompt,
                       std::u16string& Value)>;
void SetInputQueryHook(InputQueryHook Hook);

}  // namespace vv
