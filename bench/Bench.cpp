#include "Bench.h"
#include <QCoreApplication>
#include <cstdio>

namespace bench {

void err(const QString& s) { std::fprintf(stderr, "velmora-bench: %s\n", s.toLocal8Bit().constData()); }

double seconds(qint64 ns) { return double(ns) / 1e9; }

QString exe(const QString& name) { return QCoreApplication::applicationDirPath() + u'/' + name; }

namespace {
const QLatin1String kResult("RESULT ");
}

QString resultLine(const QStringList& fields) { return kResult + fields.join(u' '); }

QMap<QString, QString> parseResult(const QString& output)
{
    QMap<QString, QString> v;
    for (const QString& line : output.split(u'\n'))
        if (line.startsWith(kResult))
            for (const QString& kv : line.mid(kResult.size()).split(u' ', Qt::SkipEmptyParts))
                v.insert(kv.section(u'=', 0, 0), kv.section(u'=', 1));
    return v;
}

}  // namespace bench
