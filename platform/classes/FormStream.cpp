/*
 * Writes components as form text and reads form text back into components that already exist.
 * Writing walks each object's published, stored properties through its metaobject, formats each
 * value, skips those equal to a declared default or empty text, recurses into held persistent
 * objects under a dotted prefix, adds DefineProperties data as hex blocks, and then writes named
 * persistent children. Reading parses the whole text first; Apply then matches nodes to existing
 * children by name and class, converts each value to the property's type and writes it, refusing
 * anything that does not fit with EReadError. Every object read enters the reading state first and
 * leaves it, even on failure, before any Loaded is called.
 */
#include "platform/classes/FormStream.h"

#include <QMetaProperty>
#include <QStringList>
#include <QVariant>
#include <cstring>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "platform/classes/FormParser.h"

namespace vv {

namespace {

// Bytes per line of a written byte block; each line holds twice as many hex digits.
constexpr int kBytesPerHexLine = 32;

IPersistent& Persistent(QObject& o) {
  // An object without IPersistent can be neither written nor read; the error names the object.
  auto* p = dynamic_cast<IPersistent*>(&o);
  if (p == nullptr) throw EReadError(o.objectName().toStdString() + " is not persistent");
  return *p;
}

// Published properties are those the system's own classes declare.
bool IsPublished(const QMetaProperty& p) {
  // A property counts by the class declaring it, so properties Qt's own classes declare,
  // objectName among them, are never written or set from text.
  return p.enclosingMetaObject() != nullptr &&
         std::strncmp(p.enclosingMetaObject()->className(), "vv::", 4) == 0;
}

QString ClassNameOf(const QObject& c) {
  // Drops the namespace, so vv::TFont gives TFont, the name the text stores and Apply compares
  // against.
  QString name = QString::fromLatin1(c.metaObject()->className());
  const qsizetype colon = name.lastIndexOf(QLatin1Char(':'));
  return colon < 0 ? name : name.mid(colon + 1);
}

// 'text' with quotes doubled; control characters as #n between quoted runs.
QString Quote(const QString& s) {
  // Empty text needs explicit quotes, since the loop would produce nothing.
  if (s.isEmpty()) return QStringLiteral("''");
  QString out;
  bool open = false;
  for (QChar ch : s) {
    // Each character below 32 closes any open run and becomes #code, so a, tab, b gives 'a'#9'b'.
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
  if (p.isFlagType()) {
    // A set: [a, b]
    const QMetaEnum e = p.enumerator();
    QStringList names;
    // Every nonzero key sharing a bit with the value is listed in declaration order, e.g. 3 for
    // the font style gives [fsBold, fsItalic]; 0 gives [].
    for (int i = 0; i < e.keyCount(); ++i)
      if ((v.toInt() & e.value(i)) != 0 && e.value(i) != 0) names << QString::fromLatin1(e.key(i));
    return QLatin1Char('[') + names.join(QStringLiteral(", ")) + QLatin1Char(']');
  }
  if (p.isEnumType()) {
    const char* key = p.enumerator().valueToKey(v.toInt());
    // A value with no key is written as its bare number.
    if (key == nullptr) return QString::number(v.toInt());
    return QString::fromLatin1(key);
  }
  // Any type not listed gives no text, so WriteProperties leaves the property out.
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
      QString out = QStringLiteral("(");
      for (const QString& line : v.toStringList())
        out += QLatin1Char('\n') + pad + "  " + Quote(line);
      return out + QLatin1Char(')');
    }
    default:
      return std::nullopt;  // not a kind of value forms store
  }
}

bool IsEmptyText(const QVariant& v) {
  const int id = v.metaType().id();
  // Used only when no default is declared: then empty text and empty text lists are left out,
  // while 0 or False are still written.
  return (id == QMetaType::QString && v.toString().isEmpty()) ||
         (id == QMetaType::QStringList && v.toStringList().isEmpty());
}

// The object a published property holds, when forms store it by its own
// properties (a font, a picture): none for plain values.
QObject* NestedObject(const QVariant& v) {
  // Only a QObject pointer to a persistent object qualifies; a null pointer gives none.
  if (!(v.metaType().flags() & QMetaType::PointerToQObject)) return nullptr;
  QObject* o = v.value<QObject*>();
  return dynamic_cast<IPersistent*>(o) != nullptr ? o : nullptr;
}

class WritingFiler : public TFiler {
 public:
  WritingFiler(QString& out, const QString& pad, const QString& prefix)
      : out_(out), pad_(pad), prefix_(prefix) {}
  void DefineBinaryProperty(const char* Name, const std::function<void(const QByteArray&)>&,
                            const std::function<QByteArray()>& WriteData, bool HasData) override {
    // Nothing is written when HasData is false or no writer is given.
    if (!HasData || !WriteData) return;
    // The bytes go as uppercase hex, 64 digits per line under the opening brace, so 40 bytes give
    // one line of 64 digits and one of 16; no bytes give Name = {}.
    const QByteArray hex = WriteData().toHex().toUpper();
    out_ += pad_ + prefix_ + QString::fromLatin1(Name) + QStringLiteral(" = {");
    for (qsizetype at = 0; at < hex.size(); at += 2 * kBytesPerHexLine)
      out_ +=
          QLatin1Char('\n') + pad_ + "  " + QString::fromLatin1(hex.mid(at, 2 * kBytesPerHexLine));
    out_ += QStringLiteral("}\n");
  }

