#include "appserver/tools/DbTools.h"
#include "appserver/PgAddress.h"
#include "appserver/Providers.h"
#include "platform/Exception.h"
#include <QAtomicInt>
#include <QBuffer>
#include <QDate>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSqlError>
#include <QSqlQuery>
#include <QMap>
#include <cmath>
#include <tuple>

namespace dbtools {

namespace {

QAtomicInt g_connections;

int CommercialDay(const QDate& d)
{
    if (d.day() == 31) return 30;
    if (d.month() == 2 && d.day() == d.daysInMonth()) return 30;
    return d.day();
}

QString Iso(const QDate& d) { return d.toString(Qt::ISODate); }

double Round2(double v) { return std::round(v * 100.0) / 100.0; }

// The months the demo and the generated databases liquidate.
const QDate kFirstMonth(2024, 10, 1);
const QDate kLastMonth(2025, 3, 1);

}  // namespace

QString DbFile(const QString& name)
{
    QFile f(QStringLiteral(":/db/") + name);
    if (!f.open(QIODevice::ReadOnly))
        throw Exception(QStringLiteral("Falta el archivo interno db/%1").arg(name));
    return QString::fromUtf8(f.readAll());
}

QStringList SplitSqlScript(const QString& script)
{
    QStringList out;
    QString cur;
    const int n = static_cast<int>(script.size());
    for (int i = 0; i < n; ++i) {
        const QChar c = script[i];
        if (c == '-' && i + 1 < n && script[i + 1] == '-') {
            while (i < n && script[i] != '\n') ++i;
            cur += QLatin1Char('\n');
            continue;
        }
        if (c == '/' && i + 1 < n && script[i + 1] == '*') {
            const int end = static_cast<int>(script.indexOf(QLatin1String("*/"), i + 2));
            i = end < 0 ? n : end + 1;
            cur += QLatin1Char(' ');
            continue;
        }
        if (c == '\'' || c == '"') {
            int j = i + 1;
            while (j < n) {
                if (script[j] == c) {
                    if (j + 1 < n && script[j + 1] == c) { j += 2; continue; }
                    break;
                }
                ++j;
            }
            cur += QStringView(script).mid(i, std::min(j, n - 1) - i + 1);
            i = j;
            continue;
        }
        if (c == ';') {
            if (!cur.trimmed().isEmpty()) out << cur.trimmed();
            cur.clear();
            continue;
        }
        cur += c;
    }
    if (!cur.trimmed().isEmpty()) out << cur.trimmed();
    return out;
}

AdminDb::AdminDb(const QString& path, Mode mode, const std::function<QString()>& password)
    : m_path(path), m_connection(QStringLiteral("velmora-admin-%1").arg(g_connections.fetchAndAddRelaxed(1) + 1)),
      m_mode(mode), m_postgres(appserver::IsPostgresAddress(path))
{
    if (m_postgres) {
        const appserver::TPgAddress address = appserver::ParsePgAddress(path);
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), m_connection);
        auto fail = [&](const QString& why) {
            db = QSqlDatabase();
            QSqlDatabase::removeDatabase(m_connection);
            // The address is the administrator's own; its database is enough to tell which.
            return Exception(QStringLiteral("No se pudo abrir la base de datos PostgreSQL %1: %2").arg(address.DbName, why));
        };
        if (!db.isValid()) throw fail(QStringLiteral("falta el controlador QPSQL"));
        try {
            appserver::ConfigurePostgres(db, address, password);
        } catch (const Exception& e) {
            throw fail(e.Message);
        }
        const bool opened = db.open();
        db.setPassword(QString());
        if (!opened) throw fail(db.lastError().databaseText().trimmed());
        // libpq prints the server's notices on standard error, in the server's language: "table
        // ... does not exist, skipping" for every table --force replaces says nothing to the user.
        QSqlQuery(db).exec(QStringLiteral("SET client_min_messages TO warning"));
        if (mode == Mode::Create) {
            QSqlQuery q(db);
            if (!q.exec(QStringLiteral("SELECT to_regclass('gn_empre') IS NOT NULL")) || !q.next())
                throw fail(q.lastError().databaseText());
            if (q.value(0).toBool())
                throw fail(QStringLiteral("ya tiene las tablas de Velmora (use --force para reemplazarlas)"));
        }
        return;
    }

    const QFileInfo fi(path);
    if (mode == Mode::Create && fi.exists())
        throw Exception(QStringLiteral("El archivo «%1» ya existe").arg(path));
    if (mode == Mode::Existing && !fi.isFile())
        throw Exception(QStringLiteral("La base de datos «%1» no existe").arg(path));
    if (mode == Mode::Replace && fi.exists() && !QFile::remove(path))
        throw Exception(QStringLiteral("No se pudo reemplazar «%1»").arg(path));
    if (mode != Mode::Existing && !fi.absoluteDir().exists())
        throw Exception(QStringLiteral("La carpeta de «%1» no existe").arg(path));

    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_connection);
    db.setDatabaseName(path);
    if (!db.open()) {
        const QString why = db.lastError().databaseText();
        db = QSqlDatabase();
        QSqlDatabase::removeDatabase(m_connection);
        throw Exception(QStringLiteral("No se pudo abrir «%1»: %2").arg(path, why));
    }
    Exec(QStringLiteral("PRAGMA foreign_keys = ON"));
}

