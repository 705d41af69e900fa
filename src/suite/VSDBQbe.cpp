/*
 * Turns field, operator and value criteria into SQL conditions and runs them on a client dataset.
 * A click passes through beginClick, collects criteria from the dialog or the hook and hands them
 * to runCriteria; buildCriteria then produces text with named parameters, and run sets the
 * statement, binds the values and opens the dataset. Queries start from m_base, which resolveBase
 * replaces when the dataset's SQL is no longer what run left in m_produced, so the base must be
 * resolved before buildCriteria or run. The free functions scan SQL to find the expression behind
 * a selected column.
 */
#include "suite/VSDBQbe.h"
#include "platform/Exception.h"
#include "platform/SysUtils.h"
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QVBoxLayout>

std::function<bool(TVSDBQbe*, QVector<QbeCriterion>&)> TVSDBQbe::criteriaHook;

namespace {
// Matches a plain or dotted column name such as B.COD_EMPL. Calls, operators, spaces and quoted
// names do not match, so a match can go into a condition without parentheses.
const QRegularExpression& simpleColumn()
{
    static const QRegularExpression re(QStringLiteral("^[A-Za-z_][A-Za-z0-9_$#]*(\\.[A-Za-z_][A-Za-z0-9_$#]*)*$"));
    return re;
}

bool isNameChar(QChar c) { return c.isLetterOrNumber() || c == QLatin1Char('_') || c == QLatin1Char('$') || c == QLatin1Char('#'); }

// Compares without regard to case and demands a non-name character, or the end of the text, on
// both sides: FROM is not found in FROM_DATE or in XFROM.
bool wordAt(const QString& s, int i, QLatin1String word)
{
    const int n = static_cast<int>(word.size());
    if (i + n > s.size() || s.mid(i, n).compare(word, Qt::CaseInsensitive) != 0) return false;
    if (i > 0 && isNameChar(s[i - 1])) return false;
    return i + n == s.size() || !isNameChar(s[i + n]);
}

// Index just past the quoted text starting at i (an unclosed quote runs to the end).
int skipQuoted(const QString& s, int i)
{
    // A doubled quote needs no special case: in 'it''s' the scan stops after 'it', and the caller
    // finds the next quote there and skips 's' as well.
    const QChar q = s[i];
    const int close = static_cast<int>(s.indexOf(q, i + 1));
    return close < 0 ? static_cast<int>(s.size()) : close + 1;
}

// Splits at commas outside quotes and parentheses: "A, NVL(B, 0) C" gives "A" and " NVL(B, 0) C".
// The pieces are not trimmed, and an empty text gives one empty piece.
QStringList splitTopLevel(const QString& s)
{
    QStringList out;
    int depth = 0, start = 0;
    for (int i = 0; i < s.size();) {
        const QChar c = s[i];
        if (c == QLatin1Char('\'') || c == QLatin1Char('"')) { i = skipQuoted(s, i); continue; }
        if (c == QLatin1Char('(')) ++depth;
        else if (c == QLatin1Char(')')) --depth;
        else if (c == QLatin1Char(',') && depth == 0) { out << s.mid(start, i - start); start = i + 1; }
        ++i;
    }
    out << s.mid(start);
    return out;
}

QString symbol(QbeOperator op)
{
    switch (op) {
    case QbeOperator::Equal: return QStringLiteral("=");
    case QbeOperator::NotEqual: return QStringLiteral("<>");
    case QbeOperator::Less: return QStringLiteral("<");
    case QbeOperator::LessOrEqual: return QStringLiteral("<=");
    case QbeOperator::Greater: return QStringLiteral(">");
    case QbeOperator::GreaterOrEqual: return QStringLiteral(">=");
    case QbeOperator::Contains: case QbeOperator::StartsWith: return QStringLiteral("LIKE");
    }
    return QStringLiteral("=");
}

// The pattern characters of LIKE stand for themselves in a typed value.
QString escapeLike(const QString& v)
{
    QString out;
    for (QChar c : v) {
        // The escape character needs escaping too, or a typed "!" would act on the character after
        // it. "50%" becomes "50!%".
        if (c == QLatin1Char('!') || c == QLatin1Char('%') || c == QLatin1Char('_')) out += QLatin1Char('!');
        out += c;
    }
    return out;
}

struct Binding {
    QString Name;
    Variant Value;
    TFieldType Type;
};

// ---- the dialog ----------------------------------------------------------------------------

class QbeDialog : public QDialog {
public:
    static constexpr int kRows = 4;

