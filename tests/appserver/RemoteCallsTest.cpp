/*
 * Calls the server's named remote functions on a logged-in session whose database is seeded from
 * the SQL constants. ExecRemoteFunction takes one array and returns one, while Invoke works on a
 * list of Variant pointers and writes its answers back through them. Neither call is given a
 * company: the session holds it, so SetCompany changes the answer to the same arguments. Malformed
 * arguments and unknown names must come back as errors.
 */
#include "ServerFixture.h"
#include "platform/Classes.h"
#include "platform/SysUtils.h"

namespace {

// Carry-over days booked per company, group and period date.
const char* const kCarryOver = R"SQL(
INSERT INTO NM_DARRA (COD_EMPR, COD_GPRO, FEC_PERI, NUM_DIAS) VALUES
    (1, 6, '2025-03-01', 10), (1, 6, '2025-03-16', 2.5), (1, 6, '2025-03-31', 4),
    (1, 6, '2025-02-28', 30), (1, 6, '2025-04-01', 20),
    (1, 5, '2025-03-10', 7),
    (1, 7, '2025-02-01', 17.5),
    (2, 6, '2025-03-15', 9);
)SQL";

// VComa's path holds a comma and quotes, so it comes back whole only if the answer list is quoted
// properly.
const char* const kPrograms = R"SQL(
INSERT INTO GN_AYUDA (NOM_PROG, RUT_AYUD) VALUES
    ('VNmTprot', 'Nómina > Tablas > Prototipos'), ('VSecreto', 'Administración > Secreto'),
    ('VComa', 'Nómina, "Tablas"');
)SQL";

Variant args(const QString& group, TDateTime date)
{
    return Variant::array(QVector<Variant>{Variant(group), Variant(date)});
}

}  // namespace

