#include "ChildRun.h"
#include "Bench.h"
#include "BatchReport.h"
#include "ModuleLoader.h"
#include "engine/PdfExport.h"
#include "engine/PdfWriter.h"
#include "engine/XlsxExport.h"
#include "platform/RemoteServer.h"
#include "suite/SDCOMConnection.h"
#include <QElapsedTimer>
#include <QFile>
#include <QIODevice>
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

// A device that keeps nothing and counts what it is given: the floors write their PDF here, so
// that the disk is no part of them.
class CountingSink : public QIODevice {
public:
    CountingSink() { open(QIODevice::WriteOnly | QIODevice::Unbuffered); }
    qint64 bytes() const { return m_bytes; }

protected:
    qint64 readData(char*, qint64) override { return -1; }
    qint64 writeData(const char*, qint64 n) override
    {
        m_bytes += n;
        return n;
    }

private:
    qint64 m_bytes = 0;
};

struct Floor {
    qint64 ns = 0;
    qint64 bytes = 0;
    long growKb = 0;  // its peak over what the process held when it began
};

// The same pages once more through one PDF writer alone, with nothing else of the export.
template <class Write>
Floor measureFloor(Write&& write)
{
    resetPeak();
    const long startKb = residentKb();
    CountingSink sink;
    QElapsedTimer clock;
    clock.start();
    write(sink);
    Floor f{clock.nsecsElapsed(), sink.bytes(), 0};
    f.growKb = peakKbSinceReset() - startKb;
    return f;
}

}  // namespace

int runChild(const ChildRun& in)
{
    ModuleLoader module;
    QString error;
    if (!module.load(ModuleLoader::defaultModulePath(), &error)) throw Fail{error};
    BatchLogin login;
    login.database = in.database;
    login.user = in.user;
    login.password = qEnvironmentVariable("VELMORA_PASSWORD");
    login.version = QStringLiteral("bench;%1").arg(QDate::currentDate().toString(Qt::ISODate));

    QMap<QString, qint64> byFunction;
    qint64 computeNs = 0, calls = 0;
    QElapsedTimer clock;
    qint64 loginNs, inputNs, queryNs, prepareNs, pdfNs, xlsxNs, firstPageNs = -1;
    Floor qtFloor, writerFloor;
    long peakKb = 0, pdfPeakKb = 0, xlsxPeakKb = 0, pdfStartKb = 0, xlsxStartKb = 0;
    QString listed;
    int pages = 0;
    long loginKb = 0, preparedKb = 0;
    qint64 documentBytes = 0;
    qint64 reuses = -1, asked = -1, keptKb = -1, readAhead = -1;
    {
        BatchReport run(module);
        clock.start();
        run.load(login);
        loginNs = clock.nsecsElapsed();
        login.password.fill(QChar(0));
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
        // The first page as the preview would show it: when the run has finished it.
        const QMetaObject::Connection firstPage = QObject::connect(&report, &rpt::Report::progress, [&](int runPages) {
            if (runPages >= 1 && firstPageNs < 0) firstPageNs = clock.nsecsElapsed();
        });
        clock.restart();
        run.prepare();
        prepareNs = clock.nsecsElapsed();
        QObject::disconnect(firstPage);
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

        // The floors, after the run's own peak was taken: Qt's painter writing the same pages as
        // PDF (what the preview and the printer draw with), and our writer alone.
        peakKb = std::max({peakKb, pdfPeakKb, xlsxPeakKb, peakKbSinceReset()});
        const rpt::PreparedReport& prepared = report.preparedReport();
        qtFloor = measureFloor([&](QIODevice& out) { rpt::paintPdfWithQt(prepared, out); });
        writerFloor = measureFloor([&](QIODevice& out) { rpt::writePdf(prepared, out, rpt::PdfDocumentInfo{prepared.title, {}, {}, {}, {}, {}}); });

        // What the server answered from memory (all zero when its reuse is off).
        if (auto* connection = run.form()->findChild<SDCOMConnection*>(QStringLiteral("DCOMCnction"))) {
            Variant stats;
            connection->AppServer()->Invoke(QStringLiteral("CacheStatistics"), {&stats});
            if (stats.isArray() && stats.count() >= 6) {
                reuses = stats[0].toInt64();
                asked = stats[1].toInt64();
                // The run's answers are let go as it ends: what it kept at most.
                keptKb = (stats.count() >= 7 ? stats[6] : stats[4]).toInt64() / 1024;
                if (stats.count() >= 8) readAhead = stats[7].toInt64();
            }
        }
    }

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
        QStringLiteral("first_page=%1").arg(firstPageNs < 0 ? -1.0 : seconds(firstPageNs), 0, 'f', 4),
        QStringLiteral("qt_floor=%1").arg(seconds(qtFloor.ns), 0, 'f', 4),
        QStringLiteral("qt_floor_kb=%1").arg(qtFloor.bytes / 1024),
        QStringLiteral("grow_qt_floor_kb=%1").arg(qtFloor.growKb),
        QStringLiteral("writer_floor=%1").arg(seconds(writerFloor.ns), 0, 'f', 4),
        QStringLiteral("writer_floor_kb=%1").arg(writerFloor.bytes / 1024),
        QStringLiteral("grow_writer_floor_kb=%1").arg(writerFloor.growKb),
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
        QStringLiteral("read_ahead=%1").arg(readAhead),
    };
    for (auto it = byFunction.cbegin(); it != byFunction.cend(); ++it)
        fields << QStringLiteral("fn.%1=%2").arg(it.key()).arg(seconds(it.value()), 0, 'f', 4);
    std::printf("%s\n", resultLine(fields).toUtf8().constData());
    return 0;
}

}  // namespace bench
