/*
 * Writes a tree of persistent QObjects as form text ("object Name: Class", "Prop = value" lines,
 * nested objects, "end") and reads such text back onto an existing tree. Writing walks published,
 * stored, writable properties and skips those equal to a declared default or empty. It then writes
 * binary properties through a WritingFiler and recurses into named persistent children. Reading
 * parses the whole text into ObjectNodes first, then Apply matches classes and children by name,
 * converts each value and writes it. Every component touched gets BeginReading, and always
 * EndReading, but Loaded only after the whole tree was applied.
 */
#include "platform/ui/FormStream.h"

#include <QMetaProperty>
#include <QRegularExpression>
#include <QStringList>
#include <QVariant>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace vv {

namespace {

// Each line of a byte block holds 32 bytes, that is 64 hex digits: 100 bytes give lines of 64, 64,
// 64 and 8 digits.
constexpr int kBytesPerHexLine = 32;

IPersistent& Persistent(QObject& o) {
  auto* p = dynamic_cast<IPersistent*>(&o);
  // Raised as EReadError naming the object, whether the caller is reading or writing.
  if (p == nullptr) throw EReadError(o.objectName().toStdString() + " is not persistent");
  return *p;
}

// Published properties are those the system's own classes declare.
bool IsPublished(const QMetaProperty& p) {
  // Only properties declared in a class whose meta-object name starts with "vv::" count. QObject's
  // own objectName is therefore never written and never accepted from text.
  return p.enclosingMetaObject() != nullptr &&
         std::strncmp(p.enclosingMetaObject()->className(), "vv::", 4) == 0;
}

QString ClassNameOf(const QObject& c) {
  QString name = QString::fromLatin1(c.metaObject()->className());
  const qsizetype colon = name.lastIndexOf(QLatin1Char(':'));
  // Drops the namespace: "vv::TPanel" gives "TPanel". This is what the form stores and what Apply
  // compares.
  return colon < 0 ? name : name.mid(colon + 1);
}

// 'text' with quotes doubled; control characters as #n between quoted runs.
QString Quote(const QString& s) {
  // An empty text must still be written as a value, so it becomes a pair of quotes.
  if (s.isEmpty()) return QStringLiteral("''");
  QString out;
  bool open = false;
  for (QChar ch : s) {
    // Code units below 32 close the quoted run and reopen it afterwards: "a'b" followed by a tab
    // becomes 'a''b'#9.
    if (ch.unicode() < 32) {
      if (open) out += QLatin1Char('\'');
      open = false;
      out += QLatin1Char('#') + QString::number(ch.unicode());
    } else {
      if (!open) out += QLatin1Char('\'');
      open = true;
      out += ch == QLatin1Char('\'') ? QStringLiteral("''") : QString(ch);
    }
  }
  if (open) out += QLatin1Char('\'');
  return out;
}

std::optional<QString> FormatValue(const QMetaProperty& p, const QVariant& v, const QString& pad) {
  // Each nonzero key sharing at least one bit with the value is named; with no bits set the result
  // is "[]".
  if (p.isFlagType()) {
    // A set: [a, b]
    const QMetaEnum e = p.enumerator();
    QStringList names;
    for (int i = 0; i < e.keyCount(); ++i)
      if ((v.toInt() & e.value(i)) != 0 && e.value(i) != 0) names << QString::fromLatin1(e.key(i));
    return QLatin1Char('[') + names.join(QStringLiteral(", ")) + QLatin1Char(']');
  }
  if (p.isEnumType()) {
    const char* key = p.enumerator().valueToKey(v.toInt());
    // A value that has no key is written as its decimal number.
    if (key == nullptr) return QString::number(v.toInt());
    return QString::fromLatin1(key);
  }
  // Signed types go through toLongLong and unsigned ones through toULongLong, so neither the sign
  // nor the top bit of a 64-bit value is lost.
  switch (v.metaType().id()) {
    case QMetaType::Bool:
      return v.toBool() ? QStringLiteral("True") : QStringLiteral("False");
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::Short:
    case QMetaType::SChar:
      return QString::number(v.toLongLong());
    case QMetaType::UInt:
    case QMetaType::ULongLong:
    case QMetaType::UShort:
    case QMetaType::UChar:
      return QString::number(v.toULongLong());
    case QMetaType::QString:
      return Quote(v.toString());
    case QMetaType::QStringList: {
      // Each item goes on its own line, indented two spaces past the property, and the closing
      // parenthesis follows the last item directly.
      QString out = QStringLiteral("(");
      for (const QString& line : v.toStringList())
        out += QLatin1Char('\n') + pad + "  " + Quote(line);
      return out + QLatin1Char(')');
    }
    default:
      // nullopt makes WriteObject leave the property out entirely.
      return std::nullopt;  // not a kind of value forms store
  }
}

// Used only when no default is declared: empty texts and empty lists are then not written.
bool IsEmptyText(const QVariant& v) {
  const int id = v.metaType().id();
  return (id == QMetaType::QString && v.toString().isEmpty()) ||
         (id == QMetaType::QStringList && v.toStringList().isEmpty());
}

// Turns a component's binary properties into byte blocks. Only the writer callback is used here.
class WritingFiler : public TFiler {
 public:
  WritingFiler(QString& out, const QString& pad) : out_(out), pad_(pad) {}
  void DefineBinaryProperty(const char* Name, const std::function<void(const QByteArray&)>&,
                            const std::function<QByteArray()>& WriteData, bool HasData) override {
    // Nothing at all is written when the component reports no data or gives no writer.
    if (!HasData || !WriteData) return;
    // Upper-case digits, split into lines of 64 after the opening brace. The closing brace follows
    // the last digits on the same line.
    const QByteArray hex = WriteData().toHex().toUpper();
    out_ += pad_ + QString::fromLatin1(Name) + QStringLiteral(" = {");
    for (qsizetype at = 0; at < hex.size(); at += 2 * kBytesPerHexLine)
      out_ +=
          QLatin1Char('\n') + pad_ + "  " + QString::fromLatin1(hex.mid(at, 2 * kBytesPerHexLine));
    out_ += QStringLiteral("}\n");
  }

