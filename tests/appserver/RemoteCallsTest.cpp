#include "ServerFixture.h"
#include "platform/Classes.h"
#include "platform/SysUtils.h"

namespace {

// March 2025 unless said otherwise; process group 6 unless said otherwise.
const char* const kCarryOver = R"SQL(
INSERT INTO NM_CONTR (COD_EMPR, COD_EMPL, NRO_CONT, TIP_CONT, IND_ACTI, FEC_INGR, FEC_VENC, COD_AREA, COD_GPRO) VALUES
    (1, 2001, 'FULL', 'S', 'A', '2025-01-01', '2025-12-31', 10, 6),
    (1, 2002, 'LATE', 'S', 'A', '2025-03-24', '2025-09-23', 10, 6),
    (1, 2003, 'HALF', 'S', 'A', '2024-10-01', '2025-12-31', 10, 6),
    (1, 2004, 'ENDS', 'S', 'I', '2024-09-16', '2025-03-15', 20, 6),
    (1, 2005, 'ABSN', 'S', 'A', '2025-01-01', NULL, 20, 6),
    (1, 2006, 'TRAN', 'S', 'A', '2025-01-01', '2025-12-31', 20, 6),
    (1, 2007, 'FIJO', 'F', 'A', '2025-01-01', '2025-12-31', 20, 6),
    (1, 2008, 'RETI', 'S', 'R', '2025-01-01', '2025-12-31', 20, 6),
    (1, 2009, 'G5', 'S', 'A', '2025-03-01', '2025-12-31', 20, 5),
    (1, 2010, 'OVER', 'S', 'A', '2025-01-01', '2025-12-31', 20, 7),
    (1, 2011, 'FEB', 'S', 'A', '2025-02-10', '2025-02-28', 20, 7),
    (2, 2012, 'BETA', 'S', 'A', '2025-01-01', '2025-12-31', 10, 6);
INSERT INTO NM_ACUMU (COD_EMPR, COD_EMPL, NRO_CONT, COD_CONC, FEC_INIC, FEC_FINA, CAN_ACUM, NUM_DIAS, VAL_ACUM) VALUES
    (1, 2001, 'FULL', 1, '2025-03-01', '2025-03-15', 120, 15, 0),
    (1, 2001, 'FULL', 1, '2025-03-16', '2025-03-31', 120, 15, 0),
    (1, 2001, 'FULL', 1, '2025-02-16', '2025-02-28', 120, 15, 0),
    (1, 2003, 'HALF', 1, '2025-03-01', '2025-03-15', 120, 15, 0),
    (1, 2004, 'ENDS', 1, '2025-03-01', '2025-03-15', 120, 15, 0),
    (1, 2005, 'ABSN', 1, '2025-03-01', '2025-03-31', 240, 30, 0),
    (1, 2005, 'ABSN', 60, '2025-03-16', '2025-03-31', 16, 2, 0),
    (1, 2006, 'TRAN', 2, '2025-03-01', '2025-03-31', 240, 30, 0),
    (1, 2010, 'OVER', 1, '2025-03-01', '2025-03-31', 320, 40, 0);
)SQL";

const char* const kPrograms = R"SQL(
INSERT INTO GN_PROGR (NOM_PROG, DES_PROG, PAT_AYUD) VALUES
    ('VNmTprot', 'Prototipos', 'Nómina > Tablas > Prototipos'), ('VNmConce', 'Conceptos', NULL),
    ('VSecreto', 'Secreto', 'Administración > Secreto'), ('VComa', 'Con coma', 'Nómina, "Tablas"');
)SQL";

Variant Args(const QString& group, TDateTime date)
{
    return Variant::array(QVector<Variant>{Variant(group), Variant(date)});
}

}  // namespace

