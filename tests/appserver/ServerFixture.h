#pragma once
// Shared pieces of the application server's tests: a base fixture and a logged-in server.
#include "TestDb.h"
#include "appserver/AppServer.h"
#include "appserver/VZapelServer.h"
#include "platform/Exception.h"
#include <gtest/gtest.h>
#include <memory>

// Three companies, areas, concepts and prototypes; no contracts. LoggedIn gives company 1 a
// logo.
inline const char* const kBaseFixture = R"SQL(
INSERT INTO GN_EMPRE (COD_EMPR, NOM_EMPR, NIT_EMPR, BMP_REPO) VALUES
    (1, 'Alfa S.A.S.', '900.000.001-1', NULL), (2, 'Beta Ltda.', '900.000.002-2', NULL),
    (3, 'Gamma S.A.', '900.000.003-3', NULL);
INSERT INTO SO_AREAS (COD_EMPR, COD_AREA, NOM_AREA) VALUES
    (1, 10, 'Planta'), (1, 20, 'Ventas'), (2, 10, 'Planta Beta');
INSERT INTO NM_CONCE (COD_EMPR, COD_CONC, NOM_CONC, TIP_CONC, IND_DIAS) VALUES
    (1, 1, 'Apoyo de sostenimiento', 'I', 'S'), (1, 2, 'Auxilio de transporte', 'I', 'N'),
    (1, 3, 'Sueldo', 'I', 'S'), (1, 60, 'Ausencia', 'E', 'S'),
    (2, 1, 'Apoyo de sostenimiento', 'I', 'S');
INSERT INTO NM_TPROT (COD_EMPR, COD_PROT, NOM_PROT) VALUES
    (1, 1, 'Aprendices'), (1, 2, 'General'), (2, 1, 'Aprendices Beta');
INSERT INTO NM_PROTO (COD_EMPR, COD_PROT, COD_CONC) VALUES
    (1, 1, 1), (1, 1, 2), (1, 1, 60), (1, 2, 3), (2, 1, 1);
INSERT INTO NM_EPARC (COD_EMPR, CUO_MIOB) VALUES (1, 4), (2, 1);
INSERT INTO NM_PARAM (COD_EMPR, SAL_MINL) VALUES (1, 1423500), (2, 1300000);
)SQL";

inline std::unique_ptr<IRemoteServer> newServer()
{
    return std::unique_ptr<IRemoteServer>(VelmoraCreateServer(u"VZapel.VZapelDmr"));
}

// A database with the base fixture plus `extra`, and a server logged in as ANA (company 1).
struct LoggedIn {
    explicit LoggedIn(const QString& extra = QString(), const QString& type = QStringLiteral("U"))
        : db(QString::fromUtf8(kBaseFixture) + extra), server(newServer())
    {
        db.exec(QStringLiteral("UPDATE GN_EMPRE SET BMP_REPO = ? WHERE COD_EMPR = 1"), {QByteArray("\x89PNG\r\n\x1a\n", 8)});
        db.addUser(QStringLiteral("ana"), QStringLiteral("clave-ana"), {1, 2}, type);
        server->Login({db.path(), QStringLiteral("ana"), QStringLiteral("clave-ana"), 1});
    }
    TDataPacket get(const QString& provider, const QString& sql, const TParams& params = TParams()) const
    {
        return server->GetRecords(provider, sql, params);
    }
    TestDb db;
    std::unique_ptr<IRemoteServer> server;
};

// The server behind a session, for its answer statistics and settings.
inline appserver::VZapelServer& zapelServer(LoggedIn& s) { return dynamic_cast<appserver::VZapelServer&>(*s.server); }

// The message of the exception a statement raises, or "" when it raises none.
template <class F>
QString errorOf(F&& f)
{
    try {
        f();
    } catch (const Exception& e) {
        return e.Message;
    }
    return QString();
}
