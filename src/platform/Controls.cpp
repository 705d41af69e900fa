/*
 * Builds visual controls on top of Qt widgets: forms with modal results, labels, edits, buttons,
 * containers, a combo box and menus. Qt's events and signals arrive in overridden methods or
 * connected lambdas, which run the optional On... callbacks, usually through Guard. Containers
 * share one layout scheme kept in dynamic properties: a designed size and designed places, from
 * which AlignControls works out the real places when a watched parent is resized. A control
 * without those properties falls back to its present geometry and so counts as unmoved. While a
 * form is modal, button results, the window's close request and results set by code all end in
 * TForm::done, where OnClose may still refuse.
 */
#include "platform/Controls.h"
#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QFocusEvent>
#include <QIcon>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QStyleOptionComboBox>
#include <QStylePainter>
#include <QAbstractItemView>
#include <algorithm>

// Controls put on a scroll box belong to its scrolled area, since that is where anchors and the
// scroll range are worked out. Any other parent, null included, comes back unchanged.
QWidget* ControlParent(QWidget* parent)
{
    if (auto* box = qobject_cast<TScrollBox*>(parent)) return box->ClientArea();
    return parent;
}

// ---- anchors -------------------------------------------------------------------------------
//
// An anchored control keeps its designed place (dynamic property "DesignRect", in the
// coordinates of its parent at the parent's designed size); its real place is that one moved
// or stretched by how much the parent differs from its own designed size. Controls with the
// default anchors are placed as they are set and never moved.

