/*
 * Stands in for the application server: it checks logins and companies, records the requests for
 * records and answers with whatever the test supplies. A scope object installs a factory that
 * builds a prepared server for each connection asking for one, and keeps a plain pointer to the
 * last so that the test can reach it. The server must be prepared before Login, which reads the
 * session's companies, and records or functions can be asked for only after a successful Login.
 * The two free helpers shorten that set-up.
 */
#pragma once
// An in-memory application server for the suite's tests, installed through the
// connection's server factory.
#include "platform/Exception.h"
#include "platform/RemoteServer.h"
#include "suite/SDCOMConnection.h"
#include <QStringList>
#include <functional>

struct FakeCall {
    QString provider;
    QString sql;
    QVector<QPair<QString, Variant>> params;
    // Names are compared without regard to case, as the dataset does, and the first match wins; an
    // unknown name gives a default Variant instead of an error.
    Variant param(const QString& name) const
    {
        for (const auto& p : params)
            if (p.first.compare(name, Qt::CaseInsensitive) == 0) return p.second;
        return Variant();
    }
};

class FakeServer : public IRemoteServer {
public:
    TSessionInfo session;
    // Companies the session lists but the server still turns away, so that a test can offer a
    // choice that fails.
    QVector<int> refused;
    TLoginInfo lastLogin;
    QVector<FakeCall> calls;
    // Not owned. A test may point it at the list its own handlers write to, which makes the order
    // of events and openings comparable.
    QStringList* log = nullptr;  // "open" at every GetRecords
    std::function<TDataPacket(const FakeCall&)> answer;
    std::function<Variant(const QString&, const Variant&)> function;

    TSessionInfo Login(const TLoginInfo& login) override
    {
        // Stored before the password is checked, so a rejected attempt can be inspected too.
        lastLogin = login;
        if (login.Password != QLatin1String("secreto")) throw Exception(QStringLiteral("Usuario o contraseña no válidos"));
        // Company 0 means no preference and takes the first one listed, so the session needs at
        // least one company by then.
        const int c = login.Company == 0 ? session.Companies.first().first : login.Company;
        // Checked before anything is assigned: a refused company leaves the current company and
        // the connected state as they were.
        check(c);
        m_company = c;
        m_connected = true;
        return session;
    }
    void Logout() override { m_connected = false; }
    bool Connected() const override { return m_connected; }
    void SetCompany(int company) override
    {
        check(company);
        m_company = company;
    }
    int Company() const override { return m_company; }
    TDataPacket GetRecords(const QString& provider, const QString& sql, const TParams& params) override
    {
        if (!m_connected) throw EDatabaseError(QStringLiteral("No hay una sesión abierta con el servidor"));
        FakeCall call{provider, sql, {}};
        for (int i = 0; i < params.Count(); ++i) call.params.push_back({params.Items(i).Name, params.Items(i).Value});
        // Recorded before the answer runs, so a request whose answer throws still counts as a
        // call.
        calls.push_back(call);
        if (log) *log << QStringLiteral("open");
        return answer ? answer(call) : TDataPacket{};
    }
    Variant ExecRemoteFunction(const QString& name, const Variant& params) override
    {
        if (!m_connected) throw EDatabaseError(QStringLiteral("No hay una sesión abierta con el servidor"));
        if (function) return function(name, params);
        throw Exception(QStringLiteral("La función remota «%1» no existe").arg(name));
    }
    void Invoke(const QString&, QVector<Variant*>) override {}

private:
    void check(int company) const
    {
        bool granted = false;
        // A company must be listed and not refused. With 1, 2 and 3 listed and 3 refused, 2 passes
        // while 3 and 4 both throw.
        for (const auto& c : session.Companies) granted = granted || c.first == company;
        if (!granted || refused.contains(company))
            throw Exception(QStringLiteral("El usuario no tiene acceso a la empresa %1").arg(company));
    }
    int m_company = 0;
    bool m_connected = false;
};

// Installs a factory that hands out `prepare`d fake servers and remembers the last one.
class FakeServerScope {
public:
    explicit FakeServerScope(std::function<void(FakeServer&)> prepare = {})
    {
        // The factory captures this scope, so it must not be called after the scope is gone; the
        // destructor replaces it with an empty one.
        SDCOMConnection::setServerFactory([this, prepare](const QString&) {
            auto s = std::make_unique<FakeServer>();
            s->session.UserCode = QStringLiteral("ANA");
            s->session.UserType = QStringLiteral("U");
            s->session.Companies = {{1, QStringLiteral("Uno S.A.")}};
            // Runs after the defaults so that it can override them, and before the server is
            // handed over, hence before any Login.
            if (prepare) prepare(*s);
            // The address is taken before ownership moves to the caller; afterwards the pointer
            // does not keep the server alive.
            last = s.get();
            return std::unique_ptr<IRemoteServer>(std::move(s));
        });
    }
    ~FakeServerScope() { SDCOMConnection::setServerFactory({}); }
    FakeServer* last = nullptr;
};

// A connection with a logged-in fake server.
inline SDCOMConnection* loggedInConnection(QObject* owner, FakeServerScope& scope)
{
    auto* c = new SDCOMConnection(owner, QStringLiteral("Conexion"));
    c->ServerName = QStringLiteral("Prueba.Servidor");
    TLoginInfo login;
    login.User = QStringLiteral("ana");
    login.Password = QStringLiteral("secreto");
    // The server is created through the factory during this call, so the scope's last pointer is
    // set when the function returns.
    c->AppServer()->Login(login);
    return c;
}

inline TDataPacket packet(QVector<TColumnInfo> columns, QVector<QVector<Variant>> rows)
{
    TDataPacket p;
    p.Columns = std::move(columns);
    p.Rows = std::move(rows);
    return p;
}
