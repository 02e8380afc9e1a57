/*
 * Converts a picture to and from the value a form stores for it: a length byte, a class name, then
 * the image file's bytes. StoredGraphicClass works out the name from the bytes alone.
 * PictureFormData puts that name in front of the bytes. ReadPictureFormData loads anything only
 * after the stored name, the bytes' own kind and a trial decode all agree. TPictureProperty ties
 * these to the "Data" binary property of the picture it references.
 */
#include "kvpack/KvPictureData.h"

#include <QBuffer>
#include <QImageReader>

namespace vv {

namespace {

const char* ClassOfKind(TkvGraphicKind kind) {
  switch (kind) {
    case gkBitmap:
      return "TBitmap";
    case gkJpeg:
      return "TJPEGImage";
    case gkPng:
      return "TPngImage";
    case gkGif:
      return "TGIFImage";
    case gkOther:
      break;
  }
  return nullptr;
}

// Compares the first four bytes with a fixed signature; startsWith fails on shorter data.
bool IsIconFile(const QByteArray& bytes) { return bytes.startsWith(QByteArray("\0\0\1\0", 4)); }

}  // namespace

QString StoredGraphicClass(const QByteArray& Bytes) {
  // Two bytes tell the kind; one byte is no graphic at all.
  if (Bytes.size() < 2) return QString();
  if (IsIconFile(Bytes)) return QStringLiteral("TIcon");
  // Icons are named without decoding; other bytes go into a temporary picture, so the caller's
  // picture is never touched here.
  TPicture picture;
  picture.LoadFromBytes(Bytes);
  return QString::fromLatin1(ClassOfKind(GetGraphicKind(picture)));
}

QByteArray PictureFormData(const TPicture& Picture) {
  const QByteArray name = StoredGraphicClass(Picture.Data()).toLatin1();
  if (name.isEmpty()) return QByteArray();
  // For a GIF the result starts with the byte 9 and the nine letters of "TGIFImage", followed by
  // the file itself.
  return static_cast<char>(name.size()) + name + Picture.Data();
}

void ReadPictureFormData(TPicture& Picture, const QByteArray& Data) {
  // With a first byte of 9, at least ten bytes are needed: the name is bytes 1 to 9 and the image
  // starts at byte 10. Empty data gives -1 and is refused.
  const int length = Data.isEmpty() ? -1 : static_cast<unsigned char>(Data[0]);
  if (length < 0 || Data.size() < 1 + length)
    throw EReadError("picture data without the name of its kind");
  const QString name = QString::fromLatin1(Data.mid(1, length));
  const QByteArray bytes = Data.mid(1 + length);
  const QString kind = StoredGraphicClass(bytes);
  if (kind.isEmpty() || kind != name)
    throw EReadError(QStringLiteral("picture data is not a %1").arg(name).toStdString());
  // The image must decode; Qt's allocation limit refuses a small file that
  // claims a huge image.
  QBuffer buffer;
  buffer.setData(bytes);
  buffer.open(QIODevice::ReadOnly);
  QImageReader reader(&buffer);
  if (reader.read().isNull())
    throw EReadError(QStringLiteral("%1 data cannot be read as an image").arg(name).toStdString());
  // Reached only after every check has passed, so any EReadError leaves Picture as it was.
  Picture.LoadFromBytes(bytes);
}

void TPictureProperty::DefineProperties(TFiler& Filer) {
  // The last argument is true only when the bytes have a known kind, so an empty picture writes no
  // Data.
  Filer.DefineBinaryProperty(
      "Data", [this](const QByteArray& data) { ReadPictureFormData(picture_, data); },
      [this] { return PictureFormData(picture_); }, !StoredGraphicClass(picture_.Data()).isEmpty());
}

}  // namespace vv
