#pragma once
// A value that carries its own type, as remote calls, parameter lists and results use it.
#include "platform/Namespace.h"
#include <QString>
#include <QVariant>
#include <QVector>
#include <cstdint>
#include <memory>

PLATFORM_BEGIN_NAMESPACE

using TDateTime = double;  // days since 30 December 1899; the fraction is the time of day

enum class VarType {
    Empty,     // never assigned
    Null,
    SmallInt,  // int16
    Integer,   // int32
    ShortInt,  // int8
    Byte,      // uint8
    Word,      // uint16
    LongWord,  // uint32
    Int64,
    UInt64,
    Single,
    Double,
    Currency,  // fixed point, four decimals
    Date,      // TDateTime
    OleStr,    // wide system text
    String,    // byte text
    UString,   // Unicode text
    Boolean,
    Array,     // one-dimensional, zero-based unless given otherwise
    Bytes,     // binary large object (pictures)
};

class Variant {
public:
    Variant() = default;                       // Empty
    static Variant null() { Variant v; v.m_type = VarType::Null; return v; }
    static Variant fromDate(TDateTime d) { Variant v; v.m_type = VarType::Date; v.m_real = d; return v; }
    static Variant fromCurrency(double c);
    static Variant fromSmallInt(int16_t i) { Variant v; v.m_type = VarType::SmallInt; v.m_int = i; return v; }
    static Variant fromTyped(VarType t, qint64 i);  // any integer type, cut to its width
    static Variant array(int low, int high);    // elements Empty
    static Variant array(const QVector<Variant>& items);
    static Variant fromBytes(const QByteArray& b) { Variant v; v.m_type = VarType::Bytes; v.m_bytes = b; return v; }
    QByteArray toBytes() const { return m_type == VarType::Bytes ? m_bytes : toString().toUtf8(); }

    Variant(int i) : m_type(VarType::Integer), m_int(i) {}
    Variant(qint64 i) : m_type(VarType::Int64), m_int(i) {}
    Variant(quint64 i) : m_type(VarType::UInt64), m_int(static_cast<qint64>(i)) {}
    Variant(double d) : m_type(VarType::Double), m_real(d) {}
    Variant(float f) : m_type(VarType::Single), m_real(f) {}
    Variant(bool b) : m_type(VarType::Boolean), m_int(b ? 1 : 0) {}
    Variant(const QString& s) : m_type(VarType::UString), m_text(s) {}
    Variant(const char16_t* s) : m_type(VarType::UString), m_text(QString::fromUtf16(s)) {}
    Variant(const char* s) : m_type(VarType::UString), m_text(QString::fromUtf8(s)) {}

    VarType type() const { return m_type; }
    bool isEmpty() const { return m_type == VarType::Empty; }
    bool isNull() const { return m_type == VarType::Null; }
    bool isEmptyOrNull() const { return isEmpty() || isNull(); }
    bool isArray() const { return m_type == VarType::Array; }
    bool isNumeric() const;
    bool isInteger() const;
    bool isText() const { return m_type == VarType::OleStr || m_type == VarType::String || m_type == VarType::UString; }

    // Conversions; a value that does not convert raises EConvertError/EVariantError.
    QString toString() const;        // Null and Empty give empty text
    qint64 toInt64() const;
    int toInt() const;               // must fit 32 bits
    double toDouble() const;
    TDateTime toDate() const;
    bool toBool() const;

    // Arrays.
    int lowBound() const;
    int highBound() const;
    int count() const;
    const Variant& operator[](int index) const;  // EVariantError outside the bounds
    Variant& operator[](int index);

    bool operator==(const Variant& other) const;  // variant equality: numbers by value, texts exactly
    bool operator!=(const Variant& other) const { return !(*this == other); }

    // Bridges to Qt.
    QVariant toQVariant() const;      // dates become QDateTime, Null/Empty an invalid QVariant
    static Variant fromQVariant(const QVariant& v);

private:
    VarType m_type = VarType::Empty;
    qint64 m_int = 0;
    double m_real = 0.0;
    QString m_text;
    QByteArray m_bytes;
    std::shared_ptr<QVector<Variant>> m_items;  // Array
    int m_low = 0;
};

QString varTypeName(VarType t);

PLATFORM_END_NAMESPACE
