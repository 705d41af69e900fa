#pragma once
// Datasets of the class library: fields, parameters, a client-side record buffer with a
// cursor, and data sources that tell data-aware controls about changes.
#include "platform/Namespace.h"
#include "platform/Variant.h"
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QVector>
#include <functional>
#include <memory>

PLATFORM_BEGIN_NAMESPACE

enum class TFieldType {
    ftUnknown, ftString, ftFixedChar, ftWideString, ftSmallint, ftInteger, ftWord, ftShortint,
    ftByte, ftLongWord, ftLargeint, ftBoolean, ftFloat, ftSingle, ftCurrency, ftBCD, ftFMTBcd,
    ftDate, ftTime, ftDateTime, ftTimeStamp, ftBlob, ftGraphic, ftMemo, ftWideMemo, ftVariant,
};
enum class TParamType { ptUnknown, ptInput, ptOutput, ptInputOutput, ptResult };
enum class TFieldKind { fkData, fkCalculated };
enum class TDataSetState { dsInactive, dsBrowse, dsCalcFields };
enum TLocateOption { loCaseInsensitive = 1, loPartialKey = 2 };

bool isTextType(TFieldType t);
bool isIntegerType(TFieldType t);
bool isNumericType(TFieldType t);
bool isDateType(TFieldType t);

// Columns and rows as a provider answers them.
struct TColumnInfo {
    QString Name;
    TFieldType DataType = TFieldType::ftString;
    int Size = 0;
};
struct TDataPacket {
    QVector<TColumnInfo> Columns;
    QVector<QVector<Variant>> Rows;
};

// The `:NAME` markers of a statement: not inside quotes or comments (SqlText.h), `::` is no
// marker, a name used twice is one parameter (listed once, in order of first use).
struct SqlMarker {
    QString name;
    int start = 0;   // position of the ':'
    int length = 0;  // ':' and the name
};
QVector<SqlMarker> parseSqlMarkers(const QString& sql);
QStringList sqlParamNames(const QString& sql);

class TParam {
public:
    TParam(QString name, TFieldType type = TFieldType::ftUnknown, TParamType dir = TParamType::ptInput)
        : Name(std::move(name)), DataType(type), ParamType(dir) {}

    QString Name;
    TFieldType DataType;
    TParamType ParamType;
    Variant Value;  // Empty until assigned

    bool IsNull() const { return Value.isEmptyOrNull(); }
    bool Bound() const { return !Value.isEmpty(); }
    void Clear() { Value = Variant(); }

    // Setters fix the parameter's data type, as the platform's do.
    void setAsString(const QString& v) { DataType = TFieldType::ftString; Value = Variant(v); }
    void setAsSmallInt(int v);   // low 16 bits, read as a signed number
    void setAsInteger(int v) { DataType = TFieldType::ftInteger; Value = Variant(v); }
    void setAsFloat(double v) { DataType = TFieldType::ftFloat; Value = Variant(v); }
    void setAsDate(TDateTime v) { DataType = TFieldType::ftDate; Value = Variant::fromDate(v); }
    void setAsDateTime(TDateTime v) { DataType = TFieldType::ftDateTime; Value = Variant::fromDate(v); }
    void setValue(const Variant& v);  // keeps the value's own type

    QString AsString() const { return Value.toString(); }
    int AsInteger() const { return Value.toInt(); }
    double AsFloat() const { return Value.toDouble(); }
};

class TParams {
public:
    int Count() const { return static_cast<int>(m_items.size()); }
    TParam& Items(int index);               // EListError outside the list
    const TParam& Items(int index) const;
    TParam& operator[](int index) { return Items(index); }
    TParam* FindParam(const QString& name) const;  // case-insensitive
    TParam& ParamByName(const QString& name);      // EDatabaseError when missing
    TParam& CreateParam(TFieldType type, const QString& name, TParamType dir = TParamType::ptInput);
    void Clear() { m_items.clear(); }
    // Rebuilds the list from a statement's markers; parameters that keep their name keep
    // their type, direction and value.
    void ParseSQL(const QString& sql);
    // ParseSQL with the statement's parameter names already found (sqlParamNames).
    void setParamNames(const QStringList& names);

private:
    std::vector<std::unique_ptr<TParam>> m_items;
};

class TDataSet;

class TField : public QObject {
    Q_OBJECT
public:
    // A persistent field: created by the dataset's owner before the dataset opens.
    TField(TDataSet* dataSet, const QString& fieldName, TFieldType type, int size = 0,
           TFieldKind kind = TFieldKind::fkData, const QString& componentName = QString());

