/*
 * Turns Qt clicks into OnClick calls and cuts glyph strips into icons. A user's click runs Click()
 * inside Guard, so a failing handler ends in the error display, while code calling Click() itself
 * gets the exception.
 */
#include "platform/Buttons.h"
#include "platform/ControlsInternal.h"
#include <QIcon>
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
    // Qt makes push buttons inside a QDialog auto-default, which would let Enter click whichever
    // has the focus.
    setAutoDefault(false);
    connect(this, &QPushButton::clicked, this, [this] { Guard([this] { Click(); }); });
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
    connect(this, &QToolButton::clicked, this, [this] { Guard([this] { Click(); }); });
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

PLATFORM_END_NAMESPACE
