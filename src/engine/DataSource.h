#pragma once
// The data the engine iterates. The module implements DataSource over its datasets; the engine
// only reads through it. MemoryDataSource is a ready-made in-memory table (tests, batch runs).

#include <QStringList>
#include <QVariant>
#include <QVector>

namespace rpt {

class DataSource
{
public:
    virtual ~DataSource() = default;

    virtual bool isOpen() const = 0;
    virtual void open() = 0;            // opens when closed; may throw the module's own errors
    virtual void close() {}
    virtual void first() = 0;
    virtual void next() = 0;
    virtual bool eof() const = 0;
    virtual int recordCount() const = 0;
    virtual bool hasField(const QString& name) const = 0;
    // Value of a field in the current row. An invalid/null QVariant is a null value.
    // Supported types: QString, int/qlonglong, double, bool, QDate/QDateTime/QTime, QByteArray.
    virtual QVariant value(const QString& fieldName) const = 0;
};

class MemoryDataSource : public DataSource
{
public:
    explicit MemoryDataSource(const QStringList& fields = {}, const QList<QVariantList>& rows = {});

    void addRow(const QVariantList& row) { m_rows.append(row); }
    void clearRows() { m_rows.clear(); m_pos = 0; }

    bool isOpen() const override { return m_open; }
    void open() override;
    void close() override { m_open = false; }
    void first() override { m_pos = 0; }
    void next() override { if (m_pos < m_rows.size()) ++m_pos; }
    bool eof() const override { return !m_open || m_pos >= m_rows.size(); }
    int recordCount() const override { return m_open ? int(m_rows.size()) : 0; }
    bool hasField(const QString& name) const override;
    QVariant value(const QString& fieldName) const override;

private:
    QStringList m_fields;
    QList<QVariantList> m_rows;
    int m_pos = 0;
    bool m_open = false;
};

} // namespace rpt
