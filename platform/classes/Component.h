#pragma once
// The component base: an owner that destroys what it owns, a name, the
// published properties forms store (Qt properties, in declaration order),
// and the hooks form reading calls.
//
// A property's declared default is given as class information
// "default:NAME" holding the value as the form file writes it, e.g.
// Q_CLASSINFO("default:MbIcon", "mbiNone"). Without one a property is always
// stored, except text and text lists, which are stored when not empty.

#include <QByteArray>
#include <QObject>
#include <functional>

namespace vv {

enum TComponentStateFlag : unsigned {
  csReading = 1u << 0,  // its properties are being read from a form
  csLoading = 1u << 1,
};

// What DefineProperties is given: a way to store data no plain property can
// carry.
class TFiler {
 public:
  virtual ~TFiler() = default;
  // ReadData gets the stored bytes when reading; WriteData gives them when
  // writing, which happens only when HasData is true.
  virtual void DefineBinaryProperty(const char* Name,
                                    const std::function<void(const QByteArray&)>& ReadData,
                                    const std::function<QByteArray()>& WriteData, bool HasData) = 0;
};

// What form reading and writing need of an object, component or control:
// the reading state, the end-of-reading notification and custom data.
// Its published properties are the Qt properties declared by the system's
// own classes (those of namespace vv), in declaration order.
class IPersistent {
 public:
  virtual ~IPersistent() = default;

  unsigned ComponentState() const { return state_; }
  // Called by form reading: before the properties are applied, and once all
  // of them (and those of owned components) have been read.
  void BeginReading() { state_ |= csReading | csLoading; }
  void EndReading() { state_ &= ~(csReading | csLoading); }
  virtual void Loaded() {}

  virtual void DefineProperties(TFiler& Filer) { (void)Filer; }

  // Whether a form stores the published property `Name` now, for a
  // property whose storing depends on the object's state (a control's Font
  // is not stored while it follows its parent's).
  virtual bool PropertyStored(const char* Name) const {
    (void)Name;
    return true;
  }

 private:
  unsigned state_ = 0;
};

// An object a component holds as the value of a published property (a
// font, a picture): a form stores its properties under the property's name,
// as Font.Name = 'Tahoma', and reads them back into the object the property
// reads.
class TPersistent : public QObject, public IPersistent {
  Q_OBJECT
 public:
  using QObject::QObject;
};

class TComponent : public QObject, public IPersistent {
  Q_OBJECT
 public:
  explicit TComponent(TComponent* AOwner = nullptr);
  ~TComponent() override;

  TComponent* Owner() const { return qobject_cast<TComponent*>(parent()); }
  QString Name() const { return objectName(); }
  void SetName(const QString& name) { setObjectName(name); }
};

}  // namespace vv