 private:
  QString& out_;
  QString pad_;
};

// Each nesting level indents two spaces more, and "end" stands at the object's own indent.
void WriteObject(QString& out, QObject& c, const QString& pad) {
  out += pad + QStringLiteral("object ") + c.objectName() + QStringLiteral(": ") + ClassNameOf(c) +
         '\n';
  const QString inner = pad + QStringLiteral("  ");
  const QMetaObject* mo = c.metaObject();
  for (int i = 0; i < mo->propertyCount(); ++i) {
    const QMetaProperty p = mo->property(i);
    // Only what Apply could write back is saved: published, stored and writable.
    if (!IsPublished(p) || !p.isStored() || !p.isWritable()) continue;
    const QVariant v = p.read(&c);
    const std::optional<QString> text = FormatValue(p, v, inner);
    if (!text) continue;
    // A class may declare class info "default:<property>" holding the formatted text. A value
    // equal to it is omitted, while an empty value differing from it is still written.
    const int info = mo->indexOfClassInfo(QByteArray("default:") + p.name());
    if (info >= 0) {
      if (*text == QString::fromUtf8(mo->classInfo(info).value())) continue;
    } else if (IsEmptyText(v)) {
      continue;
    }
    out += inner + QString::fromLatin1(p.name()) + QStringLiteral(" = ") + *text + '\n';
  }
  // Binary properties follow the ordinary ones at the same indent.
  WritingFiler filer(out, inner);
  Persistent(c).DefineProperties(filer);
  for (QObject* child : c.children()) {
    // Reading finds children by name, so only persistent children with a name are written.
    if (dynamic_cast<IPersistent*>(child) != nullptr && !child->objectName().isEmpty())
      WriteObject(out, *child, inner);
  }
  out += pad + QStringLiteral("end\n");
}

// ---- reading ----

struct Value {
  // kind records which syntax was read. text holds identifiers, numbers and texts; list holds list
  // items or set keys; bytes holds a decoded block.
  enum Kind { Ident, Number, Text, List, Bytes, Set } kind = Ident;
  QString text;
  QStringList list;
  QByteArray bytes;
};

// One object of the text before it is applied, with its properties and children kept in text
// order.
struct ObjectNode {
  QString name;
  QString className;
  std::vector<std::pair<QString, Value>> properties;
  std::vector<std::unique_ptr<ObjectNode>> children;
};

// Recursive-descent parser. s_ refers to the caller's string, which must outlive the parser, and
// i_ is the read position. Every error throws EReadError carrying the line of i_.
class Parser {
 public:
  explicit Parser(const QString& text) : s_(text) {}