    QbeDialog(QWidget* parent, const QVector<TField*>& fields) : QDialog(parent)
    {
        setObjectName(QStringLiteral("QbeDialog"));
        setWindowTitle(QStringLiteral("Consulta por ejemplo"));
        auto* grid = new QGridLayout;
        grid->addWidget(new QLabel(QStringLiteral("Campo")), 0, 0);
        grid->addWidget(new QLabel(QStringLiteral("Operador")), 0, 1);
        grid->addWidget(new QLabel(QStringLiteral("Valor")), 0, 2);
        for (int r = 0; r < kRows; ++r) {
            auto* campo = new QComboBox;
            campo->setObjectName(QStringLiteral("Campo%1").arg(r + 1));
            // The blank first entry is the initial choice and marks the row as unused; criterios
            // skips it.
            campo->addItem(QString(), QString());
            // The user sees the display label, while the field name travels as item data for
            // criterios to read back.
            for (TField* f : fields) campo->addItem(f->displayLabel(), f->FieldName);
            auto* op = new QComboBox;
            op->setObjectName(QStringLiteral("Operador%1").arg(r + 1));
            // StartsWith serves as the loop's upper bound, so it has to stay the last enumerator;
            // one added after it would not be offered.
            for (int k = 0; k <= static_cast<int>(QbeOperator::StartsWith); ++k)
                op->addItem(TVSDBQbe::operatorName(static_cast<QbeOperator>(k)), k);
            auto* valor = new QLineEdit;
            valor->setObjectName(QStringLiteral("Valor%1").arg(r + 1));
            grid->addWidget(campo, r + 1, 0);
            grid->addWidget(op, r + 1, 1);
            grid->addWidget(valor, r + 1, 2);
            m_rows.push_back({campo, op, valor});
        }
        auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
        buttons->button(QDialogButtonBox::Ok)->setText(QStringLiteral("Aceptar"));
        buttons->button(QDialogButtonBox::Cancel)->setText(QStringLiteral("Cancelar"));
        connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
        connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
        auto* layout = new QVBoxLayout(this);
        layout->addLayout(grid);
        layout->addWidget(buttons);
    }

    // Rows without a field are left out. Rows with a field but no value are returned, and
    // buildCriteria ignores them.
    QVector<QbeCriterion> criterios() const
    {
        QVector<QbeCriterion> out;
        for (const Row& r : m_rows) {
            const QString campo = r.campo->currentData().toString();
            if (campo.isEmpty()) continue;
            out.push_back({campo, static_cast<QbeOperator>(r.op->currentData().toInt()), r.valor->text()});
        }
        return out;
    }

private:
    // Plain pointers are enough: the layouts hand these widgets to the dialog, which deletes them.
    struct Row {
        QComboBox* campo;
        QComboBox* op;
        QLineEdit* valor;
    };
    QVector<Row> m_rows;
};
}

// ---- select list -----------------------------------------------------------------------------

