/*
 * Holds one value of a run-time type and converts it on demand. m_type decides which member
 * carries the value: m_int for integers, Boolean and Currency, m_real for floating point and
 * dates, and m_text, m_bytes or m_items for the rest. Reading numbers and dates from text goes
 * through the SysUtils functions and so follows the process FormatSettings; toInt, toDate and
 * toBool build on the wider conversions. Copies share array elements until one of them is indexed
 * for writing.
 */
#include "platform/Variant.h"
#include "platform/Exception.h"
#include "platform/SysUtils.h"
#include <QDateTime>
#include <cmath>

PLATFORM_BEGIN_NAMESPACE

namespace {
Exception castError(VarType from, const char* to)
{
    return EVariantError(QStringLiteral("No se puede convertir un valor de tipo %1 a %2")
                             .arg(varTypeName(from), QString::fromLatin1(to)));
}
}

QString varTypeName(VarType t)
{
    // There is no default label, so a compiler can warn when VarType gains a member; "?" serves
    // values outside the enumeration.
    switch (t) {
    case VarType::Empty: return "Empty";
    case VarType::Null: return "Null";
    case VarType::SmallInt: return "SmallInt";
    case VarType::Integer: return "Integer";
    case VarType::ShortInt: return "ShortInt";
    case VarType::Byte: return "Byte";
    case VarType::Word: return "Word";
    case VarType::LongWord: return "LongWord";
    case VarType::Int64: return "Int64";
    case VarType::UInt64: return "UInt64";
    case VarType::Single: return "Single";
    case VarType::Double: return "Double";
    case VarType::Currency: return "Currency";
    case VarType::Date: return "Date";
    case VarType::OleStr: return "OleStr";
    case VarType::String: return "String";
    case VarType::UString: return "UString";
    case VarType::Boolean: return "Boolean";
    case VarType::Array: return "Array";
    case VarType::Bytes: return "Bytes";
    }
    return "?";
}

Variant Variant::fromCurrency(double c)
{
    Variant v;
    v.m_type = VarType::Currency;
    // Stored as a whole count of ten-thousandths: 12.34567 becomes 123457 and reads back as
    // 12.3457.
    v.m_int = std::llround(c * 10000.0);
    return v;
}

Variant Variant::fromTyped(VarType t, qint64 i)
{
    Variant v;
    v.m_type = t;
    switch (t) {
    case VarType::SmallInt: v.m_int = static_cast<int16_t>(i); break;
    case VarType::Integer: v.m_int = static_cast<int32_t>(i); break;
    case VarType::ShortInt: v.m_int = static_cast<int8_t>(i); break;
    case VarType::Byte: v.m_int = static_cast<uint8_t>(i); break;
    case VarType::Word: v.m_int = static_cast<uint16_t>(i); break;
    case VarType::LongWord: v.m_int = static_cast<uint32_t>(i); break;
    case VarType::Int64:
    case VarType::UInt64: v.m_int = i; break;
    default: throw castError(t, "entero");
    }
    return v;
}

Variant Variant::array(int low, int high)
{
    Variant v;
    v.m_type = VarType::Array;
    v.m_low = low;
    // Both bounds are included, so 1 to 3 makes three elements; a high bound below the low one
    // makes an empty array, not a negative size.
    v.m_items = std::make_shared<QVector<Variant>>(std::max(0, high - low + 1));
    return v;
}

Variant Variant::array(const QVector<Variant>& items)
{
    Variant v;
    v.m_type = VarType::Array;
    v.m_items = std::make_shared<QVector<Variant>>(items);
    return v;
}

bool Variant::isInteger() const
{
    switch (m_type) {
    case VarType::SmallInt: case VarType::Integer: case VarType::ShortInt: case VarType::Byte:
    case VarType::Word: case VarType::LongWord: case VarType::Int64: case VarType::UInt64:
        return true;
    default:
        return false;
    }
}

bool Variant::isNumeric() const
{
    return isInteger() || m_type == VarType::Single || m_type == VarType::Double
        || m_type == VarType::Currency || m_type == VarType::Date;
}