  // A word "object" or "end" in property position is always taken as a keyword, never as a
  // property name.
  std::unique_ptr<ObjectNode> Object() {
    ExpectWord(QStringLiteral("object"));
    auto node = std::make_unique<ObjectNode>();
    node->name = Identifier();
    Expect(QLatin1Char(':'));
    node->className = Identifier();
    for (;;) {
      SkipSpace();
      const QString word = PeekIdentifier();
      if (word == QLatin1String("end")) {
        Identifier();
        return node;
      }
      if (word == QLatin1String("object")) {
        node->children.push_back(Object());
        continue;
      }
      const QString property = Identifier();
      Expect(QLatin1Char('='));
      node->properties.emplace_back(property, ReadValue());
    }
  }

  void ExpectEnd() {
    SkipSpace();
    // Only white space may follow the outermost "end".
    if (i_ != s_.size()) Fail("text after the end of the object");
  }

 private:
  [[noreturn]] void Fail(const QString& what) {
    // The line is one more than the newlines before i_: an error on the third line counts two.
    const qsizetype line = s_.left(i_).count(QLatin1Char('\n')) + 1;
    throw EReadError(QStringLiteral("form text, line %1: %2").arg(line).arg(what).toStdString());
  }

  void SkipSpace() {
    while (i_ < s_.size() && s_[i_].isSpace()) ++i_;
  }

  // A first character must be a letter or underscore; later ones may also be digits or dots, so
  // "a.b1" reads as one word.
  static bool IdentChar(QChar c, bool first) {
    return c.isLetter() || c == QLatin1Char('_') ||
           (!first && (c.isDigit() || c == QLatin1Char('.')));
  }

  // Neither skips space nor moves i_; empty when no identifier starts at i_.
  QString PeekIdentifier() {
    qsizetype j = i_;
    while (j < s_.size() && IdentChar(s_[j], j == i_)) ++j;
    return s_.mid(i_, j - i_);
  }

  QString Identifier() {
    SkipSpace();
    const QString word = PeekIdentifier();
    if (word.isEmpty()) Fail(QStringLiteral("a name was expected"));
    i_ += word.size();
    return word;
  }

  void ExpectWord(const QString& word) {
    if (Identifier() != word) Fail(QStringLiteral("'%1' was expected").arg(word));
  }

  void Expect(QChar c) {
    SkipSpace();
    if (i_ >= s_.size() || s_[i_] != c) Fail(QStringLiteral("'%1' was expected").arg(c));
    ++i_;
  }

  bool AtText() const {
    // Text is a chain of quoted runs and #n codes with no space between, as Quote writes it.
    return i_ < s_.size() && (s_[i_] == QLatin1Char('\'') || s_[i_] == QLatin1Char('#'));
  }

  QString ReadText() {
    QString out;
    while (AtText()) {
      if (s_[i_] == QLatin1Char('#')) {
        // Reads the digits after '#'. A '#' with no digits, or a code above 0xFFFF, fails.
        qsizetype j = ++i_;
        while (j < s_.size() && s_[j].isDigit()) ++j;
        bool ok = false;
        const uint code = s_.mid(i_, j - i_).toUInt(&ok);
        if (!ok || code > 0xFFFF) Fail(QStringLiteral("a character code was expected"));
        out += QChar(static_cast<char16_t>(code));
        i_ = j;
        continue;
      }
      for (++i_;; ++i_) {
        if (i_ >= s_.size()) Fail(QStringLiteral("unterminated text"));
        // Inside a run a doubled quote stands for one quote, and a single quote ends the run.
        if (s_[i_] == QLatin1Char('\'')) {
          if (i_ + 1 < s_.size() && s_[i_ + 1] == QLatin1Char('\'')) {
            out += QLatin1Char('\'');
            ++i_;
            continue;
          }
          ++i_;
          break;
        }
        out += s_[i_];
      }
    }
    return out;
  }

