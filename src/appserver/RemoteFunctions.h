#pragma once
// Remote functions and late-bound methods of the server, apart from the session plumbing.
#include "platform/RemoteServer.h"

namespace appserver {

class Database;

// "TotalDiasArrastre": params [group code text, date serial]; answers [days], the carry-over
// days of the company's group booked for the month of that date. With `mark`, the database's
// change mark the answer was read under (see Database::select).
Variant TotalDiasArrastre(Database& db, int company, const Variant& params, QByteArray* mark = nullptr);

// "BuscarPathProgramaArreglo": the help paths of the programs asked for (see the .cpp).
void BuscarPathProgramaArreglo(Database& db, const TSessionInfo& session, const QVector<Variant*>& args);

}  // namespace appserver
