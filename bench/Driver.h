#pragma once
// The bench's driver: makes or reuses the data sets, starts one child run per size, database
// and reuse mode, times the logins, and prints and keeps the results table.
//
// Each SQLite data set is made with `velmora-admin db generate` and kept in the output folder
// until velmora-admin is rebuilt; with a PostgreSQL server (one on which we may create
// databases, such as the throw-away one of scripts/pgtest) each size also gets a new database
// there, dropped at the end. Every run works on a fresh copy with a throw-away user whose
// random password lives only in the environment of the two processes that need it.
#include <QDate>
#include <QList>
#include <QString>

namespace bench {

struct DriveOptions {
    QList<int> sizes{100, 1000, 5000};
    QList<bool> reuseModes{true, false};  // the server's answer reuse on, off (VELMORA_SERVER_CACHE_MB=0)
    QString postgres;                     // a server's address, or none
    QString outDir;
    QDate date;
    QString prototype;
    // Instead of the report, hostile use (Hostile.h): password guessing for this many seconds
    // a case, and the answer of 10^8 rows.
    int guessSeconds = 0;
    bool answers = false;
};

// Throws Fail.
int drive(const DriveOptions& options);

}  // namespace bench
