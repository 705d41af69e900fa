#include "ChildRun.h"
#include "Bench.h"
#include "BatchReport.h"
#include "ModuleLoader.h"
#include "engine/PdfExport.h"
#include "engine/XlsxExport.h"
#include "platform/RemoteServer.h"
#include "suite/SDCOMConnection.h"
#include <QElapsedTimer>
#include <QFile>
#include <QMap>
#include <QScopeGuard>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <malloc.h>

namespace bench {

namespace {

// Resident memory now (the peak alone would hide what the report itself holds).
long residentKb() { return statusKb("VmRSS:"); }

// The peak resident memory since the last resetPeak. Resetting (Linux's clear_refs) gives each
// export a peak of its own.
long peakKbSinceReset() { return statusKb("VmHWM:"); }

void resetPeak()
{
    // What an earlier step freed but the allocator kept would count for the next one.
    malloc_trim(0);
    QFile f(QStringLiteral("/proc/self/clear_refs"));
    if (f.open(QIODevice::WriteOnly)) f.write("5");
}

}  // namespace

int runChild(const ChildRun& in)
{
    ModuleLoader module;
    QString error;
    if (!module.Load(ModuleLoader::DefaultModulePath(), &error)) throw Fail{error};
    BatchLogin login;
    login.Database = in.database;
    login.User = in.user;
    login.Password = qEnvironmentVariable("VELMORA_PASSWORD");
    login.Version = QStringLiteral("bench;%1").arg(QDate::currentDate().toString(Qt::ISODate));

    QMap<QString, qint64> byFunction;
    qint64 computeNs = 0, calls = 0;
    QElapsedTimer clock;
    qint64 loginNs, inputNs, queryNs, prepareNs, pdfNs, xlsxNs;
    long peakKb = 0, pdfPeakKb = 0, xlsxPeakKb = 0, pdfStartKb = 0, xlsxStartKb = 0;
    QString listed;
    int pages = 0;
    long loginKb = 0, preparedKb = 0;
    qint64 documentBytes = 0;
    qint64 reuses = -1, asked = -1, keptKb = -1;
    {
        BatchReport run(module);
        clock.start();
        run.load(login);
        loginNs = clock.nsecsElapsed();
        login.Password.fill(QChar(0));
        loginKb = residentKb();

        clock.restart();
        run.typeDate(in.date);
        run.typePrototype(in.prototype);
        inputNs = clock.nsecsElapsed();

        clock.restart();
        run.queryContracts();
        queryNs = clock.nsecsElapsed();
        listed = run.recordCountText();

        rpt::Report& report = run.report();
        // Time inside every user-function call, whatever it throws.
        const rpt::Report::UserFunctionHandler inner = report.OnUserFunction;
        report.OnUserFunction = [&, inner](const QString& name, const QVariantList& params, QVariant& result) {
            QElapsedTimer t;
            t.start();
            const auto count = qScopeGuard([&t, &total = computeNs, &one = byFunction[name]] {
                const qint64 ns = t.nsecsElapsed();
                total += ns;
                one += ns;
            });
            ++calls;
            inner(name, params, result);
        };
        clock.restart();
        run.prepare();
        prepareNs = clock.nsecsElapsed();
        pages = report.preparedReport().pageCount();
        preparedKb = residentKb();
        documentBytes = report.preparedReport().byteSize();

        auto* filter = report.findObject<rpt::PdfExport>(QStringLiteral("frxPDFExport1"));
        if (!filter) throw Fail{QStringLiteral("el reporte no tiene exportación a PDF")};
        peakKb = peakKbSinceReset();
        resetPeak();
        pdfStartKb = residentKb();
        clock.restart();
        report.exportTo(*filter, in.pdf);
        pdfNs = clock.nsecsElapsed();
        pdfPeakKb = peakKbSinceReset();

        rpt::ExportFilter* sheet = nullptr;
        for (rpt::ExportFilter* f : report.exportFilters())
            if (!sheet && qobject_cast<rpt::XlsxExport*>(f)) sheet = f;
        if (!sheet) throw Fail{QStringLiteral("el reporte no tiene exportación a hoja de cálculo")};
        resetPeak();
        xlsxStartKb = residentKb();
        clock.restart();
        report.exportTo(*sheet, in.xlsx);
        xlsxNs = clock.nsecsElapsed();
        xlsxPeakKb = peakKbSinceReset();
        report.OnUserFunction = inner;

        // What the server answered from memory (all zero when its reuse is off).
        if (auto* connection = run.form()->findChild<SDCOMConnection*>(QStringLiteral("DCOMCnction"))) {
            Variant stats;
            connection->AppServer()->Invoke(QStringLiteral("EstadisticasCache"), {&stats});
            if (stats.isArray() && stats.count() >= 6) {
                reuses = stats[0].toInt64();
                asked = stats[1].toInt64();
                keptKb = stats[4].toInt64() / 1024;
            }
        }
    }
    // The whole run's peak: the largest of the measures the resets started.
    peakKb = std::max({peakKb, pdfPeakKb, xlsxPeakKb, peakKbSinceReset()});

    QStringList fields{
        QStringLiteral("listed=%1").arg(listed),
        QStringLiteral("pages=%1").arg(pages),
        QStringLiteral("login=%1").arg(seconds(loginNs), 0, 'f', 4),
        QStringLiteral("inputs=%1").arg(seconds(inputNs), 0, 'f', 4),
        QStringLiteral("query=%1").arg(seconds(queryNs), 0, 'f', 4),
        QStringLiteral("compute=%1").arg(seconds(computeNs), 0, 'f', 4),
        QStringLiteral("calls=%1").arg(calls),
        QStringLiteral("prepare=%1").arg(seconds(prepareNs), 0, 'f', 4),
        QStringLiteral("pdf=%1").arg(seconds(pdfNs), 0, 'f', 4),
        QStringLiteral("xlsx=%1").arg(seconds(xlsxNs), 0, 'f', 4),
        QStringLiteral("total=%1").arg(seconds(loginNs + inputNs + queryNs + prepareNs + pdfNs), 0, 'f', 4),
        QStringLiteral("rss_kb=%1").arg(peakKb),
        QStringLiteral("rss_pdf_kb=%1").arg(pdfPeakKb),
        QStringLiteral("rss_xlsx_kb=%1").arg(xlsxPeakKb),
        QStringLiteral("grow_pdf_kb=%1").arg(pdfPeakKb - pdfStartKb),
        QStringLiteral("grow_xlsx_kb=%1").arg(xlsxPeakKb - xlsxStartKb),
        QStringLiteral("rss_login_kb=%1").arg(loginKb),
        QStringLiteral("rss_prepared_kb=%1").arg(preparedKb),
        QStringLiteral("document_kb=%1").arg(documentBytes / 1024),
        QStringLiteral("reuses=%1").arg(reuses),
        QStringLiteral("asked=%1").arg(asked),
        QStringLiteral("kept_kb=%1").arg(keptKb),
    };
    for (auto it = byFunction.cbegin(); it != byFunction.cend(); ++it)
        fields << QStringLiteral("fn.%1=%2").arg(it.key()).arg(seconds(it.value()), 0, 'f', 4);
    std::printf("%s\n", resultLine(fields).toUtf8().constData());
    return 0;
}

}  // namespace bench