 private:
  QString& out_;
  QString pad_;
  QString prefix_;
};

// The stored properties of `c`, each name after `prefix` (empty for a
// component, "Font." for the font it holds), then its custom data.
void WriteProperties(QString& out, QObject& c, const QString& pad, const QString& prefix,
                     int depth) {
  // Throws EReadError before writing anything for an object that is not persistent.
  IPersistent& persistent = Persistent(c);
  const QMetaObject* mo = c.metaObject();
  for (int i = 0; i < mo->propertyCount(); ++i) {
    const QMetaProperty p = mo->property(i);
    // Skipped are properties Qt declares, those marked not stored, and those the object's
    // PropertyStored withholds at this moment.
    if (!IsPublished(p) || !p.isStored() || !persistent.PropertyStored(p.name())) continue;
    const QVariant v = p.read(&c);
    // A held object is written through its own properties, prefixed with the holder's name, even
    // when the holder itself is read-only: Font gives lines such as Font.Name = 'Tahoma'.
    if (QObject* nested = NestedObject(v)) {
      if (depth < kMaxFormNesting)  // an object that holds itself ends here
        WriteProperties(out, *nested, pad, prefix + QString::fromLatin1(p.name()) + '.', depth + 1);
      continue;
    }
    // A read-only plain value is skipped, since reading it back could not set it.
    if (!p.isWritable()) continue;
    const std::optional<QString> text = FormatValue(p, v, pad);
    if (!text) continue;
    // A declared default is compared as formatted text, so the class information must be spelled
    // as FormatValue writes it, e.g. bdLeftToRight for an enum.
    const int info = mo->indexOfClassInfo(QByteArray("default:") + p.name());
    if (info >= 0) {
      if (*text == QString::fromUtf8(mo->classInfo(info).value())) continue;
    } else if (IsEmptyText(v)) {
      continue;
    }
    out += pad + prefix + QString::fromLatin1(p.name()) + QStringLiteral(" = ") + *text + '\n';
  }
  // Custom data comes after the plain properties, named with the same prefix.
  WritingFiler filer(out, pad, prefix);
  persistent.DefineProperties(filer);
}

void WriteObject(QString& out, QObject& c, const QString& pad) {
  // The object line holds the object name and the class name without namespace, e.g. object
  // Label1: TGraphicControl.
  out += pad + QStringLiteral("object ") + c.objectName() + QStringLiteral(": ") + ClassNameOf(c) +
         '\n';
  const QString inner = pad + QStringLiteral("  ");
  WriteProperties(out, c, inner, QString(), 0);
  // Children go in QObject child order; unnamed and non-persistent ones are skipped, since reading
  // finds children by name.
  for (QObject* child : c.children()) {
    if (dynamic_cast<IPersistent*>(child) != nullptr && !child->objectName().isEmpty())
      WriteObject(out, *child, inner);
  }
  out += pad + QStringLiteral("end\n");
}

// ---- reading ----

class ReadingFiler : public TFiler {
 public:
  void DefineBinaryProperty(const char* Name,
                            const std::function<void(const QByteArray&)>& ReadData,
                            const std::function<QByteArray()>&, bool) override {
    // Only readers are kept; a later definition under the same name replaces an earlier one.
    readers[QString::fromLatin1(Name)] = ReadData;
  }
  std::map<QString, std::function<void(const QByteArray&)>> readers;
};

[[noreturn]] void Refuse(const QObject& c, const QString& property, const QString& why) {
  // The message puts object and property first, e.g. Form1.Caption: text was expected.
  throw EReadError(QStringLiteral("%1.%2: %3").arg(c.objectName(), property, why).toStdString());
}

template <typename T>
std::optional<QVariant> InRange(const QString& text) {
  bool ok = false;
  if constexpr (std::is_signed_v<T>) {
    const qlonglong n = text.toLongLong(&ok);
    // Out of range is refused, never wrapped: 40000 for a short gives none.
    if (!ok || n < std::numeric_limits<T>::min() || n > std::numeric_limits<T>::max())
      return std::nullopt;
    return QVariant::fromValue(static_cast<T>(n));
  } else {
    // So -1 for an unsigned property is refused, while -0 is read as 0.
    if (text.startsWith(QLatin1Char('-'))) {  // only "-0" is a small enough negative
      if (text.toLongLong(&ok) != 0 || !ok) return std::nullopt;
      return QVariant::fromValue(T{0});
    }
    const qulonglong n = text.toULongLong(&ok);
    if (!ok || n > std::numeric_limits<T>::max()) return std::nullopt;
    return QVariant::fromValue(static_cast<T>(n));
  }
}

// A number as the property's type holds it, or none when it does not fit
// (or the type is not one forms store numbers in): never cut to size.
std::optional<QVariant> FittedNumber(const QString& text, int typeId) {
  switch (typeId) {
    case QMetaType::Int:
      return InRange<int>(text);
    case QMetaType::UInt:
      return InRange<uint>(text);
    case QMetaType::Short:
      return InRange<short>(text);
    case QMetaType::UShort:
      return InRange<ushort>(text);
    case QMetaType::SChar:
      return InRange<signed char>(text);
    case QMetaType::UChar:
      return InRange<uchar>(text);
    case QMetaType::Long:
      return InRange<long>(text);
    case QMetaType::ULong:
      return InRange<ulong>(text);
    case QMetaType::LongLong:
      return InRange<qlonglong>(text);
    case QMetaType::ULongLong:
      return InRange<qulonglong>(text);
    default:
      return std::nullopt;
  }
}

// Only a Number value reaches the default branch, and each kind of value is accepted only for
// matching property types.
QVariant Convert(const QObject& c, const QMetaProperty& p, const QString& name, const Value& v) {
  if (p.isFlagType()) {
    // Each name must be a key of the flag enumeration; the bits are combined with OR, so
    // duplicates are harmless and [] gives 0.
    if (v.kind != Value::Set) Refuse(c, name, QStringLiteral("a set [..] was expected"));
    int bits = 0;
    for (const QString& key : v.list) {
      bool ok = false;
      const int value = p.enumerator().keyToValue(key.toLatin1().constData(), &ok);
      if (!ok) Refuse(c, name, QStringLiteral("%1 is not one of its values").arg(key));
      bits |= value;
    }
    return bits;
  }
  if (p.isEnumType()) {
    bool ok = false;
    // The lookup runs first, but a value that is not a name or not a key is refused either way.
    const int value = p.enumerator().keyToValue(v.text.toLatin1().constData(), &ok);
    if (v.kind != Value::Ident || !ok) Refuse(c, name, QStringLiteral("not a value of its kind"));
    return value;
  }
  const int id = p.metaType().id();
  switch (id) {
    case QMetaType::Bool:
      // Only the exact words True and False are taken.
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
      // A lone minus sign reaches here as Number text and is refused as not a number.
      if (v.kind != Value::Number || v.text == QLatin1String("-"))
        Refuse(c, name, QStringLiteral("a number was expected"));
      // The range comes from the property's own type: Height -11 fits an int, while a type without
      // a case, such as double, is refused as not fitting.
      const std::optional<QVariant> number = FittedNumber(v.text, id);
      if (!number) Refuse(c, name, QStringLiteral("%1 does not fit").arg(v.text));
      return *number;
    }
  }
}