namespace {
const char* const kAnchors = "Anchors";
const char* const kDesignRect = "DesignRect";
const char* const kDesignSize = "DesignSize";   // of a form
const char* const kScrollBox = "ScrollBoxArea";  // the scrolled area of a scroll box

class AnchorFilter : public QObject {
public:
    // One filter serves all parents. It is allocated on first use and never deleted, so it
    // outlives the widgets it watches, even those destroyed late at program exit.
    static AnchorFilter* instance()
    {
        static AnchorFilter* filter = new AnchorFilter;
        return filter;
    }
    void watch(QWidget* parent)
    {
        // The property keeps the filter from being installed again for each further anchored
        // control of the same parent.
        if (!parent || parent->property("AnchorWatched").toBool()) return;
        parent->setProperty("AnchorWatched", true);
        parent->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // Qt delivers the resize event after the widget has taken its new size, so AlignControls
        // can measure it directly. The false below lets the event go on to the widget.
        if (event->type() == QEvent::Resize)
            if (auto* w = qobject_cast<QWidget*>(watched)) AlignControls(w);
        return false;
    }
};

// The size a container's children were laid out for.
QSize DesignSizeOf(const QWidget* container)
{
    // The sources are tried in order: a scrolled area answers with its box's designed size, then
    // comes the size stored by TForm::resize, then the container's own designed place. A window
    // without a stored size answers with its present size, which makes the difference zero and
    // leaves its children where they are.
    if (auto* box = qobject_cast<const TScrollBox*>(container->property(kScrollBox).value<QObject*>()))
        return DesignedRect(box).size();
    const QVariant size = container->property(kDesignSize);
    if (size.isValid()) return size.toSize();
    return container->isWindow() || !container->parentWidget() ? container->size() : DesignedRect(container).size();
}

// How much the parent differs from its designed size. A scroll box's area never lays its
// controls out smaller than designed: the box scrolls instead.
QSize DeltaOf(const QWidget* parent)
{
    if (!parent) return {};
    QSize d = parent->size() - DesignSizeOf(parent);
    // Width and height are floored separately: an area 40 narrower and 30 taller than the box's
    // design gives (0, 30), so its controls still follow the extra height.
    if (parent->property(kScrollBox).isValid()) d = d.expandedTo(QSize(0, 0));
    return d;
}

// With sign 1 turns a designed place into the real one, with sign -1 a real place back into the
// designed one. Take a parent 100 wider than designed and a control at left 300, width 80: akRight
// alone moves it to left 400, akLeft with akRight widens it to 180, neither of them moves it to
// left 350. Top and bottom work the same way.
QRect Anchored(QRect r, TAnchors a, QSize delta, int sign)
{
    const int dx = sign * delta.width(), dy = sign * delta.height();
    if (a & akRight) {
        if (a & akLeft) r.setWidth(std::max(0, r.width() + dx));
        else r.moveLeft(r.left() + dx);
    } else if (!(a & akLeft)) {
        // Integer division rounds toward zero for both signs, so moving by dx / 2 and back again
        // loses nothing even when dx is odd.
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

TAnchors ControlAnchors(const QWidget* control)
{
    const QVariant v = control->property(kAnchors);
    return v.isValid() ? v.toInt() : kDefaultAnchors;
}

// The stored place exists for controls with other than default anchors. For the rest the present
// geometry is the designed one, which is why a plain panel reports no difference to its own
// children.
QRect DesignedRect(const QWidget* control)
{
    const QVariant v = control->property(kDesignRect);
    return v.isValid() ? v.toRect() : control->geometry();
}

void PlaceControl(QWidget* control, const QRect& rect)
{
    const TAnchors a = ControlAnchors(control);
    if (a == kDefaultAnchors) {
        // An invalid variant removes the property, so DesignedRect goes back to reading the
        // geometry instead of a place left over from earlier anchors.
        control->setProperty(kDesignRect, QVariant());
        control->QWidget::setGeometry(rect);
        return;
    }
    // A place set while the parent is not at its designed size counts from where it is now.
    const QSize delta = DeltaOf(control->parentWidget());
    // The real place is converted to a designed one and back. For a parent 100 wider than
    // designed, a width of 150 anchored on both sides is stored as 50 and shown as 150 again; once
    // the parent returns to its designed size the control shrinks to 50.
    const QRect design = Anchored(rect, a, delta, -1);
    control->setProperty(kDesignRect, design);
    control->QWidget::setGeometry(Anchored(design, a, delta, 1));
    // The control may be a container itself. Its children are aligned at once, without waiting for
    // a resize event, which Qt holds back while a widget is hidden.
    AlignControls(control);
}

// Changes the anchors without moving the control: the present place is read first, then
// PlaceControl derives a new designed place from it. The Anchors property has to be stored before
// that call, because PlaceControl reads it back to choose the conversion.
void SetControlAnchors(QWidget* control, TAnchors anchors)
{
    const QRect now = control->geometry();
    const QRect design = DesignedRect(control);
    control->setProperty(kAnchors, anchors);
    control->setProperty(kDesignRect, anchors == kDefaultAnchors ? QVariant() : QVariant(design));
    // The parent is what changes size, so the filter goes on the parent and not on the control.
    if (anchors != kDefaultAnchors) AnchorFilter::instance()->watch(control->parentWidget());
    if (anchors == kDefaultAnchors) control->QWidget::setGeometry(now);
    else PlaceControl(control, now);
}

// Works down the whole tree from the container. Places are computed from the designed ones and not
// from the present ones, so running it twice for one resize, once from the filter and once from
// the recursion, gives the same result and rounding errors don't pile up.
void AlignControls(QWidget* container)
{
    if (!container) return;
    const QSize delta = DeltaOf(container);
    for (QObject* o : container->children()) {
        auto* w = qobject_cast<QWidget*>(o);
        // Child windows such as dialogs have this container as parent but are placed on the
        // screen, so they take no part in its layout.
        if (!w || w->isWindow()) continue;
        const TAnchors a = ControlAnchors(w);
        if (a != kDefaultAnchors) {
            const QRect r = Anchored(DesignedRect(w), a, delta, 1);
            // Unchanged places are skipped, which spares needless move and resize events.
            if (r != w->geometry()) w->QWidget::setGeometry(r);
        }
        // Hidden widgets get their resize events late: follow at once all the same.
        if (auto* box = qobject_cast<TScrollBox*>(w)) AlignControls(box->ClientArea());
        else AlignControls(w);
    }
}

namespace {
void fire(const TNotifyEvent& handler, QObject* sender)
{
    if (handler) Guard([&] { handler(sender); });
}

// A glyph strip holds numGlyphs images of equal width side by side. The first becomes the normal
// look and the second the disabled one; further images are not used. A strip 32 wide with two
// glyphs is cut at 0 and 16. With one glyph or fewer the whole pixmap is the icon, and a null
// pixmap gives a null icon.
QIcon glyphIcon(const QPixmap& glyph, int numGlyphs)
{
    if (glyph.isNull()) return QIcon();
    if (numGlyphs <= 1) return QIcon(glyph);
    const int w = glyph.width() / numGlyphs;
    QIcon icon;
    icon.addPixmap(glyph.copy(0, 0, w, glyph.height()), QIcon::Normal);
    icon.addPixmap(glyph.copy(w, 0, w, glyph.height()), QIcon::Disabled);
    return icon;
}

// The character the class library hands to key-press handlers: a typed character,
// backspace, Enter or Escape. Keys that type nothing (Delete, arrows, Home, End) and
// shortcuts (Ctrl+V pastes) are no characters and never reach the handler.
QChar keyChar(const QKeyEvent* event)
{
    // Shift and the keypad modifier are not in this test, so capital letters and keypad digits
    // still count as typed characters.
    if (event->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)) return QChar();
    // Backspace, Enter and Escape have to be handled before the text is looked at: their text is a
    // control character, which the category test below turns away.
    if (event->key() == Qt::Key_Backspace) return QChar(8);
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) return QChar(13);
    if (event->key() == Qt::Key_Escape) return QChar(27);
    const QString t = event->text();
    if (t.size() != 1 || t[0].category() == QChar::Other_Control) return QChar();
    return t[0];
}

// Focus that leaves a control counts as its exit only when another control of the same
// window takes it: not when a popup or another window takes it, nor when it goes nowhere.
bool focusMovedWithin(const QWidget* from, const QFocusEvent* event)
{
    if (event->reason() == Qt::ActiveWindowFocusReason || event->reason() == Qt::PopupFocusReason) return false;
    // Qt records the new focus widget before it sends the focus-out event, so this is already the
    // control that receives the focus, or null when none does.
    const QWidget* to = QApplication::focusWidget();
    return to && to != from && to->window() == from->window();
}
}

// ---- TForm -------------------------------------------------------------------------------

std::function<int(TForm*)> TForm::ShowModalHook;

TForm::TForm(QWidget* parent, const QString& name) : QDialog(parent, Qt::Window)
{
    setObjectName(name);
    setModal(false);
}

// The handlers are emptied before the base destructors take down the child widgets, so nothing set
// off by that can call back into code using this form.
TForm::~TForm()
{
    OnCreate = OnShow = nullptr;
    OnClose = nullptr;
}

// Qt hides a visible window when its flags are replaced, so a form that is already on screen has
// to be shown again afterwards. With CustomizeWindowHint the dialog style gets the title bar it
// asks for and none of the usual extra buttons.
void TForm::setBorderStyle(TFormBorderStyle style)
{
    m_borderStyle = style;
    Qt::WindowFlags flags;
    switch (style) {
    case bsDialog: flags = Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint; break;
    case bsSingle: flags = Qt::Window | Qt::MSWindowsFixedSizeDialogHint; break;
    case bsNone: flags = Qt::Window | Qt::FramelessWindowHint; break;
    case bsSizeable: flags = Qt::Window; break;
    }
    setWindowFlags(flags);
}

// Sets the size the form is designed for, not just its present size: anchored children return to
// their designed places because the difference is now zero. A resize by the user doesn't pass
// through here and leaves the designed size alone.
void TForm::resize(int w, int h)
{
    // Stored before the actual resize, since the resize event may run AlignControls at once and
    // would otherwise compare with the old size.
    setProperty(kDesignSize, QSize(w, h));
    QDialog::resize(w, h);
    AlignControls(this);
}

// Runs without Guard, so an exception from OnCreate reaches the code that creates the form.
void TForm::DoCreate()
{
    if (OnCreate) OnCreate(this);
}

// The search starts at the control itself, so a form given as argument is its own answer. Null
// means that no ancestor is a TForm.
TForm* TForm::GetParentForm(const QWidget* control)
{
    for (const QWidget* w = control; w; w = w->parentWidget())
        if (auto* f = qobject_cast<TForm*>(const_cast<QWidget*>(w))) return f;
    return nullptr;
}

// Shows the form and returns when a result has been accepted. The result is read from
// m_modalResult, which done sets, and not from the value exec returns. A form that ends without a
// result reports mrCancel, so callers don't get mrNone. When ShowModalHook is set it stands in for
// exec, and its return value counts only if the form itself has no result.
int TForm::ShowModal()
{
    m_modalResult = mrNone;
    m_modal = true;
    m_closing = false;
    // Clears the modal flag on each way out, exceptions included; a flag left on would send later
    // non-modal closes through the modal path.
    struct Reset {
        TForm* f;
        ~Reset() { f->m_modal = false; }
    } reset{this};
    if (ShowModalHook) {
        show();
        const int r = ShowModalHook(this);
        if (m_modalResult == mrNone) m_modalResult = r != mrNone ? r : mrCancel;
        hide();
    } else {
        exec();
        if (m_modalResult == mrNone) m_modalResult = mrCancel;
    }
    return m_modalResult;
}

// On a modal form any result but mrNone closes it at once, unless OnClose refuses. On a form that
// isn't modal the value is merely stored.
void TForm::setModalResult(int result)
{
    m_modalResult = result;
    if (m_modal && result != mrNone) done(result);
}

// Finishes a result that TButton::Click stored earlier. The visibility test keeps a form that its
// OnClick handler has already closed from asking OnClose a second time.
void TForm::applyPendingModalResult()
{
    if (m_modal && m_modalResult != mrNone && isVisible()) done(m_modalResult);
}

void TForm::done(int result)
{
    // QDialog::done hides the window, and whatever that sets off may call done again; the flag
    // makes such nested calls return.
    if (m_closing) return;
    // QDialog's own reject ends here with 0, which is reported as mrCancel so that the modal
    // result doesn't stay empty.
    const int r = result == 0 ? int(mrCancel) : result;
    if (m_modal) {
        TCloseAction action = caHide;
        if (OnClose) Guard([&] { OnClose(this, action); });
        if (action == caNone) {
            // OnClose refused. The pending result is dropped as well, so the form stays open and
            // the next button starts from a clear state.
            m_modalResult = mrNone;
            return;
        }
    }
    m_modalResult = r;
    m_closing = true;
    QDialog::done(r);
    m_closing = false;
}

void TForm::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // Tab order and starting position are set on the first show, when the form's controls normally
    // exist. Later shows keep the place the user gave the window.
    if (!m_shownOnce) {
        m_shownOnce = true;
        applyTabOrders();
        if (isWindow() && Position != poDesigned) {
            QRect area;
            QWidget* owner = parentWidget() ? parentWidget()->window() : QApplication::activeWindow();
            if ((Position == poMainFormCenter || Position == poOwnerFormCenter) && owner && owner != this)
                area = owner->frameGeometry();
            else if (QScreen* s = screen())
                area = s->availableGeometry();
            // Both centres are taken with whole numbers. On a 1920 by 1040 area at the origin, a
            // form of 400 by 300 goes to (959, 519) minus (199, 149), that is (760, 370). The
            // owner's area includes its frame, while rect() leaves out this form's own.
            if (area.isValid()) move(area.center() - rect().center());
        }
    }
    fire(OnShow, this);
}

