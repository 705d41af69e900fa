// A report run reads one state of the database, whatever other programs commit meanwhile.
#include "ZapelFixture.h"
#include "ScopedEnv.h"
#include "platform/SysUtils.h"
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <condition_variable>
#include <functional>
#include <gtest/gtest.h>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace {

// Another program that commits one more day of SENA accumulations whenever asked, on a
// thread of its own (with a rollback journal it has to wait for the run).
class Writer {
public:
    explicit Writer(const TestDb& db) : m_db(db), m_thread([this] { loop(); }) {}
    ~Writer()
    {
        {
            std::lock_guard lock(m_mutex);
            m_stop = true;
        }
        m_changed.notify_all();
        m_thread.join();
    }
    void ask()
    {
        {
            std::lock_guard lock(m_mutex);
            if (m_asked == m_done) m_askedAt.start();
            ++m_asked;
        }
        m_changed.notify_all();
    }
    // Until every commit asked for is done, or `ms` passed; whether they are.
    bool waitAll(int ms)
    {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::milliseconds(ms), [this] { return m_done == m_asked; });
    }
    int done()
    {
        std::lock_guard lock(m_mutex);
        return m_done;
    }
    // How long the longest commit waited after it was asked for.
    qint64 longestWaitMs()
    {
        std::lock_guard lock(m_mutex);
        return m_longestWaitMs;
    }
    QString error()
    {
        std::lock_guard lock(m_mutex);
        return m_error;
    }

private:
    void loop()
    {
        std::unique_lock lock(m_mutex);
        for (;;) {
            m_changed.wait(lock, [this] { return m_stop || m_done < m_asked; });
            if (m_done == m_asked) return;
            lock.unlock();
            QString error;
            try {
                m_db.exec(QStringLiteral("UPDATE NM_ACUMU SET CAN_ACUM = CAN_ACUM + 8"
                                         " WHERE COD_EMPR = 1 AND COD_EMPL = 1001 AND COD_CONC = 100 AND FEC_FINA = '2026-02-15'"));
            } catch (const std::exception& e) {
                error = QString::fromUtf8(e.what());
            }
            lock.lock();
            m_longestWaitMs = std::max(m_longestWaitMs, m_askedAt.elapsed());
            if (!error.isEmpty()) m_error = error;
            ++m_done;
            if (m_done < m_asked) m_askedAt.start();
            m_changed.notify_all();
        }
    }

    const TestDb& m_db;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    int m_asked = 0, m_done = 0;
    bool m_stop = false;
    QElapsedTimer m_askedAt;
    qint64 m_longestWaitMs = 0;
    QString m_error;
    std::thread m_thread;
};

struct Block {
    QString senaDays, totalValue;  // "Cantidad de días mes personal SENA", "Valor total a monetizar"
    bool operator==(const Block&) const = default;
};
void PrintTo(const Block& b, std::ostream* os) { *os << b.senaDays.toStdString() << " / " << b.totalValue.toStdString(); }

// The figures of every monetisation block of the last report, in print order.
QVector<Block> blocksOf(const ZapelFixture& f)
{
    QVector<Block> out;
    for (const rpt::PreparedPage& page : f.data->frxZapel->preparedReport().pages)
        for (const rpt::PageItem& item : page.items)
            if (const auto* t = std::get_if<rpt::TextItem>(&item)) {
                if (t->objectName == QLatin1String("mmTotal8")) out.push_back({t->content, QString()});
                if (t->objectName == QLatin1String("mmTotal17") && !out.isEmpty()) out.back().totalValue = t->content;
            }
    return out;
}

// How many of the server's answers had been read ahead on a side connection.
qint64 readAheadOf(ZapelFixture& f)
{
    Variant stats;
    f.form->DCOMCnction->AppServer()->Invoke(QStringLiteral("CacheStatistics"), {&stats});
    return stats.isArray() && stats.count() >= 8 ? stats[7].toInt64() : -1;
}