std::optional<QMetaProperty> PublishedProperty(const QObject& o, const QString& name) {
  const QMetaObject* mo = o.metaObject();
  const int index = mo->indexOfProperty(name.toLatin1().constData());
  // A name is only found when a vv class declares it, so form text cannot set properties of Qt's
  // classes.
  if (index < 0 || !IsPublished(mo->property(index))) return std::nullopt;
  return mo->property(index);
}

// One stored property of `c`: "Name", or "Font.Name" for a property of the
// object that c's Font holds.
void ApplyProperty(QObject& c, const QString& name, const Value& value) {
  const QStringList path = name.split(QLatin1Char('.'));
  QObject* target = &c;
  // Every part but the last must name a published property holding a persistent object: Font.Name
  // walks into the object Font reads, then sets Name there.
  for (qsizetype i = 0; i + 1 < path.size(); ++i) {
    const std::optional<QMetaProperty> holder = PublishedProperty(*target, path[i]);
    QObject* nested = holder ? NestedObject(holder->read(target)) : nullptr;
    if (nested == nullptr) Refuse(c, name, QStringLiteral("no such property"));
    target = nested;
  }
  // The target's custom names are collected anew for each property and checked first, so a custom
  // name wins over a published property of the same name.
  ReadingFiler filer;
  Persistent(*target).DefineProperties(filer);
  if (auto custom = filer.readers.find(path.back()); custom != filer.readers.end()) {
    if (value.kind != Value::Bytes) Refuse(c, name, QStringLiteral("a byte block was expected"));
    // A reader's EReadError is thrown again with the object and property in front.
    try {
      custom->second(value.bytes);
    } catch (const EReadError& e) {  // say whose data it was
      Refuse(c, name, QString::fromStdString(e.what()));
    }
    return;
  }
  const std::optional<QMetaProperty> p = PublishedProperty(*target, path.back());
  if (!p) Refuse(c, name, QStringLiteral("no such property"));
  // A held object cannot be set as a whole; only its dotted parts can.
  if (NestedObject(p->read(target)) != nullptr)
    Refuse(c, name, QStringLiteral("holds an object, stored by its own properties"));
  // write reports false when Qt cannot take the converted value, which also refuses.
  if (!p->write(target, Convert(c, *p, name, value)))
    Refuse(c, name, QStringLiteral("the value was not taken"));
}