QString Variant::toString() const
{
    switch (m_type) {
    case VarType::Empty:
    case VarType::Null: return QString();
    case VarType::UInt64: return QString::number(static_cast<quint64>(m_int));
    case VarType::Single:
    // Written with the process decimal separator, which StrToFloat reads back under the same
    // settings.
    case VarType::Double: return FloatToStr(m_real);
    case VarType::Currency: return FloatToStr(static_cast<double>(m_int) / 10000.0);
    case VarType::Date: return DateTimeToStr(m_real);
    case VarType::OleStr: case VarType::String: case VarType::UString: return m_text;
    case VarType::Boolean: return m_int ? QStringLiteral("True") : QStringLiteral("False");
    case VarType::Array: throw castError(m_type, "String");
    case VarType::Bytes: return QString::fromUtf8(m_bytes);
    default: return QString::number(m_int);
    }
}

qint64 Variant::toInt64() const
{
    switch (m_type) {
    case VarType::Empty: return 0;
    case VarType::Null: throw castError(m_type, "Integer");
    case VarType::Single: case VarType::Double: case VarType::Date: {
        // Halves go to the even neighbour in the default rounding mode: 2.5 gives 2 and 3.5 gives
        // 4.
        const double r = std::nearbyint(m_real);  // banker's rounding, as the platform does
        // 9.2e18 lies just under 2 to the 63rd, so the cast below stays in range; NaN and
        // infinities are refused because casting them is undefined.
        if (!std::isfinite(r) || std::fabs(r) > 9.2e18) throw castError(m_type, "Int64");
        return static_cast<qint64>(r);
    }
    case VarType::Currency: return std::llround(static_cast<double>(m_int) / 10000.0);
    case VarType::OleStr: case VarType::String: case VarType::UString: {
        bool ok = false;
        // The integer reading comes first because a double has 53 bits of precision and would
        // alter long whole numbers. "1e3" falls through to StrToFloat and gives 1000; text that is
        // no number raises there.
        const qint64 v = m_text.trimmed().toLongLong(&ok);
        if (ok) return v;
        const double d = StrToFloat(m_text);
        return static_cast<qint64>(std::nearbyint(d));
    }
    case VarType::Boolean: return m_int ? -1 : 0;
    case VarType::Array: case VarType::Bytes: throw castError(m_type, "Integer");
    default: return m_int;
    }
}

int Variant::toInt() const
{
    const qint64 v = toInt64();
    if (v < INT32_MIN || v > INT32_MAX)
        throw EVariantError(QStringLiteral("El valor %1 está fuera del rango de un entero").arg(v));
    return static_cast<int>(v);
}

double Variant::toDouble() const
{
    switch (m_type) {
    case VarType::Empty: return 0.0;
    case VarType::Null: throw castError(m_type, "Double");
    case VarType::Single: case VarType::Double: case VarType::Date: return m_real;
    case VarType::Currency: return static_cast<double>(m_int) / 10000.0;
    case VarType::UInt64: return static_cast<double>(static_cast<quint64>(m_int));
    case VarType::OleStr: case VarType::String: case VarType::UString: return StrToFloat(m_text);
    case VarType::Boolean: return m_int ? -1.0 : 0.0;
    case VarType::Array: case VarType::Bytes: throw castError(m_type, "Double");
    default: return static_cast<double>(m_int);
    }
}

TDateTime Variant::toDate() const
{
    if (isText()) return StrToDateTime(m_text);
    return toDouble();
}

bool Variant::toBool() const
{
    if (isText()) {
        const QString t = m_text.trimmed();
        if (t.compare("true", Qt::CaseInsensitive) == 0) return true;
        if (t.compare("false", Qt::CaseInsensitive) == 0) return false;
    }
    // Text other than true or false has to be a number: "0" is false, "-1" is true, and "abc" or
    // blank text raises. Empty is false, while Null raises.
    return toDouble() != 0.0;
}

int Variant::lowBound() const
{
    if (!isArray()) throw EVariantError(QStringLiteral("El valor no es un arreglo"));
    return m_low;
}

// The bound is inclusive: an empty zero-based array gives -1, so a loop from lowBound to highBound
// doesn't run.
int Variant::highBound() const { return lowBound() + count() - 1; }

int Variant::count() const
{
    if (!isArray()) throw EVariantError(QStringLiteral("El valor no es un arreglo"));
    return static_cast<int>(m_items->size());
}

