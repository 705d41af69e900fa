// How the platform's controls follow their parent's size and line up for Tab.
#include "platform/Controls.h"
#include <QCoreApplication>
#include <QScrollBar>
#include <gtest/gtest.h>

TEST(Anchors, ControlsFollowTheSidesTheyAreAnchoredTo)
{
    // The 600 by 400 design leaves the panel 490 to its right and 350 below. Anchored on both
    // sides in a width of 700 it becomes 700 - 10 - 490 = 200 wide; in a height of 350 it would be
    // 350 - 20 - 350 = -20 high, which is cut to 0. With no anchors it moves by half the growth:
    // 10 + 200 / 2 = 110.
    struct Case { TAnchors anchors; QSize parent; QRect expected; } cases[] = {
        {akLeft | akTop, {700, 500}, {10, 20, 100, 30}},
        {akLeft | akTop | akRight, {700, 500}, {10, 20, 200, 30}},
        {akTop | akRight, {700, 500}, {110, 20, 100, 30}},
        {akLeft | akBottom, {700, 500}, {10, 120, 100, 30}},
        {akLeft | akTop | akRight | akBottom, {700, 500}, {10, 20, 200, 130}},
        {akLeft | akTop | akRight | akBottom, {560, 350}, {10, 20, 60, 0}},
        {0, {800, 600}, {110, 120, 100, 30}},  // neither side: keeps its place in the middle
    };
    for (const Case& c : cases) {
        TForm form;
        form.resize(600, 400);
        TPanel panel(&form, QStringLiteral("Panel"));
        panel.SetBounds(10, 20, 100, 30);
        panel.setAnchors(c.anchors);
        form.QWidget::resize(c.parent);
        // The form is never shown here, and Qt holds back resize events for hidden widgets, so the
        // alignment is called directly.
        alignControls(&form);
        EXPECT_EQ(panel.geometry(), c.expected) << c.anchors;
        // Back at the design, every control is where the layout put it.
        form.QWidget::resize(600, 400);
        // Positions must come from the design and not from the last geometry; otherwise the height
        // cut to 0 could not return to 30.
        alignControls(&form);
        EXPECT_EQ(panel.geometry(), QRect(10, 20, 100, 30)) << c.anchors;
    }
}

TEST(Anchors, AScrollBoxBelowItsDesignScrollsInsteadOfShrinkingItsControls)
{
    TForm form;
    form.resize(400, 300);
    TScrollBox box(&form, QStringLiteral("Box"));
    box.SetBounds(0, 0, 400, 300);
    box.setAnchors(akLeft | akTop | akRight | akBottom);
    TPanel wide(&box, QStringLiteral("Wide"));
    wide.SetBounds(20, 20, 360, 260);
    wide.setAnchors(akLeft | akTop | akRight);
    form.show();

    form.QWidget::resize(600, 300);
    alignControls(&form);
    // Lets pending layout and resize events run before the scroll bars are examined.
    QCoreApplication::processEvents();
    // The panel keeps its design margin of 400 - 380 = 20 on the right: 600 - 20 - 20 = 560.
    EXPECT_EQ(wide.width(), 560);
    EXPECT_FALSE(box.horizontalScrollBar()->isVisibleTo(&box));

    form.QWidget::resize(250, 200);
    alignControls(&form);
    QCoreApplication::processEvents();
    // 250 by 200 is below the extent of 380 by 280, so the panel keeps its design geometry and
    // both scroll bars appear.
    EXPECT_EQ(wide.geometry(), QRect(20, 20, 360, 260));
    EXPECT_TRUE(box.horizontalScrollBar()->isVisibleTo(&box));
    EXPECT_TRUE(box.verticalScrollBar()->isVisibleTo(&box));
    EXPECT_EQ(box.clientArea()->minimumSize(), QSize(380, 280)) << "the designed extent of its controls";
}

TEST(TabOrder, ContainersTakePartInTheOrderOfTheirOwnTabOrder)
{
    TForm form;
    TScrollBox box(&form, QStringLiteral("Box"));
    // Second is created before First, and C before B, so a sequence that merely followed creation
    // would fail.
    TGroupBox second(&box, QStringLiteral("Second"));
    second.setTabOrder(1);
    TEdit c(&second, QStringLiteral("C"));
    c.setTabOrder(1);
    TEdit b(&second, QStringLiteral("B"));
    b.setTabOrder(0);
    TGroupBox first(&box, QStringLiteral("First"));
    first.setTabOrder(0);
    TEdit a(&first, QStringLiteral("A"));
    TSpeedButton tool(&first, QStringLiteral("Tool"));  // never takes the focus
    TButton last(&box, QStringLiteral("Last"));           // no tab order: after the others
    TButton top(&form, QStringLiteral("Top"));
    QStringList names;
    for (QWidget* w : form.tabSequence()) names << w->objectName();
    EXPECT_EQ(names, (QStringList{"A", "B", "C", "Last", "Top"}));
    EXPECT_EQ(box.focusPolicy(), Qt::NoFocus);
}
