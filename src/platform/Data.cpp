/*
 * Turns a packet of columns and rows into an open dataset with typed fields, a cursor and
 * calculated values worked out on demand, and keeps the parameters named by a statement's markers.
 * Open fetches the packet, binds fields to its columns, checks integer ranges and only then takes
 * the rows over. After that, fields read through the cursor or, while OnCalcFields runs, from the
 * row being computed. Close undoes all this and deletes the fields that Open created. A data
 * source relays the dataset's signals to whoever listens to it.
 */
#include "platform/Data.h"
#include "platform/Exception.h"
#include "platform/SysUtils.h"
#include "platform/SqlText.h"
#include <cmath>

PLATFORM_BEGIN_NAMESPACE

bool isTextType(TFieldType t)
{
    // setValue cuts values of these types to the field's Size; the other types ignore Size there.
    return t == TFieldType::ftString || t == TFieldType::ftFixedChar || t == TFieldType::ftWideString
        || t == TFieldType::ftMemo || t == TFieldType::ftWideMemo;
}

// Keep this list in step with integerRange, which gives bounds for the same seven types, and with
// isNumericType, which repeats them.
bool isIntegerType(TFieldType t)
{
    switch (t) {
    case TFieldType::ftSmallint: case TFieldType::ftInteger: case TFieldType::ftWord: case TFieldType::ftShortint:
    case TFieldType::ftByte: case TFieldType::ftLongWord: case TFieldType::ftLargeint:
        return true;
    default:
        return false;
    }
}

bool isNumericType(TFieldType t)
{
    switch (t) {
    case TFieldType::ftSmallint: case TFieldType::ftInteger: case TFieldType::ftWord:
    case TFieldType::ftShortint: case TFieldType::ftByte: case TFieldType::ftLongWord:
    case TFieldType::ftLargeint: case TFieldType::ftFloat: case TFieldType::ftSingle:
    case TFieldType::ftCurrency: case TFieldType::ftBCD: case TFieldType::ftFMTBcd:
        return true;
    default:
        return false;
    }
}

bool isDateType(TFieldType t)
{
    return t == TFieldType::ftDate || t == TFieldType::ftDateTime || t == TFieldType::ftTimeStamp
        || t == TFieldType::ftTime;
}

QVector<SqlMarker> parseSqlMarkers(const QString& sql)
{
    QVector<SqlMarker> out;
    const int n = static_cast<int>(sql.size());
    auto isNameChar = [](QChar c) { return c.isLetterOrNumber() || c == '_'; };
    for (int i = 0; i < n; ++i) {
        // A skipped quote or comment ends at `past`, the first position after it; the loop's own
        // ++i follows, hence the -1.
        if (const qsizetype past = skipSqlQuotedOrComment(sql, i); past != i) {
            i = static_cast<int>(past) - 1;
            continue;
        }
        if (sql[i] != ':') continue;
        if (i + 1 < n && sql[i + 1] == ':') { ++i; continue; }  // '::' is a cast, not a marker
        // For "a=:ID" the colon is at 2 and j stops at 5, which gives the name "ID", start 2 and
        // length 3. The scan then resumes at 5.
        int j = i + 1;
        while (j < n && isNameChar(sql[j])) ++j;
        // A colon with no name after it, as in ":=", is plain text.
        if (j == i + 1) continue;
        out.push_back({sql.mid(i + 1, j - i - 1), i, j - i});
        i = j - 1;
    }
    return out;
}

QStringList sqlParamNames(const QString& sql)
{
    QStringList names;
    // Names that differ only in case are one parameter, and the first spelling is kept: ":Id"
    // followed by ":ID" gives just "Id".
    for (const SqlMarker& m : parseSqlMarkers(sql)) {
        bool seen = false;
        for (const QString& n : names)
            if (n.compare(m.name, Qt::CaseInsensitive) == 0) { seen = true; break; }
        if (!seen) names << m.name;
    }
    return names;
}

// ---- TParam / TParams ------------------------------------------------------------------

