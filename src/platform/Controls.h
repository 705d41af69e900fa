#pragma once
// The class library's visual controls on Qt widgets, with the names the module's layouts use.
// Every control's objectName is its component name. Events are single-cast: one handler per
// event, a std::function that the control calls at the documented moment. Events raised by
// the user go through Guard, so an exception ends in Application->HandleException and never
// reaches Qt's event loop; Click() and the other calls made from code let exceptions through
// to their caller, as the class library does.
#include "platform/Application.h"
#include "platform/Classes.h"
#include "platform/Data.h"
#include <QComboBox>
#include <QDialog>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <functional>

class QAction;
class QMenu;

using TNotifyEvent = std::function<void(QObject* Sender)>;
using TKeyPressEvent = std::function<void(QObject* Sender, QChar& Key)>;
using TMouseDownEvent = std::function<void(QObject* Sender, Qt::MouseButton Button,
                                           Qt::KeyboardModifiers Shift, int X, int Y)>;

enum TModalResult : int {
    mrNone = 0, mrOk = 1, mrCancel = 2, mrAbort = 3, mrRetry = 4, mrIgnore = 5, mrYes = 6, mrNo = 7, mrClose = 8,
};
enum TPosition { poDesigned, poScreenCenter, poDesktopCenter, poMainFormCenter, poOwnerFormCenter };
enum TCloseAction { caNone, caHide, caFree, caMinimize };
enum TFormBorderStyle { bsSizeable, bsDialog, bsSingle, bsNone };
enum TBevelCut { bvNone, bvLowered, bvRaised, bvSpace };
enum TComboBoxStyle { csDropDown, csDropDownList };
using TCloseEvent = std::function<void(QObject* Sender, TCloseAction& Action)>;

// The sides of its parent a control keeps its distance to when the parent is resized. With
// left and right (or top and bottom) it stretches; with neither it keeps its place.
enum TAnchorKind { akLeft = 1, akTop = 2, akRight = 4, akBottom = 8 };
using TAnchors = int;
constexpr TAnchors kDefaultAnchors = akLeft | akTop;

// The widget that really holds the children of `parent` (a scroll box places them in its
// scrolled area).
QWidget* ControlParent(QWidget* parent);

// Places a control as the layout says: `rect` is taken at the parent's designed size, so an
// anchored control keeps it as its designed place and follows the parent from there.
void PlaceControl(QWidget* control, const QRect& rect);
void SetControlAnchors(QWidget* control, TAnchors anchors);
TAnchors ControlAnchors(const QWidget* control);
// The place of a control at its parent's designed size.
QRect DesignedRect(const QWidget* control);
// Moves the anchored controls inside `container` (and below) to follow its present size.
void AlignControls(QWidget* container);

// What every control has: name, Tag, hint, geometry in pixels, tab order.
template <class Base>
class TControlT : public Base {
public:
    explicit TControlT(QWidget* parent, const QString& name = QString()) : Base(ControlParent(parent))
    {
        this->setObjectName(name);
    }

    int Tag = 0;

    QString Name() const { return this->objectName(); }
    // Geometry set by the layout or the module's code: the designed place (see PlaceControl).
    void SetBounds(int left, int top, int width, int height) { PlaceControl(this, QRect(left, top, width, height)); }
    void setGeometry(const QRect& r) { PlaceControl(this, r); }
    void setGeometry(int left, int top, int width, int height) { PlaceControl(this, QRect(left, top, width, height)); }
    void move(int x, int y) { PlaceControl(this, QRect(QPoint(x, y), this->size())); }
    void move(const QPoint& p) { move(p.x(), p.y()); }
    void resize(int w, int h) { PlaceControl(this, QRect(this->pos(), QSize(w, h))); }
    void resize(const QSize& s) { resize(s.width(), s.height()); }
    int Left() const { return this->x(); }
    int Top() const { return this->y(); }
    int Width() const { return this->width(); }
    int Height() const { return this->height(); }
    void setLeft(int v) { move(v, this->y()); }
    void setTop(int v) { move(this->x(), v); }
    void setWidth(int v) { resize(v, this->height()); }
    void setHeight(int v) { resize(this->width(), v); }
    TAnchors Anchors() const { return ControlAnchors(this); }
    void setAnchors(TAnchors anchors) { SetControlAnchors(this, anchors); }
    QString Hint() const { return this->toolTip(); }
    void setHint(const QString& hint) { this->setToolTip(hint); }
    bool Visible() const { return !this->isHidden(); }
    bool Enabled() const { return this->isEnabled(); }
    void SetFocus() { this->setFocus(Qt::OtherFocusReason); }
    // Applied among siblings when the form is first shown.
    int TabOrder() const { return this->property("TabOrder").isValid() ? this->property("TabOrder").toInt() : -1; }
    void setTabOrder(int order) { this->setProperty("TabOrder", order); }
};

