/*
 * Runs the velmora-report binary as a child process and gathers its exit code and decoded output
 * in a RunResult. startReport prepares the environment and launches, finishReport waits and
 * collects, and runReport does both in turn. A caller that must act while the report runs calls
 * the two halves itself, in that order, on one QProcess.
 */
#pragma once
// velmora-report in a process of its own, as a scheduler starts it.
#include "PdfText.h"
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStringList>
#include <optional>

struct RunResult {
    int code = -1;  // -1: crashed or timed out
    QString out, err;
    // Blank lines are dropped, so "a\n\nb\n" gives two entries.
    QStringList lines() const { return out.split(u'\n', Qt::SkipEmptyParts); }
};

// The environment of a run: password nullopt leaves VELMORA_PASSWORD out (stdin is no terminal).
inline QProcessEnvironment reportEnvironment(std::optional<QString> password = QStringLiteral("secreto"),
                                             const QString& lang = QStringLiteral("es_CO.UTF-8"))
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // LC_ALL and the single categories outrank LANG, so inherited ones would defeat `lang`.
    for (const char* v : {"LC_ALL", "LC_NUMERIC", "LC_TIME", "LC_MONETARY", "LANGUAGE", "VELMORA_PASSWORD"})
        env.remove(QString::fromLatin1(v));
    env.insert(QStringLiteral("LANG"), lang);
    if (password)
        env.insert(QStringLiteral("VELMORA_PASSWORD"), *password);
    return env;
}

inline QString reportBinary() { return qEnvironmentVariable("VELMORA_BUILD_DIR") + QStringLiteral("/bin/velmora-report"); }

// Starts the command, or `wrapper` with the command and its arguments after its own.
inline void startReport(QProcess& p, const QStringList& args, std::optional<QString> password = QStringLiteral("secreto"),
                        const QString& lang = QStringLiteral("es_CO.UTF-8"), const QStringList& wrapper = {})
{
    p.setProcessEnvironment(reportEnvironment(password, lang));
    // With wrapper {"nice", "-n", "5"}, nice is started with -n, 5, the binary's path and then
    // args.
    if (wrapper.isEmpty())
        p.start(reportBinary(), args);
    else
        p.start(wrapper.first(), wrapper.mid(1) + QStringList{reportBinary()} + args);
    // A read from stdin meets end of file instead of waiting for input.
    p.closeWriteChannel();
}

inline RunResult finishReport(QProcess& p)
{
    RunResult s;
    if (!p.waitForFinished(120000)) {
        p.kill();
        // Reaps the killed child before the caller destroys the QProcess.
        p.waitForFinished();
        s.err = QStringLiteral("timeout");
        return s;
    }
    // exitCode() means something only after a normal exit.
    s.code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    s.out = QString::fromUtf8(p.readAllStandardOutput());
    s.err = QString::fromUtf8(p.readAllStandardError());
    return s;
}

inline RunResult runReport(const QStringList& args, std::optional<QString> password = QStringLiteral("secreto"),
                        const QString& lang = QStringLiteral("es_CO.UTF-8"))
{
    QProcess p;
    startReport(p, args, password, lang);
    return finishReport(p);
}

inline QByteArray hash(const QString& path)
{
    QFile f(path);
    // An unreadable file gives an empty array; an empty file still gives a 32-byte digest.
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha256);
}

inline QStringList entries(const QString& folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
}
