#pragma once
// The handful of Windows types, message numbers and constants the system's
// code speaks in, with the values the Windows documentation gives them.

#include <cstdint>

namespace vv {

using HWND = std::uint32_t;  // a window handle of our registry; 0 is none
using HINSTANCE = std::uint32_t;
using UINT = std::uint32_t;
using WPARAM = std::uintptr_t;
using LPARAM = std::intptr_t;
using LRESULT = std::intptr_t;

inline constexpr UINT WM_NULL = 0x0000;
inline constexpr UINT WM_HELP = 0x0053;
inline constexpr UINT WM_USER = 0x0400;
inline constexpr UINT MM_WOM_DONE = 0x03BD;

// Message box styles.
inline constexpr UINT MB_OK = 0x0;
inline constexpr UINT MB_OKCANCEL = 0x1;
inline constexpr UINT MB_ABORTRETRYIGNORE = 0x2;
inline constexpr UINT MB_YESNOCANCEL = 0x3;
inline constexpr UINT MB_YESNO = 0x4;
inline constexpr UINT MB_RETRYCANCEL = 0x5;
inline constexpr UINT MB_TYPEMASK = 0xF;
inline constexpr UINT MB_ICONERROR = 0x10;
inline constexpr UINT MB_ICONQUESTION = 0x20;
inline constexpr UINT MB_ICONWARNING = 0x30;
inline constexpr UINT MB_ICONINFORMATION = 0x40;
inline constexpr UINT MB_USERICON = 0x80;
inline constexpr UINT MB_ICONMASK = 0xF0;
inline constexpr UINT MB_DEFBUTTON1 = 0x000;
inline constexpr UINT MB_DEFBUTTON2 = 0x100;
inline constexpr UINT MB_DEFBUTTON3 = 0x200;
inline constexpr UINT MB_DEFBUTTON4 = 0x300;
inline constexpr UINT MB_DEFMASK = 0xF00;
inline constexpr UINT MB_HELP = 0x4000;

// What a message box answers.
inline constexpr int IDOK = 1;
inline constexpr int IDCANCEL = 2;
inline constexpr int IDABORT = 3;
inline constexpr int IDRETRY = 4;
inline constexpr int IDIGNORE = 5;
inline constexpr int IDYES = 6;
inline constexpr int IDNO = 7;

using MSGBOXCALLBACK = void (*)(void* helpInfo);

struct MSGBOXPARAMSW {
  UINT cbSize = 0;
  HWND hwndOwner = 0;
  HINSTANCE hInstance = 0;
  const char16_t* lpszText = nullptr;
  const char16_t* lpszCaption = nullptr;
  UINT dwStyle = 0;
  const char16_t* lpszIcon = nullptr;  // the name of an icon resource of hInstance
  std::uintptr_t dwContextHelpId = 0;
  MSGBOXCALLBACK lpfnMsgBoxCallback = nullptr;
  UINT dwLanguageId = 0;
};

// The size the Windows 32-bit record has, which callers put in cbSize.
inline constexpr UINT kMsgBoxParamsSize32 = 40;

}  // namespace vv