TEST(AppServerRemoteCalls, TotalDiasArrastreSumsTheMonthsCarryOverOfTheCompanysGroup)
{
    LoggedIn s(QString::fromUtf8(kCarryOver));
    // The shape is checked with EXPECT because ASSERT returns without a value and so cannot be
    // used in a lambda that returns a double.
    auto days = [&](const QString& group, TDateTime date) {
        const Variant r = s.server->ExecRemoteFunction(QStringLiteral("TotalDiasArrastre"), args(group, date));
        EXPECT_TRUE(r.isArray() && r.count() == 1);
        return r[0].toDouble();
    };
    // For group 6 in March, 10 + 2.5 + 4 = 16.5; the 30 of 28 February and the 20 of 1 April fall
    // outside. Blanks around the group are accepted.
    struct Case { const char* group; TDateTime date; double days; const char* why; } cases[] = {
        {"6", EncodeDate(2025, 3, 1), 16.5, "first to last day of the month, neighbours left out"},
        {"6", EncodeDate(2025, 3, 31) + 0.75, 16.5, "any day of the month, with a time of day"},
        {" 6 ", EncodeDate(2025, 2, 10), 30, "February"},
        {"5", EncodeDate(2025, 3, 1), 7, "another group"},
        {"7", EncodeDate(2025, 2, 1), 17.5, "half days"},
        {"7", EncodeDate(2025, 3, 1), 0, "a month without rows"},
        {"9", EncodeDate(2025, 3, 1), 0, "a group without rows"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_DOUBLE_EQ(days(QString::fromUtf8(c.group), c.date), c.days);
    }
    // Rows added meanwhile count at once; another company has its own.
    s.db.exec(QStringLiteral("INSERT INTO NM_DARRA (COD_EMPR, COD_GPRO, FEC_PERI, NUM_DIAS) VALUES (1, 6, '2025-03-20', 1)"));
    // 16.5 plus the new day; an answer kept from the earlier calls would still say 16.5.
    EXPECT_DOUBLE_EQ(days(QStringLiteral("6"), EncodeDate(2025, 3, 1)), 17.5);
    s.server->SetCompany(2);
    EXPECT_DOUBLE_EQ(days(QStringLiteral("6"), EncodeDate(2025, 3, 1)), 9);
}

TEST(AppServerRemoteCalls, TotalDiasArrastreRefusesWhatItCannotRead)
{
    LoggedIn s;
    // In order: no array, no date, a group that is not a number, a text that is not a date, and a
    // null date.
    const Variant bad[] = {
        Variant(QStringLiteral("6")),
        Variant::array(QVector<Variant>{Variant("6")}),
        args(QStringLiteral("seis"), EncodeDate(2025, 3, 1)),
        Variant::array(QVector<Variant>{Variant("6"), Variant("ayer")}),
        Variant::array(QVector<Variant>{Variant("6"), Variant::null()}),
    };
    for (const Variant& v : bad) EXPECT_FALSE(errorOf([&] { s.server->ExecRemoteFunction(QStringLiteral("TotalDiasArrastre"), v); }).isEmpty());
    EXPECT_FALSE(errorOf([&] { s.server->ExecRemoteFunction(QStringLiteral("OtraFuncion"), args("6", 0)); }).isEmpty());
}

TEST(AppServerRemoteCalls, BuscarPathProgramaArregloAnswersOneHelpPathPerProgram)
{
    for (const char* type : {"U", "A"}) {
        SCOPED_TRACE(type);
        LoggedIn s(QString::fromUtf8(kPrograms), QString::fromUtf8(type));
        // Each element is itself a comma list, so two elements carry four names. The answer is one
        // flat list in the same order, with an empty item for the unknown VNada so that positions
        // still match; vsecreto finds VSecreto despite its case.
        Variant programs = Variant::array(QVector<Variant>{Variant("\"VNmTprot\",\"VNada\",\"vsecreto\""), Variant("\"VComa\"")});
        // The question marks must be overwritten: the type comes from the session's user and the
        // code from the first word of the user text.
        Variant user("ANA clave-ana 1U"), userType("?"), userCode("?"), out;
        s.server->Invoke(QStringLiteral("BuscarPathProgramaArreglo"), {&programs, &user, &userType, &userCode, &out});
        ASSERT_TRUE(out.isArray());
        const QStringList items = TStringList::splitCommaText(out[0].toString());
        EXPECT_EQ(items, (QStringList{QStringLiteral("Nómina > Tablas > Prototipos"), QString(),
                                      QStringLiteral("Administración > Secreto"), QStringLiteral("Nómina, \"Tablas\"")}));
        EXPECT_EQ(userType.toString(), QString::fromUtf8(type));
        EXPECT_EQ(userCode.toString(), QStringLiteral("ANA"));
    }
}

TEST(AppServerRemoteCalls, BuscarPathProgramaArregloEdges)
{
    LoggedIn s(QString::fromUtf8(kPrograms));
    // Bounds 0 to -1 make an array without elements, which must give an empty list.
    Variant none = Variant::array(0, -1), user("ANA x 1U"), t, c, out;
    s.server->Invoke(QStringLiteral("BuscarPathProgramaArreglo"), {&none, &user, &t, &c, &out});
    EXPECT_TRUE(TStringList::splitCommaText(out[0].toString()).isEmpty());

    Variant one = Variant::array(QVector<Variant>{Variant("\"VNada\"")});
    s.server->Invoke(QStringLiteral("BuscarPathProgramaArreglo"), {&one, &user, &t, &c, &out});
    // One unknown program gives one empty item, which is not the same as no items.
    EXPECT_EQ(TStringList::splitCommaText(out[0].toString()), QStringList{QString()});

    // Each of these calls changes one thing in the call that worked above: another user's code, a
    // missing output argument, an unknown method.
    Variant other("OTRO x 1U");
    EXPECT_FALSE(errorOf([&] { s.server->Invoke(QStringLiteral("BuscarPathProgramaArreglo"), {&one, &other, &t, &c, &out}); }).isEmpty());
    EXPECT_FALSE(errorOf([&] { s.server->Invoke(QStringLiteral("BuscarPathProgramaArreglo"), {&one, &user, &t, &c}); }).isEmpty());
    EXPECT_FALSE(errorOf([&] { s.server->Invoke(QStringLiteral("OtroMetodo"), {&one, &user, &t, &c, &out}); }).isEmpty());
}