void TForm::closeEvent(QCloseEvent* event)
{
    // The event is ignored because done does the hiding itself. Accepting it too would close the
    // window even when OnClose answers caNone.
    if (m_modal) {
        event->ignore();
        done(mrCancel);
        return;
    }
    TCloseAction action = caHide;
    if (OnClose) Guard([&] { OnClose(this, action); });
    if (action == caNone) {
        event->ignore();
        return;
    }
    event->accept();
    if (action == caFree) Release();
}

// Takes over QDialog's handling of Enter and Escape, so Escape doesn't close the form unless a
// visible, enabled button has Cancel set. The key gets here after the focused control has left it
// unhandled. The first matching button found among all descendants is clicked.
void TForm::keyPressEvent(QKeyEvent* event)
{
    const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    const bool escape = event->key() == Qt::Key_Escape;
    if ((enter || escape) && event->modifiers() == Qt::NoModifier) {
        for (TButton* b : findChildren<TButton*>()) {
            if (!b->isVisible() || !b->isEnabled()) continue;
            if ((enter && b->isDefault()) || (escape && b->Cancel)) {
                Guard([&] { b->Click(); });
                return;
            }
        }
        return;  // no default or cancel button: the key does nothing
    }
    QWidget::keyPressEvent(event);
}

namespace {
// Walks the containers depth first. TabOrder is compared among the children of one container, so a
// panel's controls stay together at the panel's place. Children with orders 2, none and 0 come out
// as 0, 2, none.
void collectTabSequence(const QWidget* container, QList<QWidget*>& out)
{
    QList<QWidget*> children;
    for (QObject* o : container->children()) {
        auto* w = qobject_cast<QWidget*>(o);
        if (w && !w->isWindow()) children << w;
    }
    // Explicit tab orders first, in their order; the others after, in creation order.
    std::stable_sort(children.begin(), children.end(), [](QWidget* a, QWidget* b) {
        const QVariant ta = a->property("TabOrder"), tb = b->property("TabOrder");
        // A valid order sorts before a missing one. Two children without orders compare as equal,
        // and the stable sort then keeps them in the order they were created.
        if (ta.isValid() != tb.isValid()) return ta.isValid();
        return ta.isValid() && ta.toInt() < tb.toInt();
    });
    for (QWidget* w : children) {
        if (w->focusPolicy() & Qt::TabFocus) {
            out << w;  // a control: its inner widgets are its own matter
        } else if (auto* box = qobject_cast<TScrollBox*>(w)) {
            // Going straight to the scrolled area leaves out the box's viewport and scroll bars.
            collectTabSequence(box->ClientArea(), out);
        } else {
            collectTabSequence(w, out);
        }
    }
}
}