AdminDb::~AdminDb()
{
    {
        QSqlDatabase db = QSqlDatabase::database(m_connection, false);
        if (m_depth > 0) db.rollback();
        if (db.isOpen()) db.close();
    }
    QSqlDatabase::removeDatabase(m_connection);
}

QSqlDatabase AdminDb::Db() const { return QSqlDatabase::database(m_connection, false); }

void AdminDb::Exec(const QString& sql, const QVariantList& binds)
{
    QSqlQuery q(Db());
    // Without values the text runs as it is: PostgreSQL prepares only queries, not DDL.
    if (binds.isEmpty()) {
        if (!q.exec(sql)) throw Exception(q.lastError().databaseText() + QStringLiteral("\n") + sql);
        return;
    }
    if (!q.prepare(sql)) throw Exception(q.lastError().databaseText() + QStringLiteral("\n") + sql);
    for (const QVariant& b : binds) q.addBindValue(b);
    if (!q.exec()) throw Exception(q.lastError().databaseText() + QStringLiteral("\n") + sql);
}

void AdminDb::Begin()
{
    if (m_depth == 0 && !Db().transaction()) throw Exception(Db().lastError().databaseText());
    ++m_depth;
}

void AdminDb::Commit()
{
    if (m_depth == 0) return;
    if (m_depth == 1 && !Db().commit()) throw Exception(Db().lastError().databaseText());
    --m_depth;
}

void AdminDb::Rollback()
{
    if (m_depth == 0) return;
    Db().rollback();
    m_depth = 0;
}

void AdminDb::RunScript(const QString& script)
{
    Begin();
    try {
        for (const QString& st : SplitSqlScript(script)) Exec(st);
        Commit();
    } catch (...) {
        Rollback();
        throw;
    }
}

namespace {

// The tables of the schema, in the order it creates them.
QStringList SchemaTables(const QString& schema)
{
    static const QRegularExpression re(QStringLiteral("CREATE\\s+TABLE\\s+(\\w+)"), QRegularExpression::CaseInsensitiveOption);
    QStringList out;
    for (auto it = re.globalMatch(schema); it.hasNext();) out << it.next().captured(1).toUpper();
    return out;
}

void PostgresPrivileges(AdminDb& db, const QStringList& tables)
{
    const QString role = QString::fromLatin1(appserver::kReaderRole);
    // The role is the cluster's: another database may have made it, perhaps just now.
    db.Exec(QStringLiteral("DO $$BEGIN IF NOT EXISTS (SELECT FROM pg_roles WHERE rolname = '%1') THEN CREATE ROLE %1 NOLOGIN; END IF;"
                           " EXCEPTION WHEN duplicate_object OR unique_violation THEN NULL; END$$").arg(role));
    QStringList readable;
    for (const appserver::TProvider& p : appserver::Providers())
        for (const QString& t : p.Tables)
            if (!readable.contains(t.toUpper()) && tables.contains(t.toUpper())) readable << t.toUpper();
    db.Exec(QStringLiteral("REVOKE ALL ON %1 FROM PUBLIC").arg(tables.join(QStringLiteral(", "))));
    db.Exec(QStringLiteral("GRANT SELECT ON %1 TO %2").arg(readable.join(QStringLiteral(", ")), role));
    // The server connects as the schema's owner and takes the reader role for providers.
    db.Exec(QStringLiteral("DO $$BEGIN IF NOT pg_has_role(current_user, '%1', 'MEMBER') THEN"
                           " EXECUTE format('GRANT %1 TO %I', current_user); END IF; END$$").arg(role));
}

}  // namespace

