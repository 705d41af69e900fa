#include "platform/Controls.h"
#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QFocusEvent>
#include <QIcon>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <algorithm>

QWidget* ControlParent(QWidget* parent)
{
    if (auto* box = qobject_cast<TScrollBox*>(parent)) return box->ClientArea();
    return parent;
}

namespace {
void fire(const TNotifyEvent& handler, QObject* sender)
{
    if (handler) Guard([&] { handler(sender); });
}

QIcon glyphIcon(const QPixmap& glyph, int numGlyphs)
{
    if (glyph.isNull()) return QIcon();
    if (numGlyphs <= 1) return QIcon(glyph);
    const int w = glyph.width() / numGlyphs;
    QIcon icon;
    icon.addPixmap(glyph.copy(0, 0, w, glyph.height()), QIcon::Normal);
    icon.addPixmap(glyph.copy(w, 0, w, glyph.height()), QIcon::Disabled);
    return icon;
}

// The character the class library hands to key-press handlers.
QChar keyChar(const QKeyEvent* event)
{
    if (event->key() == Qt::Key_Backspace) return QChar(8);
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) return QChar(13);
    if (event->key() == Qt::Key_Escape) return QChar(27);
    if (event->key() == Qt::Key_Tab) return QChar(9);
    const QString t = event->text();
    return t.size() == 1 ? t[0] : QChar();
}
}

// ---- TForm -------------------------------------------------------------------------------

std::function<int(TForm*)> TForm::ShowModalHook;

TForm::TForm(QWidget* parent, const QString& name) : QDialog(parent, Qt::Window)
{
    setObjectName(name);
    setModal(false);
}

TForm::~TForm()
{
    OnCreate = OnShow = nullptr;
    OnClose = nullptr;
}

void TForm::setBorderStyle(TFormBorderStyle style)
{
    m_borderStyle = style;
    Qt::WindowFlags flags;
    switch (style) {
    case bsDialog: flags = Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint; break;
    case bsSingle: flags = Qt::Window | Qt::MSWindowsFixedSizeDialogHint; break;
    case bsNone: flags = Qt::Window | Qt::FramelessWindowHint; break;
    case bsSizeable: flags = Qt::Window; break;
    }
    setWindowFlags(flags);
}

void TForm::DoCreate()
{
    if (OnCreate) OnCreate(this);
}

TForm* TForm::GetParentForm(const QWidget* control)
{
    for (const QWidget* w = control; w; w = w->parentWidget())
        if (auto* f = qobject_cast<TForm*>(const_cast<QWidget*>(w))) return f;
    return nullptr;
}

int TForm::ShowModal()
{
    m_modalResult = mrNone;
    m_modal = true;
    m_closing = false;
    struct Reset {
        TForm* f;
        ~Reset() { f->m_modal = false; }
    } reset{this};
    if (ShowModalHook) {
        show();
        const int r = ShowModalHook(this);
        if (m_modalResult == mrNone) m_modalResult = r != mrNone ? r : mrCancel;
        hide();
    } else {
        exec();
        if (m_modalResult == mrNone) m_modalResult = mrCancel;
    }
    return m_modalResult;
}

void TForm::setModalResult(int result)
{
    m_modalResult = result;
    if (m_modal && result != mrNone) done(result);
}

void TForm::applyPendingModalResult()
{
    if (m_modal && m_modalResult != mrNone && isVisible()) done(m_modalResult);
}

void TForm::done(int result)
{
    if (m_closing) return;
    const int r = result == 0 ? int(mrCancel) : result;
    if (m_modal) {
        TCloseAction action = caHide;
        if (OnClose) Guard([&] { OnClose(this, action); });
        if (action == caNone) {
            m_modalResult = mrNone;
            return;
        }
    }
    m_modalResult = r;
    m_closing = true;
    QDialog::done(r);
    m_closing = false;
}

void TForm::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    if (!m_shownOnce) {
        m_shownOnce = true;
        applyTabOrders();
        if (isWindow() && Position != poDesigned) {
            QRect area;
            QWidget* owner = parentWidget() ? parentWidget()->window() : QApplication::activeWindow();
            if ((Position == poMainFormCenter || Position == poOwnerFormCenter) && owner && owner != this)
                area = owner->frameGeometry();
            else if (QScreen* s = screen())
                area = s->availableGeometry();
            if (area.isValid()) move(area.center() - rect().center());
        }
    }
    fire(OnShow, this);
}

void TForm::closeEvent(QCloseEvent* event)
{
    if (m_modal) {
        event->ignore();
        done(mrCancel);
        return;
    }
    TCloseAction action = caHide;
    if (OnClose) Guard([&] { OnClose(this, action); });
    if (action == caNone) {
        event->ignore();
        return;
    }
    event->accept();
    if (action == caFree) Release();
}

