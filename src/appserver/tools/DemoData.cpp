/*
 * Fills a database with sample data: a fixed demo set, or any number of contracts drawn from a
 * seeded random generator. Both ways create the schema, run the base script, store the company
 * logos and have contracts in place before bookLiquidations, which reads them back to compute the
 * accumulated payments. Statistics are refreshed last. Each step that writes in bulk has its own
 * transaction, which nests when the caller has already opened one.
 */
#include "appserver/tools/DemoData.h"
#include "appserver/tools/Schema.h"
#include "appserver/tools/Users.h"
#include "platform/Exception.h"
#include <QBuffer>
#include <QDate>
#include <QImage>
#include <QMap>
#include <QPainter>
#include <QRandomGenerator>
#include <algorithm>
#include <cmath>
#include <tuple>

namespace dbtools {

namespace {

// Day number in a month of 30 days. The 31st and the last day of February count as 30, so a second
// half always has 15 days: 16 to 31 gives 30 - 16 + 1, and so does 16 to 28 in February.
int commercialDay(const QDate& d)
{
    if (d.day() == 31) return 30;
    if (d.month() == 2 && d.day() == d.daysInMonth()) return 30;
    return d.day();
}

QString iso(const QDate& d) { return d.toString(Qt::ISODate); }

double round2(double v) { return std::round(v * 100.0) / 100.0; }

// The months the demo and the generated databases liquidate.
const QDate kFirstMonth(2024, 10, 1);
// The first day of the last month, which is itself included: the data covers October 2024 to March
// 2025, six months.
const QDate kLastMonth(2025, 3, 1);

}  // namespace

int apprenticeQuota(qint64 employees)
{
    // NM_EPARC.CUO_MIOB is a SMALLINT.
    constexpr qint64 kColumnMax = 32767;
    // One per 20 employees, and one more when the remainder is 10 or above: 45 employees give 2,
    // and 50 give 3.
    const qint64 quota = employees / 20 + (employees % 20 >= 10 ? 1 : 0);
    // At least 1, so 0 to 29 employees all give 1. The upper limit is applied while the value is
    // still 64 bits wide, before the cast could cut it.
    return static_cast<int>(std::clamp<qint64>(quota, 1, kColumnMax));
}

QByteArray makeLogo(quint32 rgb)
{
    // Shapes only: text would need the font system, which a command-line tool lacks.
    QImage img(240, 80, QImage::Format_ARGB32);
    img.fill(Qt::transparent);
    {
        // The inner block ends the painter before the image is saved; a QImage should not be read
        // while a painter is still active on it.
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
            // Four bars, each 14 pixels lower and 24 narrower than the one before: the first is
            // 144 wide at y 14, the last 72 wide at y 56.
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

void storeLogos(AdminDb& db)
{
    // An UPDATE changes nothing when the company's row is missing, so this has to run after the
    // script that inserts companies 1 and 2.
    db.exec(QStringLiteral("UPDATE GN_EMPRE SET BMP_REPO = ? WHERE COD_EMPR = 1"), {makeLogo(0x1F6F5C)});
    db.exec(QStringLiteral("UPDATE GN_EMPRE SET BMP_REPO = ? WHERE COD_EMPR = 2"), {makeLogo(0x8A3B12)});
}

}  // namespace

// Both end months are included, and a range that ends before it starts books nothing. It adds rows
// without removing earlier ones, so a second call over the same months would book them again.
void bookLiquidations(AdminDb& db, int fromYear, int fromMonth, int toYear, int toMonth)
{
    struct Contract {
        int company;
        qint64 employee;
        QString number;
        QString type;
        QString active;
        QDate start, end;
        int group;
    };
    QVector<Contract> contracts;
    QHash<int, double> wage;
    {
        // Minimum wage per company, read once. A company without a row falls back to the figure
        // given where the wage is looked up.
        for (const QVariantList& r : db.query(QStringLiteral("SELECT COD_EMPR, SAL_MINL FROM NM_PARAM")))
            wage[r[0].toInt()] = r[1].toDouble();
        // Dates come as ISO text from both.
        auto date = [](const QVariant& v) { return v.isNull() ? QDate() : QDate::fromString(v.toString().left(10), Qt::ISODate); };
        for (const QVariantList& r : db.query(QStringLiteral(
                 "SELECT COD_EMPR, COD_EMPL, NRO_CONT, TIP_CONT, IND_ACTI, FEC_INGR, FEC_VENC, COD_GPRO FROM NM_CONTR"
                 " ORDER BY COD_EMPR, COD_EMPL, NRO_CONT")))
            contracts.push_back({r[0].toInt(), r[1].toLongLong(), r[2].toString(), r[3].toString(), r[4].toString(), date(r[5]),
                                 date(r[6]), r[7].toInt()});
    }

    db.begin();
    try {
        const QString insert = QStringLiteral(
            "INSERT INTO NM_ACUMU (COD_EMPR, COD_EMPL, NRO_CONT, COD_CONC, FEC_INIC, FEC_FINA, CAN_ACUM, NUM_DIAS, VAL_ACUM)"
            " VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)");
        auto book = [&](const Contract& c, int conceptCode, const QDate& s, const QDate& e, double qty, int days, double value) {
            db.exec(insert, {c.company, c.employee, c.number, conceptCode, iso(s), iso(e), qty, days, round2(value)});
        };
        // Days an apprentice worked after the cut-off of the month they joined: a later
        // liquidation pays them, yet they count toward that month's quota.
        QMap<std::tuple<int, int, QDate>, double> carryOver;
        const double transport = 200000.0;
        // Starts on the first of the month and moves by whole months, so month is a first day in
        // every round.
        for (QDate month(fromYear, fromMonth, 1); month <= QDate(toYear, toMonth, 1); month = month.addMonths(1)) {
            const QDate mid(month.year(), month.month(), 15);
            const QDate last(month.year(), month.month(), month.daysInMonth());
            const QPair<QDate, QDate> halves[2] = {{month, mid}, {mid.addDays(1), last}};
            for (const Contract& c : contracts) {
                const bool apprentice = c.type == QLatin1String("S");
                // Someone who joins after the 20th gets no payment rows for that month. Joining on
                // the 20th itself is still booked normally.
                if (c.start.year() == month.year() && c.start.month() == month.month() && c.start.day() > 20) {
                    const QDate end = c.end.isValid() ? std::min(last, c.end) : last;
                    // An apprentice starting on 25 October with a later end adds 30 - 25 + 1 = 6
                    // days under 31 October. Contracts marked R, or ending before they start, add
                    // nothing.
                    if (apprentice && c.active != QLatin1String("R") && end >= c.start)
                        carryOver[{c.company, c.group, last}] += commercialDay(end) - commercialDay(c.start) + 1;
                    continue;
                }
                const double smmlv = wage.value(c.company, 1423500.0);
                // Support: 75 % of the minimum wage in the SENA school stage, 100 % otherwise;
                // employees earn a salary that depends on the contract number.
                const double monthly = apprentice ? (c.group == 5 ? 0.75 * smmlv : smmlv)
                                                  : smmlv * (1.5 + (qHash(c.number) % 6) * 0.5);
                for (const auto& h : halves) {
                    // Cuts the half down to the days the contract covers. Starting on 20 October
                    // leaves nothing of the first half, which is skipped, and 30 - 20 + 1 = 11
                    // days of the second.
                    const QDate s = std::max(h.first, c.start);
                    const QDate e = c.end.isValid() ? std::min(h.second, c.end) : h.second;
                    if (e < s) continue;
                    const int days = commercialDay(e) - commercialDay(s) + 1;
                    if (apprentice) {
                        // The row carries the dates of the whole half even when fewer days are
                        // paid. At 1423500 a month, 15 days give 120 hours and 711750; in group 5,
                        // at 75 %, the value is 533812.50.
                        book(c, 1, h.first, h.second, days * 8.0, days, monthly / 30.0 * days);
                        // The transport amount is also paid by the day, 100000 for 15 days, and
                        // group 7 does not get it.
                        if (c.group != 7) book(c, 2, h.first, h.second, 0, days, transport / 30.0 * days);
                    } else {
                        book(c, 3, h.first, h.second, days * 8.0, days, monthly / 30.0 * days);
                        // Takes 4 % of the salary booked just above. It is stored as a positive
                        // value, with zero quantity and days.
                        book(c, 70, h.first, h.second, 0, 0, monthly / 30.0 * days * 0.04);
                    }
                }
            }
        }
        // One row per company, group and month, with the days of all its apprentices added up. The
        // period is the last day of the month.
        for (auto it = carryOver.cbegin(); it != carryOver.cend(); ++it) {
            const auto& [company, group, period] = it.key();
            db.exec(QStringLiteral("INSERT INTO NM_DARRA (COD_EMPR, COD_GPRO, FEC_PERI, NUM_DIAS) VALUES (?, ?, ?, ?)"),
                    {company, group, iso(period), it.value()});
        }
        db.commit();
    } catch (...) {
        // Undoes the caller's transaction too if one is open, so the exception must travel on.
        db.rollback();
        throw;
    }
}

void loadDemo(AdminDb& db, const QString& demoPassword, appserver::HashCost cost)
{
    // The order matters: the tables come first, then the base rows, then the contracts that the
    // liquidations are computed from. The user is given companies 1 and 2, and the statistics are
    // taken when all rows are in.
    initSchema(db);
    db.runScript(dbFile(QStringLiteral("demo-base.sql")));
    db.runScript(dbFile(QStringLiteral("demo-contracts.sql")));
    bookLiquidations(db, kFirstMonth.year(), kFirstMonth.month(), kLastMonth.year(), kLastMonth.month());
    storeLogos(db);
    addUser(db, {QStringLiteral("DEMO"), QStringLiteral("Usuario de demostración"), QStringLiteral("U"), {1, 2}},
            demoPassword, cost);
    analyze(db);
}

void generate(AdminDb& db, int contracts, quint32 seed)
{
    // The command line refuses negative counts before it opens a database; this protects other
    // callers. Zero is allowed and still writes the base data and the quotas.
    if (contracts < 0) throw Exception(QStringLiteral("El número de contratos no puede ser negativo"));
    initSchema(db);
    db.runScript(dbFile(QStringLiteral("demo-base.sql")));
    storeLogos(db);

    static const char* const kFirst[] = {"Laura", "Juan", "Valentina", "Andrés", "Mariana", "Kevin", "Daniela", "Santiago",
                                         "Paula", "Camila", "Miguel", "Natalia", "Sofía", "Sebastián", "Isabella", "Mateo"};
    // The draws below use 16 and 15 as bounds for these two lists, so a change in their length
    // must be made there too.
    static const char* const kLast[] = {"Restrepo", "Gómez", "Rodríguez", "López", "Martínez", "García", "Ramírez",
                                        "Cárdenas", "Muñoz", "Torres", "Rojas", "Vélez", "Castaño", "Ospina", "Arango"};
    // One generator feeds all the choices, so adding, removing or moving a draw changes the
    // contracts that come after it, even with the same seed.
    QRandomGenerator rng(seed);
    const QDate firstStart(2024, 4, 1);
    // Apprentices whose contract ends within the data's months, who may be hired next.
    struct Former { int company; qint64 employee; QString name; QDate end; int area; };
    QVector<Former> former;
    db.begin();
    try {
        const QString insert = QStringLiteral(
            "INSERT INTO NM_CONTR (COD_EMPR, COD_EMPL, NRO_CONT, NOM_EMPL, TIP_CONT, IND_ACTI, FEC_INGR, FEC_VENC, COD_AREA, COD_GPRO)"
            " VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
        for (int i = 0; i < contracts; ++i) {
            // Padded to seven digits: the first contract is GN-0000001.
            const QString number = QStringLiteral("GN-%1").arg(i + 1, 7, 10, QLatin1Char('0'));
            QVariantList v;
            // About one contract in twelve: a former apprentice's regular contract.
            if (!former.isEmpty() && rng.bounded(12) == 0) {
                // takeAt removes the person from the list, so nobody is hired twice this way.
                const Former f = former.takeAt(static_cast<int>(rng.bounded(static_cast<int>(former.size()))));
                // The new contract starts the day after the old one ended and lasts a year: an end
                // on 14 December 2024 gives 15 December 2024 to 14 December 2025. The employee
                // number is kept, so one person has two contracts.
                const QDate start = f.end.addDays(1);
                v = {f.company, f.employee, number, f.name, QStringLiteral("F"), QStringLiteral("A"), iso(start),
                     iso(start.addYears(1).addDays(-1)), f.area, 1};
            } else {
                const int company = rng.bounded(10) < 7 ? 1 : 2;
                // Areas are multiples of 10: 10 to 50 in company 1, and 10 to 30 in company 2.
                const int area = 10 * (1 + static_cast<int>(rng.bounded(company == 1 ? 5 : 3)));
                const bool apprentice = rng.bounded(10) < 7;
                const QString type = apprentice ? QStringLiteral("S") : (rng.bounded(2) ? QStringLiteral("F") : QStringLiteral("I"));
                // Apprentices fall in groups 5, 6 or 7, which bookLiquidations pays differently;
                // other workers are in group 1.
                const int group = apprentice ? 5 + static_cast<int>(rng.bounded(3)) : 1;
                // bounded(362) yields 0 to 361, so start dates run from 1 April 2024 to 28 March
                // 2025.
                const QDate start = firstStart.addDays(rng.bounded(362));
                const QDate end = type == QLatin1String("I") ? QDate() : start.addMonths(rng.bounded(2) ? 6 : 12).addDays(-1);
                // One draw of 20 settles the state: 0 gives R, 1 and 2 give I, and the rest give A
                // unless the contract ended before March 2025, which also makes it I.
                const int r = static_cast<int>(rng.bounded(20));
                const QString active = r == 0 ? QStringLiteral("R")
                                     : (r < 3 || (end.isValid() && end < kLastMonth)) ? QStringLiteral("I") : QStringLiteral("A");
                const QString name = QStringLiteral("%1 %2 %3").arg(QString::fromUtf8(kFirst[rng.bounded(16)]),
                                                                   QString::fromUtf8(kLast[rng.bounded(15)]),
                                                                   QString::fromUtf8(kLast[rng.bounded(15)]));
                const qint64 employee = qint64(1000000000) + i;
                v = {company, employee, number, name, type, active, iso(start), end.isValid() ? QVariant(iso(end)) : QVariant(),
                     area, group};
                // Ending before 1 March 2025 means a follow-up contract starts by that day at the
                // latest, so it falls within the generated months.
                if (apprentice && active != QLatin1String("R") && end >= kFirstMonth && end < kLastMonth)
                    former.push_back({company, employee, name, end, area});
            }
            db.exec(insert, v);
        }
        // Each company's quota from its own workforce: the regular workers it employs in the
        // last month, apprentices not counted.
        const QVector<QVariantList> workers = db.query(QStringLiteral(
            "SELECT COD_EMPR, COUNT(DISTINCT COD_EMPL) FROM NM_CONTR WHERE TIP_CONT <> 'S' AND IND_ACTI = 'A'"
            " AND FEC_INGR <= ? AND (FEC_VENC IS NULL OR FEC_VENC >= ?) GROUP BY COD_EMPR"),
            {iso(kLastMonth.addMonths(1).addDays(-1)), iso(kLastMonth)});
        QHash<int, qint64> employees;
        // A company with no regular workers has no row here; its count is then read as 0 and its
        // quota becomes 1.
        for (const QVariantList& r : workers) employees[r[0].toInt()] = r[1].toLongLong();
        for (int company : {1, 2})
            db.exec(QStringLiteral("INSERT INTO NM_EPARC (COD_EMPR, CUO_MIOB, FEC_RESO) VALUES (?, ?, ?)"),
                    {company, apprenticeQuota(employees.value(company)), iso(QDate(2024, 11, 18))});
        db.commit();
    } catch (...) {
        db.rollback();
        throw;
    }
    // Reads the contracts back from the table, so it has to come after they are inserted.
    bookLiquidations(db, kFirstMonth.year(), kFirstMonth.month(), kLastMonth.year(), kLastMonth.month());
    analyze(db);
}

}  // namespace dbtools