void InitSchema(AdminDb& db)
{
    QString schema = DbFile(QStringLiteral("schema.sql"));
    if (!db.Postgres()) {
        db.RunScript(schema);
        db.Exec(QStringLiteral("PRAGMA user_version = %1").arg(kSchemaVersion));
        return;
    }
    static const QRegularExpression blob(QStringLiteral("\\bBLOB\\b"));
    schema.replace(blob, QStringLiteral("BYTEA"));
    const QStringList tables = SchemaTables(schema);
    db.Begin();
    try {
        if (db.OpenMode() == AdminDb::Mode::Replace)
            for (auto it = tables.crbegin(); it != tables.crend(); ++it) db.Exec(QStringLiteral("DROP TABLE IF EXISTS %1 CASCADE").arg(*it));
        db.RunScript(schema);
        PostgresPrivileges(db, tables);
        db.Commit();
    } catch (...) {
        db.Rollback();
        throw;
    }
}

int SchemaVersion(AdminDb& db)
{
    QSqlQuery q(db.Db());
    if (!db.Postgres()) {
        if (!q.exec(QStringLiteral("PRAGMA user_version")) || !q.next())
            throw Exception(QStringLiteral("No se pudo leer «%1»: %2").arg(db.Path(), q.lastError().databaseText()));
        if (const int stored = q.value(0).toInt(); stored > 0) return stored;
    }
    // Statements that fail when a table or column is missing; a failure here changes nothing.
    for (const char* probe : {"SELECT CLA_USUA FROM GN_USUAR WHERE 1 = 0", "SELECT NUM_DIAS FROM NM_DARRA WHERE 1 = 0",
                              "SELECT RUT_AYUD FROM GN_AYUDA WHERE 1 = 0"}) {
        if (!q.exec(QString::fromLatin1(probe))) return 0;
        q.finish();
    }
    return 1;
}

QByteArray MakeLogo(quint32 rgb)
{
    // Shapes only: text would need the font system, which a command-line tool lacks.
    QImage img(240, 80, QImage::Format_ARGB32);
    img.fill(Qt::transparent);
    {
        QPainter p(&img);
        p.setRenderHint(QPainter::Antialiasing);
        const QColor base = QColor::fromRgb(rgb);
        p.setPen(Qt::NoPen);
        p.setBrush(base);
        p.drawRoundedRect(QRectF(4, 4, 72, 72), 14, 14);
        p.setBrush(Qt::white);
        p.drawEllipse(QPointF(40, 40), 20, 20);
        p.setBrush(base.darker(140));
        p.drawEllipse(QPointF(40, 40), 10, 10);
        for (int i = 0; i < 4; ++i) {
            p.setBrush(i % 2 ? base.lighter(130) : base);
            p.drawRect(QRectF(88, 14 + i * 14, 144 - i * 24, 8));
        }
    }
    QByteArray png;
    QBuffer buf(&png);
    buf.open(QIODevice::WriteOnly);
    img.save(&buf, "PNG");
    return png;
}

namespace {

void StoreLogos(AdminDb& db)
{
    db.Exec(QStringLiteral("UPDATE GN_EMPRE SET BMP_REPO = ? WHERE COD_EMPR = 1"), {MakeLogo(0x1F6F5C)});
    db.Exec(QStringLiteral("UPDATE GN_EMPRE SET BMP_REPO = ? WHERE COD_EMPR = 2"), {MakeLogo(0x8A3B12)});
}

}  // namespace