QHash<QString, QString> selectColumnExpressions(const QString& sql)
{
    QHash<QString, QString> out;
    int depth = 0, listStart = -1, listEnd = -1;
    for (int i = 0; i < sql.size();) {
        const QChar c = sql[i];
        if (c == QLatin1Char('\'') || c == QLatin1Char('"')) { i = skipQuoted(sql, i); continue; }
        if (c == QLatin1Char('(')) ++depth;
        else if (c == QLatin1Char(')')) --depth;
        else if (depth == 0 && listStart < 0 && wordAt(sql, i, QLatin1String("SELECT"))) { listStart = i + 6; i += 6; continue; }
        else if (depth == 0 && listStart >= 0 && wordAt(sql, i, QLatin1String("FROM"))) { listEnd = i; break; }
        ++i;
    }
    if (listStart < 0 || listEnd < 0) return out;
    QString list = sql.mid(listStart, listEnd - listStart).trimmed();
    // Left in place, "DISTINCT COD" would be read as an expression DISTINCT with the alias COD.
    for (QLatin1String w : {QLatin1String("DISTINCT"), QLatin1String("ALL")})
        if (wordAt(list, 0, w)) list = list.mid(w.size()).trimmed();
    // The first group is lazy so that an optional AS falls outside it: "A + B AS T" gives "A + B"
    // and "T". A greedy group would keep the AS in the expression.
    static const QRegularExpression aliased(QStringLiteral("^(.*?\\S)\\s+(?:AS\\s+)?([A-Za-z_][A-Za-z0-9_]*)$"),
                                            QRegularExpression::CaseInsensitiveOption | QRegularExpression::DotMatchesEverythingOption);
    for (const QString& raw : splitTopLevel(list)) {
        const QString item = raw.trimmed();
        // A plain column is known by the part after its last dot, the name the dataset gives it.
        if (simpleColumn().match(item).hasMatch()) {
            out.insert(item.mid(item.lastIndexOf(QLatin1Char('.')) + 1).toUpper(), item);
            continue;
        }
        const auto m = aliased.match(item);
        // An unaliased CASE expression ends in the word END, which must not pass for an alias.
        // Items such as B.* match neither pattern and are left out as well.
        if (!m.hasMatch() || m.captured(2).compare(QLatin1String("END"), Qt::CaseInsensitive) == 0) continue;
        const QString expr = m.captured(1).trimmed();
        // The parentheses keep the expression whole once an operator follows it: "A * B T" is
        // compared as (A * B) = :QBE1.
        out.insert(m.captured(2).toUpper(), simpleColumn().match(expr).hasMatch() ? expr : QLatin1Char('(') + expr + QLatin1Char(')'));
    }
    return out;
}

// ---- TVSDBQbe --------------------------------------------------------------------------------

TVSDBQbe::TVSDBQbe(QWidget* parent, const QString& name) : TBitBtn(parent, name) {}

QString TVSDBQbe::operatorName(QbeOperator op)
{
    switch (op) {
    case QbeOperator::Equal: return QStringLiteral("igual a");
    case QbeOperator::NotEqual: return QStringLiteral("distinto de");
    case QbeOperator::Less: return QStringLiteral("menor que");
    case QbeOperator::LessOrEqual: return QStringLiteral("menor o igual a");
    case QbeOperator::Greater: return QStringLiteral("mayor que");
    case QbeOperator::GreaterOrEqual: return QStringLiteral("mayor o igual a");
    case QbeOperator::Contains: return QStringLiteral("contiene");
    case QbeOperator::StartsWith: return QStringLiteral("empieza por");
    }
    return QString();
}

SClientDataSet* TVSDBQbe::requireDataSet() const
{
    // The pointer is guarded, so a dataset destroyed after it was assigned ends here too.
    if (!m_dataSet)
        throw Exception(QStringLiteral("%1: no tiene un conjunto de datos asignado").arg(objectName()));
    return m_dataSet.data();
}

void TVSDBQbe::SetDataset(TDataSet* dataSet)
{
    if (!dataSet) {
        m_dataSet = nullptr;
        m_haveBase = false;
        return;
    }
    // The cast is checked before any member changes, so a rejected dataset leaves the previous one
    // in place.
    auto* cds = qobject_cast<SClientDataSet*>(dataSet);
    if (!cds)
        throw EInvalidCast(QStringLiteral("%1: el conjunto de datos %2 no admite consultas por ejemplo")
                               .arg(objectName(), dataSet->Name()));
    // Assigning the same dataset again keeps the base and the record of the last open; a different
    // one starts afresh.
    if (cds != m_dataSet) {
        m_dataSet = cds;
        m_haveBase = false;
        m_produced.clear();
        m_openedText.clear();
    }
    resolveBase();
}

void TVSDBQbe::resolveBase()
{
    SClientDataSet* ds = requireDataSet();
    // While the SQL still equals what the last run left behind, any conditions in it are our own
    // and the base stands. Any difference means it was set from outside, and it becomes the new
    // base.
    if (!m_haveBase || ds->SQL.list() != m_produced) {
        m_base = ds->SQL.list();
        m_haveBase = true;
    }
}

