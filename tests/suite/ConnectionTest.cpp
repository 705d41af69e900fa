/*
 * Exercises the way a connection locates the server library, loads it and creates its server
 * object, with no fake factory installed. The folders come from VELMORA_LIB_DIR or, when that is
 * unset, from a default, so each test sets or removes the variable before it uses the connection.
 * The variable belongs to the whole process, and the fixture puts it back afterwards.
 */
#include "FakeServer.h"
#include "suite/SDCOMConnection.h"
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <cstdlib>

namespace {

// The connection's own loading path: VELMORA_LIB_DIR names the folder of the server library.
struct ConnectionTest : ::testing::Test {
    QByteArray saved = qgetenv("VELMORA_LIB_DIR");
    // qgetenv gives an empty array both for an unset and for an empty variable; this flag tells
    // them apart so that TearDown restores the right state.
    bool hadValue = qEnvironmentVariableIsSet("VELMORA_LIB_DIR");
    void TearDown() override
    {
        if (hadValue) qputenv("VELMORA_LIB_DIR", saved);
        else qunsetenv("VELMORA_LIB_DIR");
    }
};

TEST_F(ConnectionTest, MissingLibraryOrServerIsAClearError)
{
    QTemporaryDir empty;
    struct Case {
        QString folder;
        QString serverName;
        QString message;
    };
    // The cases fail at different points: a folder without the library, a library that does not
    // know the server name, and a name made only of blanks.
    const Case cases[] = {
        {empty.path(), "VZapel.VZapelDmr", "No se encontró el servidor de aplicaciones libvelmora-appserver.so (buscado en: " + empty.path()},
        {FAKE_APPSERVER_DIR, "Otro.Servidor", QString::fromUtf8("El servidor de aplicaciones \"Otro.Servidor\" no está disponible")},
        {FAKE_APPSERVER_DIR, "  ", "DCOMCnction: falta el nombre del servidor de aplicaciones"},
    };
    for (const Case& c : cases) {
        qputenv("VELMORA_LIB_DIR", c.folder.toLocal8Bit());
        SDCOMConnection conn(nullptr, "DCOMCnction");
        conn.ServerName = c.serverName;
        try {
            conn.setConnected(true);
            ADD_FAILURE() << c.serverName.toStdString() << ": connected";
        } catch (const Exception& e) {
            EXPECT_TRUE(e.Message.startsWith(c.message)) << e.what();
        }
        EXPECT_FALSE(conn.Connected());
    }
}

TEST_F(ConnectionTest, LoadsTheServerLibraryAndOwnsItsServer)
{
    // The variable holds a colon-separated list. Its first folder does not exist, so the search
    // must go on to the second.
    qputenv("VELMORA_LIB_DIR", QByteArray("/nonexistent:") + FAKE_APPSERVER_DIR);
    EXPECT_EQ(SDCOMConnection::serverLibraryPath(), QString(FAKE_APPSERVER_DIR "/libvelmora-appserver.so"));
    SDCOMConnection conn(nullptr, "DCOMCnction");
    conn.ServerName = "Prueba.Servidor";
    IRemoteServer* server = conn.AppServer();
    ASSERT_NE(server, nullptr);
    EXPECT_TRUE(conn.Connected());
    EXPECT_EQ(conn.AppServer(), server);  // one server object per connection
    // The error is thrown by the loaded server and must still be caught here as the suite's
    // Exception type.
    EXPECT_THROW(server->Login(TLoginInfo()), Exception);
    conn.Close();
    EXPECT_FALSE(conn.Connected());
}

TEST_F(ConnectionTest, WithoutTheVariableTheSuiteLibraryFolderIsSearched)
{
    qunsetenv("VELMORA_LIB_DIR");
    const QStringList folders = SDCOMConnection::serverLibraryFolders();
    ASSERT_EQ(folders.size(), 1);
    EXPECT_TRUE(QFileInfo::exists(folders[0] + "/libvelmora-suite.so")) << folders[0].toStdString();
}

}  // namespace
