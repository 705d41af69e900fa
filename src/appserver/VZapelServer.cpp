#include "appserver/VZapelServer.h"
#include "appserver/AppServer.h"
#include "appserver/Database.h"
#include "appserver/LoginThrottle.h"
#include "appserver/Password.h"
#include "appserver/PgAddress.h"
#include "appserver/Providers.h"
#include "appserver/RemoteFunctions.h"
#include "platform/Exception.h"
#include "platform/SysUtils.h"
#include <QThread>

namespace appserver {

namespace {

ReadPolicy own() { ReadPolicy p; p.trusted = true; return p; }

const QString& invalidLogin()
{
    // One message for an unknown user, a wrong password and an inactive user.
    static const QString text = QStringLiteral("Usuario o contraseña no válidos");
    return text;
}

}  // namespace

VZapelServer::VZapelServer() : m_cache(AnswerCache::limitFromEnvironment()) {}
VZapelServer::~VZapelServer() = default;

namespace {

// What a login the database refused waits before it answers: no counts can be written then.
constexpr unsigned long kFailedLoginPauseMs = 150;

using DataPacketRows = QVector<QVector<Variant>>;

}  // namespace

TSessionInfo VZapelServer::Login(const TLoginInfo& login)
{
    Logout();
    std::unique_ptr<Database> db;
    try {
        db = Database::open(login.Server, login.Password);
    } catch (const PasswordRefused&) {
        QThread::msleep(kFailedLoginPauseMs);
        throw Exception(invalidLogin());
    }

    const QString user = login.User.trimmed().toUpper();
    // Every attempt on a code counts until it succeeds, whether the user exists or not, and
    // waits for its turn among the attempts of every process on this database.
    LoginThrottle throttle([&db, &user] { return db->lockFailures(user); });
    throttle.admit();
    // An unknown user, an inactive one and a wrong password cost the same: one verification
    // against a hash of the same parameters (a decoy's for an unknown user), then the same
    // pause before the answer.
    auto refuse = [&throttle] {
        throttle.refused();
        return Exception(invalidLogin());
    };
    if (user.isEmpty() || login.Password.isEmpty()) {
        verifyNothing(login.Password);
        throw refuse();
    }
    TParams p;
    p.CreateParam(TFieldType::ftString, QStringLiteral("PCOD_USUA")).setAsString(user);
    // The same statement whether the user exists or not; the first user's hash gives the
    // decoy its parameters.
    const DataPacketRows users = db->select(QStringLiteral(
        "SELECT COD_USUA, NOM_USUA, TIP_USUA, IND_ACTI, CLA_USUA FROM GN_USUAR"
        " WHERE COD_USUA = :PCOD_USUA OR COD_USUA = (SELECT MIN(COD_USUA) FROM GN_USUAR WHERE CLA_USUA LIKE '$argon2id$%')"), p, own()).Rows;
    const QVector<Variant>* found = nullptr;
    const QVector<Variant>* first = nullptr;
    for (const QVector<Variant>& u : users) (u[0].toString() == user ? found : first) = &u;
    bool ok = false;
    if (found) {
        ok = verifyPassword((*found)[4].toString().toLatin1(), login.Password) && (*found)[3].toString() == QLatin1String("A");
    } else {
        verifyNothing(login.Password, first ? (*first)[4].toString().toLatin1() : QByteArray());
    }
    if (!ok) throw refuse();
    throttle.accepted();

    TSessionInfo s;
    s.UserCode = (*found)[0].toString();
    s.UserName = (*found)[1].toString();
    s.UserType = (*found)[2].toString();
    const TDataPacket companies = db->select(QStringLiteral(
        "SELECT E.COD_EMPR, E.NOM_EMPR FROM GN_USEMP U, GN_EMPRE E"
        " WHERE U.COD_USUA = :PCOD_USUA AND E.COD_EMPR = U.COD_EMPR ORDER BY E.COD_EMPR"), p, own());
    for (const QVector<Variant>& r : companies.Rows) s.Companies.push_back({r[0].toInt(), r[1].toString()});
    if (s.Companies.isEmpty())
        throw Exception(QStringLiteral("El usuario %1 no tiene empresas asignadas").arg(s.UserCode));

    const int company = login.Company == 0 ? s.Companies.first().first : login.Company;
    bool granted = false;
    for (const auto& c : s.Companies) granted = granted || c.first == company;
    if (!granted)
        throw Exception(QStringLiteral("El usuario %1 no tiene acceso a la empresa %2").arg(s.UserCode).arg(company));
    QVector<int> companyCodes;
    for (const auto& c : s.Companies) companyCodes << c.first;
    db->grantCompanies(s.UserCode, companyCodes);

    m_db = std::move(db);
    m_session = s;
    m_company = company;
    return s;
}

void VZapelServer::Logout()
{
    m_cache.clear();
    endRun();
    m_db.reset();
    m_session = TSessionInfo();
    m_company = 0;
}

bool VZapelServer::granted(int company) const
{
    for (const auto& c : m_session.Companies)
        if (c.first == company) return true;
    return false;
}

void VZapelServer::SetCompany(int company)
{
    (void)session();
    if (!granted(company))
        throw Exception(QStringLiteral("El usuario %1 no tiene acceso a la empresa %2").arg(m_session.UserCode).arg(company));
    endRun();
    m_company = company;
}

Database& VZapelServer::session() const
{
    if (!m_db) throw EDatabaseError(QStringLiteral("No hay una sesión abierta con el servidor"));
    return *m_db;
}

namespace {

// What a provider request runs and under which policy; raises for an unknown provider or no
// statement.
struct ProviderRequest {
    QString sql;  // the command text, or the provider's own statement
    ReadPolicy policy;
};

ProviderRequest providerRequest(const QString& provider, const QString& commandText)
{
    const ProviderEntry* p = findProvider(provider);
    if (!p) throw EDatabaseError(QStringLiteral("El proveedor «%1» no existe en el servidor").arg(provider));
    ProviderRequest r;
    r.sql = commandText.trimmed().isEmpty() ? p->defaultSql : commandText;
    if (r.sql.trimmed().isEmpty()) throw EDatabaseError(QStringLiteral("%1: no se recibió ninguna sentencia").arg(p->name));
    r.policy.provider = p->name;
    r.policy.tables = p->tables;
    return r;
}

}  // namespace

TDataPacket VZapelServer::GetRecords(const QString& provider, const QString& commandText, const TParams& params)
{
    Database& db = session();
    const ProviderRequest r = providerRequest(provider, commandText);
    const QByteArray key = m_cache.enabled() ? m_cache.statementKey(r.policy.provider, r.sql, params) : QByteArray();
    if (key.isEmpty()) return db.select(r.sql, params, r.policy);
    return std::get<TDataPacket>(answer(key, [&](QByteArray* mark) { return CachedAnswer(db.select(r.sql, params, r.policy, mark)); }));
}

void VZapelServer::GetRecordsAhead(const QString& provider, const QString& commandText, const TParams& params) noexcept
{
    // Only what a run will ask again is worth reading ahead: its answer waits in the store.
    if (!m_db || !m_db->inRun() || !m_cache.enabled()) return;
    try {
        const ProviderRequest r = providerRequest(provider, commandText);
        const QByteArray key = m_cache.statementKey(r.policy.provider, r.sql, params);
        QByteArray kept;
        if (key.isEmpty() || m_ahead.contains(key) || m_cache.find(key, &kept)) return;
        if (const quint64 ticket = m_db->selectAhead(r.sql, params, r.policy)) m_ahead.insert(key, ticket);
    } catch (...) {
        // A hint that cannot be taken changes nothing: the request itself comes later.
    }
}

Variant VZapelServer::ExecRemoteFunction(const QString& name, const Variant& params)
{
    Database& db = session();
    if (name.compare(QLatin1String("TotalDiasArrastre"), Qt::CaseInsensitive) == 0) {
        // The answer depends on the session's company as well as on the arguments.
        const QByteArray key = m_cache.enabled() ? AnswerCache::functionKey(QStringLiteral("TotalDiasArrastre"), m_company, params)
                                                 : QByteArray();
        if (key.isEmpty()) return TotalDiasArrastre(db, m_company, params);
        return std::get<Variant>(answer(key, [&](QByteArray* mark) { return CachedAnswer(TotalDiasArrastre(db, m_company, params, mark)); }));
    }
    throw Exception(QStringLiteral("La función remota «%1» no existe en el servidor").arg(name));
}

CachedAnswer VZapelServer::answer(const QByteArray& key, const std::function<CachedAnswer(QByteArray* mark)>& fetch)
{
    QByteArray kept;
    if (const CachedAnswer* answer = m_cache.find(key, &kept)) {
        const QByteArray now = session().changeMark();
        if (!now.isEmpty() && now == kept) {
            m_cache.countReuse();
            return *answer;
        }
        m_cache.remove(key);
    }
    m_cache.countAsked();
    if (const auto ahead = m_ahead.constFind(key); ahead != m_ahead.constEnd()) {
        const quint64 ticket = *ahead;
        m_ahead.erase(ahead);
        if (std::optional<TDataPacket> packet = session().takeAhead(ticket)) {
            // Read in the run's state, whose mark the run's answers all carry.
            m_cache.countReadAhead();
            CachedAnswer answer(std::move(*packet));
            m_cache.put(key, session().changeMark(), answer);
            return answer;
        }
    }
    QByteArray mark;
    CachedAnswer answer = fetch(&mark);  // a failure leaves nothing behind
    m_cache.put(key, mark, answer);
    return answer;
}

void VZapelServer::BeginRun()
{
    m_ahead.clear();  // a run begun within a run ends it, and what it read ahead
    session().beginRun();
}

void VZapelServer::EndRun() noexcept
{
    // What the run kept is let go with it: after the run the report's outputs read only its
    // prepared pages, and a later request outside a run would check each answer again anyway.
    m_cache.clear();
    endRun();
}

void VZapelServer::endRun() noexcept
{
    m_ahead.clear();
    if (m_db) m_db->endRun();
}

void VZapelServer::Invoke(const QString& method, QVector<Variant*> args)
{
    // CacheStatistics(out): [reuses, asked of the database, evictions, entries, bytes, limit,
    // the most bytes kept at once, how many of those asked had been read ahead].
    if (method.compare(QLatin1String("CacheStatistics"), Qt::CaseInsensitive) == 0) {
        if (args.size() != 1 || !args[0]) throw Exception(QStringLiteral("CacheStatistics: se espera 1 argumento"));
        const AnswerCacheStats st = m_cache.stats();
        *args[0] = Variant::array(QVector<Variant>{Variant(st.reuses), Variant(st.asked), Variant(st.evictions),
                                                   Variant(st.entries), Variant(st.bytes), Variant(st.limit),
                                                   Variant(st.mostBytes), Variant(st.readAhead)});
        return;
    }
    Database& db = session();
    if (method.compare(QLatin1String("BuscarPathProgramaArreglo"), Qt::CaseInsensitive) == 0) {
        return BuscarPathProgramaArreglo(db, m_session, args);
    }
    throw Exception(QStringLiteral("El método «%1» no existe en el servidor").arg(method));
}

}  // namespace appserver

// Entry point with C linkage, so a host can look it up by its plain name. The caller owns the
// object returned; a null or different server name gives null instead of an exception.
extern "C" __attribute__((visibility("default"))) IRemoteServer* VelmoraCreateServer(const char16_t* serverName)
{
    if (!serverName) return nullptr;
    if (QString::fromUtf16(serverName).compare(QString::fromUtf16(appserver::kServerName), Qt::CaseInsensitive) != 0)
        return nullptr;
    return new appserver::VZapelServer();
}