void TParam::setAsSmallInt(int v)
{
    DataType = TFieldType::ftSmallint;
    // Wraps instead of failing when the number is too large: 40000 is stored as 40000 - 65536 =
    // -25536, and 65537 as 1.
    Value = Variant::fromSmallInt(static_cast<int16_t>(static_cast<uint16_t>(v & 0xFFFF)));
}

void TParam::setValue(const Variant& v)
{
    Value = v;
    // A type that was declared or set earlier wins over the value's own; only an untyped parameter
    // learns its type here.
    if (DataType != TFieldType::ftUnknown) return;
    switch (v.type()) {
    case VarType::SmallInt: DataType = TFieldType::ftSmallint; break;
    case VarType::Integer: case VarType::ShortInt: case VarType::Byte: case VarType::Word:
        DataType = TFieldType::ftInteger; break;
    case VarType::LongWord: DataType = TFieldType::ftLongWord; break;
    case VarType::Int64: case VarType::UInt64: DataType = TFieldType::ftLargeint; break;
    case VarType::Single: case VarType::Double: DataType = TFieldType::ftFloat; break;
    case VarType::Currency: DataType = TFieldType::ftCurrency; break;
    case VarType::Date: DataType = TFieldType::ftDateTime; break;
    case VarType::OleStr: case VarType::String: case VarType::UString: DataType = TFieldType::ftString; break;
    case VarType::Boolean: DataType = TFieldType::ftBoolean; break;
    case VarType::Bytes: DataType = TFieldType::ftBlob; break;
    // A null or empty value tells nothing about the type, so the parameter stays ftUnknown and a
    // later value can still decide it.
    default: break;
    }
}

TParam& TParams::Items(int index)
{
    if (index < 0 || index >= Count())
        throw EListError(QStringLiteral("Índice de lista fuera de los límites (%1)").arg(index));
    return *m_items[index];
}

const TParam& TParams::Items(int index) const { return const_cast<TParams*>(this)->Items(index); }

TParam* TParams::FindParam(const QString& name) const
{
    for (const auto& p : m_items)
        if (p->Name.compare(name, Qt::CaseInsensitive) == 0) return p.get();
    return nullptr;
}

TParam& TParams::ParamByName(const QString& name)
{
    if (TParam* p = FindParam(name)) return *p;
    throw EDatabaseError(QStringLiteral("Parámetro '%1' no encontrado").arg(name));
}

TParam& TParams::CreateParam(TFieldType type, const QString& name, TParamType dir)
{
    // Duplicates are not checked, and FindParam returns the first match. Each parameter is
    // allocated on its own, so the returned reference stays good while the list grows, until the
    // parameter is removed.
    m_items.push_back(std::make_unique<TParam>(name, type, dir));
    return *m_items.back();
}

void TParams::ParseSQL(const QString& sql) { setParamNames(sqlParamNames(sql)); }

// Moves the surviving parameters into a new list in the order of `names`; the rest are destroyed
// with the old one. From A, B and the names b, C come the old B, now spelled b, and a new untyped
// C, while A is gone. References to survivors stay valid.
void TParams::setParamNames(const QStringList& names)
{
    std::vector<std::unique_ptr<TParam>> next;
    for (const QString& name : names) {
        std::unique_ptr<TParam> kept;
        // A parameter already moved out leaves a null pointer behind, so the test on p must come
        // before its name is read.
        for (auto& p : m_items)
            if (p && p->Name.compare(name, Qt::CaseInsensitive) == 0) { kept = std::move(p); break; }
        if (kept) kept->Name = name;
        next.push_back(kept ? std::move(kept) : std::make_unique<TParam>(name));
    }
    m_items = std::move(next);
}

// ---- TField ----------------------------------------------------------------------------

