#pragma once
// The class library's form: a window, or a modal dialog with modal results.
#include "platform/Namespace.h"
#include "platform/ControlBase.h"
#include <QDialog>
#include <QPointer>

PLATFORM_BEGIN_NAMESPACE

enum TModalResult : int {
    mrNone = 0, mrOk = 1, mrCancel = 2, mrAbort = 3, mrRetry = 4, mrIgnore = 5, mrYes = 6, mrNo = 7, mrClose = 8,
};
enum TPosition { poDesigned, poScreenCenter, poDesktopCenter, poMainFormCenter, poOwnerFormCenter };
enum TCloseAction { caNone, caHide, caFree, caMinimize };
enum TFormBorderStyle { bsSizeable, bsDialog, bsSingle, bsNone };
using TCloseEvent = std::function<void(QObject* Sender, TCloseAction& Action)>;

class TForm : public QDialog {
    Q_OBJECT
public:
    explicit TForm(QWidget* parent = nullptr, const QString& name = QString());
    ~TForm() override;

    int Tag = 0;
    TPosition Position = poDesigned;
    // The control that has the focus when the form is first shown (and the window it is in
    // becomes active); none: the window's first control in Qt's focus chain.
    QPointer<QWidget> ActiveControl;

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
    static std::function<int(TForm*)> showModalHook;

    void done(int result) override;  // ends the modal loop; 0 counts as mrCancel

    // The controls that take the focus, in the order Tab visits them: each container's
    // children by TabOrder (those without one after, in creation order), a container's
    // controls in its own place whether or not it takes the focus itself.
    QList<QWidget*> tabSequence() const;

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

PLATFORM_END_NAMESPACE
