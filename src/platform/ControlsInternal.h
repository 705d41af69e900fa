#pragma once
// What the controls' sources share; not for the module's code.
#include "platform/Namespace.h"
#include "platform/ControlBase.h"

class QFocusEvent;

PLATFORM_BEGIN_NAMESPACE

namespace controls_detail {

// The form's designed size, for the anchors of its controls.
inline constexpr char kDesignSize[] = "DesignSize";

inline void fire(const TNotifyEvent& handler, QObject* sender)
{
    if (handler) guard([&] { handler(sender); });
}

// Focus that leaves a control counts as its exit only when another control of the same
// window takes it: not when a popup, a menu or another window takes it, nor when it goes
// nowhere.
bool focusMovedWithin(const QWidget* from, const QFocusEvent* event);

// A scroll box's scrolled area: its children are laid out for the box's designed size and
// never below it. The anchors follow the area's size from then on.
void markScrollArea(QWidget* area, QObject* box);

}  // namespace controls_detail

PLATFORM_END_NAMESPACE