TField::TField(TDataSet* dataSet, const QString& fieldName, TFieldType type, int size, TFieldKind kind,
               const QString& componentName)
    : QObject(dataSet), FieldName(fieldName), DataType(type), Size(size), FieldKind(kind), m_dataSet(dataSet)
{
    setObjectName(componentName.isEmpty() ? dataSet->objectName() + fieldName : componentName);
    // The dataset owns the field as its QObject parent, and the order of creation is the order in
    // Fields(). Nothing takes a field off this list when it is deleted; dropDynamicFields does
    // that itself.
    dataSet->m_fields.push_back(this);
}

Variant TField::Value() const
{
    TDataSet* ds = m_dataSet;
    if (!ds->m_active) return Variant::null();
    // While OnCalcFields runs, every field reads the row being computed, which need not be the
    // cursor's row.
    const int row = ds->m_state == TDataSetState::dsCalcFields ? ds->m_calcRow : ds->m_row;
    if (row < 0 || row >= ds->m_rows.size()) return Variant::null();
    if (Calculated()) {
        // Inside OnCalcFields this is skipped, so a handler that reads a calculated field gets
        // what it has stored so far, or null.
        if (ds->m_state != TDataSetState::dsCalcFields) ds->ensureCalculated(row);
        return ds->m_calc[row][m_column];
    }
    // Read through a const view: the rows are shared with the answer they came in, and a
    // read must not copy each one it touches.
    return m_column >= 0 ? std::as_const(ds->m_rows)[row][m_column] : Variant::null();
}

void TField::setValue(const Variant& v)
{
    TDataSet* ds = m_dataSet;
    // Data fields are read-only, and calculated ones accept values only from within OnCalcFields,
    // the one time m_calcRow points at a row.
    if (!Calculated() || ds->m_state != TDataSetState::dsCalcFields)
        throw EDatabaseError(QStringLiteral("El campo '%1' no se puede modificar").arg(FieldName));
    Variant stored = v;
    // Text longer than the field is cut, not refused: with Size 3, "ABCDE" is stored as "ABC". A
    // Size of 0 means no limit.
    if (isTextType(DataType) && Size > 0 && v.isText() && v.toString().size() > Size)
        stored = Variant(v.toString().left(Size));
    ds->m_calc[ds->m_calcRow][m_column] = stored;
}

QString TField::textOf(const Variant& v, TFieldType type)
{
    if (v.isEmptyOrNull()) return QString();
    // The value's own type counts too, so a date held in a field of another type still reads as a
    // date. Only ftDate leaves out the time.
    if (isDateType(type) || v.type() == VarType::Date)
        return type == TFieldType::ftDate ? DateToStr(v.toDate()) : DateTimeToStr(v.toDate());
    return v.toString();
}

QString TField::AsString() const { return textOf(Value(), DataType); }

int TField::AsInteger() const
{
    const Variant v = Value();
    // Null reads as 0 here and in AsFloat; callers that must tell the two apart use IsNull.
    return v.isEmptyOrNull() ? 0 : v.toInt();
}

double TField::AsFloat() const
{
    const Variant v = Value();
    return v.isEmptyOrNull() ? 0.0 : v.toDouble();
}

// ---- TDataSet --------------------------------------------------------------------------

TDataSet::TDataSet(QObject* owner) : QObject(owner) {}

TDataSet::~TDataSet()
{
    // Fields are children; handlers must not run while the owner is going away.
    BeforeOpen = AfterOpen = BeforeClose = AfterClose = AfterScroll = OnCalcFields = nullptr;
}

TField* TDataSet::Fields(int index) const
{
    if (index < 0 || index >= m_fields.size())
        throw EListError(QStringLiteral("Índice de campo fuera de los límites (%1)").arg(index));
    return m_fields[index];
}

TField* TDataSet::FindField(const QString& name) const
{
    // When two fields share a name, the first in list order is found.
    for (TField* f : m_fields)
        if (f->FieldName.compare(name, Qt::CaseInsensitive) == 0) return f;
    return nullptr;
}

TField* TDataSet::FieldByName(const QString& name) const
{
    if (TField* f = FindField(name)) return f;
    throw EDatabaseError(QStringLiteral("%1: Campo '%2' no encontrado").arg(Name(), name));
}

