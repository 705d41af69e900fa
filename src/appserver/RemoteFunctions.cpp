#include "appserver/RemoteFunctions.h"
#include "appserver/Database.h"
#include "platform/Classes.h"
#include "platform/Exception.h"
#include "platform/SysUtils.h"
#include <cmath>

namespace appserver {

namespace {

TReadPolicy Own() { TReadPolicy p; p.Trusted = true; return p; }

// Day of the 30-day commercial month: the 31st counts as the 30th, and so does the last
// day of February.
int CommercialDay(const QDate& d)
{
    if (d.day() == 31) return 30;
    if (d.month() == 2 && d.day() == d.daysInMonth()) return 30;
    return d.day();
}

}  // namespace

// Carry-over days ("días de arrastre") of a process group in a month: the days of the
// month that the group's apprentice contracts cover but that no liquidation of the month
// has booked yet, such as an apprentice who joined after the payroll cut-off. They are paid
// with a later liquidation, yet they count toward this month's quota.
//
// For every apprentice contract (TIP_CONT 'S', active or inactive) of the company and group
// that overlaps the month: the contract's days in the month on the 30-day commercial
// calendar, less the days its accumulations of the month already book (quantity of the
// earning time concepts, TIP_CONC 'I' and IND_DIAS 'S', 8 units to a day); a contract whose
// booked days reach its contract days adds nothing. Deductions such as an unpaid absence
// are booked novelties of liquidated days, so they do not turn into carry-over.
double CarryOverDays(Database& db, int company, int processGroup, const QDate& day)
{
    const QDate first(day.year(), day.month(), 1);
    const QDate last(day.year(), day.month(), day.daysInMonth());
    TParams p;
    p.CreateParam(TFieldType::ftSmallint, QStringLiteral("PCOD_EMPR")).setAsSmallInt(company);
    p.CreateParam(TFieldType::ftSmallint, QStringLiteral("PCOD_GPRO")).setAsSmallInt(processGroup);
    p.CreateParam(TFieldType::ftDate, QStringLiteral("PFEC_INIC")).setAsDate(QDateToDateTime(first));
    p.CreateParam(TFieldType::ftDate, QStringLiteral("PFEC_FINA")).setAsDate(QDateToDateTime(last));
    const TDataPacket rows = db.Select(QStringLiteral(
        "SELECT B.FEC_INGR, B.FEC_VENC,"
        "       (SELECT SUM(A.CAN_ACUM)"
        "          FROM NM_ACUMU A, NM_CONCE C"
        "         WHERE A.COD_EMPR = B.COD_EMPR AND A.COD_EMPL = B.COD_EMPL AND A.NRO_CONT = B.NRO_CONT"
        "           AND C.COD_EMPR = A.COD_EMPR AND C.COD_CONC = A.COD_CONC"
        "           AND C.TIP_CONC = 'I' AND C.IND_DIAS = 'S'"
        "           AND A.FEC_FINA >= :PFEC_INIC AND A.FEC_FINA <= :PFEC_FINA) AS CAN_LIQU"
        "  FROM NM_CONTR B"
        " WHERE B.COD_EMPR = :PCOD_EMPR AND B.TIP_CONT = 'S' AND B.COD_GPRO = :PCOD_GPRO"
        "   AND B.IND_ACTI IN ('A', 'I')"
        "   AND B.FEC_INGR <= :PFEC_FINA AND (B.FEC_VENC IS NULL OR B.FEC_VENC >= :PFEC_INIC)"),
        p, Own());

    double total = 0;
    for (const QVector<Variant>& r : rows.Rows) {
        const QDate start = std::max(DateTimeToQDate(r[0].toDate()), first);
        const QDate end = r[1].isNull() ? last : std::min(DateTimeToQDate(r[1].toDate()), last);
        if (end < start) continue;
        const int contractDays = CommercialDay(end) - CommercialDay(start) + 1;
        const double booked = r[2].isNull() ? 0.0 : r[2].toDouble() / 8.0;
        total += std::max(0.0, contractDays - booked);
    }
    return total;
}

Variant TotalDiasArrastre(Database& db, int company, const Variant& params)
{
    const QString bad = QStringLiteral("TotalDiasArrastre: se esperan el grupo de proceso y la fecha inicial");
    if (!params.isArray() || params.count() < 2) throw Exception(bad);
    const Variant& g = params[params.lowBound()];
    const Variant& d = params[params.lowBound() + 1];
    int group = 0;
    if (g.isInteger()) group = g.toInt();
    else if (!g.isText() || !TryStrToInt(g.toString().trimmed(), group)) throw Exception(bad);
    if (group < INT16_MIN || group > INT16_MAX || !(d.isNumeric() || d.type() == VarType::Date)) throw Exception(bad);
    const double serial = d.toDouble();
    if (!std::isfinite(serial)) throw Exception(bad);
    const QDate day = DateTimeToQDate(serial);
    if (!day.isValid()) throw Exception(bad);
    return Variant::array(QVector<Variant>{Variant(CarryOverDays(db, company, group, day))});
}

// "BuscarPathProgramaArreglo": for each program asked for, the help path the label help
// shows, or an empty item when the program is unknown or the user may not consult it.
// Arguments: 0 programs (variant array whose texts are comma texts of program names, or a
// text), 1 user text (its first word is the user code; the rest, which carries the
// client's password, is not read), 2 user type and 3 user code (replaced by the session's),
// 4 output: a one-element array holding the comma text of the items, in the asked order.
void BuscarPathProgramaArreglo(Database& db, const TSessionInfo& session, const QVector<Variant*>& args)
{
    if (args.size() != 5) throw Exception(QStringLiteral("BuscarPathProgramaArreglo: se esperan 5 argumentos"));
    for (Variant* a : args)
        if (!a) throw Exception(QStringLiteral("BuscarPathProgramaArreglo: falta un argumento"));

    const QString user = args[1]->toString().section(QLatin1Char(' '), 0, 0, QString::SectionSkipEmpty);
    if (!user.isEmpty() && user.compare(session.UserCode, Qt::CaseInsensitive) != 0)
        throw Exception(QStringLiteral("BuscarPathProgramaArreglo: el usuario no corresponde a la sesión"));

    QStringList programs;
    const Variant& asked = *args[0];
    if (asked.isArray()) {
        for (int i = asked.lowBound(); i <= asked.highBound(); ++i) programs << TStringList::SplitCommaText(asked[i].toString());
    } else if (!asked.isEmptyOrNull()) {
        programs = TStringList::SplitCommaText(asked.toString());
    }

    TParams p;
    p.CreateParam(TFieldType::ftString, QStringLiteral("PCOD_USUA")).setAsString(session.UserCode);
    TReadPolicy own;
    own.Trusted = true;
    const TDataPacket rows = db.Select(QStringLiteral(
        "SELECT G.NOM_PROG, G.DES_PROG, G.PAT_AYUD, P.IND_CONS"
        "  FROM GN_PROGR G LEFT JOIN GN_PERMI P ON P.NOM_PROG = G.NOM_PROG AND P.COD_USUA = :PCOD_USUA"), p, own);
    const bool admin = session.UserType == QLatin1String("A");

    QStringList items;
    for (const QString& prog : programs) {
        QString item;
        for (const QVector<Variant>& r : rows.Rows) {
            if (r[0].toString().compare(prog, Qt::CaseInsensitive) != 0) continue;
            if (admin || r[3].toString() == QLatin1String("S"))
                item = r[2].toString().trimmed().isEmpty() ? r[1].toString() : r[2].toString();
            break;
        }
        items << item;
    }
    *args[2] = Variant(session.UserType);
    *args[3] = Variant(session.UserCode);
    *args[4] = Variant::array(QVector<Variant>{Variant(items.isEmpty() ? QString() : TStringList(items).CommaText())});
}

}  // namespace appserver
