/*
 * Tells BMP, JPEG, PNG and GIF data apart by the first two bytes of the picture, written out into
 * a fresh memory stream. A picture's pixmap is decoded again from its stored bytes on every call.
 */
#include "kvpack/KvGraphicsUnits.h"

namespace vv {

TkvGraphicKind GetStreamGraphicKind(TMemoryStream& Stream) {
  if (Stream.Size() == 0) return gkOther;
  std::uint8_t head[2];
  Stream.ReadBuffer(head, 2);
  Stream.SetPosition(0);
  if (head[0] == 0x42 && head[1] == 0x4D) return gkBitmap;
  if (head[0] == 0xFF && head[1] == 0xD8) return gkJpeg;
  if (head[0] == 0x89 && head[1] == 0x50) return gkPng;
  if (head[0] == 0x47 && head[1] == 0x49) return gkGif;
  return gkOther;
}

TkvGraphicKind GetGraphicKind(const TPicture& Graphic) {
  TMemoryStream stream;
  Graphic.SaveToStream(stream);
  stream.SetPosition(0);
  return GetStreamGraphicKind(stream);
}

// Bytes that are not an image give a null pixmap of 0 x 0.
QPixmap TPicture::Pixmap() const {
  QPixmap pixmap;
  pixmap.loadFromData(data_);
  return pixmap;
}

}  // namespace vv
