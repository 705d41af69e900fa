/*
 * Drives the built module through the C entries a host would call and checks what those calls
 * leave behind. One test runs nm on the library and compares its exported functions with a fixed
 * list. The other two create a database with one company and one user, then load the module with
 * the right password and with a wrong one. The text arguments of a load are checked through
 * globals that the test and the module share in one process.
 */
#include "ModuleLoader.h"
#include "TestDb.h"
#include "platform/Exception.h"
#include "platform/SysString.h"
#include "suite/Upararep.h"
#include <QProcess>
#include <QWidget>
#include <gtest/gtest.h>

namespace {

QString modulePath() { return qEnvironmentVariable("VELMORA_BUILD_DIR") + QStringLiteral("/lib/libCZapel.so"); }

// The result points into the string's own buffer and must not outlive it. Used inline, as in
// w(db.path()), even a temporary lasts until the full call expression ends.
LPCWSTR w(const QString& s) { return reinterpret_cast<LPCWSTR>(s.utf16()); }

struct LoadedModule {
    ModuleLoader loader;
    LoadedModule()
    {
        QString error;
        // ASSERT_TRUE returns from its function and cannot be used in a constructor, so a failed
        // load is recorded and the test body goes on.
        if (!loader.load(modulePath(), &error))
            ADD_FAILURE() << error.toStdString();
    }
    const VelmoraModuleApi& api() const { return loader.api(); }
};

}  // namespace

TEST_ON(NoDatabase, ModuleExports, OnlyTheTwelveEntriesAreVisible)
{
    QProcess nm;
    nm.start(QStringLiteral("nm"), {QStringLiteral("-D"), QStringLiteral("--defined-only"), modulePath()});
    ASSERT_TRUE(nm.waitForFinished());
    QStringList names;
    for (const QString& line : QString::fromLocal8Bit(nm.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts)) {
        const QStringList parts = line.split(u' ', Qt::SkipEmptyParts);
        // nm prints address, type and name; T marks a global function, so data and weak symbols
        // are not counted here.
        if (parts.size() == 3 && parts[1] == QStringLiteral("T"))
            names << parts[2];
    }
    names.sort();
    EXPECT_EQ(names, (QStringList{"CambiarAltura", "CambiarTamano", "CambiarTamanoW", "VOpLoadDll", "VOpLoadDllW",
                                  "VOpUnLoadDll", "getServerGuidNet", "getServerGuidNetW", "getServerNameNet",
                                  "getServerNameNetW", "getServerPublicT", "getServerPublicTW"}));
}

TEST(ModuleExports, LoadSizeAndUnload)
{
    TestDb db(QStringLiteral("INSERT INTO GN_EMPRE (COD_EMPR, NOM_EMPR, NIT_EMPR) VALUES (1, 'Uno', '1');"));
    db.addUser(QStringLiteral("ana"), QStringLiteral("secreto"), {1});
    LoadedModule m;
    auto identity = [&] {
        BSTR guid = m.api().getServerGuidNet();
        EXPECT_EQ(qStringFromBSTR(guid), QStringLiteral("{A04C7E19-36B2-4D85-9F1E-C2B86D3A5E07}"));
        SysFreeString(guid);
        LPCWSTR name = nullptr;
        // EXPECT_EQ binds name by reference, so it is read after the call has filled it in; the
        // returned and the written pointer must match.
        EXPECT_EQ(m.api().getServerNameNetW(&name), name);
        EXPECT_EQ(qStringFromWide(name), QStringLiteral("VZapelBD.VZapel"));
        LPCWSTR token = nullptr;
        m.api().getServerPublicTW(&token);
        EXPECT_EQ(qStringFromWide(token), QStringLiteral("3be1c06d9a2f4871"));
    };
    identity();
    m.api().CambiarTamano(10, 10);  // before a load: nothing to resize, nothing breaks

    const uint32_t handle = m.api().VOpLoadDllW(0, u"DCOM", u"DBVelmora", w(db.path()), u"ana", u"secreto", u"1",
                                                u"uno \"dos tres\" \"AND X = 1\"", u"3.1;2026-12-22;extra");
    QWidget* form = QWidget::find(WId(handle));
    ASSERT_TRUE(form);
    EXPECT_EQ(form->objectName(), QStringLiteral("FrmZapel"));
    // The last quoted item, AND X = 1, goes to its own global and stays out of the list.
    EXPECT_EQ(gSlParams.list(), (QStringList{"uno", "dos tres"}));
    EXPECT_EQ(gStParHpv, QStringLiteral("AND X = 1"));
    EXPECT_EQ(gStVersionCliente, QStringLiteral("3.1"));
    EXPECT_EQ(gStFechaCliente, QStringLiteral("2026-12-22"));
    EXPECT_EQ(gStServerName, QStringLiteral("VZapel.VZapelDmr"));
    identity();

    UnicodeStringPtr a = UStrNew(u"800", 3), b = UStrNew(u"600", 3), bad = UStrNew(u"8a0", 3);
    m.api().CambiarTamanoW(a, b);
    EXPECT_EQ(form->size(), QSize(800, 600));
    // The width is bad and the height good: neither is applied, so the form keeps 800 by 600.
    EXPECT_THROW(m.api().CambiarTamanoW(bad, b), EConvertError);
    EXPECT_EQ(form->size(), QSize(800, 600));
    m.api().CambiarAltura(500);
    EXPECT_EQ(form->size(), QSize(800, 500));
    UStrRelease(a);
    UStrRelease(b);
    UStrRelease(bad);

    // form dangles once the unload deletes the widget; after that only the QPointer may be asked.
    QPointer<QWidget> watch(form);
    m.api().VOpUnLoadDll();
    EXPECT_TRUE(watch.isNull());
    m.api().CambiarAltura(300);  // after the unload: the form is gone and is not touched
    m.api().VOpUnLoadDll();
    identity();
}

TEST(ModuleExports, LoginFailureReachesTheHost)
{
    TestDb db(QStringLiteral("INSERT INTO GN_EMPRE (COD_EMPR, NOM_EMPR, NIT_EMPR) VALUES (1, 'Uno', '1');"));
    db.addUser(QStringLiteral("ana"), QStringLiteral("secreto"), {1});
    LoadedModule m;
    try {
        m.api().VOpLoadDllW(0, u"DCOM", u"DBVelmora", w(db.path()), u"ana", u"mala", u"1", nullptr, nullptr);
        FAIL() << "a wrong password loaded the module";
    } catch (const Exception& e) {
        EXPECT_FALSE(e.Message.contains(QStringLiteral("mala")));
        EXPECT_FALSE(e.Message.isEmpty());
    }
    m.api().VOpUnLoadDll();
}
