#pragma once
// A picture as a form stores it: the graphic's kind, then its bytes. The
// kind is the class name the class library gives a graphic of that file
// format, written as a length byte and its letters ("\x09TGIFImage"), and
// the bytes are the image file itself:
//
//   Image.Data = {
//     0954474946496D61676547494638396101000100...}
//
// An empty picture, or one whose bytes are of no kind listed here, holds no
// graphic and stores nothing.

#include <QByteArray>
#include <QString>

#include "kvpack/KvGraphicsUnits.h"
#include "platform/classes/Component.h"

namespace vv {

// The class name a form stores for the picture's bytes; empty when they
// are of no kind a form knows.
QString StoredGraphicClass(const QByteArray& Bytes);

// The stored form of a picture (empty for a picture that stores nothing).
QByteArray PictureFormData(const TPicture& Picture);

// Takes a stored picture. Raises EReadError, leaving the picture as it
// was, for data that does not name a known kind, whose bytes are not of
// the kind it names, or that cannot be read as an image.
void ReadPictureFormData(TPicture& Picture, const QByteArray& Data);

// A component's picture as the value of a published property: what a form
// stores as "Property.Data".
class TPictureProperty : public TPersistent {
  Q_OBJECT
 public:
  explicit TPictureProperty(TPicture& Picture) : picture_(Picture) {}
  void DefineProperties(TFiler& Filer) override;

 private:
  TPicture& picture_;
};

}  // namespace vv