void TVSDBQbe::Inicializar(bool abrir)
{
    resolveBase();
    if (abrir) Vquery(QString());
}

void TVSDBQbe::Vquery(const QString& text)
{
    resolveBase();
    run(text, {});
}

void TVSDBQbe::Click()
{
    beginClick();
    QVector<QbeCriterion> criterios;
    const bool ok = criteriaHook ? criteriaHook(this, criterios) : pedirCriterios(criterios);
    if (!ok) return;
    runCriteria(criterios);
}

void TVSDBQbe::clickConfirmed(const QVector<QbeCriterion>& criterios)
{
    beginClick();
    runCriteria(criterios);
}

void TVSDBQbe::beginClick()
{
    // Runs first so that the handler may still assign a dataset or replace its statement; the
    // checks after it see the result.
    if (OnClick) OnClick(this);
    requireDataSet();
    resolveBase();
}

void TVSDBQbe::runCriteria(const QVector<QbeCriterion>& criterios)
{
    // Repeated here because callers can come in directly, without beginClick.
    resolveBase();
    QVector<QPair<QString, Variant>> valores;
    const QString text = buildCriteria(criterios, valores);
    run(text, valores);
}

// Criteria need field names and types, which come with an open. If the dataset has no field
// besides calculated ones, the base is run with a condition that is never true, giving the columns
// without rows. Tag decides whether it is joined with WHERE or AND, as in buildCriteria.
void TVSDBQbe::ensureStructure()
{
    SClientDataSet* ds = requireDataSet();
    for (TField* f : ds->FieldList())
        if (!f->Calculated()) return;
    run(Tag == 1 ? QStringLiteral(" AND 1=0") : QStringLiteral(" WHERE 1=0"), {});
}

