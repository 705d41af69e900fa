#pragma once
// Query-by-example button on a client dataset. A click runs OnClick (an exception there
// cancels the query), asks the user for criteria (field, operator, value), appends them to
// the dataset's statement (" WHERE ..." when Tag is 0, " AND ..." when Tag is 1: the
// statement already has a WHERE clause), runs OnSetupParametros and opens the dataset.
//
// Criteria never carry the user's text into the statement: the field comes from the
// dataset's own field list, the operator from a fixed list, and every value is a bound
// parameter (:QBE1, :QBE2, ...).
//
// The component remembers the statement it was given (its base) and rebuilds the dataset's
// statement from it for every query, so criteria of an earlier query never pile up. When
// someone else replaces the dataset's statement, that statement becomes the new base.
#include "platform/Buttons.h"
#include "suite/SClientDataSet.h"
#include <QPointer>
#include <QStringList>

enum class QbeOperator { Equal, NotEqual, Less, LessOrEqual, Greater, GreaterOrEqual, Contains, StartsWith };

struct QbeCriterion {
    QString field;  // field name of the dataset
    QbeOperator op = QbeOperator::Equal;
    QString value;  // as typed; an empty value sets no condition
};

class TVSDBQbe : public TBitBtn {
    Q_OBJECT
public:
    explicit TVSDBQbe(QWidget* parent, const QString& name = QString());

    void SetDataset(TDataSet* dataSet);  // a SClientDataSet; anything else raises EInvalidCast
    SClientDataSet* DataSet() const { return m_dataSet.data(); }
    // Takes the dataset's statement as the base and forgets earlier criteria; true also
    // opens it with all rows.
    void Inicializar(bool abrir);
    // Opens the dataset with `text` appended (as a line of its own) to the base statement;
    // an empty text opens the base statement. The text is the caller's own SQL.
    void Vquery(const QString& text);
    // Runs a query with these criteria, as the dialog does after the user confirms.
    void runCriteria(const QVector<QbeCriterion>& criterios);

    // The click: OnClick, the criteria (dialog or criteriaHook), OnSetupParametros, open.
    void Click() override;
    // The click as it goes when the user confirms the dialog with `criterios` (none: the base
    // statement as it stands), without showing it.
    void clickConfirmed(const QVector<QbeCriterion>& criterios);

    QString FormatoFecha;       // Qt date pattern for typed dates; empty: the short date format
    bool SQLUpperCase = false;  // text criteria compare in upper case (UPPER(column) = UPPER(value))
    bool PermiteFiltro = true;  // kept for the layouts
    // true: every query opens the dataset again; false: a query whose statement and
    // parameter values equal those of the open dataset only moves it to its first row.
    bool Refrescar = true;

    TNotifyEvent OnSetupParametros;  // after the statement is set, before the open

    // The statement the queries are built on, and the text the last query appended.

    // Builds the appended text for criteria: fills `valores` with the parameter names and
    // values to bind. Raises on an unknown field or a value that does not fit the field.
    QString buildCriteria(const QVector<QbeCriterion>& criterios, QVector<QPair<QString, Variant>>& valores);

    // Test seam: when set, a click asks this for the criteria instead of showing the dialog;
    // answering false is the user cancelling (no query runs).
    static std::function<bool(TVSDBQbe*, QVector<QbeCriterion>&)> criteriaHook;

    static QString operatorName(QbeOperator op);

private:
    void beginClick();  // OnClick, then the dataset and its base statement checked
    SClientDataSet* requireDataSet() const;
    void resolveBase();
    void run(const QString& appended, const QVector<QPair<QString, Variant>>& valores);
    void ensureStructure();
    bool pedirCriterios(QVector<QbeCriterion>& criterios);

    QPointer<SClientDataSet> m_dataSet;
    QStringList m_base;
    QStringList m_produced;  // the dataset's statement right after our last query
    bool m_haveBase = false;
    QString m_openedText;            // statement and values of the last open, for Refrescar
    QVector<Variant> m_openedValues;
};

// The columns a SELECT statement answers, each with the expression it comes from (B.COD_EMPL
// for a column COD_EMPL selected as B.COD_EMPL), by upper-case column name.
QHash<QString, QString> selectColumnExpressions(const QString& sql);
