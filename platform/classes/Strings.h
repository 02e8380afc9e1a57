#pragma once
// A list of text lines in the manner of the class library's string list:
// whoever holds it can change it in place, one line or all of them, and its
// owner hears of every change through OnChange (a control refits itself).

#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <functional>
#include <stdexcept>
#include <string>

namespace vv {

// An index outside the list ("List index out of bounds (5)").
class EStringListError : public std::out_of_range {
 public:
  using std::out_of_range::out_of_range;
};

class TStringList {
 public:
  TStringList() = default;
  // A copy carries the lines, not the owner's notification.
  TStringList(const TStringList& other) : lines_(other.lines_) {}
  TStringList& operator=(const TStringList& other) {
    Assign(other.lines_);
    return *this;
  }

  // Raised after every change; a batch between BeginUpdate and EndUpdate
  // raises it once, at the end.
  std::function<void()> OnChange;

  int Count() const { return static_cast<int>(lines_.size()); }
  const QString& operator[](int Index) const { return lines_.at(Checked(Index)); }
  const QString& Strings(int Index) const { return (*this)[Index]; }
  const QStringList& List() const { return lines_; }
  operator const QStringList&() const { return lines_; }  // NOLINT: read where a list is read
  QStringList::const_iterator begin() const { return lines_.cbegin(); }
  QStringList::const_iterator end() const { return lines_.cend(); }
  bool operator==(const QStringList& other) const { return lines_ == other; }

  void Put(int Index, const QString& S) {
    lines_[Checked(Index)] = S;
    Changed();
  }
  int Add(const QString& S) {
    lines_ << S;
    Changed();
    return Count() - 1;
  }
  void Insert(int Index, const QString& S) {
    if (Index != Count()) Checked(Index);  // inserting at the end is adding
    lines_.insert(Index, S);
    Changed();
  }
  void Delete(int Index) {
    lines_.removeAt(Checked(Index));
    Changed();
  }
  void Clear() {
    if (lines_.isEmpty()) return;
    lines_.clear();
    Changed();
  }
  void Assign(const QStringList& Lines) {
    lines_ = Lines;
    Changed();
  }
  int IndexOf(const QString& S) const { return static_cast<int>(lines_.indexOf(S)); }

  // Every line followed by CR LF; an empty list gives an empty text.
  QString Text() const {
    QString text;
    for (const QString& line : lines_) text += line + QStringLiteral("\r\n");
    return text;
  }
  // Lines end at CR LF, CR or LF; a final break ends the last line.
  void SetText(const QString& Text) {
    QStringList lines = Text.split(QRegularExpression(QStringLiteral("\r\n|\r|\n")));
    if (!lines.isEmpty() && lines.back().isEmpty()) lines.removeLast();
    Assign(lines);
  }

  void BeginUpdate() { ++updating_; }
  void EndUpdate() {
    if (updating_ > 0 && --updating_ == 0 && pending_) Changed();
  }

 private:
  int Checked(int Index) const {
    if (Index < 0 || Index >= Count())
      throw EStringListError("List index out of bounds (" + std::to_string(Index) + ")");
    return Index;
  }
  void Changed() {
    pending_ = updating_ > 0;
    if (!pending_ && OnChange) OnChange();
  }

  QStringList lines_;
  int updating_ = 0;
  bool pending_ = false;
};

}  // namespace vv
