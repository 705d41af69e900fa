#include "ShellWindow.h"
#include "platform/Application.h"
#include <QCloseEvent>
#include <QEvent>
#include <QMessageBox>
#include <QResizeEvent>
#include <QStatusBar>
#include <QTimer>
#include <QWindow>

ShellWindow::ShellWindow(ModuleLoader& module) : m_module(module)
{
    setObjectName(QStringLiteral("VelmoraShell"));
    setWindowTitle(QStringLiteral("Velmora"));
    resize(674, 419);
}

ShellWindow::~ShellWindow()
{
    releaseModule();
}

void ShellWindow::embed(uint32_t handle)
{
    QWidget* widget = QWidget::find(WId(handle));
    if (!widget) {
        QWindow* foreign = QWindow::fromWinId(WId(handle));
        widget = QWidget::createWindowContainer(foreign, this);
    }
    m_form = widget;
    // The module's form brings its own menu, caption and size: the shell is only its frame.
    const QSize designed = widget->size();
    widget->setParent(this, Qt::Widget);
    setCentralWidget(widget);
    widget->installEventFilter(this);
    setWindowTitle(widget->windowTitle().isEmpty() ? QStringLiteral("Velmora") : widget->windowTitle());
    resize(designed);
    widget->show();
    sendSize();
}

void ShellWindow::releaseModule()
{
    if (!m_loaded)
        return;
    m_loaded = false;
    if (m_form) {
        m_form->removeEventFilter(this);
        m_form->setParent(nullptr);  // the module owns and frees its form
    }
    takeCentralWidget();
    try {
        m_module.api().VOpUnLoadDll();
    } catch (const std::exception& e) {
        QMessageBox::critical(this, windowTitle(), TApplication::messageOf(e));
    }
}

bool ShellWindow::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_form) {
        if (event->type() == QEvent::WindowTitleChange) {
            setWindowTitle(m_form->windowTitle());
        } else if (event->type() == QEvent::Hide && m_form->isHidden() && m_loaded) {
            // The form closed itself (Salir, its close button): nothing is left to host.
            // Not from inside the form's own event: it is released by the unload.
            QTimer::singleShot(0, this, [this] {
                releaseModule();
                close();
            });
        }
    }
    return QMainWindow::eventFilter(watched, event);
}

void ShellWindow::resizeEvent(QResizeEvent* event)
{
    QMainWindow::resizeEvent(event);
    sendSize();
}

void ShellWindow::closeEvent(QCloseEvent* event)
{
    releaseModule();
    QMainWindow::closeEvent(event);
}

void ShellWindow::sendSize()
{
    if (!m_loaded || !centralWidget())
        return;
    try {
        m_module.api().CambiarTamano(centralWidget()->width(), centralWidget()->height());
    } catch (const std::exception& e) {
        statusBar()->showMessage(TApplication::messageOf(e));
    }
}
