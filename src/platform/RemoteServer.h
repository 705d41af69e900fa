#pragma once
// A remote server object as the class library reaches it: located by its server name,
// answering provider requests, remote functions and late-bound method calls.
//
// A server library exports
//     extern "C" IRemoteServer* VelmoraCreateServer(const char16_t* serverName);
// which answers a new server object for a name it serves, or nullptr. The connection
// component finds the library and owns the object it gets.
#include "platform/Namespace.h"
#include "platform/Data.h"
#include "platform/Variant.h"
#include <QString>
#include <QVector>

PLATFORM_BEGIN_NAMESPACE

struct TLoginInfo {
    QString Server;    // where the data lives: a SQLite file path or a PostgreSQL address
    QString User;
    QString Password;  // used for the login only; never logged, shown or stored
    int Company = 0;   // the company the session starts in
};

// What the server tells about the logged-in user.
struct TSessionInfo {
    QString UserCode;
    QString UserName;
    QString UserType;
    QVector<QPair<int, QString>> Companies;  // code and name of the companies granted
};

class IRemoteServer {
public:
    virtual ~IRemoteServer() = default;

    // Opens the session; a wrong user or password, or a company not granted, raises an
    // Exception with a clear message and nothing stays open.
    virtual TSessionInfo Login(const TLoginInfo& login) = 0;
    virtual void Logout() = 0;
    virtual bool Connected() const = 0;
    // Changes the session's current company; refused when the user is not granted it.
    virtual void SetCompany(int company) = 0;
    virtual int Company() const = 0;

    // Runs a statement through a named provider, with the parameters bound by name,
    // read-only. An unknown provider, a statement that would change data or a database
    // error raise EDatabaseError.
    virtual TDataPacket GetRecords(const QString& provider, const QString& commandText, const TParams& params) = 0;
    // Tells the server that GetRecords will be asked with these arguments later in the
    // current run, so that it may start reading the answer now, beside what is asked
    // meanwhile. Never raises; a server that reads nothing ahead ignores it.
    virtual void GetRecordsAhead(const QString& provider, const QString& commandText, const TParams& params) noexcept
    {
        (void)provider; (void)commandText; (void)params;
    }

    // Runs a remote function; raises on failure. The answer is an array of values.
    virtual Variant ExecRemoteFunction(const QString& name, const Variant& params) = 0;

    // Late-bound method call; arguments passed by reference may be replaced.
    virtual void Invoke(const QString& method, QVector<Variant*> args) = 0;

    // A report run: from BeginRun to EndRun every request of the session reads the one state
    // of the database that BeginRun found. BeginRun raises when it cannot give the run one
    // state (then no run is open); a BeginRun within a run begins a new one. EndRun never
    // raises; a logout and a change of company end the run too. A server that keeps no runs
    // answers each request from the state of its moment.
    virtual void BeginRun() {}
    virtual void EndRun() noexcept {}
};

PLATFORM_END_NAMESPACE

extern "C" {
typedef IRemoteServer* (*VelmoraCreateServerFn)(const char16_t* serverName);
}
