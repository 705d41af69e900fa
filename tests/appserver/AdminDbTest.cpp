// The admin tools' connection writes and reads values as the server's drivers do.
#include "TestDb.h"
#include "appserver/tools/AdminDb.h"
#include "appserver/tools/DemoData.h"
#include <QDateTime>
#include <gtest/gtest.h>

namespace {

dbtools::AdminDb open(const TestDb& t) { return dbtools::AdminDb(t.path(), dbtools::AdminDb::Mode::Existing); }

}  // namespace

// Each kind of value comes back as it went in, a timestamp's milliseconds included, on both
// databases.
TEST(AdminDb, ValuesRoundTrip)
{
    TestDb t;
    auto db = open(t);
    db.exec(TestDb::postgres() ? QStringLiteral("CREATE TABLE T (S TIMESTAMP, D DATE, B BYTEA, N BIGINT, R DOUBLE PRECISION, X TEXT)")
                               : QStringLiteral("CREATE TABLE T (S TIMESTAMP, D DATE, B BLOB, N BIGINT, R DOUBLE PRECISION, X TEXT)"));
    const QDateTime stamp(QDate(2025, 1, 2), QTime(3, 4, 5, 678));
    const QByteArray bytes("\x00\x01\xffpng", 6);
    db.exec(QStringLiteral("INSERT INTO T VALUES (?, ?, ?, ?, ?, ?)"),
            {stamp, QDate(2024, 2, 29), bytes, qlonglong(1) << 40, 0.1, QStringLiteral("año")});
    db.exec(QStringLiteral("INSERT INTO T VALUES (?, ?, ?, ?, ?, ?)"), {QVariant(), QVariant(), QVariant(), QVariant(), QVariant(), QVariant()});
    const QVector<QVariantList> rows = db.query(QStringLiteral("SELECT S, D, B, N, R, X FROM T ORDER BY N"));
    ASSERT_EQ(rows.size(), 2);
    const QVariantList& v = rows[TestDb::postgres() ? 0 : 1];  // NULL sorts last on PostgreSQL, first on SQLite
    EXPECT_EQ(v[0].toDateTime(), stamp) << v[0].toString().toStdString();
    EXPECT_EQ(v[1].toDate(), QDate(2024, 2, 29));
    EXPECT_EQ(v[2].toByteArray(), bytes);
    EXPECT_EQ(v[3].toLongLong(), qlonglong(1) << 40);
    EXPECT_EQ(v[4].toDouble(), 0.1);
    EXPECT_EQ(v[5].toString(), QStringLiteral("año"));
    for (const QVariant& null : rows[TestDb::postgres() ? 1 : 0]) EXPECT_TRUE(null.isNull());
    // What a SQLite column holds is the text the server's driver writes for a timestamp.
    if (!TestDb::postgres()) {
        EXPECT_EQ(db.scalar(QStringLiteral("SELECT S FROM T WHERE S IS NOT NULL")).toString(), QStringLiteral("2025-01-02T03:04:05.678"));
    }
}

// A '?' that is quoted or commented out is no placeholder: it takes no value.
TEST(AdminDb, PlaceholdersOnlyInTheStatementItself)
{
    TestDb t;
    auto db = open(t);
    const QString sql = QStringLiteral("SELECT CAST(? AS INTEGER) /* a ? here */ + CAST(? AS INTEGER) -- and ? there\n"
                                       ", '?'");
    const QVector<QVariantList> rows = db.query(sql, {40, 2});
    ASSERT_EQ(rows.size(), 1);
    EXPECT_EQ(rows[0], (QVariantList{qlonglong(42), QStringLiteral("?")}));
}

// A generated company's quota is the share of its workforce the rule asks, within its column.
TEST_ON(NoDatabase, DemoData, QuotaIsAShareOfTheWorkforce)
{
    const struct { qint64 employees; int quota; } cases[] = {
        {0, 1}, {9, 1}, {20, 1}, {29, 1}, {30, 2}, {40, 2}, {49, 2}, {50, 3},
        {21000, 1050}, {655339, 32767}, {10000000, 32767},
    };
    for (const auto& c : cases) EXPECT_EQ(dbtools::apprenticeQuota(c.employees), c.quota) << c.employees;
}
