#pragma once
// The first step of reading a form file: its text as a tree of objects and
// their stored values, nothing applied yet. Text that is not a form is
// refused here, with the line where it went wrong.

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <memory>
#include <utility>
#include <vector>

namespace vv {

// Forms nest a few levels (a window, a panel, a control, its font); a text
// nested deeper is not one we wrote, and reading it must not exhaust the
// stack.
inline constexpr int kMaxFormNesting = 64;

struct Value {
  enum Kind { Ident, Number, Text, List, Bytes, Set } kind = Ident;
  QString text;
  QStringList list;
  QByteArray bytes;
};

struct ObjectNode {
  QString name;
  QString className;
  std::vector<std::pair<QString, Value>> properties;
  std::vector<std::unique_ptr<ObjectNode>> children;
};

// The one object a form text holds (with the objects inside it). Raises
// EReadError for text that is not a form or nests objects more than
// kMaxFormNesting deep.
std::unique_ptr<ObjectNode> ParseFormText(const QString& Text);

}  // namespace vv
