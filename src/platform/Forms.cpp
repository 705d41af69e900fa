/*
 * Takes a form from its creation through its first showing to its closing, either as an ordinary
 * window or in a modal loop that ends with a result. ShowModal clears the last result and enters
 * the loop; setModalResult stores a new one and calls done, which asks OnClose before the loop may
 * end. Closing the window of a modal form is turned into done with mrCancel, so both ways pass the
 * same question. Tab order, first focus and position are settled at the first showing, so the
 * properties behind them must be set before it.
 */
#include "platform/Forms.h"
#include "platform/Buttons.h"
#include "platform/Containers.h"
#include "platform/ControlsInternal.h"
#include <QApplication>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QScopeGuard>
#include <QScreen>
#include <algorithm>

PLATFORM_BEGIN_NAMESPACE

using controls_detail::fire;

using controls_detail::kDesignSize;

std::function<int(TForm*)> TForm::showModalHook;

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
    // A dialog's caption has its close button only (which cancels, as Escape does): window
    // managers take the buttons from the allowed functions, which Qt states only when one of
    // them is given.
    case bsDialog: flags = Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint; break;
    case bsSingle: flags = Qt::Window | Qt::MSWindowsFixedSizeDialogHint; break;
    case bsNone: flags = Qt::Window | Qt::FramelessWindowHint; break;
    case bsSizeable: flags = Qt::Window; break;
    }
    // Qt hides a visible window when its flags change, so a form that is already showing has to be
    // shown again afterwards.
    setWindowFlags(flags);
}

void TForm::resize(int w, int h)
{
    setProperty(kDesignSize, QSize(w, h));
    QDialog::resize(w, h);
    alignControls(this);
}

void TForm::DoCreate()
{
    if (OnCreate) OnCreate(this);
}

TForm* TForm::GetParentForm(const QWidget* control)
{
    // The search starts at the control itself, so a form is its own answer, and a form embedded in
    // another one answers for its controls.
    for (const QWidget* w = control; w; w = w->parentWidget())
        if (auto* f = qobject_cast<TForm*>(const_cast<QWidget*>(w))) return f;
    return nullptr;
}

int TForm::ShowModal()
{
    m_modalResult = mrNone;
    m_modal = true;
    m_closing = false;
    // Runs on an exception too, so that a failing hook does not leave the form marked as modal.
    const auto reset = qScopeGuard([this] { m_modal = false; });
    if (showModalHook) {
        show();
        const int r = showModalHook(this);
        if (m_modalResult == mrNone) m_modalResult = r != mrNone ? r : mrCancel;
        hide();
    } else {
        // The value exec returns is not needed, because done has stored the result. A loop that
        // ends without done, for instance because the form was hidden, leaves mrNone and counts as
        // mrCancel.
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
    // After done has hidden the form, m_modal and the result stay set until ShowModal returns. The
    // visibility check keeps OnClose from being asked a second time in between.
    if (m_modal && m_modalResult != mrNone && isVisible()) done(m_modalResult);
}

void TForm::done(int result)
{
    // Stops a call that comes in while QDialog::done below is still hiding the form.
    if (m_closing) return;
    const int r = result == 0 ? int(mrCancel) : result;
    if (m_modal) {
        TCloseAction action = caHide;
        if (OnClose) guard([&] { OnClose(this, action); });
        // The refused result is cleared and the loop goes on, so a later button can set a new one.
        // Any other action lets a modal form end.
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
        // Focus given to a control of a window that is not active yet waits for the activation.
        if (ActiveControl && isAncestorOf(ActiveControl)) ActiveControl->setFocus(Qt::OtherFocusReason);
        if (isWindow() && Position != poDesigned) {
            QRect area;
            QWidget* owner = parentWidget() ? parentWidget()->window() : QApplication::activeWindow();
            if ((Position == poMainFormCenter || Position == poOwnerFormCenter) && owner && owner != this)
                area = owner->frameGeometry();
            else if (QScreen* s = screen())
                area = s->availableGeometry();
            // An owner frame of 800 x 600 at (100, 100) has its center at (499, 399); a form of
            // 400 x 300 has its own at (199, 149) and moves to (300, 250).
            if (area.isValid()) move(area.center() - rect().center());
        }
    }
    // Comes after focus and position are set, so the handler can still change them, and runs at
    // later showings as well.
    fire(OnShow, this);
}

void TForm::closeEvent(QCloseEvent* event)
{
    if (m_modal) {
        // The event is refused so that done decides: it hides the form, or leaves it open when
        // OnClose answers caNone.
        event->ignore();
        done(mrCancel);
        return;
    }
    TCloseAction action = caHide;
    if (OnClose) guard([&] { OnClose(this, action); });
    if (action == caNone) {
        event->ignore();
        return;
    }
    event->accept();
    // Qt is still delivering this event to the form, so the deletion has to wait for the event
    // loop.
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
                guard([&] { b->Click(); });
                return;
            }
        }
        return;  // no default or cancel button: the key does nothing
    }
    QWidget::keyPressEvent(event);
}

namespace {
// Appends the Tab stops below a container, depth first. With a panel of TabOrder 2 that holds D
// and E, a control B without one and a control C of TabOrder 0, the result is C, D, E, B.
void collectTabSequence(const QWidget* container, QList<QWidget*>& out)
{
    QList<QWidget*> children;
    for (QObject* o : container->children()) {
        auto* w = qobject_cast<QWidget*>(o);
        if (w && !w->isWindow()) children << w;
    }
    // Explicit tab orders first, in their order; the others after, in creation order.
    std::stable_sort(children.begin(), children.end(), [](QWidget* a, QWidget* b) {
        const QVariant ta = a->property("TabOrder"), tb = b->property("TabOrder");
        if (ta.isValid() != tb.isValid()) return ta.isValid();
        return ta.isValid() && ta.toInt() < tb.toInt();
    });
    for (QWidget* w : children) {
        if (w->focusPolicy() & Qt::TabFocus) {
            out << w;  // a control: its inner widgets are its own matter
        } else if (auto* box = qobject_cast<TScrollBox*>(w)) {
            collectTabSequence(box->clientArea(), out);
        } else {
            collectTabSequence(w, out);
        }
    }
}
}

QList<QWidget*> TForm::tabSequence() const
{
    QList<QWidget*> out;
    collectTabSequence(this, out);
    return out;
}

void TForm::applyTabOrders()
{
    const QList<QWidget*> sequence = tabSequence();
    // setTabOrder puts its second widget right after its first, so the pairs must be linked from
    // front to back.
    for (int i = 1; i < sequence.size(); ++i) QWidget::setTabOrder(sequence[i - 1], sequence[i]);
}

PLATFORM_END_NAMESPACE
