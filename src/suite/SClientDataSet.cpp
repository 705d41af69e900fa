/*
 * Ties a statement to its parameters and sends both to the application server when the dataset
 * opens. An edit of SQL runs statementChanged, which reads the markers again, and DoOpen later
 * hands text and parameters to GetRecords. ProviderName and RemoteServer must both be set before
 * the dataset is opened.
 */
#include "suite/SClientDataSet.h"
#include "platform/Exception.h"

SClientDataSet::SClientDataSet(QObject* owner, const QString& name) : TDataSet(owner)
{
    setObjectName(name);
    SQL.OnChange = [this] { statementChanged(); };
}

// The callback holds a bare this, so it is dropped before the members are destroyed.
SClientDataSet::~SClientDataSet() { SQL.OnChange = nullptr; }

TParam& SClientDataSet::DeclareParam(const QString& name, TFieldType type, TParamType direction)
{
    m_declared.insert(name.toUpper(), {type, direction});
    TParam* p = Params.FindParam(name);
    if (!p) p = &Params.CreateParam(type, name, direction);
    p->DataType = type;
    p->ParamType = direction;
    return *p;
}

void SClientDataSet::statementChanged()
{
    // A new statement means new rows: an open result must not outlive the text it answers.
    if (Active()) Close();
    Params.ParseSQL(CommandText());
    for (int i = 0; i < Params.Count(); ++i) {
        TParam& p = Params[i];
        // Declared types fill gaps only: a parameter that already has a type keeps it.
        if (p.DataType != TFieldType::ftUnknown) continue;
        auto it = m_declared.constFind(p.Name.toUpper());
        if (it == m_declared.constEnd()) continue;
        p.DataType = it->first;
        p.ParamType = it->second;
    }
}

TDataPacket SClientDataSet::DoOpen()
{
    if (ProviderName.trimmed().isEmpty())
        throw EDatabaseError(QStringLiteral("%1: falta el nombre del proveedor (ProviderName)").arg(Name()));
    if (!RemoteServer)
        throw EDatabaseError(QStringLiteral("%1: falta la conexión con el servidor (RemoteServer)").arg(Name()));
    IRemoteServer* server = RemoteServer->AppServer();
    return server->GetRecords(ProviderName, CommandText(), Params);
}
