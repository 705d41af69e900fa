#pragma once
// Client dataset on a provider of the application server: a record buffer that Open fills
// with the rows the provider answers for the dataset's statement and parameters.
//
// The statement lives once: SQL holds its lines and CommandText() is those lines joined by
// line breaks, so replacing either replaces both. Every replacement closes an open dataset
// (the next Open asks the server again) and rebuilds Params from the statement's :NAME
// markers; parameters that keep their name keep their type, direction and value, and a
// parameter declared with declareParam() gets its declared type back whenever its marker
// returns.
#include "platform/Classes.h"
#include "platform/Data.h"
#include "suite/SDCOMConnection.h"
#include <QHash>
#include <QPointer>

class SClientDataSet : public TDataSet {
    Q_OBJECT
public:
    explicit SClientDataSet(QObject* owner = nullptr, const QString& name = QString());
    ~SClientDataSet() override;

    QString ProviderName;
    QPointer<SDCOMConnection> RemoteServer;  // may be set or replaced at run time
    int Company = 0;                         // kept for the layouts; the session's company applies
    bool SAuditFields = false;               // kept for the layouts; the dataset is read-only

    TStringList SQL;
    QString CommandText() const { return SQL.Text(); }
    void setCommandText(const QString& text) { SQL.setText(text); }

    TParams Params;
    TParams* GetParams() override { return &Params; }
    TParam& ParamByName(const QString& name) { return Params.ParamByName(name); }
    // Declares the type and direction of a statement parameter (a layout's parameter list).
    TParam& declareParam(const QString& name, TFieldType type, TParamType direction = TParamType::ptInput);

    // Tells the server that this statement, with these parameter values, will be opened later
    // in the current run, so that it may be read meanwhile. Never raises; changes nothing of
    // the dataset.
    void OpenAhead() noexcept;

protected:
    TDataPacket doOpen() override;

private:
    void statementChanged();
    QHash<QString, QPair<TFieldType, TParamType>> m_declared;  // by upper-case name
    QHash<QString, QStringList> m_paramNames;                 // by statement text
};