void TForm::keyPressEvent(QKeyEvent* event)
{
    const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    const bool escape = event->key() == Qt::Key_Escape;
    if ((enter || escape) && event->modifiers() == Qt::NoModifier) {
        for (TButton* b : findChildren<TButton*>()) {
            if (!b->isVisible() || !b->isEnabled()) continue;
            if ((enter && b->isDefault()) || (escape && b->Cancel)) {
                Guard([&] { b->Click(); });
                return;
            }
        }
        return;  // no default or cancel button: the key does nothing
    }
    QWidget::keyPressEvent(event);
}

void TForm::applyTabOrders()
{
    // Siblings with a TabOrder are chained in that order, parent by parent.
    QList<QWidget*> parents{this};
    parents += findChildren<QWidget*>();
    for (QWidget* p : parents) {
        QList<QWidget*> ordered;
        for (QObject* o : p->children()) {
            auto* w = qobject_cast<QWidget*>(o);
            if (w && w->property("TabOrder").isValid()) ordered << w;
        }
        if (ordered.size() < 2) continue;
        std::stable_sort(ordered.begin(), ordered.end(), [](QWidget* a, QWidget* b) {
            return a->property("TabOrder").toInt() < b->property("TabOrder").toInt();
        });
        for (int i = 1; i < ordered.size(); ++i) QWidget::setTabOrder(ordered[i - 1], ordered[i]);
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

void TLabel::Click()
{
    if (OnClick) OnClick(this);
}

void TLabel::mousePressEvent(QMouseEvent* event)
{
    QLabel::mousePressEvent(event);
    if (OnMouseDown) {
        const QPoint p = event->position().toPoint();
        Guard([&] { OnMouseDown(this, event->button(), event->modifiers(), p.x(), p.y()); });
    }
}

void TLabel::mouseReleaseEvent(QMouseEvent* event)
{
    QLabel::mouseReleaseEvent(event);
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        Guard([&] { Click(); });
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
    m_maxLength = std::max(0, length);
    QLineEdit::setMaxLength(m_maxLength == 0 ? 32767 : m_maxLength);
}

void TEdit::DoExit() { fire(OnExit, this); }

void TEdit::DoKeyPress(QChar& key)
{
    if (OnKeyPress) Guard([&] { OnKeyPress(this, key); });
}

void TEdit::focusInEvent(QFocusEvent* event)
{
    QLineEdit::focusInEvent(event);
    if (event->reason() != Qt::ActiveWindowFocusReason && event->reason() != Qt::PopupFocusReason)
        fire(OnEnter, this);
}

void TEdit::focusOutEvent(QFocusEvent* event)
{
    QLineEdit::focusOutEvent(event);
    // Focus going to another window or to a popup is no exit from the control.
    if (event->reason() != Qt::ActiveWindowFocusReason && event->reason() != Qt::PopupFocusReason)
        DoExit();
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
        event->accept();
        return;
    }
    if (key == typed) {
        QLineEdit::keyPressEvent(event);
        return;
    }
    if (!isReadOnly()) insert(QString(key));
    event->accept();
}

// ---- TDBEdit -----------------------------------------------------------------------------

TDBEdit::TDBEdit(QWidget* parent, const QString& name) : TEdit(parent, name) { QLineEdit::setReadOnly(true); }

void TDBEdit::setDataSource(TDataSource* source)
{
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
    TDataSet* ds = m_source ? m_source->DataSet() : nullptr;
    return ds && ds->Active() ? ds->FindField(m_field) : nullptr;
}

void TDBEdit::refresh()
{
    const TField* f = Field();
    QString text;
    if (f) Guard([&] { text = f->AsString(); });
    if (text != QLineEdit::text()) QLineEdit::setText(text);
}

// ---- buttons -----------------------------------------------------------------------------

TButton::TButton(QWidget* parent, const QString& name) : TControlT<QPushButton>(parent, name)
{
    setAutoDefault(false);
    connect(this, &QPushButton::clicked, this, [this] { Guard([this] { Click(); }); });
}

void TButton::Click()
{
    TForm* form = ModalResult != mrNone ? TForm::GetParentForm(this) : nullptr;
    if (form) form->m_modalResult = ModalResult;
    // The modal result holds even when OnClick fails, as the class library's buttons do.
    struct Apply {
        QPointer<TForm> f;
        ~Apply() { if (f) f->applyPendingModalResult(); }
    } apply{form};
    if (OnClick) OnClick(this);
}

TBitBtn::TBitBtn(QWidget* parent, const QString& name) : TButton(parent, name) {}

void TBitBtn::setGlyph(const QPixmap& glyph, int numGlyphs)
{
    const QIcon icon = glyphIcon(glyph, numGlyphs);
    setIcon(icon);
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
    setToolButtonStyle(caption.isEmpty() || icon().isNull() ? Qt::ToolButtonIconOnly : Qt::ToolButtonTextBesideIcon);
    if (icon().isNull()) setToolButtonStyle(Qt::ToolButtonTextOnly);
}

void TSpeedButton::setGlyph(const QPixmap& glyph, int numGlyphs)
{
    const QIcon icon = glyphIcon(glyph, numGlyphs);
    setIcon(icon);
    if (!icon.isNull()) setIconSize(QSize(glyph.width() / std::max(1, numGlyphs), glyph.height()));
    setCaption(text());
}

void TSpeedButton::Click()
{
    if (OnClick) OnClick(this);
}

// ---- containers --------------------------------------------------------------------------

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
    setAutoFillBackground(true);
}

