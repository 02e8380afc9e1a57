#pragma once
// A list of same-sized pictures that controls refer to by index.

#include <QIcon>
#include <QString>
#include <vector>

namespace vv {

class TImageList {
 public:
  TImageList(int width, int height) : width_(width), height_(height) {}
  void Add(const QString& resource) { images_.emplace_back(resource); }
  int Count() const { return static_cast<int>(images_.size()); }
  int Width() const { return width_; }
  int Height() const { return height_; }
  // The picture at index, or an empty icon for an index out of range.
  QIcon Icon(int index) const {
    return index >= 0 && index < Count() ? images_[static_cast<std::size_t>(index)] : QIcon();
  }

 private:
  int width_;
  int height_;
  std::vector<QIcon> images_;
};

}  // namespace vv