void TDataSet::dropDynamicFields()
{
    for (TField* f : m_dynamic) {
        // The field must leave m_fields before it is deleted, or the list would keep a dangling
        // pointer. Persistent and calculated fields stay for the next open.
        m_fields.removeOne(f);
        delete f;
    }
    m_dynamic.clear();
}

void TDataSet::bindFields(const TDataPacket& packet)
{
    // Dynamic fields of an earlier open are gone by now, so any data field found here was created
    // by the owner. One is enough to switch off dynamic fields: columns without a persistent field
    // are then not reachable by name.
    bool persistentData = false;
    for (TField* f : m_fields)
        if (!f->Calculated()) persistentData = true;
    auto columnOf = [&](const QString& name) {
        for (int i = 0; i < packet.Columns.size(); ++i)
            if (packet.Columns[i].Name.compare(name, Qt::CaseInsensitive) == 0) return i;
        return -1;
    };
    if (persistentData) {
        for (TField* f : m_fields) {
            if (f->Calculated()) continue;
            f->m_column = columnOf(f->FieldName);
            if (f->m_column < 0)
                throw EDatabaseError(QStringLiteral("%1: Campo '%2' no encontrado").arg(Name(), f->FieldName));
        }
    } else {
        // Dynamic fields come first, in column order, before the calculated ones.
        QVector<TField*> calculated = m_fields;
        // The TField constructor appends to m_fields, so the list is emptied first and the
        // calculated fields are put back after the new ones.
        m_fields.clear();
        for (int i = 0; i < packet.Columns.size(); ++i) {
            const TColumnInfo& c = packet.Columns[i];
            auto* f = new TField(this, c.Name, c.DataType, c.Size);
            f->m_column = i;
            m_dynamic.push_back(f);
        }
        m_fields += calculated;
    }
    // Calculated fields number their slots in m_calc from 0, apart from the packet's columns. With
    // columns ID and NAME and one calculated field, the m_column values are 0, 1 and 0.
    m_calcCount = 0;
    for (TField* f : m_fields)
        if (f->Calculated()) f->m_column = m_calcCount++;
}

namespace {

// The range of an integer field type; false for the others.
bool integerRange(TFieldType t, qint64& low, qint64& high)
{
    switch (t) {
    case TFieldType::ftShortint: low = INT8_MIN; high = INT8_MAX; return true;
    case TFieldType::ftByte: low = 0; high = UINT8_MAX; return true;
    case TFieldType::ftSmallint: low = INT16_MIN; high = INT16_MAX; return true;
    case TFieldType::ftWord: low = 0; high = UINT16_MAX; return true;
    case TFieldType::ftInteger: low = INT32_MIN; high = INT32_MAX; return true;
    case TFieldType::ftLongWord: low = 0; high = UINT32_MAX; return true;
    case TFieldType::ftLargeint: low = INT64_MIN; high = INT64_MAX; return true;
    default: return false;
    }
}

}  // namespace

void TDataSet::checkRanges(const TDataPacket& packet) const
{
    // SQLite keeps whatever a column is given: a value beyond its field's type would overflow
    // wherever it is used, and a fraction would be rounded away, so the open fails instead.
    for (const TField* f : m_fields) {
        qint64 low = 0, high = 0;
        if (f->Calculated() || f->m_column < 0 || !integerRange(f->DataType, low, high)) continue;
        for (const QVector<Variant>& row : packet.Rows) {
            const Variant& v = row[f->m_column];
            // Nulls and text are not judged here.
            if (!v.isNumeric()) continue;
            // 2.0 passes and 2.5 fails. NaN and the infinities skip this test because the range
            // test below rejects them.
            if (!v.isInteger() && std::isfinite(v.toDouble()) && v.toDouble() != std::trunc(v.toDouble()))
                throw EDatabaseError(QStringLiteral("%1: el valor %2 del campo '%3' no es un número entero").arg(Name(), v.toString(), f->FieldName));
            // double(INT64_MAX) rounds up to 2^63, itself outside.
            const double d = v.isInteger() ? 0.0 : v.toDouble();
            // The test for doubles is written as "not inside" because every comparison with NaN is
            // false, which makes NaN count as outside. In an ftSmallint field 40000 is refused, as
            // the limit is 32767.
            const bool outside = v.isInteger() ? (v.toInt64() < low || v.toInt64() > high)
                                               : !(d >= double(low) && (high == INT64_MAX ? d < 0x1p63 : d <= double(high)));
            if (outside)
                throw EDatabaseError(QStringLiteral("%1: el valor %2 del campo '%3' está fuera del rango de su tipo (de %4 a %5)")
                                         .arg(Name(), v.toString(), f->FieldName).arg(low).arg(high));
        }
    }
}