  Value ReadValue() {
    SkipSpace();
    Value v;
    if (i_ >= s_.size()) Fail(QStringLiteral("a value was expected"));
    const QChar c = s_[i_];
    // The first character chooses the kind: a quote or '#' starts text, '(' a list, '[' a set, '{'
    // bytes, a digit or minus a number, and anything else an identifier.
    if (AtText()) {
      v.kind = Value::Text;
      v.text = ReadText();
    } else if (c == QLatin1Char('(')) {
      ++i_;
      v.kind = Value::List;
      // A list holds texts only; anything else before ')' fails at Expect.
      for (SkipSpace(); AtText(); SkipSpace()) v.list << ReadText();
      Expect(QLatin1Char(')'));
    } else if (c == QLatin1Char('[')) {
      ++i_;
      v.kind = Value::Set;
      // Commas between keys are optional, so "[a b]" and "[a, b]" read alike.
      for (SkipSpace(); i_ < s_.size() && s_[i_] != QLatin1Char(']'); SkipSpace()) {
        v.list << Identifier();
        SkipSpace();
        if (i_ < s_.size() && s_[i_] == QLatin1Char(',')) ++i_;
      }
      Expect(QLatin1Char(']'));
    } else if (c == QLatin1Char('{')) {
      // The block runs to the first '}'. All white space, line breaks included, is dropped before
      // the digits are checked.
      const qsizetype close = s_.indexOf(QLatin1Char('}'), i_);
      if (close < 0) Fail(QStringLiteral("unterminated byte block"));
      QString hex = s_.mid(i_ + 1, close - i_ - 1);
      hex.remove(QRegularExpression(QStringLiteral("\\s")));
      for (QChar h : hex)
        if (!h.isDigit() && !QStringLiteral("abcdefABCDEF").contains(h))
          Fail(QStringLiteral("a byte block holds hexadecimal digits only"));
      if (hex.size() % 2 != 0) Fail(QStringLiteral("a byte block has an odd number of digits"));
      v.kind = Value::Bytes;
      v.bytes = QByteArray::fromHex(hex.toLatin1());
      i_ = close + 1;
    } else if (c.isDigit() || c == QLatin1Char('-')) {
      // Only an integer is read: an optional leading minus followed by decimal digits.
      qsizetype j = i_ + 1;
      while (j < s_.size() && s_[j].isDigit()) ++j;
      v.kind = Value::Number;
      v.text = s_.mid(i_, j - i_);
      i_ = j;
    } else {
      v.kind = Value::Ident;
      v.text = Identifier();
    }
    return v;
  }