// Each usable criterion adds one condition to parts and its values to valores, under the parameter
// names written in the text. The operator and value are treated by field type, and a value that
// cannot be converted raises an exception. It reads m_base, so the base has to be resolved
// beforehand.
QString TVSDBQbe::buildCriteria(const QVector<QbeCriterion>& criterios, QVector<QPair<QString, Variant>>& valores)
{
    SClientDataSet* ds = requireDataSet();
    valores.clear();
    bool any = false;
    for (const QbeCriterion& c : criterios)
        if (!c.field.trimmed().isEmpty() && !c.value.trimmed().isEmpty()) any = true;
    // Leaves before ensureStructure, so a query without criteria does not cost an extra open.
    if (!any) return QString();
    ensureStructure();

    const QString base = m_base.join(QLatin1Char('\n'));
    const QHash<QString, QString> exprs = selectColumnExpressions(base);
    // The base may have parameters of its own. If it already uses :QBE1, the first criterion gets
    // QBE2, and neither value overwrites the other.
    const QStringList taken = sqlParamNames(base);
    int serial = 0;
    auto newName = [&] {
        QString n;
        do n = QStringLiteral("QBE%1").arg(++serial);
        while (taken.contains(n, Qt::CaseInsensitive));
        return n;
    };
    auto bind = [&](const Variant& v) {
        const QString n = newName();
        valores.push_back({n, v});
        return QLatin1Char(':') + n;
    };

    QStringList parts;
    for (const QbeCriterion& c : criterios) {
        if (c.field.trimmed().isEmpty() || c.value.trimmed().isEmpty()) continue;
        TField* f = ds->FindField(c.field.trimmed());
        // A calculated field has no column on the server to compare with, so it is treated like an
        // unknown one.
        if (!f || f->Calculated())
            throw EDatabaseError(QStringLiteral("%1: Campo '%2' no encontrado").arg(ds->Name(), c.field.trimmed()));
        // A select alias cannot be relied on in a WHERE clause, so the condition repeats the
        // expression behind it.
        QString expr = exprs.value(f->FieldName.toUpper());
        // Happens for lists such as SELECT *, where the parser finds no expression. The field name
        // then goes into the statement as it is, hence the check that it is a plain name.
        if (expr.isEmpty()) {
            if (!simpleColumn().match(f->FieldName).hasMatch())
                throw EDatabaseError(QStringLiteral("%1: el campo '%2' no admite consultas por ejemplo").arg(ds->Name(), f->FieldName));
            expr = f->FieldName;
        }
        const TFieldType t = f->DataType;
        const bool pattern = c.op == QbeOperator::Contains || c.op == QbeOperator::StartsWith;
        // Fields of unknown or variant type are compared as text, so conversion of the typed value
        // cannot fail for them.
        const bool text = isTextType(t) || t == TFieldType::ftUnknown || t == TFieldType::ftVariant;
        if (pattern && !text)
            throw Exception(QStringLiteral("El operador \"%1\" solo se aplica a campos de texto (%2)")
                                .arg(operatorName(c.op), f->displayLabel()));
        try {
            if (text) {
                // Value and column are raised together; changing just one side would lose matches.
                const QString v = SQLUpperCase ? c.value.toUpper() : c.value;
                const QString column = SQLUpperCase ? QStringLiteral("UPPER(%1)").arg(expr) : expr;
                if (pattern) {
                    // Only the outer % signs are wildcards. Typing 50% gives "%50!%%" for Contains
                    // and "50!%%" for StartsWith.
                    const QString p = (c.op == QbeOperator::Contains ? QStringLiteral("%") : QString()) + escapeLike(v) + QLatin1Char('%');
                    parts << QStringLiteral("%1 LIKE %2 ESCAPE '!'").arg(column, bind(Variant(p)));
                } else {
                    parts << QStringLiteral("%1 %2 %3").arg(column, symbol(c.op), bind(Variant(v)));
                }
            } else if (isIntegerType(t)) {
                const qint64 n = StrToInt64(Trim(c.value));
                // Values within 32 bits are bound as int; 3000000000 does not fit and stays a
                // 64-bit value.
                const Variant v = n >= INT32_MIN && n <= INT32_MAX ? Variant(static_cast<int>(n)) : Variant(n);
                parts << QStringLiteral("%1 %2 %3").arg(expr, symbol(c.op), bind(v));
            } else if (isNumericType(t)) {
                parts << QStringLiteral("%1 %2 %3").arg(expr, symbol(c.op), bind(Variant(StrToFloat(Trim(c.value)))));
            } else if (isDateType(t)) {
                const QString typed = Trim(c.value);
                TDateTime d = 0;
                // FormatoFecha is tried first. If it is empty or the text does not fit it, the
                // general date conversion gets its turn before an error is raised.
                const QDate q = FormatoFecha.trimmed().isEmpty() ? QDate() : QDate::fromString(typed, FormatoFecha.trimmed());
                if (q.isValid()) d = qDateToDateTime(q);
                else if (!TryStrToDate(typed, d)) throw EConvertError(QStringLiteral("'%1' no es una fecha válida").arg(typed));
                if (t == TFieldType::ftDate) {
                    parts << QStringLiteral("%1 %2 %3").arg(expr, symbol(c.op), bind(Variant::fromDate(d)));
                } else {
                    // A date typed for a date-time column means the whole day.
                    auto from = [&] { return bind(Variant::fromDate(d)); };
                    auto next = [&] { return bind(Variant::fromDate(d + 1)); };
                    switch (c.op) {
                    // Equal to 5 March means from 5 March 00:00 up to, but not including, 6 March
                    // 00:00. Both names are taken before the text is built, so the lower bound
                    // gets the lower number.
                    case QbeOperator::Equal: { const QString a = from(), b = next(); parts << QStringLiteral("(%1 >= %2 AND %1 < %3)").arg(expr, a, b); break; }
                    case QbeOperator::NotEqual: { const QString a = from(), b = next(); parts << QStringLiteral("(%1 < %2 OR %1 >= %3)").arg(expr, a, b); break; }
                    case QbeOperator::Less: parts << QStringLiteral("%1 < %2").arg(expr, from()); break;
                    case QbeOperator::LessOrEqual: parts << QStringLiteral("%1 < %2").arg(expr, next()); break;
                    // After 5 March means from 6 March 00:00 on; a plain > would let in the later
                    // hours of 5 March itself.
                    case QbeOperator::Greater: parts << QStringLiteral("%1 >= %2").arg(expr, next()); break;
                    case QbeOperator::GreaterOrEqual: parts << QStringLiteral("%1 >= %2").arg(expr, from()); break;
                    // The pattern operators were already refused above for fields that are not
                    // text.
                    default: break;
                    }
                }
            } else if (t == TFieldType::ftBoolean) {
                // Upper-casing first lets "sí", "Si" and "s" all count as true.
                const QString v = Trim(c.value).toUpper();
                bool b;
                if (v == "1" || v == "S" || v == "SI" || v == "SÍ" || v == "TRUE" || v == "V") b = true;
                else if (v == "0" || v == "N" || v == "NO" || v == "FALSE" || v == "F") b = false;
                else throw EConvertError(QStringLiteral("'%1' no es un valor lógico válido").arg(c.value));
                parts << QStringLiteral("%1 %2 %3").arg(expr, symbol(c.op), bind(Variant(b)));
            } else {
                throw EDatabaseError(QStringLiteral("%1: el campo '%2' no admite consultas por ejemplo").arg(ds->Name(), f->FieldName));
            }
        } catch (const EConvertError& e) {
            // Adds the field's label, since the conversion error alone does not tell the user
            // which criterion failed.
            throw EConvertError(QStringLiteral("%1: %2").arg(f->displayLabel(), e.Message));
        }
    }
    if (parts.isEmpty()) return QString();
    // All conditions must hold together. Tag 1 continues the WHERE clause the base already has;
    // any other value starts one.
    return (Tag == 1 ? QStringLiteral(" AND ") : QStringLiteral(" WHERE ")) + parts.join(QStringLiteral(" AND "));
}