// Commits one more day after each contract's block; with a rollback journal the commit
// cannot happen during the run, and the report goes on without waiting for it.
void commitAfterEachBlock(ZapelFixture& f, Writer& writer, bool writerWaits)
{
    f.data->frxZapel->OnUserFunction = [&f, &writer, writerWaits](const QString& name, const QVariantList& params, QVariant& result) {
        f.data->frxZapelUserFunction(name, params, result);
        if (name.compare(QLatin1String("CalcularValores"), Qt::CaseInsensitive) != 0) return;
        // Events go on during the run, as the preview window lets them.
        QCoreApplication::processEvents();
        writer.ask();
        writer.waitAll(writerWaits ? 300 : 20000);
    };
}

}  // namespace

// Every block shows the figures of the state the run began with, with or without the
// server's answer reuse; the next run shows what was committed meanwhile.
TEST(ReportRun, EveryBlockReadsTheStateAtTheRunsStart)
{
    const Block atStart{QStringLiteral("48"), QStringLiteral("-$972.725,00")};
    struct Case { const char* journal; const char* reuse; } cases[] = {
        {"DELETE", "64"}, {"DELETE", "0"}, {"WAL", "64"}, {"WAL", "0"},
    };
    for (const Case& c : cases) {
        if (TestDb::postgres() && QByteArray(c.journal) == "WAL") continue;  // one case each for reuse on and off
        const bool rollbackJournal = !TestDb::postgres() && QByteArray(c.journal) == "DELETE";
        SCOPED_TRACE(std::string(TestDb::postgres() ? "PostgreSQL" : c.journal) + ", reuse " + c.reuse);
        const ScopedEnv reuse("VELMORA_SERVER_CACHE_MB", c.reuse);
        ZapelFixture f;
        if (!TestDb::postgres()) f.db.exec(QStringLiteral("PRAGMA journal_mode = %1").arg(QLatin1String(c.journal)), {});
        f.query(QStringLiteral("20/02/2026"), QStringLiteral("100"));
        Writer writer(f.db);
        commitAfterEachBlock(f, writer, rollbackJournal);

        QElapsedTimer clock;
        clock.start();
        f.user([&] { f.form->BitBtnPrelimin->Click(); });
        const qint64 runMs = clock.elapsed();
        ASSERT_TRUE(f.errors.isEmpty()) << f.errors.join(u'|').toStdString();
        const int committedInRun = writer.done();
        ASSERT_TRUE(writer.waitAll(20000));
        EXPECT_EQ(writer.error(), QString());
        EXPECT_EQ(blocksOf(f), QVector<Block>(4, atStart));
        // On PostgreSQL the month's four day counts were read beside the first area's totals.
        EXPECT_EQ(readAheadOf(f), TestDb::postgres() && QByteArray(c.reuse) != "0" ? 4 : 0);
        if (rollbackJournal) {
            EXPECT_EQ(committedInRun, 0) << "the run's shared lock holds writers off";
            std::printf("[ figures ] %s: the run took %lld ms, a writer waited up to %lld ms for it\n", c.journal,
                        static_cast<long long>(runMs), static_cast<long long>(writer.longestWaitMs()));
        } else {
            EXPECT_EQ(committedInRun, 4) << "commits went on during the run";
        }

        f.data->frxZapel->OnUserFunction = [&f](const QString& name, const QVariantList& params, QVariant& result) {
            f.data->frxZapelUserFunction(name, params, result);
        };
        f.user([&] { f.form->BitBtnPrelimin->Click(); });
        ASSERT_TRUE(f.errors.isEmpty()) << f.errors.join(u'|').toStdString();
        const QVector<Block> next = blocksOf(f);
        EXPECT_EQ(next.size(), 4);
        EXPECT_EQ(next.count(next.value(0)), 4) << "one state in the next run too";
        EXPECT_EQ(next.value(0).senaDays, QStringLiteral("52"));
    }
}

