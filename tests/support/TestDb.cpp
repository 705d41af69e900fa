#include "TestDb.h"
#include "appserver/tools/DbTools.h"
#include "platform/Exception.h"
#include <QSqlError>
#include <QSqlQuery>
#include <stdexcept>

TestDb::TestDb(bool) : m_path(m_dir.filePath(QStringLiteral("test.sqlite")))
{
    if (!m_dir.isValid()) throw std::runtime_error("no temporary folder for the test database");
}

TestDb::TestDb(const QString& fixtureSql) : TestDb(true)
{
    dbtools::AdminDb db(m_path, dbtools::AdminDb::Mode::Create);
    dbtools::InitSchema(db);
    if (!fixtureSql.trimmed().isEmpty()) db.RunScript(fixtureSql);
}

TestDb TestDb::Demo(const QString& demoPassword)
{
    TestDb t(true);
    dbtools::AdminDb db(t.m_path, dbtools::AdminDb::Mode::Create);
    dbtools::LoadDemo(db, demoPassword, appserver::HashCost::Minimal);
    return t;
}

void TestDb::Exec(const QString& sql) const
{
    dbtools::AdminDb db(m_path, dbtools::AdminDb::Mode::Existing);
    db.RunScript(sql);
}

void TestDb::AddUser(const QString& code, const QString& password, const QVector<int>& companies, const QString& type) const
{
    dbtools::AdminDb db(m_path, dbtools::AdminDb::Mode::Existing);
    dbtools::AddUser(db, {code, code, type, companies}, password, appserver::HashCost::Minimal);
}

QVariant TestDb::Scalar(const QString& sql) const
{
    dbtools::AdminDb db(m_path, dbtools::AdminDb::Mode::Existing);
    QSqlQuery q(db.Db());
    if (!q.exec(sql)) throw Exception(q.lastError().databaseText());
    return q.next() ? q.value(0) : QVariant();
}
