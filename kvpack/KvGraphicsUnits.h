#pragma once
// Telling picture files apart by their first two bytes, and the picture a
// component holds: the file's own bytes, shown as a pixmap or, for a GIF, as
// a movie that can animate.

#include <QByteArray>
#include <QPixmap>
#include <cstdint>

#include "platform/classes/Streams.h"

namespace vv {

enum TkvGraphicKind : std::uint8_t { gkBitmap, gkJpeg, gkPng, gkGif, gkOther };

// The kind of the data at the stream's position; the position goes back to
// 0 (an empty stream is gkOther and keeps its position). A stream of one byte
// raises the short-read error.
TkvGraphicKind GetStreamGraphicKind(TMemoryStream& Stream);

// A picture as a component stores it: the bytes of an image file.
class TPicture {
 public:
  void LoadFromBytes(const QByteArray& bytes) { data_ = bytes; }
  void Assign(const TPicture& other) { data_ = other.data_; }
  const QByteArray& Data() const { return data_; }
  bool Empty() const { return data_.isEmpty(); }
  QPixmap Pixmap() const;
  int Width() const { return Pixmap().width(); }
  int Height() const { return Pixmap().height(); }
  // The picture in its own file format.
  void SaveToStream(TStream& stream) const { stream.Write(data_.constData(), data_.size()); }

 private:
  QByteArray data_;
};

TkvGraphicKind GetGraphicKind(const TPicture& Graphic);

}  // namespace vv
