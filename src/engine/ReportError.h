#pragma once
// Errors raised by the report engine. Every failure (bad template, bad script, unknown dataset,
// unreadable prepared file, failed export) is a ReportError carrying a user-facing message.
// Exceptions thrown by the module's own handlers are never wrapped: they pass through unchanged.

#include <QString>
#include <stdexcept>

namespace rpt {

class ReportError : public std::runtime_error
{
public:
    explicit ReportError(const QString& message)
        : std::runtime_error(message.toStdString()), m_message(message) {}
    const QString& message() const noexcept { return m_message; }

private:
    QString m_message;
};

// The run (or the export or print) stopped because Report::cancel() asked it to. The previous
// result is left as it was.
class ReportCancelled : public ReportError
{
public:
    explicit ReportCancelled(const QString& message = QStringLiteral("Preparación del reporte cancelada por el usuario"))
        : ReportError(message) {}
};

} // namespace rpt