// ---- forms -------------------------------------------------------------------------------

class TForm : public QDialog {
    Q_OBJECT
public:
    explicit TForm(QWidget* parent = nullptr, const QString& name = QString());
    ~TForm() override;

    int Tag = 0;
    TPosition Position = poDesigned;

    QString Name() const { return objectName(); }
    QString Caption() const { return windowTitle(); }
    void setCaption(const QString& caption) { setWindowTitle(caption); }
    int ClientWidth() const { return width(); }
    int ClientHeight() const { return height(); }
    // The designed size; the anchored controls are laid out for it. A host that resizes
    // the form calls QWidget::resize (or a layout does), which leaves the design alone.
    void setClientWidth(int w) { resize(w, height()); }
    void setClientHeight(int h) { resize(width(), h); }
    void resize(int w, int h);
    void resize(const QSize& s) { resize(s.width(), s.height()); }
    TFormBorderStyle BorderStyle() const { return m_borderStyle; }
    void setBorderStyle(TFormBorderStyle style);

    // Runs OnCreate. Whoever creates the form calls it once the form and its layout exist;
    // an exception in the handler reaches that caller.
    void DoCreate();
    // new T(args...), then DoCreate(); the form is deleted when creation fails.
    template <class T, class... A>
    static T* Create(A&&... args)
    {
        T* form = new T(std::forward<A>(args)...);
        try {
            form->DoCreate();
        } catch (...) {
            delete form;
            throw;
        }
        return form;
    }

    // Modal use. A button with a ModalResult closes the modal form with it after its OnClick.
    int ShowModal();
    bool IsModal() const { return m_modal; }
    int ModalResult() const { return m_modalResult; }
    void setModalResult(int result);

    void Show() { show(); }
    void Hide() { hide(); }
    // Runs OnClose; a modal form ends with mrCancel, another one hides (or is released when
    // OnClose asks for caFree).
    void Close() { close(); }
    void Release() { deleteLater(); }
    // The native window handle, created on demand.
    WId Handle() { return winId(); }

    static TForm* GetParentForm(const QWidget* control);

    TNotifyEvent OnCreate, OnShow;
    TCloseEvent OnClose;

    // Test seam: when set, ShowModal shows the form and calls this instead of running the
    // modal loop; its answer is the modal result unless a button or setModalResult set one.
    static std::function<int(TForm*)> ShowModalHook;

    void done(int result) override;  // ends the modal loop; 0 counts as mrCancel

    // The controls that take the focus, in the order Tab visits them: each container's
    // children by TabOrder (those without one after, in creation order), a container's
    // controls in its own place whether or not it takes the focus itself.
    QList<QWidget*> TabSequence() const;

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    friend class TButton;
    void applyPendingModalResult();
    void applyTabOrders();
    TFormBorderStyle m_borderStyle = bsSizeable;
    bool m_modal = false;
    bool m_closing = false;
    bool m_shownOnce = false;
    int m_modalResult = mrNone;
};

// ---- simple controls ---------------------------------------------------------------------

class TLabel : public TControlT<QLabel> {
    Q_OBJECT
public:
    explicit TLabel(QWidget* parent, const QString& name = QString());
    QString Caption() const { return text(); }
    void setCaption(const QString& caption);
    bool AutoSize = true;  // the label takes the size of its caption
    QWidget* FocusControl() const { return m_focusControl.data(); }
    void setFocusControl(QWidget* control);

    void Click();
    TNotifyEvent OnClick, OnDblClick;
    TMouseDownEvent OnMouseDown;

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    // A label of fixed size elides a caption too long for it and shows it whole as its hint.
    void paintEvent(QPaintEvent* event) override;

private:
    QPointer<QWidget> m_focusControl;
};

class TEdit : public TControlT<QLineEdit> {
    Q_OBJECT
public:
    explicit TEdit(QWidget* parent, const QString& name = QString());
    QString Text() const { return text(); }
    void setText(const QString& text) { QLineEdit::setText(text); }  // runs OnChange when it differs
    int MaxLength() const { return m_maxLength; }
    void setMaxLength(int length);  // 0: no limit
    bool ReadOnly() const { return isReadOnly(); }
    void setReadOnly(bool readOnly) { QLineEdit::setReadOnly(readOnly); }

    // What happens when focus leaves the edit or a key is typed, as the user's action does.
    void DoExit();
    void DoKeyPress(QChar& key);

