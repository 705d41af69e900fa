#pragma once
// The bench's results: one row per child run, printed as a table with the goals each row
// meets, then a line of detail per row.
#include <QList>
#include <QMap>
#include <QString>

namespace bench {

struct Row {
    QString database;  // as shown: "SQLite", "PostgreSQL", "PG ocupado"
    bool reuse = true;
    int contracts = 0;
    QMap<QString, QString> v;  // the child run's RESULT figures
    double wall = 0;           // the whole child process, start-up included
    double pdfMb = 0;
    double xlsxMb = 0;
    // The 5,000-contract row of the same database and reuse, which larger sizes are held to
    // (set by resultsTable).
    const Row* atFiveThousand = nullptr;
};

// A RESULT figure of the row as a number (0 when the run gave none).
double num(const Row& r, const char* key);

QString resultsTable(const QList<Row>& rows);

}  // namespace bench