void BookLiquidations(AdminDb& db, int fromYear, int fromMonth, int toYear, int toMonth)
{
    struct Contract {
        int Company;
        qint64 Employee;
        QString Number;
        QString Type;
        QString Active;
        QDate Start, End;
        int Group;
    };
    QVector<Contract> contracts;
    QHash<int, double> wage;
    {
        QSqlQuery q(db.Db());
        if (!q.exec(QStringLiteral("SELECT COD_EMPR, SAL_MINL FROM NM_PARAM"))) throw Exception(q.lastError().databaseText());
        while (q.next()) wage[q.value(0).toInt()] = q.value(1).toDouble();
        if (!q.exec(QStringLiteral("SELECT COD_EMPR, COD_EMPL, NRO_CONT, TIP_CONT, IND_ACTI, FEC_INGR, FEC_VENC, COD_GPRO FROM NM_CONTR"
                                   " ORDER BY COD_EMPR, COD_EMPL, NRO_CONT")))
            throw Exception(q.lastError().databaseText());
        // Dates come as ISO text from SQLite and as dates from PostgreSQL; both read the same.
        auto date = [](const QVariant& v) { return v.isNull() ? QDate() : QDate::fromString(v.toString().left(10), Qt::ISODate); };
        while (q.next())
            contracts.push_back({q.value(0).toInt(), q.value(1).toLongLong(), q.value(2).toString(), q.value(3).toString(),
                                 q.value(4).toString(), date(q.value(5)), date(q.value(6)), q.value(7).toInt()});
    }

    db.Begin();
    try {
        QSqlQuery ins(db.Db());
        if (!ins.prepare(QStringLiteral(
                "INSERT INTO NM_ACUMU (COD_EMPR, COD_EMPL, NRO_CONT, COD_CONC, FEC_INIC, FEC_FINA, CAN_ACUM, NUM_DIAS, VAL_ACUM)"
                " VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)")))
            throw Exception(ins.lastError().databaseText());
        auto book = [&](const Contract& c, int conceptCode, const QDate& s, const QDate& e, double qty, int days, double value) {
            const QVariantList v{c.Company, c.Employee, c.Number, conceptCode, Iso(s), Iso(e), qty, days, Round2(value)};
            for (int i = 0; i < v.size(); ++i) ins.bindValue(i, v[i]);
            if (!ins.exec()) throw Exception(ins.lastError().databaseText());
        };
        // Days an apprentice worked after the cut-off of the month they joined: a later
        // liquidation pays them, yet they count toward that month's quota.
        QMap<std::tuple<int, int, QDate>, double> carryOver;
        const double transport = 200000.0;
        for (QDate month(fromYear, fromMonth, 1); month <= QDate(toYear, toMonth, 1); month = month.addMonths(1)) {
            const QDate mid(month.year(), month.month(), 15);
            const QDate last(month.year(), month.month(), month.daysInMonth());
            const QPair<QDate, QDate> halves[2] = {{month, mid}, {mid.addDays(1), last}};
            for (const Contract& c : contracts) {
                const bool apprentice = c.Type == QLatin1String("S");
                if (c.Start.year() == month.year() && c.Start.month() == month.month() && c.Start.day() > 20) {
                    const QDate end = c.End.isValid() ? std::min(last, c.End) : last;
                    if (apprentice && c.Active != QLatin1String("R") && end >= c.Start)
                        carryOver[{c.Company, c.Group, last}] += CommercialDay(end) - CommercialDay(c.Start) + 1;
                    continue;
                }
                const double smmlv = wage.value(c.Company, 1423500.0);
                // Support: 75 % of the minimum wage in the SENA school stage, 100 % otherwise;
                // employees earn a salary that depends on the contract number.
                const double monthly = apprentice ? (c.Group == 5 ? 0.75 * smmlv : smmlv)
                                                  : smmlv * (1.5 + (qHash(c.Number) % 6) * 0.5);
                for (const auto& h : halves) {
                    const QDate s = std::max(h.first, c.Start);
                    const QDate e = c.End.isValid() ? std::min(h.second, c.End) : h.second;
                    if (e < s) continue;
                    const int days = CommercialDay(e) - CommercialDay(s) + 1;
                    if (apprentice) {
                        book(c, 1, h.first, h.second, days * 8.0, days, monthly / 30.0 * days);
                        if (c.Group != 7) book(c, 2, h.first, h.second, 0, days, transport / 30.0 * days);
                    } else {
                        book(c, 3, h.first, h.second, days * 8.0, days, monthly / 30.0 * days);
                        book(c, 70, h.first, h.second, 0, 0, monthly / 30.0 * days * 0.04);
                    }
                }
            }
        }
        for (auto it = carryOver.cbegin(); it != carryOver.cend(); ++it) {
            const auto& [company, group, period] = it.key();
            db.Exec(QStringLiteral("INSERT INTO NM_DARRA (COD_EMPR, COD_GPRO, FEC_PERI, NUM_DIAS) VALUES (?, ?, ?, ?)"),
                    {company, group, Iso(period), it.value()});
        }
        db.Commit();
    } catch (...) {
        db.Rollback();
        throw;
    }
}