void TDataSet::Open()
{
    if (m_active) return;
    if (BeforeOpen) BeforeOpen(this);
    TDataPacket packet = doOpen();
    // Binding comes first because the range check needs each field's m_column. The rows are taken
    // over only when both succeed, so a failed open leaves the dataset closed and without dynamic
    // fields.
    try {
        bindFields(packet);
        checkRanges(packet);
    } catch (...) {
        dropDynamicFields();
        throw;
    }
    m_rows = std::move(packet.Rows);
    // Sized with m_calcCount, which bindFields has just set. The values start as null and are
    // computed when a row is first read.
    m_calc = QVector<QVector<Variant>>(m_rows.size(), QVector<Variant>(m_calcCount, Variant::null()));
    m_calcDone = QVector<bool>(m_rows.size(), false);
    m_active = true;
    m_state = TDataSetState::dsBrowse;
    // Set without notice: listeners learn of the first row through activeChanged, and AfterScroll
    // does not run for an open.
    setCursor(m_rows.isEmpty() ? -1 : 0, false);
    Q_EMIT activeChanged();
    if (AfterOpen) AfterOpen(this);
}

void TDataSet::Close()
{
    if (!m_active) return;
    // The handler still sees the rows and the cursor. If it throws, the dataset stays open.
    if (BeforeClose) BeforeClose(this);
    doClose();
    m_active = false;
    m_state = TDataSetState::dsInactive;
    m_rows.clear();
    m_calc.clear();
    m_calcDone.clear();
    m_row = -1;
    m_eof = true;
    // Dynamic fields are already deleted when activeChanged goes out, so listeners must let go of
    // pointers to them without using them.
    dropDynamicFields();
    Q_EMIT activeChanged();
    if (AfterClose) AfterClose(this);
}

void TDataSet::setCursor(int row, bool notify)
{
    const int n = static_cast<int>(m_rows.size());
    // The empty case is split off because std::clamp needs a low bound no greater than the high
    // one, and n - 1 would be -1.
    m_row = n == 0 ? -1 : std::clamp(row, 0, n - 1);
    m_eof = n == 0 || row >= n;
    if (notify) {
        Q_EMIT recordChanged();
        if (AfterScroll) AfterScroll(this);
    }
}

static void requireActive(const TDataSet* ds)
{
    if (!ds->Active()) throw EDatabaseError(QStringLiteral("%1: No se puede realizar esta operación en un conjunto de datos cerrado").arg(ds->Name()));
}

void TDataSet::First() { requireActive(this); setCursor(0, true); }
void TDataSet::Last() { requireActive(this); setCursor(static_cast<int>(m_rows.size()) - 1, true); m_eof = m_rows.isEmpty(); }
void TDataSet::Next()
{
    requireActive(this);
    if (m_eof) return;
    const int n = static_cast<int>(m_rows.size());
    // Past the last row the cursor stays where it is and nothing is notified; only Eof changes.
    // With three rows the third Next sets it, so a loop until Eof visits each row once.
    if (m_row + 1 >= n) { m_eof = true; return; }
    setCursor(m_row + 1, true);
}
void TDataSet::Prior()
{
    requireActive(this);
    if (m_row <= 0) return;
    setCursor(m_row - 1, true);
}
// Numbers out of range are clamped: with three rows, 0 goes to the first, and 5 goes to the last
// and sets Eof.
void TDataSet::setRecNo(int recNo) { requireActive(this); setCursor(recNo - 1, true); }

