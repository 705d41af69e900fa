#pragma once
// What the bench's driver and its child runs share: errors, the programs beside it, the
// server library, this process's memory, and the one line in which a child run hands its
// figures to the driver.
#include "platform/RemoteServer.h"
#include <QMap>
#include <QString>
#include <QStringList>
#include <memory>

namespace bench {

// A failure of the bench itself, said in Spanish and ending the run.
struct Fail {
    QString message;
};

void err(const QString& s);

double seconds(qint64 ns);

// A program of the build, beside velmora-bench.
QString exe(const QString& name);

// A session of the server library as the connection loads it (VELMORA_LIB_DIR picks another
// build's). Throws Fail.
std::unique_ptr<IRemoteServer> newServer();

// A size of /proc/self/status ("VmRSS:", "VmHWM:"), in KB.
long statusKb(const char* key);

// A child run prints its figures as one line "RESULT key=value …"; values hold no spaces.
QString resultLine(const QStringList& fields);
// The figures of the RESULT line in a child's output; empty when it has none.
QMap<QString, QString> parseResult(const QString& output);

}  // namespace bench
