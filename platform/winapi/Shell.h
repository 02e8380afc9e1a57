#pragma once
// ShellExecuteW, opened the Linux way: web and mail addresses through the
// desktop's handler, programs started directly (never through a shell) in
// the given working directory, folders and documents in their desktop
// applications. Results follow Windows: above 32 on success.

#include <functional>
#include <optional>
#include <string>

#include "platform/winapi/WinTypes.h"

namespace vv {

inline constexpr int SW_HIDE = 0;
inline constexpr int SW_SHOWMAXIMIZED = 3;
inline constexpr int SW_SHOW = 5;
inline constexpr HINSTANCE SE_ERR_FNF = 2;
inline constexpr HINSTANCE SE_ERR_NOASSOC = 31;

HINSTANCE ShellExecuteW(HWND hwnd, const char16_t* lpOperation, const char16_t* lpFile,
                        const char16_t* lpParameters, const char16_t* lpDirectory, int nShowCmd);

// Test seam: every call with its exact arguments (nullopt for a null one).
// While a hook is set it answers in place of the desktop.
struct ShellExecuteCall {
  HWND Owner = 0;
  std::optional<std::u16string> Operation;
  std::optional<std::u16string> File;
  std::optional<std::u16string> Parameters;
  std::optional<std::u16string> Directory;
  int ShowCmd = 0;
  bool operator==(const ShellExecuteCall&) const = default;
};
using ShellExecuteHook = std::function<HINSTANCE(const ShellExecuteCall& Call)>;
void SetShellExecuteHook(ShellExecuteHook Hook);

}  // namespace vv
