#pragma once
// The application object of the process: the current company (Tag), ownership of the
// module's top-level objects, and the standard error display.
#include "platform/Namespace.h"
#include "platform/Exception.h"
#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>
#include <vector>

PLATFORM_BEGIN_NAMESPACE

class TApplication : public QObject {
    Q_OBJECT
public:
    TApplication();
    ~TApplication() override;

    int Tag = 0;  // current company code, kept current by the report-form package
    QString Title = QStringLiteral("Velmora");

    // Takes ownership of a top-level object (form, data module); it is deleted with the
    // application unless released earlier (deleting it removes it from the list).
    void InsertComponent(QObject* component);

    // Shows the error box, or hands the text to OnException when one is set (tests, batch).
    void HandleException(const std::exception& e);
    std::function<void(const QString& message)> OnException;
    // Plain information box; onShowMessage takes it instead when set.
    std::function<void(const QString& message)> onShowMessage;

    static QString messageOf(const std::exception& e);

private:
    std::vector<QPointer<QObject>> m_components;
};

extern TApplication* Application;

// Runs an event handler: every exception ends there and reaches the standard error display.
template <class F>
void guard(F&& handler) noexcept
{
    try {
        handler();
    } catch (const std::exception& e) {
        Application->HandleException(e);
    } catch (...) {
        Application->HandleException(Exception(QStringLiteral("Error inesperado")));
    }
}

// Plain information box with an OK button.
void ShowMessage(const QString& message);

PLATFORM_END_NAMESPACE
