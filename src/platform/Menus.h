/*
 * Declares a menu item, a menu bar and a popup menu that work together through the item's Qt
 * action. Items are taken by plain pointer and stay with the QObject that owns them, so an item
 * must live as long as a list that names it is read.
 */
#pragma once
// Main menu, menu items and popup menus.
#include "platform/Namespace.h"
#include "platform/ControlBase.h"
#include <QKeySequence>
#include <QMenuBar>
#include <QVector>

class QAction;
class QMenu;

PLATFORM_BEGIN_NAMESPACE

class TMenuItem : public QObject {
    Q_OBJECT
public:
    // A caption of "-" makes a separator.
    TMenuItem(QObject* owner, const QString& name, const QString& caption = QString());
    ~TMenuItem() override;

    int Tag = 0;
    QString Name() const { return objectName(); }
    QString Caption() const;
    void setCaption(const QString& caption);
    bool Enabled() const;
    void setEnabled(bool enabled);
    bool Visible() const;
    void setVisible(bool visible);
    void setShortCut(const QKeySequence& key);

    // Sub-items; the item becomes a submenu.
    void Add(TMenuItem* item);
    int Count() const { return static_cast<int>(m_items.size()); }
    TMenuItem* Items(int index) const;

    QAction* Action() const { return m_action; }
    virtual void Click();  // runs OnClick; exceptions reach the caller
    TNotifyEvent OnClick;

private:
    // A child of the item, so Qt deletes it with the item, which also takes it out of the menus
    // that show it.
    QAction* m_action;
    // Null until the first Add; has no parent, so the destructor deletes it.
    QMenu* m_menu = nullptr;
    // In the order of Add, separators included, so they count in Count and Items.
    QVector<TMenuItem*> m_items;
};

class TMainMenu : public TControlT<QMenuBar> {
    Q_OBJECT
public:
    explicit TMainMenu(QWidget* parent, const QString& name = QString());
    void Add(TMenuItem* item);
    int Count() const { return static_cast<int>(m_items.size()); }
    TMenuItem* Items(int index) const;

private:
    QVector<TMenuItem*> m_items;
};

class TPopupMenu : public QObject {
    Q_OBJECT
public:
    explicit TPopupMenu(QObject* owner, const QString& name = QString());
    ~TPopupMenu() override;
    void Add(TMenuItem* item);
    void Popup(int x, int y);  // screen coordinates
    QMenu* menu() const { return m_menu; }

private:
    // A QMenu accepts only a widget as parent, while the owner may be any QObject, so the
    // destructor deletes it.
    QMenu* m_menu;
};

PLATFORM_END_NAMESPACE