void AddUser(AdminDb& db, const TNewUser& user, const QString& password, appserver::HashCost cost)
{
    const QString code = user.Code.trimmed().toUpper();
    if (code.isEmpty() || code.size() > 20 || code.contains(QLatin1Char(' ')))
        throw Exception(QStringLiteral("Código de usuario no válido: use hasta 20 caracteres sin espacios"));
    if (password.isEmpty()) throw Exception(QStringLiteral("La contraseña no puede estar vacía"));
    if (user.Type != QLatin1String("A") && user.Type != QLatin1String("U"))
        throw Exception(QStringLiteral("Tipo de usuario no válido: A (administrador) o U (usuario)"));
    {
        QSqlQuery q(db.Db());
        q.prepare(QStringLiteral("SELECT COUNT(*) FROM GN_USUAR WHERE COD_USUA = ?"));
        q.addBindValue(code);
        if (!q.exec() || !q.next()) throw Exception(q.lastError().databaseText());
        if (q.value(0).toInt() > 0) throw Exception(QStringLiteral("El usuario %1 ya existe").arg(code));
    }
    for (int c : user.Companies) {
        QSqlQuery q(db.Db());
        q.prepare(QStringLiteral("SELECT COUNT(*) FROM GN_EMPRE WHERE COD_EMPR = ?"));
        q.addBindValue(c);
        if (!q.exec() || !q.next()) throw Exception(q.lastError().databaseText());
        if (q.value(0).toInt() == 0) throw Exception(QStringLiteral("La empresa %1 no existe").arg(c));
    }
    const QByteArray hash = appserver::HashPassword(password, cost);
    db.Begin();
    try {
        db.Exec(QStringLiteral("INSERT INTO GN_USUAR (COD_USUA, NOM_USUA, TIP_USUA, IND_ACTI, CLA_USUA) VALUES (?, ?, ?, 'A', ?)"),
                {code, user.Name.trimmed().isEmpty() ? code : user.Name.trimmed(), user.Type, QString::fromLatin1(hash)});
        for (int c : user.Companies)
            db.Exec(QStringLiteral("INSERT INTO GN_USEMP (COD_USUA, COD_EMPR) VALUES (?, ?)"), {code, c});
        db.Commit();
    } catch (...) {
        db.Rollback();
        throw;
    }
}

namespace {

// PostgreSQL plans a freshly filled database blind until autovacuum gets to it: the first
// report would scan where an index serves. Only our tables: a plain ANALYZE by a user who is
// not the superuser warns once for every system table it may not analyze.
void Analyze(AdminDb& db)
{
    if (db.Postgres())
        db.Exec(QStringLiteral("ANALYZE %1").arg(SchemaTables(DbFile(QStringLiteral("schema.sql"))).join(QStringLiteral(", "))));
}

}  // namespace

void LoadDemo(AdminDb& db, const QString& demoPassword, appserver::HashCost cost)
{
    InitSchema(db);
    db.RunScript(DbFile(QStringLiteral("demo-base.sql")));
    db.RunScript(DbFile(QStringLiteral("demo-contracts.sql")));
    BookLiquidations(db, kFirstMonth.year(), kFirstMonth.month(), kLastMonth.year(), kLastMonth.month());
    StoreLogos(db);
    AddUser(db, {QStringLiteral("DEMO"), QStringLiteral("Usuario de demostración"), QStringLiteral("U"), {1, 2}},
            demoPassword, cost);
    Analyze(db);
}

