#include "appserver/RemoteFunctions.h"
#include "appserver/Database.h"
#include "platform/Classes.h"
#include "platform/Exception.h"
#include "platform/SysUtils.h"
#include <QDate>
#include <cmath>

namespace appserver {

namespace {

ReadPolicy own() { ReadPolicy p; p.trusted = true; return p; }

}  // namespace

Variant TotalDiasArrastre(Database& db, int company, const Variant& params, QByteArray* mark)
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
    const QDate day = dateTimeToQDate(serial);
    if (!day.isValid()) throw Exception(bad);

    TParams p;
    p.CreateParam(TFieldType::ftSmallint, QStringLiteral("PCOD_EMPR")).setAsSmallInt(company);
    p.CreateParam(TFieldType::ftSmallint, QStringLiteral("PCOD_GPRO")).setAsSmallInt(group);
    p.CreateParam(TFieldType::ftDate, QStringLiteral("PFEC_INIC")).setAsDate(qDateToDateTime(QDate(day.year(), day.month(), 1)));
    p.CreateParam(TFieldType::ftDate, QStringLiteral("PFEC_FINA"))
        .setAsDate(qDateToDateTime(QDate(day.year(), day.month(), day.daysInMonth())));
    const TDataPacket r = db.select(QStringLiteral(
        "SELECT SUM(NUM_DIAS) FROM NM_DARRA"
        " WHERE COD_EMPR = :PCOD_EMPR AND COD_GPRO = :PCOD_GPRO AND FEC_PERI >= :PFEC_INIC AND FEC_PERI <= :PFEC_FINA"),
        p, own(), mark);
    const Variant& sum = r.Rows.isEmpty() ? Variant::null() : r.Rows[0][0];
    return Variant::array(QVector<Variant>{Variant(sum.isEmptyOrNull() ? 0.0 : sum.toDouble())});
}

// "BuscarPathProgramaArreglo": for each program asked for, its help path from GN_AYUDA, or an
// empty item when it has none.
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
        for (int i = asked.lowBound(); i <= asked.highBound(); ++i) programs << TStringList::splitCommaText(asked[i].toString());
    } else if (!asked.isEmptyOrNull()) {
        programs = TStringList::splitCommaText(asked.toString());
    }

    QStringList items;
    for (const QString& prog : programs) {
        TParams p;
        p.CreateParam(TFieldType::ftString, QStringLiteral("PNOM_PROG")).setAsString(prog.trimmed().toUpper());
        const TDataPacket rows = db.select(
            QStringLiteral("SELECT RUT_AYUD FROM GN_AYUDA WHERE UPPER(NOM_PROG) = :PNOM_PROG"), p, own());
        items << (rows.Rows.isEmpty() ? QString() : rows.Rows[0][0].toString());
    }
    *args[2] = Variant(session.UserType);
    *args[3] = Variant(session.UserCode);
    *args[4] = Variant::array(QVector<Variant>{Variant(items.isEmpty() ? QString() : TStringList(items).CommaText())});
}

}  // namespace appserver