// In a host with an event loop (the shell), a report asked for long after its contract list
// still reads one state: no pause ends its run.
TEST(ReportRun, AReportStartedLongAfterItsQueryReadsOneState)
{
    ZapelFixture f;
    if (!TestDb::postgres()) f.db.exec(QStringLiteral("PRAGMA journal_mode = WAL"), {});
    f.query(QStringLiteral("20/02/2026"), QStringLiteral("100"));
    ASSERT_TRUE(f.errors.isEmpty()) << f.errors.join(u'|').toStdString();
    QEventLoop idle;
    QTimer::singleShot(5000, &idle, &QEventLoop::quit);
    idle.exec();

    Writer writer(f.db);
    commitAfterEachBlock(f, writer, false);
    f.user([&] { f.form->BitBtnPrelimin->Click(); });
    ASSERT_TRUE(f.errors.isEmpty()) << f.errors.join(u'|').toStdString();
    EXPECT_EQ(writer.done(), 4);
    EXPECT_EQ(blocksOf(f), QVector<Block>(4, (Block{QStringLiteral("48"), QStringLiteral("-$972.725,00")})));
}

// However a run ends (a statement's error, the user's cancel, a handler that fails) it lets go
// of its state: a writer commits at once, even with a rollback journal, and the report laid
// out again from the preview (a new page setup) is a run of its own that reads one new state.
TEST(ReportRun, EveryWayARunEndsLetsGoOfItsState)
{
    struct Case {
        const char* name;
        std::function<void(ZapelFixture&)> end;
    } cases[] = {
        {"a statement fails",
         [](ZapelFixture& f) {
             f.data->cdsTemporal->Close();
             f.data->cdsTemporal->setCommandText(QStringLiteral("SELECT * FROM NO_EXISTE"));
             f.data->cdsTemporal->Open();
         }},
        {"the user cancels", [](ZapelFixture& f) { f.data->frxZapel->cancel(); }},
        {"a handler fails", [](ZapelFixture&) { throw std::runtime_error("falla del manejador"); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ZapelFixture f;
        f.query(QStringLiteral("20/02/2026"), QStringLiteral("100"));
        ASSERT_TRUE(f.errors.isEmpty()) << f.errors.join(u'|').toStdString();
        int calls = 0;
        f.data->frxZapel->OnUserFunction = [&](const QString& name, const QVariantList& params, QVariant& result) {
            f.data->frxZapelUserFunction(name, params, result);
            if (name.compare(QLatin1String("CalcularValores"), Qt::CaseInsensitive) == 0 && ++calls == 2) c.end(f);
        };
        f.user([&] { f.form->BitBtnPrelimin->Click(); });
        EXPECT_EQ(calls, 2);
        EXPECT_FALSE(f.form->DCOMCnction->inRun());

        Writer writer(f.db);
        writer.ask();
        EXPECT_TRUE(writer.waitAll(2000)) << "the writer still waits for the ended run";
        EXPECT_EQ(writer.error(), QString());

        // What the preview's page setup does: the template alone, laid out again.
        f.errors.clear();
        commitAfterEachBlock(f, writer, !TestDb::postgres());
        f.user([&] { f.data->frxZapel->prepareReport(true); });
        ASSERT_TRUE(f.errors.isEmpty()) << f.errors.join(u'|').toStdString();
        EXPECT_FALSE(f.form->DCOMCnction->inRun());
        const QVector<Block> blocks = blocksOf(f);
        EXPECT_EQ(blocks.size(), 4);
        EXPECT_EQ(blocks.count(Block{QStringLiteral("49"), QStringLiteral("-$1.020.175,00")}), 4)
            << (blocks.isEmpty() ? std::string() : blocks[0].senaDays.toStdString() + " / " + blocks[0].totalValue.toStdString());
        ASSERT_TRUE(writer.waitAll(20000));
    }
}