QList<QWidget*> TForm::TabSequence() const
{
    QList<QWidget*> out;
    collectTabSequence(this, out);
    return out;
}

void TForm::applyTabOrders()
{
    const QList<QWidget*> sequence = TabSequence();
    // Qt's setTabOrder links two widgets at a time, so the chain is built from neighbouring pairs.
    // Going from first to last matters, as each call places the second widget behind one that is
    // already in position.
    for (int i = 1; i < sequence.size(); ++i) QWidget::setTabOrder(sequence[i - 1], sequence[i]);
}

// ---- TLabel ------------------------------------------------------------------------------

TLabel::TLabel(QWidget* parent, const QString& name) : TControlT<QLabel>(parent, name) {}

void TLabel::setCaption(const QString& caption)
{
    setText(caption);
    if (AutoSize) adjustSize();
}

void TLabel::setFocusControl(QWidget* control)
{
    m_focusControl = control;
    setBuddy(control);
}

// Text too wide for a label of fixed size is cut with an ellipsis and shown in full as a tool tip.
// Auto-sized, wrapped, rich-text and pixmap labels, and text that fits, are left to QLabel.
void TLabel::paintEvent(QPaintEvent* event)
{
    const QString whole = text();
    const QRect area = contentsRect();
    if (AutoSize || wordWrap() || !pixmap().isNull() || textFormat() == Qt::RichText
        || fontMetrics().horizontalAdvance(whole) <= area.width()) {
        // ElidedTip marks a tip that was set by this method, so a tip given by other code isn't
        // removed when the text fits again.
        if (property("ElidedTip").toBool()) {
            setToolTip(QString());
            setProperty("ElidedTip", false);
        }
        QLabel::paintEvent(event);
        return;
    }
    if (toolTip().isEmpty()) {
        setToolTip(whole);
        setProperty("ElidedTip", true);
    }
    QPainter painter(this);
    painter.setPen(palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::WindowText));
    painter.drawText(area, int(alignment()) | Qt::TextSingleLine, fontMetrics().elidedText(whole, Qt::ElideRight, area.width()));
}

