#pragma once
// The dataset providers the server answers, what each serves and what it may read.
#include <QString>
#include <QStringList>
#include <QVector>

namespace appserver {

struct ProviderEntry {
    QString Name;
    QString DefaultSql;       // run when the client sends no statement of its own
    QStringList Tables;       // tables its statements may read
};

const QVector<ProviderEntry>& Providers();
const ProviderEntry* FindProvider(const QString& name);  // case-insensitive; nullptr if unknown

}  // namespace appserver
