#pragma once
// Non-visual containers of the class library: the data module and a stored-procedure
// component that layouts may declare.
#include "platform/Namespace.h"
#include "platform/Data.h"
#include <QObject>
#include <functional>

PLATFORM_BEGIN_NAMESPACE

class TDataModule : public QObject {
public:
    explicit TDataModule(QObject* owner = nullptr) : QObject(owner) {}
    QString Name() const { return objectName(); }
    // Runs OnCreate; whoever creates the module calls it once its components exist.
    void DoCreate()
    {
        if (OnCreate)
            OnCreate(this);
    }
    std::function<void(QObject* Sender)> OnCreate;
};

// A server procedure with its parameters. Layouts declare it; executing one needs a
// connection, which a declared-only component never gets.
class TStoredProc : public QObject {
public:
    explicit TStoredProc(QObject* owner, const QString& name) : QObject(owner) { setObjectName(name); }
    QString StoredProcName;
    TParams Params;
};

PLATFORM_END_NAMESPACE