// Has no Guard of its own: code that calls Click gets the handler's exceptions, while the mouse
// handler below adds Guard for real clicks.
void TLabel::Click()
{
    if (OnClick) OnClick(this);
}

void TLabel::mousePressEvent(QMouseEvent* event)
{
    QLabel::mousePressEvent(event);
    if (OnMouseDown) {
        const QPoint p = event->position().toPoint();
        Guard([&] { OnMouseDown(this, event->button(), event->modifiers(), p.x(), p.y()); });
    }
}

void TLabel::mouseReleaseEvent(QMouseEvent* event)
{
    QLabel::mouseReleaseEvent(event);
    // Letting go outside the label cancels the click, as with a button.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        Guard([&] { Click(); });
}

void TLabel::mouseDoubleClickEvent(QMouseEvent* event)
{
    // QWidget's default for a double click calls mousePressEvent, so OnMouseDown runs before
    // OnDblClick. The release that follows counts as a further OnClick.
    QLabel::mouseDoubleClickEvent(event);
    fire(OnDblClick, this);
}

// ---- TEdit -------------------------------------------------------------------------------

TEdit::TEdit(QWidget* parent, const QString& name) : TControlT<QLineEdit>(parent, name)
{
    // textChanged is also emitted when code sets the text, not just for typing, so OnChange runs
    // for both.
    connect(this, &QLineEdit::textChanged, this, [this] { fire(OnChange, this); });
}

// Zero and negative lengths mean no limit of the control's own. Qt would read 0 as no text at all,
// so its default of 32767 is set instead.
void TEdit::setMaxLength(int length)
{
    m_maxLength = std::max(0, length);
    QLineEdit::setMaxLength(m_maxLength == 0 ? 32767 : m_maxLength);
}

void TEdit::DoExit() { fire(OnExit, this); }

void TEdit::DoKeyPress(QChar& key)
{
    if (OnKeyPress) Guard([&] { OnKeyPress(this, key); });
}

void TEdit::focusInEvent(QFocusEvent* event)
{
    QLineEdit::focusInEvent(event);
    // Mirrors the rule for leaving: coming back from another window or a popup isn't a new entry,
    // just as going there wasn't an exit.
    if (event->reason() != Qt::ActiveWindowFocusReason && event->reason() != Qt::PopupFocusReason)
        fire(OnEnter, this);
}

void TEdit::focusOutEvent(QFocusEvent* event)
{
    QLineEdit::focusOutEvent(event);
    if (focusMovedWithin(this, event)) DoExit();
}

// The handler gets the typed character by reference and decides its fate: made null, the key is
// swallowed; left as it was, QLineEdit handles it as usual; changed, the new character is inserted
// in its place. A handler that turns 'a' into 'A' ends in insert("A").
void TEdit::keyPressEvent(QKeyEvent* event)
{
    const QChar typed = keyChar(event);
    if (!OnKeyPress || typed.isNull()) {
        QLineEdit::keyPressEvent(event);
        return;
    }
    QChar key = typed;
    DoKeyPress(key);
    if (key.isNull()) {
        event->accept();
        return;
    }
    if (key == typed) {
        QLineEdit::keyPressEvent(event);
        return;
    }
    // insert is a call from code and works on a read-only edit too, hence the test.
    if (!isReadOnly()) insert(QString(key));
    event->accept();
}

// ---- TDBEdit -----------------------------------------------------------------------------

TDBEdit::TDBEdit(QWidget* parent, const QString& name) : TEdit(parent, name) { QLineEdit::setReadOnly(true); }

void TDBEdit::setDataSource(TDataSource* source)
{
    // The old connection has to go first, or the edit would keep refreshing for a source it no
    // longer shows.
    disconnect(m_link);
    m_source = source;
    if (source) m_link = connect(source, &TDataSource::changed, this, [this] { refresh(); });
    refresh();
}

void TDBEdit::setDataField(const QString& field)
{
    m_field = field;
    refresh();
}

// Null covers each case with nothing to show: no source, no data set, a closed data set or an
// unknown field name. The field is looked up anew each time because closing a data set may delete
// its fields.
TField* TDBEdit::Field() const
{
    TDataSet* ds = m_source ? m_source->DataSet() : nullptr;
    return ds && ds->Active() ? ds->FindField(m_field) : nullptr;
}

void TDBEdit::refresh()
{
    const TField* f = Field();
    QString text;
    if (f) Guard([&] { text = f->AsString(); });
    // Setting equal text would still move the cursor and clear the undo history, so it is skipped.
    if (text != QLineEdit::text()) QLineEdit::setText(text);
}

