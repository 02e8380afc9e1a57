/*
 * Carries out a ShellExecuteW call on the desktop through Qt. A hook, once set, receives the raw
 * arguments and its answer is returned unchanged. Otherwise only an empty or "open" verb proceeds:
 * addresses go to the desktop URL handler, folders and non-executable files open as local URLs,
 * and executables start detached.
 */
#include "platform/winapi/Shell.h"

#include <QDesktopServices>
#include <QFileInfo>
#include <QProcess>
#include <QUrl>

#include "platform/winapi/QtText.h"

namespace vv {

namespace {

// Any value above 32 means success to callers, so this one is only ever compared against that
// bound.
constexpr HINSTANCE kDone = 42;

// Function-local static, built on first use and empty until SetShellExecuteHook stores a function.
ShellExecuteHook& Hook() {
  static ShellExecuteHook hook;
  return hook;
}

// A null pointer becomes nullopt, so a hook can tell a null argument from an empty string.
std::optional<std::u16string> Arg(const char16_t* s) {
  return s == nullptr ? std::nullopt : std::optional<std::u16string>(s);
}

HINSTANCE OpenUrl(const QUrl& url) {
  if (!url.isValid()) return SE_ERR_NOASSOC;
  return QDesktopServices::openUrl(url) ? kDone : SE_ERR_NOASSOC;
}

bool LooksLikeUrl(const QString& s) {
  return s.contains(QStringLiteral("://")) ||
         s.startsWith(QStringLiteral("mailto:"), Qt::CaseInsensitive);
}

}  // namespace

HINSTANCE ShellExecuteW(HWND hwnd, const char16_t* lpOperation, const char16_t* lpFile,
                        const char16_t* lpParameters, const char16_t* lpDirectory, int nShowCmd) {
  if (Hook())
    return Hook()(
        {hwnd, Arg(lpOperation), Arg(lpFile), Arg(lpParameters), Arg(lpDirectory), nShowCmd});

  const QString verb = ToQString(lpOperation);
  // A null verb also reads as empty, so it means "open"; any other verb, such as "print", fails
  // with SE_ERR_NOASSOC.
  if (!verb.isEmpty() && verb.compare(QStringLiteral("open"), Qt::CaseInsensitive) != 0)
    return SE_ERR_NOASSOC;
  const QString file = ToQString(lpFile);
  const QString params = ToQString(lpParameters);
  if (file.isEmpty()) return SE_ERR_FNF;

  // Windows' own browser handed a mail address: the desktop's mail handler.
  if (file.compare(QStringLiteral("iexplore.exe"), Qt::CaseInsensitive) == 0 &&
      LooksLikeUrl(params))
    return OpenUrl(QUrl(params));
  if (LooksLikeUrl(file)) return OpenUrl(QUrl(file));

  const QFileInfo info(file);
  if (info.isDir()) return OpenUrl(QUrl::fromLocalFile(info.absoluteFilePath()));
  // Neither a folder nor a regular file, for example a missing path, counts as not found.
  if (!info.isFile()) return SE_ERR_FNF;
  if (info.isExecutable()) {
    // Arguments as arguments: nothing here is read by a shell.
    const QString dir = ToQString(lpDirectory);
    return QProcess::startDetached(info.absoluteFilePath(), QProcess::splitCommand(params),
                                   dir.isEmpty() ? QString() : dir)
               ? kDone
               : SE_ERR_FNF;
  }
  return OpenUrl(QUrl::fromLocalFile(info.absoluteFilePath()));  // a document: its application
}

// Passing an empty function turns the hook off again.
void SetShellExecuteHook(ShellExecuteHook Hook_) { Hook() = std::move(Hook_); }

}  // namespace vv
