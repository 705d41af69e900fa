#include "platform/Application.h"
#include <QApplication>
#include <QMessageBox>
#include <QWidget>

PLATFORM_BEGIN_NAMESPACE

namespace {
TApplication& instance()
{
    static TApplication app;
    return app;
}
}

TApplication* Application = &instance();

TApplication::TApplication() { setObjectName(QStringLiteral("Application")); }

TApplication::~TApplication()
{
    // Newest first, so an object goes before those inserted ahead of it. An entry whose object is
    // already gone yields null, and deleting null does nothing.
    for (auto it = m_components.rbegin(); it != m_components.rend(); ++it)
        delete it->data();
}

void TApplication::InsertComponent(QObject* component)
{
    // Components deleted since leave empty entries; a host that loads a module many times
    // would otherwise grow the list with every load.
    std::erase_if(m_components, [](const QPointer<QObject>& p) { return p.isNull(); });
    m_components.emplace_back(component);
}

QString TApplication::messageOf(const std::exception& e)
{
    if (auto* ex = dynamic_cast<const Exception*>(&e)) return ex->Message;
    return QString::fromUtf8(e.what());
}

void TApplication::HandleException(const std::exception& e)
{
    const QString text = messageOf(e);
    if (OnException) {
        OnException(text);
        return;
    }
    if (!qobject_cast<QApplication*>(QCoreApplication::instance())) {
        qWarning("%s", qPrintable(text));
        return;
    }
    QMessageBox::critical(QApplication::activeWindow(), Title, text);
}

void ShowMessage(const QString& message)
{
    if (Application->onShowMessage) {
        Application->onShowMessage(message);
        return;
    }
    if (!qobject_cast<QApplication*>(QCoreApplication::instance())) {
        qWarning("%s", qPrintable(message));
        return;
    }
    QMessageBox::information(QApplication::activeWindow(), Application->Title, message);
}

PLATFORM_END_NAMESPACE
