/*
 * Stands in for the application server: it checks logins and companies, records the requests for
 * rows and answers them through functions a test supplies. FakeServerScope installs the factory, a
 * connection calls it when it needs its server, and the scope then points at the server created.
 * The connection owns that server, so the pointer is good only while the connection keeps it.
 */
#pragma once
// An in-memory application server for the suite's tests, installed through the
// connection's server factory.
#include "platform/Exception.h"
#include "platform/RemoteServer.h"
#include "suite/SDCOMConnection.h"
#include <QStringList>
#include <functional>

// One request for rows, with copies of the parameter names and values, so it still shows what was
// sent after the dataset has changed.
struct FakeCall {
    QString Provider;
    QString Sql;
    QVector<QPair<QString, Variant>> Params;
    Variant Param(const QString& name) const
    {
        for (const auto& p : Params)
            if (p.first.compare(name, Qt::CaseInsensitive) == 0) return p.second;
        // An unknown name gives an empty value instead of an error, so a test that cares must
        // check the value or its type.
        return Variant();
    }
};

class FakeServer : public IRemoteServer {
public:
    // Needs at least one company before a login with company 0, which takes the first of the list.
    TSessionInfo Session;
    // Companies that are turned down even though the session lists them, to test a refusal after a
    // valid login.
    QVector<int> Refused;
    TLoginInfo LastLogin;
    QVector<FakeCall> Calls;
    QStringList* Log = nullptr;  // "open" at every GetRecords
    std::function<TDataPacket(const FakeCall&)> Answer;
    std::function<Variant(const QString&, const Variant&)> Function;

    TSessionInfo Login(const TLoginInfo& login) override
    {
        // Recorded before the password is checked, so a failed login can be inspected too.
        LastLogin = login;
        if (login.Password != QLatin1String("secreto")) throw Exception(QStringLiteral("Usuario o contraseña no válidos"));
        const int c = login.Company == 0 ? Session.Companies.first().first : login.Company;
        // Checked before anything is stored: a refused company leaves the current company and the
        // connected state as they were.
        check(c);
        m_company = c;
        m_connected = true;
        return Session;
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
        for (int i = 0; i < params.Count(); ++i) call.Params.push_back({params.Items(i).Name, params.Items(i).Value});
        // Recorded before Answer runs, so a request whose answer throws still counts.
        Calls.push_back(call);
        if (Log) *Log << QStringLiteral("open");
        return Answer ? Answer(call) : TDataPacket{};
    }
    Variant ExecRemoteFunction(const QString& name, const Variant& params) override
    {
        if (!m_connected) throw EDatabaseError(QStringLiteral("No hay una sesión abierta con el servidor"));
        if (Function) return Function(name, params);
        throw Exception(QStringLiteral("La función remota «%1» no existe").arg(name));
    }
    void Invoke(const QString&, QVector<Variant*>) override {}

private:
    void check(int company) const
    {
        bool granted = false;
        for (const auto& c : Session.Companies) granted = granted || c.first == company;
        if (!granted || Refused.contains(company))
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
        // The factory keeps a pointer to this scope, so the scope must outlive any use of the
        // factory; the destructor removes it for that reason.
        SDCOMConnection::SetServerFactory([this, prepare](const QString&) {
            auto s = std::make_unique<FakeServer>();
            s->Session.UserCode = QStringLiteral("ANA");
            s->Session.UserType = QStringLiteral("U");
            s->Session.Companies = {{1, QStringLiteral("Uno S.A.")}};
            // Runs after the defaults, so a test can replace the user, the type or the companies.
            if (prepare) prepare(*s);
            Last = s.get();
            return std::unique_ptr<IRemoteServer>(std::move(s));
        });
    }
    ~FakeServerScope() { SDCOMConnection::SetServerFactory({}); }
    FakeServer* Last = nullptr;
};

// A connection with a logged-in fake server.
inline SDCOMConnection* LoggedInConnection(QObject* owner, FakeServerScope& scope)
{
    auto* c = new SDCOMConnection(owner, QStringLiteral("Conexion"));
    c->ServerName = QStringLiteral("Prueba.Servidor");
    TLoginInfo login;
    login.User = QStringLiteral("ana");
    login.Password = QStringLiteral("secreto");
    // AppServer() is what makes the factory run, so scope.Last is set once this line has passed.
    c->AppServer()->Login(login);
    return c;
}

inline TDataPacket Packet(QVector<TColumnInfo> columns, QVector<QVector<Variant>> rows)
{
    TDataPacket p;
    p.Columns = std::move(columns);
    p.Rows = std::move(rows);
    return p;
}
