#pragma once
// Errors are exceptions that carry a message text; there are no error codes.
#include "platform/Namespace.h"
#include <QString>
#include <exception>
#include <string>

PLATFORM_BEGIN_NAMESPACE

class Exception : public std::exception {
public:
    explicit Exception(QString message) : Message(std::move(message)), m_utf8(Message.toStdString()) {}
    ~Exception() override = default;
    const char* what() const noexcept override { return m_utf8.c_str(); }
    QString Message;

private:
    std::string m_utf8;
};

// A text that is not a number, date or whatever the caller asked for.
class EConvertError : public Exception { public: using Exception::Exception; };
// A dataset or server failure.
class EDatabaseError : public Exception { public: using Exception::Exception; };
// A variant that cannot become the asked type, or an array index out of range.
class EVariantError : public Exception { public: using Exception::Exception; };
// An index outside a list.
class EListError : public Exception { public: using Exception::Exception; };
// A cast to a class the object is not of.
class EInvalidCast : public Exception { public: using Exception::Exception; };

PLATFORM_END_NAMESPACE