void TPanel::paintEvent(QPaintEvent* event)
{
    QFrame::paintEvent(event);
    if (m_caption.isEmpty()) return;
    QPainter painter(this);
    painter.drawText(contentsRect(), Qt::AlignCenter, m_caption);
}

TGroupBox::TGroupBox(QWidget* parent, const QString& name) : TControlT<QGroupBox>(parent, name) {}

TScrollBox::TScrollBox(QWidget* parent, const QString& name)
    : TControlT<QScrollArea>(parent, name), m_area(new QWidget)
{
    m_area->setObjectName(name + QStringLiteral("Area"));
    setFrameStyle(QFrame::NoFrame);
    setWidget(m_area);
    setWidgetResizable(true);
    m_area->installEventFilter(this);
}

bool TScrollBox::eventFilter(QObject* watched, QEvent* event)
{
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
    // Scroll bars appear only when the children do not fit.
    QRect r;
    for (QObject* o : m_area->children())
        if (auto* w = qobject_cast<QWidget*>(o); w && !w->isHidden()) r |= w->geometry();
    m_area->setMinimumSize(std::max(0, r.right() + 1), std::max(0, r.bottom() + 1));
}

TImage::TImage(QWidget* parent, const QString& name) : TControlT<QLabel>(parent, name) {}

void TImage::mouseReleaseEvent(QMouseEvent* event)
{
    QLabel::mouseReleaseEvent(event);
    if (event->button() == Qt::LeftButton) fire(OnClick, this);
}

// ---- TComboBox ---------------------------------------------------------------------------

TComboBox::TComboBox(QWidget* parent, const QString& name) : TControlT<QComboBox>(parent, name)
{
    setEditable(false);
    Items.OnChange = [this] { rebuild(); };
    connect(this, &QComboBox::activated, this, [this](int index) { Guard([&] { SelectItem(index); }); });
}

void TComboBox::rebuild()
{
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

void TComboBox::SelectItem(int index)
{
    const int before = m_lastIndex;
    setItemIndex(index);
    if (OnClick) OnClick(this);
    if (m_lastIndex != before && OnChange) OnChange(this);
}

void TComboBox::focusOutEvent(QFocusEvent* event)
{
    QComboBox::focusOutEvent(event);
    if (event->reason() != Qt::ActiveWindowFocusReason && event->reason() != Qt::PopupFocusReason)
        fire(OnExit, this);
}

// ---- menus -------------------------------------------------------------------------------

TMenuItem::TMenuItem(QObject* owner, const QString& name, const QString& caption)
    : QObject(owner), m_action(new QAction(this))
{
    setObjectName(name);
    m_action->setObjectName(name);
    setCaption(caption);
    connect(m_action, &QAction::triggered, this, [this] { Guard([this] { Click(); }); });
}

TMenuItem::~TMenuItem()
{
    OnClick = nullptr;
    delete m_menu;
}

QString TMenuItem::Caption() const { return m_action->isSeparator() ? QStringLiteral("-") : m_action->text(); }

void TMenuItem::setCaption(const QString& caption)
{
    m_action->setSeparator(caption == QLatin1String("-"));
    m_action->setText(caption == QLatin1String("-") ? QString() : caption);
}

bool TMenuItem::Enabled() const { return m_action->isEnabled(); }
void TMenuItem::setEnabled(bool enabled) { m_action->setEnabled(enabled); }
bool TMenuItem::Visible() const { return m_action->isVisible(); }
void TMenuItem::setVisible(bool visible) { m_action->setVisible(visible); }
void TMenuItem::setShortCut(const QKeySequence& key) { m_action->setShortcut(key); }

void TMenuItem::Add(TMenuItem* item)
{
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

void TPopupMenu::Popup(int x, int y) { m_menu->popup(QPoint(x, y)); }