// Sets base plus appended text, binds the values, lets the handler adjust parameters, and then
// opens the dataset or reuses the open one.
void TVSDBQbe::run(const QString& appended, const QVector<QPair<QString, Variant>>& valores)
{
    SClientDataSet* ds = requireDataSet();
    QStringList lines = m_base;
    if (!appended.isEmpty()) lines << appended;
    // Whatever happens below, the statement the dataset ends up with is ours.
    const auto remember = qScopeGuard([this, ds = QPointer<SClientDataSet>(ds)] { if (ds) m_produced = ds->SQL.list(); });

    // An open dataset that already has these lines is not assigned again; the comparison below
    // decides whether it needs reopening.
    if (!(ds->Active() && ds->SQL.list() == lines)) ds->SQL = lines;
    for (const auto& [name, value] : valores) {
        TParam& p = ds->Params.ParamByName(name);
        p.DataType = TFieldType::ftUnknown;  // the value's own type, whatever an earlier query bound
        p.setValue(value);
    }
    // Comes after the binding, so the handler can fill the base's own parameters, and before the
    // comparison below, so a value it changes leads to a new open.
    if (OnSetupParametros) OnSetupParametros(this);

    auto values = [&] {
        QVector<Variant> out;
        for (int i = 0; i < ds->Params.Count(); ++i) out << ds->Params[i].Value;
        return out;
    };
    if (ds->Active()) {
        // With Refrescar off, asking twice for the same text and values only returns to the first
        // row; a changed parameter value is enough to reopen.
        if (!Refrescar && m_openedText == ds->CommandText() && m_openedValues == values()) {
            if (!ds->IsEmpty()) ds->First();
            return;
        }
        ds->Close();
    }
    // Cleared before the open so that a failure leaves no record of a query that never opened.
    m_openedText.clear();
    ds->Open();
    m_openedText = ds->CommandText();
    m_openedValues = values();
}

bool TVSDBQbe::pedirCriterios(QVector<QbeCriterion>& criterios)
{
    // The field list must be filled before the dialog builds its combo boxes from it.
    ensureStructure();
    QVector<TField*> fields;
    for (TField* f : requireDataSet()->FieldList())
        if (!f->Calculated() && f->Visible) fields << f;
    QbeDialog dialog(window(), fields);
    // On cancel, criterios is left as the caller passed it.
    if (dialog.exec() != QDialog::Accepted) return false;
    criterios = dialog.criterios();
    return true;
}
