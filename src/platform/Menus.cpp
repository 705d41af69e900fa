/*
 * Builds menus out of items that each wrap one QAction. Adding an item to another item, to the
 * menu bar or to a popup puts its action there, and Qt then draws it and triggers it. A trigger,
 * by mouse or shortcut, comes back to the item as Click, which runs OnClick.
 */
#include "platform/Menus.h"
#include "platform/Exception.h"
#include <QAction>
#include <QMenu>

PLATFORM_BEGIN_NAMESPACE

TMenuItem::TMenuItem(QObject* owner, const QString& name, const QString& caption)
    : QObject(owner), m_action(new QAction(this))
{
    setObjectName(name);
    m_action->setObjectName(name);
    setCaption(caption);
    connect(m_action, &QAction::triggered, this, [this] { guard([this] { Click(); }); });
}

TMenuItem::~TMenuItem()
{
    OnClick = nullptr;
    // The menu was created without a parent, so nothing else deletes it. The sub-items are not
    // deleted here; they belong to their own owners.
    delete m_menu;
}

QString TMenuItem::Caption() const { return m_action->isSeparator() ? QStringLiteral("-") : m_action->text(); }

void TMenuItem::setCaption(const QString& caption)
{
    m_action->setSeparator(caption == QLatin1String("-"));
    // The dash is not kept as text; Caption gives it back from the separator flag.
    m_action->setText(caption == QLatin1String("-") ? QString() : caption);
}

bool TMenuItem::Enabled() const { return m_action->isEnabled(); }
void TMenuItem::setEnabled(bool enabled) { m_action->setEnabled(enabled); }
bool TMenuItem::Visible() const { return m_action->isVisible(); }
void TMenuItem::setVisible(bool visible) { m_action->setVisible(visible); }
void TMenuItem::setShortCut(const QKeySequence& key) { m_action->setShortcut(key); }

void TMenuItem::Add(TMenuItem* item)
{
    // The menu is made at the first Add, so an item without sub-items stays a plain command.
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
    // With three items the indexes 0 to 2 are valid; -1 and 3 raise EListError.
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
    // Keeps the bar inside the window on platforms that would move it to a global menu bar, such
    // as macOS.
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

// Returns at once; the choice arrives later through the item's action.
void TPopupMenu::Popup(int x, int y) { m_menu->popup(QPoint(x, y)); }

PLATFORM_END_NAMESPACE