const Variant& Variant::operator[](int index) const
{
    if (!isArray()) throw EVariantError(QStringLiteral("El valor no es un arreglo"));
    // The caller's index counts from m_low: with bounds 1 to 3, index 1 is element 0.
    const int i = index - m_low;
    if (i < 0 || i >= m_items->size())
        throw EVariantError(QStringLiteral("Índice %1 fuera de los límites del arreglo").arg(index));
    return (*m_items)[i];
}

Variant& Variant::operator[](int index)
{
    (void)static_cast<const Variant&>(*this)[index];
    // The const overload above has already checked type and bounds. The elements are cloned before
    // a writable reference goes out, or a write would show in the other copies. Nested arrays stay
    // shared by the clone and separate in turn when indexed for writing. Even a plain read through
    // a non-const Variant takes this path.
    if (m_items.use_count() > 1) m_items = std::make_shared<QVector<Variant>>(*m_items);  // arrays copy by value
    return (*m_items)[index - m_low];
}

bool Variant::operator==(const Variant& o) const
{
    if (isEmpty() || o.isEmpty()) return isEmpty() && o.isEmpty();
    if (isNull() || o.isNull()) return isNull() && o.isNull();
    // Elements are compared by position and the low bounds are ignored, so arrays of 0 to 2 and 1
    // to 3 can be equal.
    if (isArray() || o.isArray()) {
        if (!isArray() || !o.isArray() || count() != o.count()) return false;
        for (int i = 0; i < count(); ++i)
            if ((*m_items)[i] != (*o.m_items)[i]) return false;
        return true;
    }
    if (isText() && o.isText()) return m_text == o.m_text;
    if (m_type == VarType::Bytes || o.m_type == VarType::Bytes) return m_type == o.m_type && m_bytes == o.m_bytes;
    if (isInteger() && o.isInteger()) return m_int == o.m_int;
    try {
        return toDouble() == o.toDouble();
    } catch (const Exception&) {
        return false;
    }
}

QVariant Variant::toQVariant() const
{
    switch (m_type) {
    case VarType::Empty:
    case VarType::Null: return QVariant();
    case VarType::Single:
    case VarType::Double: return m_real;
    case VarType::Currency: return static_cast<double>(m_int) / 10000.0;
    case VarType::Date: return QVariant(dateTimeToQDateTime(m_real));
    case VarType::OleStr: case VarType::String: case VarType::UString: return m_text;
    case VarType::Boolean: return bool(m_int);
    case VarType::Bytes: return m_bytes;
    case VarType::UInt64: return static_cast<quint64>(m_int);
    case VarType::Int64: return m_int;
    case VarType::Array: {
        QVariantList l;
        // Nested arrays convert by recursion. The low bound isn't carried over, so an array that
        // comes back through fromQVariant starts at 0.
        for (const Variant& v : *m_items) l << v.toQVariant();
        return l;
    }
    default: return static_cast<int>(m_int);
    }
}

// Not an exact inverse of toQVariant: Empty comes back as Null, Currency as Double, and Byte or
// Word as Integer.
Variant Variant::fromQVariant(const QVariant& v)
{
    if (!v.isValid() || v.isNull()) return Variant::null();
    switch (v.typeId()) {
    case QMetaType::Bool: return Variant(v.toBool());
    case QMetaType::Short: return Variant::fromSmallInt(static_cast<int16_t>(v.toInt()));
    case QMetaType::Int: return Variant(v.toInt());
    case QMetaType::UInt: return Variant::fromTyped(VarType::LongWord, v.toUInt());
    case QMetaType::LongLong: return Variant(v.toLongLong());
    case QMetaType::ULongLong: return Variant(v.toULongLong());
    case QMetaType::Float: return Variant(v.toFloat());
    case QMetaType::Double: return Variant(v.toDouble());
    case QMetaType::QDate: return Variant::fromDate(qDateToDateTime(v.toDate()));
    case QMetaType::QDateTime: return Variant::fromDate(qDateTimeToDateTime(v.toDateTime()));
    case QMetaType::QByteArray: return Variant::fromBytes(v.toByteArray());
    case QMetaType::QVariantList: {
        QVector<Variant> items;
        for (const QVariant& e : v.toList()) items << fromQVariant(e);
        return Variant::array(items);
    }
    // Types without a case of their own, such as QTime, are kept as their text.
    default: return Variant(v.toString());
    }
}

PLATFORM_END_NAMESPACE