// ---- buttons -----------------------------------------------------------------------------

TButton::TButton(QWidget* parent, const QString& name) : TControlT<QPushButton>(parent, name)
{
    // Push buttons in a QDialog are auto-default otherwise, and one with the focus would become
    // the default button that Enter presses.
    setAutoDefault(false);
    connect(this, &QPushButton::clicked, this, [this] { Guard([this] { Click(); }); });
}

// Stores ModalResult on the form before OnClick runs but closes the form after it. The handler can
// therefore set the form's result back to mrNone to keep it open. Going through setModalResult
// here would close the form before the handler had run.
void TButton::Click()
{
    TForm* form = ModalResult != mrNone ? TForm::GetParentForm(this) : nullptr;
    if (form) form->m_modalResult = ModalResult;
    // The modal result holds even when OnClick fails, as the class library's buttons do.
    struct Apply {
        // OnClick may delete the form; the guarded pointer is then null and nothing is applied.
        QPointer<TForm> f;
        ~Apply() { if (f) f->applyPendingModalResult(); }
    } apply{form};
    if (OnClick) OnClick(this);
}

TBitBtn::TBitBtn(QWidget* parent, const QString& name) : TButton(parent, name) {}

void TBitBtn::setGlyph(const QPixmap& glyph, int numGlyphs)
{
    const QIcon icon = glyphIcon(glyph, numGlyphs);
    setIcon(icon);
    // The size is that of one image, not of the strip: 32 by 16 with two glyphs gives 16 by 16.
    // The max keeps a count of zero from dividing by zero.
    if (!icon.isNull()) setIconSize(QSize(glyph.width() / std::max(1, numGlyphs), glyph.height()));
}

TSpeedButton::TSpeedButton(QWidget* parent, const QString& name) : TControlT<QToolButton>(parent, name)
{
    // A speed button doesn't take the focus, so the edit being typed in keeps it and its OnExit
    // doesn't run on a click.
    setFocusPolicy(Qt::NoFocus);
    connect(this, &QToolButton::clicked, this, [this] { Guard([this] { Click(); }); });
}

// Chooses the style from both parts: text alone without an icon, icon alone without a caption,
// text beside the icon when both are there.
void TSpeedButton::setCaption(const QString& caption)
{
    setText(caption);
    setToolButtonStyle(caption.isEmpty() || icon().isNull() ? Qt::ToolButtonIconOnly : Qt::ToolButtonTextBesideIcon);
    if (icon().isNull()) setToolButtonStyle(Qt::ToolButtonTextOnly);
}

void TSpeedButton::setGlyph(const QPixmap& glyph, int numGlyphs)
{
    const QIcon icon = glyphIcon(glyph, numGlyphs);
    setIcon(icon);
    if (!icon.isNull()) setIconSize(QSize(glyph.width() / std::max(1, numGlyphs), glyph.height()));
    // The style depends on the icon too, so the present caption is set again to choose it anew.
    setCaption(text());
}

void TSpeedButton::Click()
{
    if (OnClick) OnClick(this);
}

// ---- containers --------------------------------------------------------------------------

TPanel::TPanel(QWidget* parent, const QString& name) : TControlT<QFrame>(parent, name)
{
    setBevelOuter(bvRaised);
}

void TPanel::setBevelOuter(TBevelCut bevel)
{
    switch (bevel) {
    case bvNone: case bvSpace: setFrameStyle(QFrame::NoFrame); break;
    case bvLowered: setFrameStyle(QFrame::Panel | QFrame::Sunken); break;
    case bvRaised: setFrameStyle(QFrame::Panel | QFrame::Raised); break;
    }
}

void TPanel::setColor(const QColor& color)
{
    QPalette p = palette();
    p.setColor(QPalette::Window, color);
    setPalette(p);
    // Qt paints a child widget's Window colour only with this switched on; the palette alone would
    // show nothing.
    setAutoFillBackground(true);
}

void TPanel::paintEvent(QPaintEvent* event)
{
    QFrame::paintEvent(event);
    if (m_caption.isEmpty()) return;
    QPainter painter(this);
    painter.drawText(contentsRect(), Qt::AlignCenter, m_caption);
}

TGroupBox::TGroupBox(QWidget* parent, const QString& name) : TControlT<QGroupBox>(parent, name) {}

// Draws the whole box itself, without QGroupBox. The frame starts half a text height down so that
// the caption sits across its top line: with a font height of 16 the line is at 8.
void TGroupBox::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    const QFontMetrics fm = fontMetrics();
    const int line = fm.height() / 2;
    const QRect frame = rect().adjusted(0, line, -1, -1);
    // An etched frame: a dark line with a light one beside it.
    painter.setPen(palette().color(QPalette::Mid));
    painter.drawRect(frame.adjusted(0, 0, -1, -1));
    painter.setPen(palette().color(QPalette::Light));
    painter.drawRect(frame.adjusted(1, 1, 0, 0));
    const QString caption = title();
    if (caption.isEmpty()) return;
    const QRect text(8, 0, std::min(fm.horizontalAdvance(caption), width() - 16), fm.height());
    // Wipes the frame line behind the caption, so it has to come after the frame and before the
    // text. The caption is limited to the width less 16, which leaves 8 on either side.
    painter.fillRect(text, palette().color(QPalette::Window));
    painter.setPen(palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::WindowText));
    painter.drawText(text, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, caption);
}