  const QString& s_;
  qsizetype i_ = 0;
};

// Records each binary property's reader by name, so Apply can route a byte block to it.
class ReadingFiler : public TFiler {
 public:
  void DefineBinaryProperty(const char* Name,
                            const std::function<void(const QByteArray&)>& ReadData,
                            const std::function<QByteArray()>&, bool) override {
    readers[QString::fromLatin1(Name)] = ReadData;
  }
  std::map<QString, std::function<void(const QByteArray&)>> readers;
};

[[noreturn]] void Refuse(const QObject& c, const QString& property, const QString& why) {
  // Errors are reported as "Component.Property: why".
  throw EReadError(QStringLiteral("%1.%2: %3").arg(c.objectName(), property, why).toStdString());
}

// Checks that the parsed kind suits the property's type before building the QVariant that
// QMetaProperty::write receives.
QVariant Convert(const QObject& c, const QMetaProperty& p, const QString& name, const Value& v) {
  if (p.isFlagType()) {
    if (v.kind != Value::Set) Refuse(c, name, QStringLiteral("a set [..] was expected"));
    int bits = 0;
    for (const QString& key : v.list) {
      bool ok = false;
      // Keys are ORed together: [a, b] with a = 1 and b = 4 gives 5, and an empty set gives 0.
      const int value = p.enumerator().keyToValue(key.toLatin1().constData(), &ok);
      if (!ok) Refuse(c, name, QStringLiteral("%1 is not one of its values").arg(key));
      bits |= value;
    }
    return bits;
  }
  if (p.isEnumType()) {
    bool ok = false;
    const int value = p.enumerator().keyToValue(v.text.toLatin1().constData(), &ok);
    if (v.kind != Value::Ident || !ok) Refuse(c, name, QStringLiteral("not a value of its kind"));
    return value;
  }
  const int id = p.metaType().id();
  switch (id) {
    case QMetaType::Bool:
      if (v.kind != Value::Ident || (v.text != "True" && v.text != "False"))
        Refuse(c, name, QStringLiteral("True or False was expected"));
      return v.text == QLatin1String("True");
    case QMetaType::QString:
      if (v.kind != Value::Text) Refuse(c, name, QStringLiteral("text was expected"));
      return v.text;
    case QMetaType::QStringList:
      if (v.kind != Value::List) Refuse(c, name, QStringLiteral("a list of texts was expected"));
      return v.list;
    default: {
      // Every other type is read as a 64-bit integer. The text is refused when it is not a Number
      // or not an integer, and the value is refused when QVariant cannot convert it to the
      // property's type.
      bool ok = false;
      const qlonglong number = v.text.toLongLong(&ok);
      if (v.kind != Value::Number || !ok) Refuse(c, name, QStringLiteral("a number was expected"));
      QVariant out(number);
      if (!out.convert(p.metaType())) Refuse(c, name, QStringLiteral("the number does not fit"));
      return out;
    }
  }
}

// BeginReading is called, and the component recorded in read, before any property is set. The
// caller can therefore end reading on every component touched, even when this throws partway.
void Apply(QObject& c, const ObjectNode& node, std::vector<IPersistent*>& read) {
  if (node.className != ClassNameOf(c))
    Refuse(c, QString(), QStringLiteral("stored as %1, is %2").arg(node.className, ClassNameOf(c)));
  IPersistent& persistent = Persistent(c);
  persistent.BeginReading();
  read.push_back(&persistent);
  ReadingFiler filer;
  persistent.DefineProperties(filer);
  const QMetaObject* mo = c.metaObject();
  for (const auto& [name, value] : node.properties) {
    // A name defined as a binary property takes precedence over a published property of the same
    // name, and its value must be a byte block.
    if (auto custom = filer.readers.find(name); custom != filer.readers.end()) {
      if (value.kind != Value::Bytes) Refuse(c, name, QStringLiteral("a byte block was expected"));
      custom->second(value.bytes);
      continue;
    }
    const int index = mo->indexOfProperty(name.toLatin1().constData());
    // The same IsPublished test decides what WriteObject writes.
    if (index < 0 || !IsPublished(mo->property(index)))
      Refuse(c, name, QStringLiteral("no such property"));
    const QMetaProperty p = mo->property(index);
    if (!p.write(&c, Convert(c, p, name, value)))
      Refuse(c, name, QStringLiteral("the value was not taken"));
  }
  for (const auto& child : node.children) {
    // Only direct children are searched, matching how WriteObject nests them.
    auto* owned = c.findChild<QObject*>(child->name, Qt::FindDirectChildrenOnly);
    if (owned == nullptr || dynamic_cast<IPersistent*>(owned) == nullptr)
      Refuse(c, child->name, QStringLiteral("no such component"));
    Apply(*owned, *child, read);
  }
}

}  // namespace

QString WriteComponentText(QObject& Component) {
  QString out;
  // The result ends with a newline after the outermost "end".
  WriteObject(out, Component, QString());
  return out;
}

void ReadComponentText(QObject& Component, const QString& Text) {
  // Parsing completes before Apply starts, so a syntax error throws before any component is
  // changed or any BeginReading runs.
  Parser parser(Text);
  const std::unique_ptr<ObjectNode> root = parser.Object();
  parser.ExpectEnd();
  std::vector<IPersistent*> read;
  try {
    Apply(Component, *root, read);
  } catch (...) {
    for (IPersistent* c : read) c->EndReading();
    throw;
  }
  // EndReading goes to all components first, then Loaded to all, each in the order reading began:
  // parents before their children.
  for (IPersistent* c : read) c->EndReading();
  for (IPersistent* c : read) c->Loaded();
}

}  // namespace vv