TEST(AppServerRemoteCalls, TotalDiasArrastreCountsContractDaysNoLiquidationBookedYet)
{
    LoggedIn s(QString::fromUtf8(kCarryOver));
    struct Case { const char* group; TDateTime date; double days; const char* why; } cases[] = {
        // 0 FULL + 7 LATE (24th to 30th) + 15 HALF + 0 ENDS + 0 ABSN (an absence is booked)
        // + 30 TRAN (transport is no time); FIJO, RETI and company 2 do not count.
        {"6", EncodeDate(2025, 3, 1), 52, "group 6"},
        {"6", EncodeDate(2025, 3, 31) + 0.5, 52, "any day of the month"},
        {"5", EncodeDate(2025, 3, 1), 30, "group 5"},
        {"7", EncodeDate(2025, 3, 1), 0, "booked beyond the contract adds nothing"},
        {"7", EncodeDate(2025, 2, 1), 51, "February: OVER 30 unbooked, FEB 10th to 28th counts 21"},
        {" 6 ", EncodeDate(2025, 4, 1), 5 * 30 + 0, "April: nothing booked (ENDS over, LATE from the 1st)"},
        {"9", EncodeDate(2025, 3, 1), 0, "a group without contracts"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        const Variant r = s.Server->ExecRemoteFunction(QStringLiteral("TotalDiasArrastre"), Args(QString::fromUtf8(c.group), c.date));
        ASSERT_TRUE(r.isArray());
        ASSERT_EQ(r.count(), 1);
        EXPECT_DOUBLE_EQ(r[0].toDouble(), c.days);
    }
    // Asked again after someone else changed the data, it counts the new contract.
    s.Db.Exec(QStringLiteral("INSERT INTO NM_CONTR (COD_EMPR, COD_EMPL, NRO_CONT, TIP_CONT, IND_ACTI, FEC_INGR, FEC_VENC, COD_AREA, COD_GPRO)"
                             " VALUES (1, 2013, 'NEW', 'S', 'A', '2025-03-01', '2025-12-31', 10, 6)"));
    EXPECT_DOUBLE_EQ(s.Server->ExecRemoteFunction(QStringLiteral("TotalDiasArrastre"), Args("6", EncodeDate(2025, 3, 1)))[0].toDouble(), 82);
    s.Server->SetCompany(2);
    EXPECT_DOUBLE_EQ(s.Server->ExecRemoteFunction(QStringLiteral("TotalDiasArrastre"), Args("6", EncodeDate(2025, 3, 1)))[0].toDouble(), 30);
}

TEST(AppServerRemoteCalls, TotalDiasArrastreRefusesWhatItCannotRead)
{
    LoggedIn s;
    const Variant bad[] = {
        Variant(QStringLiteral("6")),
        Variant::array(QVector<Variant>{Variant("6")}),
        Args(QStringLiteral("seis"), EncodeDate(2025, 3, 1)),
        Variant::array(QVector<Variant>{Variant("6"), Variant("ayer")}),
        Variant::array(QVector<Variant>{Variant("6"), Variant::null()}),
    };
    for (const Variant& v : bad) EXPECT_FALSE(ErrorOf([&] { s.Server->ExecRemoteFunction(QStringLiteral("TotalDiasArrastre"), v); }).isEmpty());
    EXPECT_FALSE(ErrorOf([&] { s.Server->ExecRemoteFunction(QStringLiteral("OtraFuncion"), Args("6", 0)); }).isEmpty());
}

TEST(AppServerRemoteCalls, BuscarPathProgramaArregloAnswersOneHelpPathPerProgram)
{
    for (const char* type : {"U", "A"}) {
        SCOPED_TRACE(type);
        LoggedIn s(QString::fromUtf8(kPrograms), QString::fromUtf8(type));
        s.Db.Exec(QStringLiteral("INSERT INTO GN_PERMI (COD_USUA, NOM_PROG, IND_CONS) VALUES"
                                 " ('ANA', 'VNmTprot', 'S'), ('ANA', 'VNmConce', 'S'), ('ANA', 'VComa', 'S'), ('ANA', 'VSecreto', 'N')"));
        Variant programs = Variant::array(QVector<Variant>{Variant("\"VNmTprot\",\"VSecreto\",\"VNada\",\"vnmconce\",\"VComa\"")});
        Variant user("ANA clave-ana 1U"), userType("?"), userCode("?"), out;
        s.Server->Invoke(QStringLiteral("BuscarPathProgramaArreglo"), {&programs, &user, &userType, &userCode, &out});
        ASSERT_TRUE(out.isArray());
        const QStringList items = TStringList::SplitCommaText(out[0].toString());
        const QString secret = QString::fromUtf8(type) == QLatin1String("A") ? QStringLiteral("Administración > Secreto") : QString();
        EXPECT_EQ(items, (QStringList{QStringLiteral("Nómina > Tablas > Prototipos"), secret, QString(), QStringLiteral("Conceptos"),
                                      QStringLiteral("Nómina, \"Tablas\"")}));
        EXPECT_EQ(userType.toString(), QString::fromUtf8(type));
        EXPECT_EQ(userCode.toString(), QStringLiteral("ANA"));
    }
}

TEST(AppServerRemoteCalls, BuscarPathProgramaArregloEdges)
{
    LoggedIn s(QString::fromUtf8(kPrograms));
    Variant none = Variant::array(0, -1), user("ANA x 1U"), t, c, out;
    s.Server->Invoke(QStringLiteral("BuscarPathProgramaArreglo"), {&none, &user, &t, &c, &out});
    EXPECT_TRUE(TStringList::SplitCommaText(out[0].toString()).isEmpty());

    Variant one = Variant::array(QVector<Variant>{Variant("\"VNada\"")});
    s.Server->Invoke(QStringLiteral("BuscarPathProgramaArreglo"), {&one, &user, &t, &c, &out});
    EXPECT_EQ(TStringList::SplitCommaText(out[0].toString()), QStringList{QString()});

    Variant other("OTRO x 1U");
    EXPECT_FALSE(ErrorOf([&] { s.Server->Invoke(QStringLiteral("BuscarPathProgramaArreglo"), {&one, &other, &t, &c, &out}); }).isEmpty());
    EXPECT_FALSE(ErrorOf([&] { s.Server->Invoke(QStringLiteral("BuscarPathProgramaArreglo"), {&one, &user, &t, &c}); }).isEmpty());
    EXPECT_FALSE(ErrorOf([&] { s.Server->Invoke(QStringLiteral("OtroMetodo"), {&one, &user, &t, &c, &out}); }).isEmpty());
}