    QString FieldName;
    TFieldType DataType;
    int Size;
    TFieldKind FieldKind;
    QString DisplayLabel;   // the field name when empty
    QString DisplayFormat;
    bool Visible = true;

    TDataSet* DataSet() const { return m_dataSet; }
    QString displayLabel() const { return DisplayLabel.isEmpty() ? FieldName : DisplayLabel; }
    bool Calculated() const { return FieldKind == TFieldKind::fkCalculated; }

    Variant Value() const;           // current record
    void setValue(const Variant& v); // calculated fields, while their values are computed
    bool IsNull() const { return Value().isEmptyOrNull(); }
    QString AsString() const;        // the field's plain text form; null gives empty text
    int AsInteger() const;
    double AsFloat() const;
    void setAsString(const QString& s) { setValue(Variant(s)); }

    // Text of the value in a given row, as grids show it.
    static QString textOf(const Variant& v, TFieldType type);

private:
    friend class TDataSet;
    TDataSet* m_dataSet;
    int m_column = -1;   // column of the record buffer, or slot of the calculated values
};

class TDataSet : public QObject {
    Q_OBJECT
public:
    explicit TDataSet(QObject* owner = nullptr);
    ~TDataSet() override;

    QString Name() const { return objectName(); }

    // Lifecycle.
    void Open();
    void Close();
    bool Active() const { return m_active; }
    TDataSetState State() const { return m_state; }

    // Cursor.
    void First();
    void Next();
    void Prior();
    void Last();
    bool Eof() const { return m_eof; }
    bool IsEmpty() const { return m_rows.isEmpty(); }
    int RecordCount() const { return static_cast<int>(m_rows.size()); }
    int RecNo() const { return m_row + 1; }      // 1-based; 0 when empty
    void setRecNo(int recNo);
    bool Locate(const QString& fieldName, const Variant& value, int options);

    // Fields.
    int FieldCount() const { return static_cast<int>(m_fields.size()); }
    TField* Fields(int index) const;
    TField* FindField(const QString& name) const;     // case-insensitive
    TField* FieldByName(const QString& name) const;   // EDatabaseError when missing
    const QVector<TField*>& FieldList() const { return m_fields; }
    Variant valueAt(int row, const TField* field);    // computes calculated fields as needed

    // Parameters, when the dataset has any (nullptr otherwise).
    virtual TParams* GetParams() { return nullptr; }

    // Events: one handler each, called at the documented moments.
    std::function<void(TDataSet*)> BeforeOpen, AfterOpen, BeforeClose, AfterClose, AfterScroll;
    std::function<void(TDataSet*)> OnCalcFields;

Q_SIGNALS:
    void activeChanged();     // opened or closed
    void dataChanged();       // rows changed
    void recordChanged();     // cursor moved

protected:
    // Fills the record buffer; EDatabaseError on failure.
    virtual TDataPacket doOpen() = 0;
    virtual void doClose() {}

private:
    friend class TField;
    void bindFields(const TDataPacket& packet);
    void checkRanges(const TDataPacket& packet) const;
    void ensureCalculated(int row);
    void setCursor(int row, bool notify);
    void dropDynamicFields();

    bool m_active = false;
    TDataSetState m_state = TDataSetState::dsInactive;
    QVector<TField*> m_fields;
    QVector<TField*> m_dynamic;            // created at open, deleted at close
    QVector<QVector<Variant>> m_rows;
    QVector<QVector<Variant>> m_calc;      // calculated values per row
    QVector<bool> m_calcDone;
    int m_calcCount = 0;
    int m_row = -1;
    int m_calcRow = -1;                    // row whose calculated values are being computed
    bool m_eof = true;
};

// A dataset over a packet held in memory (tests, in-process lists).
class TMemDataSet : public TDataSet {
    Q_OBJECT
public:
    explicit TMemDataSet(QObject* owner = nullptr) : TDataSet(owner) {}
    TDataPacket packet;
    TParams Params;
    TParams* GetParams() override { return &Params; }
    std::function<TDataPacket(TMemDataSet*)> onFetch;  // answers the open when set
    int openCount = 0;

protected:
    TDataPacket doOpen() override;
};

class TDataSource : public QObject {
    Q_OBJECT
public:
    explicit TDataSource(QObject* owner = nullptr) : QObject(owner) {}
    TDataSet* DataSet() const { return m_dataSet; }
    void setDataSet(TDataSet* ds);
    // Called after an open, a close, a change of rows and a move to another row.
    std::function<void(QObject* sender, TField* field)> OnDataChange;

Q_SIGNALS:
    void changed();

private:
    void notify();
    QPointer<TDataSet> m_dataSet;
    QVector<QMetaObject::Connection> m_links;
};

PLATFORM_END_NAMESPACE