TScrollBox::TScrollBox(QWidget* parent, const QString& name)
    : TControlT<QScrollArea>(parent, name), m_area(new QWidget)
{
    m_area->setObjectName(name + QStringLiteral("Area"));
    m_area->setProperty(kScrollBox, QVariant::fromValue<QObject*>(this));
    setFrameStyle(QFrame::NoFrame);
    // A container: clicking it leaves the focus where it is.
    setFocusPolicy(Qt::NoFocus);
    setWidget(m_area);
    // The area fills the viewport as long as that is larger than the area's minimum size. Below it
    // the scroll bars appear, so fitArea controls scrolling through the minimum size alone.
    setWidgetResizable(true);
    m_area->installEventFilter(this);
    AnchorFilter::instance()->watch(m_area);
    // The control that takes the focus comes into view, however the focus got there.
    connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) {
        if (!now || !m_area->isAncestorOf(now)) return;
        // The whole control, not only an edit's text cursor as ensureWidgetVisible does.
        const QRect r(now->mapTo(m_area, QPoint(0, 0)), now->size());
        // The margins are half the control's size plus 2 around its centre: a control of 100 by 20
        // asks for 52 and 12, which takes in its edges.
        ensureVisible(r.center().x(), r.center().y(), r.width() / 2 + 2, r.height() / 2 + 2);
    });
}

// Watches the area for new children and those children for changes of place, size or visibility,
// since each may change how far the box has to scroll. The base class is called at the end because
// QScrollArea follows its widget's resizes through this same filter.
bool TScrollBox::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_area && event->type() == QEvent::ChildAdded) {
        if (auto* w = qobject_cast<QWidget*>(static_cast<QChildEvent*>(event)->child()))
            w->installEventFilter(this);
        fitArea();
    } else if (watched != m_area && (event->type() == QEvent::Move || event->type() == QEvent::Resize
                                      || event->type() == QEvent::Show || event->type() == QEvent::Hide)) {
        fitArea();
    }
    return QScrollArea::eventFilter(watched, event);
}

void TScrollBox::fitArea()
{
    // Scroll bars appear only when the children do not fit at their designed places
    // (anchored ones stretch only beyond those).
    QRect r;
    // isHidden is true for a child hidden by itself, not for one whose form isn't shown yet, so
    // the range is right before the first show. Designed places are used because stretched ones
    // would raise the minimum and keep the area from shrinking again.
    for (QObject* o : m_area->children())
        if (auto* w = qobject_cast<QWidget*>(o); w && !w->isHidden()) r |= DesignedRect(w);
    // QRect's right and bottom are the last pixels inside, hence the 1. Children reaching x 129
    // and y 224 give 130 by 225; with no children right is -1 and the minimum is 0.
    m_area->setMinimumSize(std::max(0, r.right() + 1), std::max(0, r.bottom() + 1));
}

TImage::TImage(QWidget* parent, const QString& name) : TControlT<QLabel>(parent, name) {}

void TImage::mouseReleaseEvent(QMouseEvent* event)
{
    QLabel::mouseReleaseEvent(event);
    if (event->button() == Qt::LeftButton) fire(OnClick, this);
}

// ---- TComboBox ---------------------------------------------------------------------------

TComboBox::TComboBox(QWidget* parent, const QString& name) : TControlT<QComboBox>(parent, name)
{
    setEditable(false);
    Items.OnChange = [this] { rebuild(); };
    // activated is emitted for a choice by the user, not when code changes the index.
    connect(this, &QComboBox::activated, this, [this](int index) { Guard([&] { SelectItem(index); }); });
}

// Refills the box after the item list changes. The selection is kept by position, not by text, and
// is dropped when the new list is too short for it. Signals are blocked so that the refill doesn't
// look like a selection.
void TComboBox::rebuild()
{
    const int keep = currentIndex();
    const QSignalBlocker block(this);
    clear();
    addItems(Items.list());
    setCurrentIndex(keep >= 0 && keep < count() ? keep : -1);
    m_lastIndex = currentIndex();
}

// An index out of range means no selection. Neither OnClick nor OnChange runs when code sets the
// index.
void TComboBox::setItemIndex(int index)
{
    const QSignalBlocker block(this);
    setCurrentIndex(index >= 0 && index < count() ? index : -1);
    m_lastIndex = currentIndex();
}

// Qt has already moved its current index when this runs, so the earlier choice is taken from
// m_lastIndex. Picking item 3 after item 1 runs OnClick and OnChange; picking 3 again runs OnClick
// alone. m_lastIndex is read again after OnClick, so a handler that puts the old index back also
// prevents OnChange.
void TComboBox::SelectItem(int index)
{
    const int before = m_lastIndex;
    setItemIndex(index);
    if (OnClick) OnClick(this);
    if (m_lastIndex != before && OnChange) OnChange(this);
}

