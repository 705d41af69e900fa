#include "platform/ComboBox.h"
#include "platform/ControlsInternal.h"
#include <QAbstractItemView>
#include <QFocusEvent>
#include <QStyleOptionComboBox>
#include <QStylePainter>
#include <algorithm>

PLATFORM_BEGIN_NAMESPACE

using controls_detail::fire;
using controls_detail::focusMovedWithin;

TComboBox::TComboBox(QWidget* parent, const QString& name) : TControlT<QComboBox>(parent, name)
{
    setEditable(false);
    Items.OnChange = [this] { rebuild(); };
    connect(this, &QComboBox::activated, this, [this](int index) { guard([&] { selectItem(index); }); });
}

void TComboBox::rebuild()
{
    // The choice is kept by position, not by text. If index 2 was chosen and only 2 items remain,
    // it becomes -1.
    const int keep = currentIndex();
    const QSignalBlocker block(this);
    clear();
    addItems(Items.list());
    setCurrentIndex(keep >= 0 && keep < count() ? keep : -1);
    m_lastIndex = currentIndex();
}

void TComboBox::setItemIndex(int index)
{
    const QSignalBlocker block(this);
    setCurrentIndex(index >= 0 && index < count() ? index : -1);
    m_lastIndex = currentIndex();
}

void TComboBox::selectItem(int index)
{
    const int before = m_lastIndex;
    setItemIndex(index);
    if (OnClick) OnClick(this);
    if (m_lastIndex != before && OnChange) OnChange(this);
}

void TComboBox::focusOutEvent(QFocusEvent* event)
{
    QComboBox::focusOutEvent(event);
    // Opening the popup or switching windows also takes the focus but is not an exit.
    if (focusMovedWithin(this, event)) fire(OnExit, this);
}

void TComboBox::showPopup()
{
    int widest = width();
    const QFontMetrics fm = view()->fontMetrics();
    for (int i = 0; i < count(); ++i) widest = std::max(widest, fm.horizontalAdvance(itemText(i)) + 24);
    view()->setMinimumWidth(widest);
    QComboBox::showPopup();
}

int TComboBox::widthToShow(const QString& text) const
{
    // Before it is first shown the style has not yet given the box its font and margins.
    ensurePolished();
    QStyleOptionComboBox option;
    initStyleOption(&option);
    const QRect field = style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, this);
    const int chrome = width() - field.width() + 2;
    // The rounded advance can fall short of what eliding measures, by a pixel or two.
    int room = fontMetrics().horizontalAdvance(text);
    for (int extra = 0; extra < 8 && fontMetrics().elidedText(text, Qt::ElideRight, room) != text; ++extra) ++room;
    return chrome + room;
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
    // ElidedTip marks a tip set here, so when the text fits, a hint from elsewhere is left alone.
    // Comparing first avoids setting the tip at each repaint.
    if (toolTip() != tip && (tip.isEmpty() ? property("ElidedTip").toBool() : true)) {
        setToolTip(tip);
        setProperty("ElidedTip", !tip.isEmpty());
    }
    painter.drawControl(QStyle::CE_ComboBoxLabel, option);
}

PLATFORM_END_NAMESPACE
