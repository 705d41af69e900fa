#pragma once
// Remote functions and late-bound methods of the server, apart from the session plumbing.
#include "platform/RemoteServer.h"
#include <QDate>
#include <QStringList>

namespace appserver {

class Database;

// Carry-over days of one process group of a company for the month of `day` (see the .cpp).
double CarryOverDays(Database& db, int company, int processGroup, const QDate& day);
// "TotalDiasArrastre": params [group code text, date serial]; answers [days].
Variant TotalDiasArrastre(Database& db, int company, const Variant& params);

// "BuscarPathProgramaArreglo": the help paths of the programs asked for (see the .cpp).
void BuscarPathProgramaArreglo(Database& db, const TSessionInfo& session, const QVector<Variant*>& args);

}  // namespace appserver
