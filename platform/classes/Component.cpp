/*
 * Passes the owner to QObject as parent, which then destroys the component.
 */
#include "platform/classes/Component.h"

namespace vv {

TComponent::TComponent(TComponent* AOwner) : QObject(AOwner) {}
TComponent::~TComponent() = default;

}  // namespace vv