// Searches from the first row whatever the cursor's position, and moves the cursor only on a
// match. Null values never match.
bool TDataSet::Locate(const QString& fieldName, const Variant& value, int options)
{
    requireActive(this);
    TField* f = FieldByName(fieldName);
    const bool ci = options & loCaseInsensitive;
    const bool partial = options & loPartialKey;
    for (int r = 0; r < m_rows.size(); ++r) {
        const Variant v = valueAt(r, f);
        if (v.isEmptyOrNull()) continue;
        bool match;
        // If either side is text, both are compared as text, with the field's value in the form
        // AsString gives. The options matter only in this branch.
        if (value.isText() || v.isText()) {
            const QString a = TField::textOf(v, f->DataType), b = value.toString();
            const auto cs = ci ? Qt::CaseInsensitive : Qt::CaseSensitive;
            match = partial ? a.startsWith(b, cs) : a.compare(b, cs) == 0;
        } else {
            match = v == value;
        }
        if (match) {
            setCursor(r, true);
            return true;
        }
    }
    return false;
}

void TDataSet::ensureCalculated(int row)
{
    if (row < 0 || row >= m_calcDone.size() || m_calcDone[row]) return;
    // Marked before the handler runs, so that a read of the same row through valueAt from inside
    // it does not start the computation again. An exception takes the mark back, and the next read
    // tries again.
    m_calcDone[row] = true;
    if (!OnCalcFields || m_calcCount == 0) return;
    // Saved and restored because a handler may read another row through valueAt, which computes
    // that row in the middle of this one.
    const TDataSetState saved = m_state;
    const int savedCalcRow = m_calcRow;
    m_state = TDataSetState::dsCalcFields;
    m_calcRow = row;
    try {
        OnCalcFields(this);
    } catch (...) {
        m_state = saved;
        m_calcRow = savedCalcRow;
        m_calcDone[row] = false;
        throw;
    }
    m_state = saved;
    m_calcRow = savedCalcRow;
}

// Reads any row without moving the cursor, as Locate needs. A closed dataset, a row out of range
// or a null field gives null.
Variant TDataSet::valueAt(int row, const TField* field)
{
    if (!m_active || row < 0 || row >= m_rows.size() || !field) return Variant::null();
    if (field->Calculated()) {
        ensureCalculated(row);
        return m_calc[row][field->m_column];
    }
    return field->m_column >= 0 ? std::as_const(m_rows)[row][field->m_column] : Variant::null();
}

TDataPacket TMemDataSet::doOpen()
{
    // Counts every attempt, including those that fail later in Open. Open takes the rows from the
    // returned copy, so `packet` keeps its own for the next open.
    ++openCount;
    return onFetch ? onFetch(this) : packet;
}

// ---- TDataSource -----------------------------------------------------------------------

void TDataSource::setDataSet(TDataSet* ds)
{
    // The old links must go first, or the previous dataset would still trigger notify, and setting
    // the same dataset twice would report each change twice.
    for (const auto& c : m_links) disconnect(c);
    m_links.clear();
    m_dataSet = ds;
    if (ds) {
        m_links << connect(ds, &TDataSet::activeChanged, this, &TDataSource::notify)
                << connect(ds, &TDataSet::dataChanged, this, &TDataSource::notify)
                << connect(ds, &TDataSet::recordChanged, this, &TDataSource::notify);
    }
    // Also runs for a null dataset, so that listeners can show that there is no data any more.
    notify();
}

void TDataSource::notify()
{
    Q_EMIT changed();
    // Runs after the listeners of changed(). The null field says that no single field is meant.
    if (OnDataChange) OnDataChange(this, nullptr);
}

PLATFORM_END_NAMESPACE
