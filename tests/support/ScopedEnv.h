#pragma once
// An environment variable set for the length of one test, then as it was.
#include <QByteArray>
#include <QtGlobal>

struct ScopedEnv {
    QByteArray name, old;
    bool had;
    ScopedEnv(const char* name, const QByteArray& value) : name(name), old(qgetenv(name)), had(qEnvironmentVariableIsSet(name))
    {
        qputenv(name, value);
    }
    ~ScopedEnv()
    {
        if (had) qputenv(name.constData(), old);
        else qunsetenv(name.constData());
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;
};
