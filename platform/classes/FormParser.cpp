/*
 * Turns form text into an ObjectNode tree by recursive descent. One Parser walks the text with a
 * single index i_: Object reads the object line, then properties and nested objects until end, and
 * ReadValue picks a value's kind from its first character. Any malformed input throws EReadError
 * through Fail, naming the line. ParseFormText then requires that only whitespace follows the root
 * object.
 */
#include "platform/classes/FormParser.h"

#include "platform/classes/Streams.h"

namespace vv {

namespace {

class Parser {
 public:
  explicit Parser(const QString& text) : s_(text) {}

  std::unique_ptr<ObjectNode> Object(int depth = 0) {
    // The check comes before anything of the object is read; the root is depth 0, so an object at
    // depth kMaxFormNesting is refused instead of recursing further.
    if (depth >= kMaxFormNesting)
      Fail(QStringLiteral("objects nested more than %1 deep").arg(kMaxFormNesting));
    ExpectWord(QStringLiteral("object"));
    auto node = std::make_unique<ObjectNode>();
    node->name = Identifier();
    Expect(QLatin1Char(':'));
    node->className = Identifier();
    for (;;) {
      SkipSpace();
      // Peeking leaves the word unread, so a nested object is read by the recursive call from its
      // own keyword.
      const QString word = PeekIdentifier();
      if (word == QLatin1String("end")) {
        Identifier();
        return node;
      }
      if (word == QLatin1String("object")) {
        node->children.push_back(Object(depth + 1));
        continue;
      }
      const QString property = Identifier();
      Expect(QLatin1Char('='));
      // Properties keep their file order and duplicates are kept; applying them in order makes the
      // last of a plain property win.
      node->properties.emplace_back(property, ReadValue());
    }
  }

  void ExpectEnd() {
    SkipSpace();
    if (i_ != s_.size()) Fail("text after the end of the object");
  }

 private:
  [[noreturn]] void Fail(const QString& what) {
    const qsizetype line = s_.left(i_).count(QLatin1Char('\n')) + 1;
    throw EReadError(QStringLiteral("form text, line %1: %2").arg(line).arg(what).toStdString());
  }

  void SkipSpace() {
    while (i_ < s_.size() && s_[i_].isSpace()) ++i_;
  }

  static bool IdentChar(QChar c, bool first) {
    // Digits and dots may follow the first character, so a dotted name such as Font.Name is read
    // as one identifier.
    return c.isLetter() || c == QLatin1Char('_') ||
           (!first && (c.isDigit() || c == QLatin1Char('.')));
  }

  QString PeekIdentifier() {
    qsizetype j = i_;
    while (j < s_.size() && IdentChar(s_[j], j == i_)) ++j;
    return s_.mid(i_, j - i_);
  }

  QString Identifier() {
    SkipSpace();
    const QString word = PeekIdentifier();
    // An empty word means the next character cannot start a name, as with '=' where a property
    // name belongs.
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
    return i_ < s_.size() && (s_[i_] == QLatin1Char('\'') || s_[i_] == QLatin1Char('#'));
  }

  QString ReadText() {
    QString out;
    // Quoted runs and #codes side by side join into one string, e.g. 'it''s'#9'x' gives it's, a
    // tab, then x.
    while (AtText()) {
      if (s_[i_] == QLatin1Char('#')) {
        // A # must be followed by decimal digits giving a value up to 0xFFFF, taken as one UTF-16
        // code unit; a bare # fails because the empty digit text does not convert.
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
        if (s_[i_] == QLatin1Char('\'')) {
          // A doubled quote inside a run stands for one quote; a single quote ends the run.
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

  static int HexDigit(QChar h) {
    const char16_t u = h.unicode();
    if (u >= u'0' && u <= u'9') return u - u'0';
    if (u >= u'a' && u <= u'f') return u - u'a' + 10;
    if (u >= u'A' && u <= u'F') return u - u'A' + 10;
    return -1;
  }

  // { hex digits, spaces anywhere }: at most half as many bytes as the
  // text has characters, so the block costs no more than the text did.
  QByteArray ReadBytes() {
    QByteArray bytes;
    int high = -1;
    for (++i_;; ++i_) {
      if (i_ >= s_.size()) Fail(QStringLiteral("unterminated byte block"));
      const QChar h = s_[i_];
      if (h == QLatin1Char('}')) break;
      if (h.isSpace()) continue;
      const int digit = HexDigit(h);
      if (digit < 0) Fail(QStringLiteral("a byte block holds hexadecimal digits only"));
      if (high < 0) {
        high = digit;
      } else {
        // Two digits make one byte, high digit first, and spaces may split a pair: "4 1" still
        // gives 0x41.
        bytes.append(static_cast<char>(high * 16 + digit));
        high = -1;
      }
    }
    if (high >= 0) Fail(QStringLiteral("a byte block has an odd number of digits"));
    // Steps past the closing brace so the next read starts after the block.
    ++i_;
    return bytes;
  }

  Value ReadValue() {
    SkipSpace();
    Value v;
    if (i_ >= s_.size()) Fail(QStringLiteral("a value was expected"));
    const QChar c = s_[i_];
    // Quote or # means text, ( a list of texts, [ a set of names, { a byte block, a digit or minus
    // a number, anything else a single name.
    if (AtText()) {
      v.kind = Value::Text;
      v.text = ReadText();
    } else if (c == QLatin1Char('(')) {
      ++i_;
      v.kind = Value::List;
      // A list holds only text items; anything else ends the loop and then fails at the ')' check.
      for (SkipSpace(); AtText(); SkipSpace()) v.list << ReadText();
      Expect(QLatin1Char(')'));
    } else if (c == QLatin1Char('[')) {
      ++i_;
      v.kind = Value::Set;
      for (SkipSpace(); i_ < s_.size() && s_[i_] != QLatin1Char(']'); SkipSpace()) {
        v.list << Identifier();
        SkipSpace();
        // Commas between set names are optional, so [a b] reads like [a, b]; [] gives an empty
        // set.
        if (i_ < s_.size() && s_[i_] == QLatin1Char(',')) ++i_;
      }
      Expect(QLatin1Char(']'));
    } else if (c == QLatin1Char('{')) {
      v.kind = Value::Bytes;
      v.bytes = ReadBytes();
    } else if (c.isDigit() || c == QLatin1Char('-')) {
      // Takes an optional leading minus and decimal digits only; a lone - becomes the Number "-",
      // and no range is checked here, which is left to the property's type when applied.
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

  // Held by reference: the Parser must not outlive the text it was given, which ParseFormText
  // guarantees.
  const QString& s_;
  qsizetype i_ = 0;
};

}  // namespace

std::unique_ptr<ObjectNode> ParseFormText(const QString& Text) {
  Parser parser(Text);
  std::unique_ptr<ObjectNode> root = parser.Object();
  // Refuses anything after the root's end, such as a second object.
  parser.ExpectEnd();
  return root;
}

}  // namespace vv