void Apply(QObject& c, const ObjectNode& node, std::vector<IPersistent*>& read) {
  // The node must name the object's own class, so a form stored for another class is refused
  // before anything is set.
  if (node.className != ClassNameOf(c))
    Refuse(c, QString(), QStringLiteral("stored as %1, is %2").arg(node.className, ClassNameOf(c)));
  IPersistent& persistent = Persistent(c);
  // The object is recorded before its properties are applied, so a failure partway still takes it
  // out of the reading state.
  persistent.BeginReading();
  read.push_back(&persistent);
  // All of an object's properties are applied, in file order, before any of its children.
  for (const auto& [name, value] : node.properties) ApplyProperty(c, name, value);
  for (const auto& child : node.children) {
    // Only direct children are searched by name; reading never creates a component.
    auto* owned = c.findChild<QObject*>(child->name, Qt::FindDirectChildrenOnly);
    if (owned == nullptr || dynamic_cast<IPersistent*>(owned) == nullptr)
      Refuse(c, child->name, QStringLiteral("no such component"));
    Apply(*owned, *child, read);
  }
}

}  // namespace

QString WriteComponentText(QObject& Component) {
  QString out;
  // The root starts unindented; each level adds two spaces.
  WriteObject(out, Component, QString());
  return out;
}

void ReadComponentText(QObject& Component, const QString& Text) {
  // A parse failure throws before any object enters the reading state.
  const std::unique_ptr<ObjectNode> root = ParseFormText(Text);
  std::vector<IPersistent*> read;
  try {
    Apply(Component, *root, read);
  } catch (...) {
    // Every object entered so far leaves the reading state, and no Loaded is called.
    for (IPersistent* c : read) c->EndReading();
    throw;
  }
  // All objects leave the reading state before any Loaded, in the order they were entered, each
  // parent before its children, so every Loaded sees the whole tree already read.
  for (IPersistent* c : read) c->EndReading();
  for (IPersistent* c : read) c->Loaded();
}

}  // namespace vv
