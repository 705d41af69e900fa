#include "platform/Buttons.h"
#include "platform/ControlsInternal.h"
#include <QHelpEvent>
#include <QIcon>
#include <QKeyEvent>
#include <QToolTip>
#include <QPointer>
#include <QScopeGuard>
#include <algorithm>

PLATFORM_BEGIN_NAMESPACE

namespace {
QIcon glyphIcon(const QPixmap& glyph, int numGlyphs)
{
    if (glyph.isNull()) return QIcon();
    if (numGlyphs <= 1) return QIcon(glyph);
    // A 32x16 strip of 2 images gives w = 16: normal is cut at x = 0, disabled at x = 16. Further
    // images are not used.
    const int w = glyph.width() / numGlyphs;
    QIcon icon;
    icon.addPixmap(glyph.copy(0, 0, w, glyph.height()), QIcon::Normal);
    icon.addPixmap(glyph.copy(w, 0, w, glyph.height()), QIcon::Disabled);
    return icon;
}
}

TButton::TButton(QWidget* parent, const QString& name) : TControlT<QPushButton>(parent, name)
{
    setAutoDefault(false);
    connect(this, &QPushButton::clicked, this, [this] { guard([this] { Click(); }); });
}

void TButton::Click()
{
    TForm* form = ModalResult != mrNone ? TForm::GetParentForm(this) : nullptr;
    if (form) form->m_modalResult = ModalResult;
    // The modal result holds even when OnClick fails, as the class library's buttons do.
    const auto apply = qScopeGuard([f = QPointer<TForm>(form)] { if (f) f->applyPendingModalResult(); });
    // The handler may delete the form; the guard's QPointer is then null and no result is applied.
    if (OnClick) OnClick(this);
}

TBitBtn::TBitBtn(QWidget* parent, const QString& name) : TButton(parent, name) {}

void TBitBtn::setGlyph(const QPixmap& glyph, int numGlyphs)
{
    const QIcon icon = glyphIcon(glyph, numGlyphs);
    setIcon(icon);
    // The lower bound of 1 keeps a zero or negative count from dividing by zero; glyphIcon takes
    // such a strip as one image too.
    if (!icon.isNull()) setIconSize(QSize(glyph.width() / std::max(1, numGlyphs), glyph.height()));
}

TSpeedButton::TSpeedButton(QWidget* parent, const QString& name) : TControlT<QToolButton>(parent, name)
{
    setFocusPolicy(Qt::NoFocus);
    connect(this, &QToolButton::clicked, this, [this] { guard([this] { Click(); }); });
}

void TSpeedButton::setCaption(const QString& caption)
{
    setText(caption);
    // With an icon, the caption decides between icon only and text beside it. Without one, the
    // next line replaces this choice with text only.
    setToolButtonStyle(caption.isEmpty() || icon().isNull() ? Qt::ToolButtonIconOnly : Qt::ToolButtonTextBesideIcon);
    if (icon().isNull()) setToolButtonStyle(Qt::ToolButtonTextOnly);
}

void TSpeedButton::setGlyph(const QPixmap& glyph, int numGlyphs)
{
    const QIcon icon = glyphIcon(glyph, numGlyphs);
    setIcon(icon);
    if (!icon.isNull()) setIconSize(QSize(glyph.width() / std::max(1, numGlyphs), glyph.height()));
    // The button style depends on the icon as well, so it is worked out again with the unchanged
    // caption.
    setCaption(text());
}

void TSpeedButton::Click()
{
    if (OnClick) OnClick(this);
}

void TSpeedButton::setDropDownEdit(QWidget* edit)
{
    if (m_dropDownEdit) m_dropDownEdit->removeEventFilter(this);
    m_dropDownEdit = edit;
    if (edit) edit->installEventFilter(this);
}

bool TSpeedButton::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_dropDownEdit && event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        const Qt::KeyboardModifiers mods = key->modifiers() & ~Qt::KeypadModifier;
        if ((key->key() == Qt::Key_Down && mods == Qt::AltModifier) || (key->key() == Qt::Key_F4 && mods == Qt::NoModifier)) {
            if (isVisible() && isEnabled()) guard([this] { Click(); });
            return true;
        }
    }
    return TControlT<QToolButton>::eventFilter(watched, event);
}

bool TSpeedButton::event(QEvent* event)
{
    if (event->type() == QEvent::ToolTip && m_dropDownEdit) {
        const QString keys = QStringLiteral("Alt+Flecha abajo o F4 desde el campo");
        const QString tip = toolTip().isEmpty() ? keys : toolTip() + QLatin1Char('\n') + keys;
        QToolTip::showText(static_cast<QHelpEvent*>(event)->globalPos(), tip, this);
        return true;
    }
    return TControlT<QToolButton>::event(event);
}

PLATFORM_END_NAMESPACE
