#pragma once
// What every visual control of the class library has, on a Qt widget: its component name
// as objectName, Tag, hint, geometry in pixels (anchored to its parent's sides), tab order.
// Events are single-cast: one handler per event, a std::function that the control calls at
// the documented moment. Events raised by the user go through guard(), so an exception ends
// in Application->HandleException and never reaches Qt's event loop; Click() and the other
// calls made from code let exceptions through to their caller, as the class library does.
#include "platform/Namespace.h"
#include "platform/Application.h"
#include "platform/Classes.h"
#include <QRect>
#include <QWidget>
#include <functional>

PLATFORM_BEGIN_NAMESPACE

using TNotifyEvent = std::function<void(QObject* Sender)>;
using TKeyPressEvent = std::function<void(QObject* Sender, QChar& Key)>;
using TMouseDownEvent = std::function<void(QObject* Sender, Qt::MouseButton Button,
                                           Qt::KeyboardModifiers Shift, int X, int Y)>;

// The sides of its parent a control keeps its distance to when the parent is resized. With
// left and right (or top and bottom) it stretches; with neither it keeps its place.
enum TAnchorKind { akLeft = 1, akTop = 2, akRight = 4, akBottom = 8 };
using TAnchors = int;
constexpr TAnchors kDefaultAnchors = akLeft | akTop;

// The widget that really holds the children of `parent` (a scroll box places them in its
// scrolled area).
QWidget* controlParent(QWidget* parent);

// Places a control as the layout says: `rect` is taken at the parent's designed size, so an
// anchored control keeps it as its designed place and follows the parent from there.
void placeControl(QWidget* control, const QRect& rect);
void setControlAnchors(QWidget* control, TAnchors anchors);
TAnchors controlAnchors(const QWidget* control);
// The place of a control at its parent's designed size.
QRect designedRect(const QWidget* control);
// Moves the anchored controls inside `container` (and below) to follow its present size.
void alignControls(QWidget* container);

// What every control has: name, Tag, hint, geometry in pixels, tab order.
template <class Base>
class TControlT : public Base {
public:
    explicit TControlT(QWidget* parent, const QString& name = QString()) : Base(controlParent(parent))
    {
        this->setObjectName(name);
    }

    int Tag = 0;

    QString Name() const { return this->objectName(); }
    // Geometry set by the layout or the module's code: the designed place (see placeControl).
    void SetBounds(int left, int top, int width, int height) { placeControl(this, QRect(left, top, width, height)); }
    void setGeometry(const QRect& r) { placeControl(this, r); }
    void setGeometry(int left, int top, int width, int height) { placeControl(this, QRect(left, top, width, height)); }
    void move(int x, int y) { placeControl(this, QRect(QPoint(x, y), this->size())); }
    void move(const QPoint& p) { move(p.x(), p.y()); }
    void resize(int w, int h) { placeControl(this, QRect(this->pos(), QSize(w, h))); }
    void resize(const QSize& s) { resize(s.width(), s.height()); }
    int Left() const { return this->x(); }
    int Top() const { return this->y(); }
    int Width() const { return this->width(); }
    int Height() const { return this->height(); }
    void setLeft(int v) { move(v, this->y()); }
    void setTop(int v) { move(this->x(), v); }
    void setWidth(int v) { resize(v, this->height()); }
    void setHeight(int v) { resize(this->width(), v); }
    TAnchors Anchors() const { return controlAnchors(this); }
    void setAnchors(TAnchors anchors) { setControlAnchors(this, anchors); }
    QString Hint() const { return this->toolTip(); }
    void setHint(const QString& hint) { this->setToolTip(hint); }
    bool Visible() const { return !this->isHidden(); }
    bool Enabled() const { return this->isEnabled(); }
    void SetFocus() { this->setFocus(Qt::OtherFocusReason); }
    // Applied among siblings when the form is first shown.
    int TabOrder() const { return this->property("TabOrder").isValid() ? this->property("TabOrder").toInt() : -1; }
    void setTabOrder(int order) { this->setProperty("TabOrder", order); }
};

PLATFORM_END_NAMESPACE
