/*
 * Sizes and paints a status text that yields to its window, builds counted phrases, makes tool bar
 * widgets through a stored factory and opens the settings store under fixed names.
 */
#include "engine/ui/WindowParts.h"

#include <QPainter>
#include <QStyle>

namespace rpt {

QString counted(int n, const QString& one, const QString& many)
{
    // Only 1 takes the singular, so 0 with these nouns reads "0 páginas".
    return QStringLiteral("%1 %2").arg(n).arg(n == 1 ? one : many);
}

StatusLabel::StatusLabel(QWidget* parent) : QLabel(parent)
{
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
}

void StatusLabel::setStatus(const QString& text, const QString& toolTip)
{
    setText(text);
    setToolTip(toolTip.isEmpty() ? text : toolTip);
}

QSize StatusLabel::sizeHint() const
{
    // Zero width keeps a long text from widening the layout; the height still comes from QLabel.
    return {0, QLabel::sizeHint().height()};
}

QSize StatusLabel::minimumSizeHint() const
{
    return {0, QLabel::minimumSizeHint().height()};
}

void StatusLabel::paintEvent(QPaintEvent*)
{
    // Cut again at each paint for the present width, so text() keeps the whole string.
    QPainter p(this);
    const QRect r = contentsRect();
    const QString shown = fontMetrics().elidedText(text(), Qt::ElideMiddle, r.width());
    style()->drawItemText(&p, r, int(alignment()), palette(), isEnabled(), shown, foregroundRole());
}

ToolWidgetAction::ToolWidgetAction(const std::function<QWidget*(QWidget*)>& make, QObject* parent)
    : QWidgetAction(parent), m_make(make)
{
}

QWidget* ToolWidgetAction::createWidget(QWidget* parent)
{
    return m_make(parent);
}

std::unique_ptr<QSettings> windowSettings()
{
    return std::make_unique<QSettings>(QStringLiteral("Velmora"), QStringLiteral("velmora-engine"));
}

} // namespace rpt
