#include "platform/Containers.h"
#include "platform/ControlsInternal.h"
#include <QApplication>
#include <QChildEvent>
#include <QMouseEvent>
#include <QPainter>
#include <algorithm>

PLATFORM_BEGIN_NAMESPACE

using controls_detail::fire;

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
    // A child widget does not fill its background by default, so the palette color alone would not
    // show.
    setAutoFillBackground(true);
}

void TPanel::paintEvent(QPaintEvent* event)
{
    // The frame is painted first so that the caption lies on top of it.
    QFrame::paintEvent(event);
    if (m_caption.isEmpty()) return;
    QPainter painter(this);
    painter.drawText(contentsRect(), Qt::AlignCenter, m_caption);
}

TGroupBox::TGroupBox(QWidget* parent, const QString& name) : TControlT<QGroupBox>(parent, name) {}

void TGroupBox::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    const QFontMetrics fm = fontMetrics();
    // Half the font height puts the top line through the caption's middle: with a height of 16 the
    // frame starts at y = 8 and the caption covers 0 to 15.
    const int line = fm.height() / 2;
    const QRect frame = rect().adjusted(0, line, -1, -1);
    // An etched frame: a dark line with a light one beside it.
    painter.setPen(palette().color(QPalette::Mid));
    painter.drawRect(frame.adjusted(0, 0, -1, -1));
    painter.setPen(palette().color(QPalette::Light));
    painter.drawRect(frame.adjusted(1, 1, 0, 0));
    const QString caption = title();
    if (caption.isEmpty()) return;
    // The caption keeps 8 pixels free on both sides: a box 100 wide leaves it at most 84.
    const QRect text(8, 0, std::min(fm.horizontalAdvance(caption), width() - 16), fm.height());
    // Clears the stretch of frame line behind the caption, so this must come after the frame and
    // before the text.
    painter.fillRect(text, palette().color(QPalette::Window));
    painter.setPen(palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::WindowText));
    painter.drawText(text, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, caption);
}

TScrollBox::TScrollBox(QWidget* parent, const QString& name)
    : TControlT<QScrollArea>(parent, name), m_area(new QWidget)
{
    m_area->setObjectName(name + QStringLiteral("Area"));
    setFrameStyle(QFrame::NoFrame);
    // A container: clicking it leaves the focus where it is.
    setFocusPolicy(Qt::NoFocus);
    setWidget(m_area);
    // The area follows the viewport's size but does not shrink below its minimum size; that limit,
    // set by fitArea, is what makes scroll bars appear.
    setWidgetResizable(true);
    // Installed while the area is still empty, so that the filter sees each child arrive.
    m_area->installEventFilter(this);
    controls_detail::markScrollArea(m_area, this);
    // The control that takes the focus comes into view, however the focus got there.
    connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) {
        // The signal covers the whole application, and its new widget is null when the focus goes
        // nowhere.
        if (!now || !m_area->isAncestorOf(now)) return;
        // The whole control, not only an edit's text cursor as ensureWidgetVisible does.
        const QRect r(now->mapTo(m_area, QPoint(0, 0)), now->size());
        // The margins reach from the centre past the edges: a 100x20 control asks for 52 pixels to
        // each side and 12 above and below.
        ensureVisible(r.center().x(), r.center().y(), r.width() / 2 + 2, r.height() / 2 + 2);
    });
}

bool TScrollBox::eventFilter(QObject* watched, QEvent* event)
{
    // Of the area's own events only ChildAdded counts here. Its resizes are left out, since
    // fitArea itself can cause them.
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
    for (QObject* o : m_area->children())
        if (auto* w = qobject_cast<QWidget*>(o); w && !w->isHidden()) r |= designedRect(w);
    m_area->setMinimumSize(std::max(0, r.right() + 1), std::max(0, r.bottom() + 1));
}

TImage::TImage(QWidget* parent, const QString& name) : TControlT<QLabel>(parent, name) {}

void TImage::mouseReleaseEvent(QMouseEvent* event)
{
    QLabel::mouseReleaseEvent(event);
    // The click counts when the left button is released; other buttons raise nothing.
    if (event->button() == Qt::LeftButton) fire(OnClick, this);
}

PLATFORM_END_NAMESPACE
