#pragma once
// Form files: the stored property values of a component and of the
// components it owns, as readable text in the manner of Delphi's form files:
//
//   object kvAboutDialog: TkvAboutDialog
//     Caption = '关于...'
//     TextFont.Height = -11
//     TextFont.Name = 'Tahoma'
//     Data = {
//       52494646...
//     }
//   end
//
// Values: enumeration names, True/False, integers, 'quoted text' (a quote
// doubled inside), ( 'line' 'line' ) for text lists, [a, b] for sets,
// { hex } for byte blocks. A property that holds a persistent object (a
// font, a picture) is stored as that object's properties and custom data,
// each under "Property.".

#include <QString>
#include <stdexcept>

#include "platform/classes/Component.h"
#include "platform/classes/Streams.h"

namespace vv {

// The stored properties of Component (a TComponent or a control that is
// IPersistent), then an object block for each persistent object it owns
// that has a name.
QString WriteComponentText(QObject& Component);

// Applies a form text to Component and, by name, to the components it owns:
// each is told it is being read, gets its properties in the stored order,
// and is told it has been loaded once everything is read. Raises EReadError
// for text that is not a form, an unknown property or component, or a value
// of the wrong kind.
void ReadComponentText(QObject& Component, const QString& Text);

}  // namespace vv
