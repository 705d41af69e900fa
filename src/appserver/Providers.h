#pragma once
// The dataset providers the server answers, what each serves and what it may read.
#include <QString>
#include <QStringList>
#include <QVector>

namespace appserver {

struct ProviderEntry {
    QString name;
    QString defaultSql;       // run when the client sends no statement of its own
    QStringList tables;       // tables its statements may read
};

const QVector<ProviderEntry>& providers();
const ProviderEntry* findProvider(const QString& name);  // case-insensitive; nullptr if unknown

}  // namespace appserver
