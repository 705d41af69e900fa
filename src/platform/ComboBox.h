#pragma once
// The combo box.
#include "platform/Namespace.h"
#include "platform/ControlBase.h"
#include <QComboBox>

PLATFORM_BEGIN_NAMESPACE

enum TComboBoxStyle { csDropDown, csDropDownList };

class TComboBox : public TControlT<QComboBox> {
    Q_OBJECT
public:
    explicit TComboBox(QWidget* parent, const QString& name = QString());
    // The displayed items; changing the list rebuilds the box (clearing it clears the choice).
    TStringList Items;
    int ItemIndex() const { return currentIndex(); }
    void setItemIndex(int index);  // from code: no events
    QString Text() const { return currentText(); }
    TComboBoxStyle Style() const { return isEditable() ? csDropDown : csDropDownList; }
    void setStyle(TComboBoxStyle style) { setEditable(style == csDropDown); }
    int DropDownCount() const { return maxVisibleItems(); }
    void setDropDownCount(int count) { setMaxVisibleItems(count); }

    // As the user's choice of an item: selects it, runs OnClick and, when the choice changed,
    // OnChange. Exceptions reach the caller.
    void selectItem(int index);

    TNotifyEvent OnChange, OnClick, OnExit;

    // The list opens wide enough for its longest item.
    void showPopup() override;
    // The width at which the box shows `text` whole, by the measure that elides it.
    int widthToShow(const QString& text) const;

protected:
    void focusOutEvent(QFocusEvent* event) override;
    // The chosen text, elided only when the box is too narrow for it (then it is the tool tip).
    void paintEvent(QPaintEvent* event) override;

private:
    void rebuild();
    int m_lastIndex = -1;
};

PLATFORM_END_NAMESPACE