    TNotifyEvent OnChange, OnEnter, OnExit;
    // Key is the typed character (backspace is 8, Enter 13); set it to 0 to discard the key,
    // or to another character to type that one instead.
    TKeyPressEvent OnKeyPress;

protected:
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    int m_maxLength = 0;
};

// An edit that shows one field of a data source's current record.
class TDBEdit : public TEdit {
    Q_OBJECT
public:
    explicit TDBEdit(QWidget* parent, const QString& name = QString());
    TDataSource* DataSource() const { return m_source.data(); }
    void setDataSource(TDataSource* source);
    QString DataField() const { return m_field; }
    void setDataField(const QString& field);
    TField* Field() const;  // nullptr while the dataset is closed or has no such field

private:
    void refresh();
    QPointer<TDataSource> m_source;
    QMetaObject::Connection m_link;
    QString m_field;
};

class TButton : public TControlT<QPushButton> {
    Q_OBJECT
public:
    explicit TButton(QWidget* parent, const QString& name = QString());
    QString Caption() const { return text(); }
    void setCaption(const QString& caption) { setText(caption); }
    int ModalResult = mrNone;
    bool Cancel = false;  // Escape clicks it
    bool Default() const { return isDefault(); }  // Enter clicks it; setDefault(bool)

    // Sets the parent form's modal result to ModalResult (when it has one), runs OnClick,
    // then lets a modal form close with that result.
    virtual void Click();
    TNotifyEvent OnClick;
};

class TBitBtn : public TButton {
    Q_OBJECT
public:
    explicit TBitBtn(QWidget* parent, const QString& name = QString());
    // A glyph of numGlyphs images side by side: normal, then disabled.
    void setGlyph(const QPixmap& glyph, int numGlyphs = 1);
};

class TSpeedButton : public TControlT<QToolButton> {
    Q_OBJECT
public:
    explicit TSpeedButton(QWidget* parent, const QString& name = QString());
    QString Caption() const { return text(); }
    void setCaption(const QString& caption);
    bool Flat() const { return autoRaise(); }
    void setFlat(bool flat) { setAutoRaise(flat); }
    void setGlyph(const QPixmap& glyph, int numGlyphs = 1);

    virtual void Click();
    TNotifyEvent OnClick;
};

// ---- containers --------------------------------------------------------------------------

class TPanel : public TControlT<QFrame> {
    Q_OBJECT
public:
    explicit TPanel(QWidget* parent, const QString& name = QString());
    QString Caption() const { return m_caption; }
    void setCaption(const QString& caption) { m_caption = caption; update(); }
    void setBevelOuter(TBevelCut bevel);
    void setColor(const QColor& color);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_caption;
};

class TGroupBox : public TControlT<QGroupBox> {
    Q_OBJECT
public:
    explicit TGroupBox(QWidget* parent, const QString& name = QString());
    QString Caption() const { return title(); }
    void setCaption(const QString& caption) { setTitle(caption); }

protected:
    // The frame line runs through the middle of the caption, as the layouts' coordinates
    // expect: children placed just below the caption stand inside the frame.
    void paintEvent(QPaintEvent* event) override;
};

// Controls created with a scroll box as parent live in its scrolled area.
class TScrollBox : public TControlT<QScrollArea> {
    Q_OBJECT
public:
    explicit TScrollBox(QWidget* parent, const QString& name = QString());
    QWidget* ClientArea() const { return m_area; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void fitArea();
    QWidget* m_area;
};

class TImage : public TControlT<QLabel> {
    Q_OBJECT
public:
    explicit TImage(QWidget* parent, const QString& name = QString());
    void setPicture(const QPixmap& picture) { setPixmap(picture); }
    bool Stretch() const { return hasScaledContents(); }
    void setStretch(bool stretch) { setScaledContents(stretch); }
    TNotifyEvent OnClick;

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
};

// ---- lists -------------------------------------------------------------------------------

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
    void SelectItem(int index);

    TNotifyEvent OnChange, OnClick, OnExit;

    // The list opens wide enough for its longest item.
    void showPopup() override;

protected:
    void focusOutEvent(QFocusEvent* event) override;
    // The chosen text, elided only when the box is too narrow for it (then it is the tool tip).
    void paintEvent(QPaintEvent* event) override;

private:
    void rebuild();
    int m_lastIndex = -1;
};

// ---- menus -------------------------------------------------------------------------------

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
    QAction* m_action;
    QMenu* m_menu = nullptr;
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
    QMenu* Menu() const { return m_menu; }

private:
    QMenu* m_menu;
};