void TComboBox::focusOutEvent(QFocusEvent* event)
{
    QComboBox::focusOutEvent(event);
    if (focusMovedWithin(this, event)) fire(OnExit, this);
}

// Widens the list to its longest item, plus 24 pixels of room, while the box itself keeps its
// width.
void TComboBox::showPopup()
{
    int widest = width();
    const QFontMetrics fm = view()->fontMetrics();
    for (int i = 0; i < count(); ++i) widest = std::max(widest, fm.horizontalAdvance(itemText(i)) + 24);
    view()->setMinimumWidth(widest);
    QComboBox::showPopup();
}

void TComboBox::paintEvent(QPaintEvent*)
{
    QStylePainter painter(this);
    QStyleOptionComboBox option;
    initStyleOption(&option);
    painter.drawComplexControl(QStyle::CC_ComboBox, option);
    const QRect field = style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, this);
    const QString whole = option.currentText;
    option.currentText = fontMetrics().elidedText(whole, Qt::ElideRight, field.width() - 2);
    const QString tip = option.currentText == whole ? QString() : whole;
    // A needed tip replaces whatever is there, but an empty one is set just to remove a tip that
    // came from here. Comparing first avoids setting the tip on each paint.
    if (toolTip() != tip && (tip.isEmpty() ? property("ElidedTip").toBool() : true)) {
        setToolTip(tip);
        setProperty("ElidedTip", !tip.isEmpty());
    }
    painter.drawControl(QStyle::CE_ComboBoxLabel, option);
}

// ---- menus -------------------------------------------------------------------------------

TMenuItem::TMenuItem(QObject* owner, const QString& name, const QString& caption)
    : QObject(owner), m_action(new QAction(this))
{
    setObjectName(name);
    m_action->setObjectName(name);
    setCaption(caption);
    connect(m_action, &QAction::triggered, this, [this] { Guard([this] { Click(); }); });
}

TMenuItem::~TMenuItem()
{
    OnClick = nullptr;
    // The submenu was created without a parent, so nothing else deletes it. The action is a child
    // of this item and goes with it.
    delete m_menu;
}

QString TMenuItem::Caption() const { return m_action->isSeparator() ? QStringLiteral("-") : m_action->text(); }

// A caption of "-" makes the item a separator, and Caption gives "-" back for it.
void TMenuItem::setCaption(const QString& caption)
{
    m_action->setSeparator(caption == QLatin1String("-"));
    m_action->setText(caption == QLatin1String("-") ? QString() : caption);
}

bool TMenuItem::Enabled() const { return m_action->isEnabled(); }
void TMenuItem::setEnabled(bool enabled) { m_action->setEnabled(enabled); }
bool TMenuItem::Visible() const { return m_action->isVisible(); }
void TMenuItem::setVisible(bool visible) { m_action->setVisible(visible); }
void TMenuItem::setShortCut(const QKeySequence& key) { m_action->setShortcut(key); }

void TMenuItem::Add(TMenuItem* item)
{
    // The submenu is created with the first child, so an item without children stays a plain
    // command.
    if (!m_menu) {
        m_menu = new QMenu;
        m_menu->setObjectName(objectName() + QStringLiteral("Menu"));
        m_menu->setTitle(m_action->text());
        m_action->setMenu(m_menu);
    }
    m_items.push_back(item);
    m_menu->addAction(item->Action());
}

TMenuItem* TMenuItem::Items(int index) const
{
    if (index < 0 || index >= m_items.size())
        throw EListError(QStringLiteral("Índice de lista fuera de los límites (%1)").arg(index));
    return m_items[index];
}

void TMenuItem::Click()
{
    if (OnClick) OnClick(this);
}

TMainMenu::TMainMenu(QWidget* parent, const QString& name) : TControlT<QMenuBar>(parent, name)
{
    // Keeps the bar inside the window on platforms that would otherwise move it to a shared menu
    // bar.
    setNativeMenuBar(false);
}

void TMainMenu::Add(TMenuItem* item)
{
    m_items.push_back(item);
    addAction(item->Action());
}

TMenuItem* TMainMenu::Items(int index) const
{
    if (index < 0 || index >= m_items.size())
        throw EListError(QStringLiteral("Índice de lista fuera de los límites (%1)").arg(index));
    return m_items[index];
}

TPopupMenu::TPopupMenu(QObject* owner, const QString& name) : QObject(owner), m_menu(new QMenu)
{
    setObjectName(name);
    m_menu->setObjectName(name);
}

TPopupMenu::~TPopupMenu() { delete m_menu; }

void TPopupMenu::Add(TMenuItem* item) { m_menu->addAction(item->Action()); }

// The position is in screen coordinates. popup returns at once, before the user has chosen
// anything.
void TPopupMenu::Popup(int x, int y) { m_menu->popup(QPoint(x, y)); }
