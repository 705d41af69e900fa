#include "platform/ControlBase.h"
#include "platform/Containers.h"
#include "platform/ControlsInternal.h"
#include <QApplication>
#include <QFocusEvent>
#include <QMenuBar>
#include <algorithm>

PLATFORM_BEGIN_NAMESPACE

QWidget* controlParent(QWidget* parent)
{
    if (auto* box = qobject_cast<TScrollBox*>(parent)) return box->clientArea();
    return parent;
}

// ---- anchors -------------------------------------------------------------------------------
//
// An anchored control keeps its designed place (dynamic property "DesignRect", in the
// coordinates of its parent at the parent's designed size); its real place is that one moved
// or stretched by how much the parent differs from its own designed size. Controls with the
// default anchors are placed as they are set and never moved.

using controls_detail::kDesignSize;

namespace {
const char* const kAnchors = "Anchors";
const char* const kDesignRect = "DesignRect";
const char* const kScrollBox = "ScrollBoxArea";  // the scrolled area of a scroll box

class AnchorFilter : public QObject {
public:
    static AnchorFilter* instance()
    {
        static AnchorFilter* filter = new AnchorFilter;
        return filter;
    }
    void watch(QWidget* parent)
    {
        if (!parent || parent->property("AnchorWatched").toBool()) return;
        parent->setProperty("AnchorWatched", true);
        parent->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Resize)
            if (auto* w = qobject_cast<QWidget*>(watched)) alignControls(w);
        return false;
    }
};

// The size a container's children were laid out for.
QSize designSizeOf(const QWidget* container)
{
    if (auto* box = qobject_cast<const TScrollBox*>(container->property(kScrollBox).value<QObject*>()))
        return designedRect(box).size();
    const QVariant size = container->property(kDesignSize);
    if (size.isValid()) return size.toSize();
    return container->isWindow() || !container->parentWidget() ? container->size() : designedRect(container).size();
}

// How much the parent differs from its designed size. A scroll box's area never lays its
// controls out smaller than designed: the box scrolls instead.
QSize deltaOf(const QWidget* parent)
{
    if (!parent) return {};
    QSize d = parent->size() - designSizeOf(parent);
    if (parent->property(kScrollBox).isValid()) d = d.expandedTo(QSize(0, 0));
    return d;
}

QRect anchored(QRect r, TAnchors a, QSize delta, int sign)
{
    const int dx = sign * delta.width(), dy = sign * delta.height();
    if (a & akRight) {
        if (a & akLeft) r.setWidth(std::max(0, r.width() + dx));
        else r.moveLeft(r.left() + dx);
    } else if (!(a & akLeft)) {
        r.moveLeft(r.left() + dx / 2);
    }
    if (a & akBottom) {
        if (a & akTop) r.setHeight(std::max(0, r.height() + dy));
        else r.moveTop(r.top() + dy);
    } else if (!(a & akTop)) {
        r.moveTop(r.top() + dy / 2);
    }
    return r;
}
}

TAnchors controlAnchors(const QWidget* control)
{
    const QVariant v = control->property(kAnchors);
    return v.isValid() ? v.toInt() : kDefaultAnchors;
}

QRect designedRect(const QWidget* control)
{
    const QVariant v = control->property(kDesignRect);
    return v.isValid() ? v.toRect() : control->geometry();
}

void placeControl(QWidget* control, const QRect& rect)
{
    const TAnchors a = controlAnchors(control);
    if (a == kDefaultAnchors) {
        control->setProperty(kDesignRect, QVariant());
        control->QWidget::setGeometry(rect);
        return;
    }
    // A place set while the parent is not at its designed size counts from where it is now.
    const QSize delta = deltaOf(control->parentWidget());
    const QRect design = anchored(rect, a, delta, -1);
    control->setProperty(kDesignRect, design);
    control->QWidget::setGeometry(anchored(design, a, delta, 1));
    alignControls(control);
}

void setControlAnchors(QWidget* control, TAnchors anchors)
{
    const QRect now = control->geometry();
    const QRect design = designedRect(control);
    control->setProperty(kAnchors, anchors);
    control->setProperty(kDesignRect, anchors == kDefaultAnchors ? QVariant() : QVariant(design));
    if (anchors != kDefaultAnchors) AnchorFilter::instance()->watch(control->parentWidget());
    if (anchors == kDefaultAnchors) control->QWidget::setGeometry(now);
    else placeControl(control, now);
}

void alignControls(QWidget* container)
{
    if (!container) return;
    const QSize delta = deltaOf(container);
    for (QObject* o : container->children()) {
        auto* w = qobject_cast<QWidget*>(o);
        if (!w || w->isWindow()) continue;
        const TAnchors a = controlAnchors(w);
        if (a != kDefaultAnchors) {
            const QRect r = anchored(designedRect(w), a, delta, 1);
            if (r != w->geometry()) w->QWidget::setGeometry(r);
        }
        // Hidden widgets get their resize events late: follow at once all the same.
        if (auto* box = qobject_cast<TScrollBox*>(w)) alignControls(box->clientArea());
        else alignControls(w);
    }
}

namespace controls_detail {

bool focusMovedWithin(const QWidget* from, const QFocusEvent* event)
{
    // A menu opened from the keyboard (Alt+A) takes the focus for a moment and hands it back:
    // the user has not left the control.
    if (event->reason() == Qt::ActiveWindowFocusReason || event->reason() == Qt::PopupFocusReason ||
        event->reason() == Qt::MenuBarFocusReason)
        return false;
    const QWidget* to = QApplication::focusWidget();
    return to && to != from && to->window() == from->window() && !qobject_cast<const QMenuBar*>(to);
}

void markScrollArea(QWidget* area, QObject* box)
{
    area->setProperty(kScrollBox, QVariant::fromValue<QObject*>(box));
    AnchorFilter::instance()->watch(area);
}

}  // namespace controls_detail

PLATFORM_END_NAMESPACE
