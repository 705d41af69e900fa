// The module loaded with dlopen and unloaded with dlclose again and again in one host
// process, each time with its form shown, a contract list opened and a report prepared.
// Leaks are LeakSanitizer's and valgrind's to find; this test watches the heap and the resident size.
#include "ModuleLoader.h"
#include "TestDb.h"
#include "engine/Report.h"
#include "platform/Application.h"
#include "platform/Controls.h"
#include "suite/VSDBQbe.h"
#include <QApplication>
#include <QPixmapCache>
#include <QPointer>
#include <QWidget>
#include <dlfcn.h>
#include <malloc.h>
#if __has_include(<valgrind/valgrind.h>)
#include <valgrind/valgrind.h>
#endif
#include <unistd.h>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <gtest/gtest.h>

namespace {

QString modulePath() { return qEnvironmentVariable("VELMORA_BUILD_DIR") + QStringLiteral("/lib/libCZapel.so"); }

LPCWSTR w(const QString& s) { return reinterpret_cast<LPCWSTR>(s.utf16()); }

double residentMiB()
{
    long pages = 0, resident = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2)
            resident = 0;
        std::fclose(f);
    }
    return double(resident) * double(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

// The offscreen platform cannot embed a native window; it says so at every load.
void dropEmbeddingWarnings(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (message.contains(QLatin1String("does not support setParent")) ||
        message.contains(QLatin1String("set a screen on a child window")))
        return;
    if (type == QtFatalMsg)
        std::abort();
    std::fprintf(stderr, "%s\n", qPrintable(qFormatLogMessage(type, context, message)));
}

// Bytes the program holds on the heap now, in every arena (not what the allocator keeps for later).
double heapInUseMiB() { return double(mallinfo2().uordblks) / (1024.0 * 1024.0); }

// AddressSanitizer keeps freed memory in quarantine and valgrind has its own allocator: there
// the sizes say nothing, and the leak checks are the measure.
bool ownAllocator()
{
#if defined(__SANITIZE_ADDRESS__)
    return true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
    return true;
#endif
#endif
#if __has_include(<valgrind/valgrind.h>)
    if (RUNNING_ON_VALGRIND)
        return true;
#endif
    return false;
}

template <class T>
T* child(QWidget* form, const char* name)
{
    T* w = form->findChild<T*>(QLatin1String(name));
    if (!w)
        ADD_FAILURE() << "no " << name << " in the form";
    return w;
}

}  // namespace

TEST(ModuleReload, LoadUseAndUnloadManyTimes)
{
    const int iterations = qEnvironmentVariableIntValue("VELMORA_RELOAD_ITERATIONS") > 0
                               ? qEnvironmentVariableIntValue("VELMORA_RELOAD_ITERATIONS") : 100;
    TestDb db = TestDb::demo(QStringLiteral("demo"));
    QStringList errors;
    int prepared = 0;
    Application->OnException = [&](const QString& m) { errors << m; };
    rpt::ReportStandIn preview;     // each load's report shows here instead of in a window
    preview.onShow = [&](rpt::Report& r) { prepared = r.preparedReport().pageCount(); };
    TVSDBQbe::criteriaHook = [](TVSDBQbe*, QVector<QbeCriterion>&) { return true; };

    const QtMessageHandler previous = qInstallMessageHandler(dropEmbeddingWarnings);
    // Every load draws new icons, and Qt's pixmap cache keeps each (up to 10 MiB, flushed by a
    // timer): with it on, a real leak would hide in that noise.
    const int cacheLimit = QPixmapCache::cacheLimit();
    QPixmapCache::setCacheLimit(0);
    QWidget host;  // the host's window the form is embedded in
    host.resize(900, 700);
    host.show();
    // The first few dozen loads fill what the process keeps once (the linker's and Qt's tables,
    // font caches), by a different amount each run: growth is measured over the second half.
    const int settled = std::max(1, iterations / 2);
    double rssAtHalf = 0, rssAtEnd = 0, heapAtHalf = 0, heapAtEnd = 0;
    for (int i = 1; i <= iterations; ++i) {
        SCOPED_TRACE(i);
        ModuleLoader loader;
        QString error;
        ASSERT_TRUE(loader.load(modulePath(), &error)) << error.toStdString();
        const uint32_t handle = loader.api().VOpLoadDllW(0, u"DCOM", u"DBVelmora", w(db.path()), u"demo", u"demo",
                                                         u"1", nullptr, u"1.0;2026-01-01");
        QWidget* form = QWidget::find(WId(handle));
        ASSERT_TRUE(form);
        form->setParent(&host, Qt::Widget);
        form->show();
        QApplication::processEvents();

        TEdit* fecha = child<TEdit>(form, "EdtFecIni");
        TEdit* prototipo = child<TEdit>(form, "EdtCodConc");
        TVSDBQbe* qbe = child<TVSDBQbe>(form, "DBQbe1");
        TBitBtn* runPreview = child<TBitBtn>(form, "BitBtnPrelimin");
        ASSERT_TRUE(fecha && prototipo && qbe && runPreview);
        fecha->setText(QStringLiteral("31/03/2025"));
        guard([&] { fecha->DoExit(); });
        prototipo->setText(QStringLiteral("1"));
        guard([&] { prototipo->DoExit(); });
        guard([&] { qbe->Click(); });
        ASSERT_TRUE(qbe->DataSet() && qbe->DataSet()->RecordCount() > 0);
        auto* report = Application->findChild<rpt::Report*>(QStringLiteral("frxZapel"));
        ASSERT_TRUE(report);
        report->setViewer(&preview);
        prepared = 0;
        guard([&] { runPreview->Click(); });
        QApplication::processEvents();
        ASSERT_TRUE(errors.isEmpty()) << errors.join(u'|').toStdString();
        ASSERT_GT(prepared, 0);

        QPointer<QWidget> watch(form);
        loader.api().VOpUnLoadDll();
        EXPECT_TRUE(watch.isNull());
        loader.unload();
        // Whatever the module left in the event queue now runs without its code.
        QApplication::processEvents();
        const QByteArray path = QFile::encodeName(modulePath());
        void* still = dlopen(path.constData(), RTLD_NOW | RTLD_NOLOAD);
        EXPECT_FALSE(still) << "the module stayed loaded after dlclose";
        if (still)
            dlclose(still);

        if (i == settled) {
            rssAtHalf = residentMiB();
            heapAtHalf = heapInUseMiB();
        }
    }
    rssAtEnd = residentMiB();
    heapAtEnd = heapInUseMiB();
    std::printf("resident size: %.1f MiB after %d loads, %.1f MiB after %d\n", rssAtHalf, settled, rssAtEnd, iterations);
    std::printf("heap in use:   %.2f MiB after %d loads, %.2f MiB after %d\n", heapAtHalf, settled, heapAtEnd, iterations);
    RecordProperty("rss_after_half_kib", int(rssAtHalf * 1024));
    RecordProperty("rss_after_last_kib", int(rssAtEnd * 1024));
    if (iterations >= 100 && !ownAllocator()) {
        EXPECT_LT(heapAtEnd - heapAtHalf, 0.25) << "the heap grows with every load";
        EXPECT_LT(rssAtEnd - rssAtHalf, 8.0) << "the resident size grows with every load";
    }
    QPixmapCache::setCacheLimit(cacheLimit);

    TVSDBQbe::criteriaHook = nullptr;
    Application->OnException = nullptr;
    qInstallMessageHandler(previous);
}
