/*
 * Holds the table in lists and reads fields from the row at m_pos, giving an invalid value while
 * closed or past the end.
 */
#include "engine/DataSource.h"

namespace rpt {

MemoryDataSource::MemoryDataSource(const QStringList& fields, const QList<QVariantList>& rows)
    : m_fields(fields), m_rows(rows)
{
}

void MemoryDataSource::open()
{
    if (m_open)
        return;
    m_open = true;
    m_pos = 0;
}

bool MemoryDataSource::hasField(const QString& name) const
{
    return m_fields.contains(name, Qt::CaseInsensitive);
}

// An exact name wins over one that differs in case. A row shorter than the field list reads as
// null in its missing columns.
QVariant MemoryDataSource::value(const QString& fieldName) const
{
    if (eof())
        return {};
    const int col = int(m_fields.indexOf(fieldName));
    int c = col;
    if (c < 0) {
        for (int i = 0; i < m_fields.size(); ++i)
            if (m_fields[i].compare(fieldName, Qt::CaseInsensitive) == 0) { c = i; break; }
    }
    const QVariantList& row = m_rows[m_pos];
    if (c < 0 || c >= row.size())
        return {};
    return row[c];
}

} // namespace rpt
