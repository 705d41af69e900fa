#pragma once
// What the bench's driver and its child runs share: errors, the programs beside it, and the
// one line in which a child run hands its figures to the driver.
#include <QMap>
#include <QString>
#include <QStringList>

namespace bench {

// A failure of the bench itself, said in Spanish and ending the run.
struct Fail {
    QString message;
};

void err(const QString& s);

double seconds(qint64 ns);

// A program of the build, beside velmora-bench.
QString exe(const QString& name);

// A child run prints its figures as one line "RESULT key=value …"; values hold no spaces.
QString resultLine(const QStringList& fields);
// The figures of the RESULT line in a child's output; empty when it has none.
QMap<QString, QString> parseResult(const QString& output);

}  // namespace bench
