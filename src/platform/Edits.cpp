/*
 * Turns Qt's paint, mouse, focus and key events into the handler properties of a caption label, a
 * text edit and an edit bound to a dataset field. In the mouse and focus overrides Qt's own
 * handling runs first and the handler after it. Key presses go the other way round, so that
 * OnKeyPress can drop or replace a character before the line edit acts on it. The bound edit
 * starts read-only and reads its text again when its source or field is set and when the source
 * signals a change.
 */
#include "platform/Edits.h"
#include "platform/ControlsInternal.h"
#include <QFocusEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <algorithm>

PLATFORM_BEGIN_NAMESPACE

using controls_detail::fire;
using controls_detail::focusMovedWithin;

namespace {
// The character the class library hands to key-press handlers: a typed character,
// backspace, Enter or Escape. Keys that type nothing (Delete, arrows, Home, End) and
// shortcuts (Ctrl+V pastes) are no characters and never reach the handler.
QChar keyChar(const QKeyEvent* event)
{
    if (event->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)) return QChar();
    if (event->key() == Qt::Key_Backspace) return QChar(8);
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) return QChar(13);
    if (event->key() == Qt::Key_Escape) return QChar(27);
    const QString t = event->text();
    // Delete can carry the text 0x7F, a control character, and gives null here. A character
    // outside the basic plane comes as two QChars and gives null too, so the edit types it without
    // asking OnKeyPress.
    if (t.size() != 1 || t[0].category() == QChar::Other_Control) return QChar();
    return t[0];
}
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

void TLabel::paintEvent(QPaintEvent* event)
{
    const QString whole = text();
    const QRect area = contentsRect();
    if (AutoSize || wordWrap() || !pixmap().isNull() || textFormat() == Qt::RichText
        || fontMetrics().horizontalAdvance(whole) <= area.width()) {
        if (property("ElidedTip").toBool()) {
            setToolTip(QString());
            setProperty("ElidedTip", false);
        }
        QLabel::paintEvent(event);
        return;
    }
    // A hint that is already there is kept. The property marks one put here, so that the branch
    // above takes it away once the caption fits again.
    if (toolTip().isEmpty()) {
        setToolTip(whole);
        setProperty("ElidedTip", true);
    }
    QPainter painter(this);
    painter.setPen(palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::WindowText));
    painter.drawText(area, int(alignment()) | Qt::TextSingleLine, fontMetrics().elidedText(whole, Qt::ElideRight, area.width()));
}

void TLabel::Click()
{
    if (OnClick) OnClick(this);
}

void TLabel::mousePressEvent(QMouseEvent* event)
{
    QLabel::mousePressEvent(event);
    if (OnMouseDown) {
        const QPoint p = event->position().toPoint();
        guard([&] { OnMouseDown(this, event->button(), event->modifiers(), p.x(), p.y()); });
    }
}

void TLabel::mouseReleaseEvent(QMouseEvent* event)
{
    QLabel::mouseReleaseEvent(event);
    // A left press that is dragged off the label and released outside it is no click.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        guard([&] { Click(); });
}

void TLabel::mouseDoubleClickEvent(QMouseEvent* event)
{
    QLabel::mouseDoubleClickEvent(event);
    fire(OnDblClick, this);
}

// ---- TEdit -------------------------------------------------------------------------------

TEdit::TEdit(QWidget* parent, const QString& name) : TControlT<QLineEdit>(parent, name)
{
    connect(this, &QLineEdit::textChanged, this, [this] { fire(OnChange, this); });
}

void TEdit::setMaxLength(int length)
{
    // To QLineEdit a maximum of 0 would mean that nothing can be typed, so 0 is passed on as
    // 32767, its default. A length of -5 is stored as 0 and ends the same way.
    m_maxLength = std::max(0, length);
    QLineEdit::setMaxLength(m_maxLength == 0 ? 32767 : m_maxLength);
}

void TEdit::DoExit() { fire(OnExit, this); }

void TEdit::DoKeyPress(QChar& key)
{
    if (OnKeyPress) guard([&] { OnKeyPress(this, key); });
}

void TEdit::focusInEvent(QFocusEvent* event)
{
    QLineEdit::focusInEvent(event);
    // Focus that comes back with the window, or after a popup or the menu bar, is not a new entry
    // into the edit.
    if (event->reason() != Qt::ActiveWindowFocusReason && event->reason() != Qt::PopupFocusReason &&
        event->reason() != Qt::MenuBarFocusReason)
        fire(OnEnter, this);
}

void TEdit::focusOutEvent(QFocusEvent* event)
{
    QLineEdit::focusOutEvent(event);
    if (focusMovedWithin(this, event)) DoExit();
}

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
        // The accepted event stops here, so an Enter that the handler set to 0 does not go on to
        // the form and press its default button.
        event->accept();
        return;
    }
    if (key == typed) {
        QLineEdit::keyPressEvent(event);
        return;
    }
    // insert works on a read-only edit too, since read-only stops the user and not the program;
    // hence the check.
    if (!isReadOnly()) insert(QString(key));
    event->accept();
}

// ---- TDBEdit -----------------------------------------------------------------------------

TDBEdit::TDBEdit(QWidget* parent, const QString& name) : TEdit(parent, name) { QLineEdit::setReadOnly(true); }

void TDBEdit::setDataSource(TDataSource* source)
{
    // Without this the edit would go on refreshing at the changes of its former source. A null
    // source leaves no link, and the refresh below then empties the text.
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

TField* TDBEdit::Field() const
{
    // m_source is a QPointer, so a source that has been deleted reads as null here.
    TDataSet* ds = m_source ? m_source->DataSet() : nullptr;
    return ds && ds->Active() ? ds->FindField(m_field) : nullptr;
}

void TDBEdit::refresh()
{
    const TField* f = Field();
    QString text;
    if (f) guard([&] { text = f->AsString(); });
    // Setting an equal text would still move the cursor and drop the selection.
    if (text != QLineEdit::text()) QLineEdit::setText(text);
}

PLATFORM_END_NAMESPACE
