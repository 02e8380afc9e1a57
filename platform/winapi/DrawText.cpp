#include "platform/winapi/DrawText.h"

#include <QFontMetrics>
#include <QGuiApplication>
#include <QPainter>
#include <QString>
#include <algorithm>
#include <cstdint>
#include <vector>

namespace vv {

namespace {

constexpr int kTabColumns = 8;

// One line as it is laid out: its text and which of its characters carries
// the underline of an ampersand prefix (-1 for none).
struct Line {
  QString text;
  int underline = -1;
};

// Removes the prefix ampersands: "&&" stands for one "&", "&x" underlines x.
QString StripPrefix(const QString& in, std::vector<int>& underlined) {
  QString out;
  for (qsizetype i = 0; i < in.size(); ++i) {
    if (in[i] == QLatin1Char('&') && i + 1 < in.size()) {
      ++i;
      if (in[i] != QLatin1Char('&')) underlined.push_back(static_cast<int>(out.size()));
    } else if (in[i] == QLatin1Char('&')) {
      continue;  // a lone ampersand at the end draws nothing
    }
    out += in[i];
  }
  return out;
}

// Tabs become spaces up to the next stop. `underline` is an index into the
// text before expansion and comes back as the index of the same character
// after it.
QString ExpandTabs(const QString& in, const QFontMetrics& fm, UINT format, int& underline) {
  if ((format & DT_EXPANDTABS) == 0 || !in.contains(QLatin1Char('\t'))) return in;
  const int tab = fm.averageCharWidth() * kTabColumns;
  const int space = std::max(1, fm.horizontalAdvance(QLatin1Char(' ')));
  QString out;
  int moved = -1;
  std::int64_t at = 0;  // the advance so far, character by character
  for (qsizetype i = 0; i < in.size(); ++i) {
    if (i == underline) moved = static_cast<int>(out.size());
    if (in[i] != QLatin1Char('\t')) {
      out += in[i];
      at += fm.horizontalAdvance(in[i]);
      continue;
    }
    // Spaces up to the next tab stop, at least one.
    const std::int64_t next = tab > 0 ? (at / tab + 1) * tab : at;
    const int count = static_cast<int>(std::max<std::int64_t>(1, (next - at + space - 1) / space));
    out += QString(count, QLatin1Char(' '));
    at += count * space;
  }
  underline = moved;
  return out;
}

// Where each character of `t` starts, by the advances of the characters
// before it: one pass, so a long line costs its length, not its square.
std::vector<std::int64_t> Starts(const QString& t, const QFontMetrics& fm) {
  std::vector<std::int64_t> at(static_cast<std::size_t>(t.size()) + 1, 0);
  for (qsizetype i = 0; i < t.size(); ++i)
    at[static_cast<std::size_t>(i) + 1] =
        at[static_cast<std::size_t>(i)] + fm.horizontalAdvance(t[i]);
  return at;
}

// Breaks a line at spaces so that each piece fits `width`; a word longer
// than the width stays whole, as DrawTextW leaves it.
std::vector<Line> Wrap(const Line& line, const QFontMetrics& fm, int width) {
  std::vector<Line> out;
  const QString& t = line.text;
  const std::vector<std::int64_t> at = Starts(t, fm);
  auto span = [&at](qsizetype from, qsizetype to) {
    return at[static_cast<std::size_t>(to)] - at[static_cast<std::size_t>(from)];
  };
  qsizetype start = 0;
  while (start < t.size()) {
    qsizetype end = t.size();
    if (span(start, t.size()) > width) {
      qsizetype lastBreak = -1;
      for (qsizetype i = start; i < t.size(); ++i) {
        if (t[i] == QLatin1Char(' ')) {
          if (span(start, i) > width) break;
          lastBreak = i;
        }
      }
      if (lastBreak > start)
        end = lastBreak;
      else {
        const qsizetype space = t.indexOf(QLatin1Char(' '), start + 1);
        end = space < 0 ? t.size() : space;
      }
    }
    Line piece{t.mid(start, end - start), -1};
    if (line.underline >= start && line.underline < end)
      piece.underline = static_cast<int>(line.underline - start);
    out.push_back(piece);
    start = end;
    while (start < t.size() && t[start] == QLatin1Char(' ')) ++start;  // the break eats its spaces
  }
  if (out.empty()) out.push_back({});
  return out;
}

std::vector<Line> LayOut(const QString& text, const QFontMetrics& fm, const TRect& rect,
                         UINT format) {
  // Lines end at CR LF, CR or LF; text that ends with a break has one more,
  // empty, line.
  QStringList raw;
  QString current;
  for (qsizetype i = 0; i < text.size(); ++i) {
    if (text[i] == QLatin1Char('\r') || text[i] == QLatin1Char('\n')) {
      raw << current;
      current.clear();
      if (text[i] == QLatin1Char('\r') && i + 1 < text.size() && text[i + 1] == QLatin1Char('\n'))
        ++i;
    } else {
      current += text[i];
    }
  }
  raw << current;

  std::vector<Line> lines;
  for (const QString& r : raw) {
    std::vector<int> underlined;
    Line line;
    line.text = (format & DT_NOPREFIX) != 0 ? r : StripPrefix(r, underlined);
    if (!underlined.empty()) line.underline = underlined.back();  // the last prefix wins
    // After the prefix has chosen its character: expansion moves it.
    line.text = ExpandTabs(line.text, fm, format, line.underline);
    if ((format & DT_WORDBREAK) != 0) {
      for (const Line& piece : Wrap(line, fm, rect.Width())) lines.push_back(piece);
    } else {
      lines.push_back(line);
    }
  }
  return lines;
}

TDeviceContext& ScreenContext() {
  static TDeviceContext screen;
  return screen;
}

}  // namespace

int DrawTextW(HDC DC, const char16_t* Text, int Count, TRect* Rect, UINT Format) {
  if (DC == nullptr || Rect == nullptr || Text == nullptr) return 0;
  const QString text = Count < 0 ? QString::fromUtf16(Text) : QString::fromUtf16(Text, Count);
  const QFontMetrics fm(DC->Font);
  const std::vector<Line> lines = LayOut(text, fm, *Rect, Format);
  const int lineHeight = fm.height();
  const int height = lineHeight * static_cast<int>(lines.size());

  if ((Format & DT_CALCRECT) != 0) {
    int width = 0;
    for (const Line& l : lines) width = std::max(width, fm.horizontalAdvance(l.text));
    Rect->Right = Rect->Left + width;
    Rect->Bottom = Rect->Top + height;
    return height;
  }
  if (DC->Painter == nullptr) return height;  // the screen context does not draw

  QPainter& p = *DC->Painter;
  p.save();
  p.setFont(DC->Font);
  p.setPen(DC->TextColor);
  p.setLayoutDirection((Format & DT_RTLREADING) != 0 ? Qt::RightToLeft : Qt::LeftToRight);
  int y = Rect->Top;
  for (const Line& l : lines) {
    const int w = fm.horizontalAdvance(l.text);
    int x = Rect->Left;
    if ((Format & DT_RIGHT) != 0)
      x = Rect->Right - w;
    else if ((Format & DT_CENTER) != 0)
      x = Rect->Left + (Rect->Width() - w) / 2;
    p.drawText(QPoint(x, y + fm.ascent()), l.text);
    if (l.underline >= 0 && l.underline < l.text.size()) {
      const int ux = x + fm.horizontalAdvance(l.text.left(l.underline));
      const int uw = fm.horizontalAdvance(l.text[l.underline]);
      const int uy = y + fm.ascent() + fm.underlinePos();
      p.fillRect(QRect(ux, uy, uw, std::max(1, fm.lineWidth())), DC->TextColor);
    }
    y += lineHeight;
  }
  p.restore();
  return height;
}

bool OffsetRect(TRect* Rect, int DX, int DY) {
  if (Rect == nullptr) return false;
  Rect->Left += DX;
  Rect->Right += DX;
  Rect->Top += DY;
  Rect->Bottom += DY;
  return true;
}

HDC GetDC(HWND Wnd) {
  if (Wnd != 0) return nullptr;  // only the screen's context is offered
  ScreenContext().Font = QGuiApplication::font();
  return &ScreenContext();
}

int ReleaseDC(HWND Wnd, HDC DC) { return Wnd == 0 && DC == &ScreenContext() ? 1 : 0; }

}  // namespace vv