void Generate(AdminDb& db, int contracts, quint32 seed)
{
    if (contracts < 0) throw Exception(QStringLiteral("El número de contratos no puede ser negativo"));
    InitSchema(db);
    db.RunScript(DbFile(QStringLiteral("demo-base.sql")));
    StoreLogos(db);

    static const char* const kFirst[] = {"Laura", "Juan", "Valentina", "Andrés", "Mariana", "Kevin", "Daniela", "Santiago",
                                         "Paula", "Camila", "Miguel", "Natalia", "Sofía", "Sebastián", "Isabella", "Mateo"};
    static const char* const kLast[] = {"Restrepo", "Gómez", "Rodríguez", "López", "Martínez", "García", "Ramírez",
                                        "Cárdenas", "Muñoz", "Torres", "Rojas", "Vélez", "Castaño", "Ospina", "Arango"};
    QRandomGenerator rng(seed);
    const QDate firstStart(2024, 4, 1);
    // Apprentices whose contract ends within the data's months, who may be hired next.
    struct Former { int Company; qint64 Employee; QString Name; QDate End; int Area; };
    QVector<Former> former;
    QHash<int, int> apprenticesInLastMonth;
    db.Begin();
    try {
        QSqlQuery ins(db.Db());
        if (!ins.prepare(QStringLiteral(
                "INSERT INTO NM_CONTR (COD_EMPR, COD_EMPL, NRO_CONT, NOM_EMPL, TIP_CONT, IND_ACTI, FEC_INGR, FEC_VENC, COD_AREA, COD_GPRO)"
                " VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)")))
            throw Exception(ins.lastError().databaseText());
        for (int i = 0; i < contracts; ++i) {
            const QString number = QStringLiteral("GN-%1").arg(i + 1, 7, 10, QLatin1Char('0'));
            QVariantList v;
            // About one contract in twelve: a former apprentice's regular contract.
            if (!former.isEmpty() && rng.bounded(12) == 0) {
                const Former f = former.takeAt(static_cast<int>(rng.bounded(static_cast<int>(former.size()))));
                const QDate start = f.End.addDays(1);
                v = {f.Company, f.Employee, number, f.Name, QStringLiteral("F"), QStringLiteral("A"), Iso(start),
                     Iso(start.addYears(1).addDays(-1)), f.Area, 1};
            } else {
                const int company = rng.bounded(10) < 7 ? 1 : 2;
                const int area = 10 * (1 + static_cast<int>(rng.bounded(company == 1 ? 5 : 3)));
                const bool apprentice = rng.bounded(10) < 7;
                const QString type = apprentice ? QStringLiteral("S") : (rng.bounded(2) ? QStringLiteral("F") : QStringLiteral("I"));
                const int group = apprentice ? 5 + static_cast<int>(rng.bounded(3)) : 1;
                const QDate start = firstStart.addDays(rng.bounded(362));
                const QDate end = type == QLatin1String("I") ? QDate() : start.addMonths(rng.bounded(2) ? 6 : 12).addDays(-1);
                const int r = static_cast<int>(rng.bounded(20));
                const QString active = r == 0 ? QStringLiteral("R")
                                     : (r < 3 || (end.isValid() && end < kLastMonth)) ? QStringLiteral("I") : QStringLiteral("A");
                const QString name = QStringLiteral("%1 %2 %3").arg(QString::fromUtf8(kFirst[rng.bounded(16)]),
                                                                   QString::fromUtf8(kLast[rng.bounded(15)]),
                                                                   QString::fromUtf8(kLast[rng.bounded(15)]));
                const qint64 employee = qint64(1000000000) + i;
                v = {company, employee, number, name, type, active, Iso(start), end.isValid() ? QVariant(Iso(end)) : QVariant(),
                     area, group};
                if (apprentice && active != QLatin1String("R")) {
                    if (end >= kFirstMonth && end < kLastMonth) former.push_back({company, employee, name, end, area});
                    if (start <= kLastMonth.addMonths(1).addDays(-1) && end >= kLastMonth) ++apprenticesInLastMonth[company];
                }
            }
            for (int k = 0; k < v.size(); ++k) ins.bindValue(k, v[k]);
            if (!ins.exec()) throw Exception(ins.lastError().databaseText());
        }
        // A quota a little above the apprentices a company holds, so that some days are left
        // to monetise.
        for (int company : {1, 2})
            db.Exec(QStringLiteral("INSERT INTO NM_EPARC (COD_EMPR, CUO_MIOB, FEC_RESO) VALUES (?, ?, ?)"),
                    {company, std::max(1, apprenticesInLastMonth.value(company) * 11 / 10), Iso(QDate(2024, 11, 18))});
        db.Commit();
    } catch (...) {
        db.Rollback();
        throw;
    }
    BookLiquidations(db, kFirstMonth.year(), kFirstMonth.month(), kLastMonth.year(), kLastMonth.month());
    Analyze(db);
}

}  // namespace dbtools
