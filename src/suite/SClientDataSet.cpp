/*
 * Keeps a dataset's parameters in step with its statement and fetches its rows through the
 * connection's server object. A change to SQL runs statementChanged, which closes the result,
 * takes the :NAME markers from a cache or the parser and restores declared types. Opening then
 * sends provider name, text and Params to GetRecords; OpenAhead sends the same three and leaves
 * the buffer alone.
 */
#include "suite/SClientDataSet.h"
#include "platform/Exception.h"

namespace {

// Distinct statement texts whose parameter names a dataset remembers.
constexpr qsizetype kStatementsKept = 64;

}  // namespace

SClientDataSet::SClientDataSet(QObject* owner, const QString& name) : TDataSet(owner)
{
    setObjectName(name);
    SQL.OnChange = [this] { statementChanged(); };
}

// SQL is destroyed after Params and both hashes, which its callback uses, so the callback is
// detached first.
SClientDataSet::~SClientDataSet() { SQL.OnChange = nullptr; }

TParam& SClientDataSet::declareParam(const QString& name, TFieldType type, TParamType direction)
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
    // A report sets the same few statements again and again: each text is read once.
    const QString text = CommandText();
    auto known = m_paramNames.constFind(text);
    if (known == m_paramNames.constEnd()) {
        // The whole cache is dropped once it holds 64 texts, so statements built with changing
        // literals cannot grow it without bound.
        if (m_paramNames.size() >= kStatementsKept) m_paramNames.clear();
        known = m_paramNames.insert(text, sqlParamNames(text));
    }
    Params.setParamNames(*known);
    for (int i = 0; i < Params.Count(); ++i) {
        TParam& p = Params[i];
        // Only a parameter still ftUnknown takes its declaration; a type already set on a kept one
        // survives.
        if (p.DataType != TFieldType::ftUnknown) continue;
        auto it = m_declared.constFind(p.Name.toUpper());
        if (it == m_declared.constEnd()) continue;
        p.DataType = it->first;
        p.ParamType = it->second;
    }
}

TDataPacket SClientDataSet::doOpen()
{
    if (ProviderName.trimmed().isEmpty())
        throw EDatabaseError(QStringLiteral("%1: falta el nombre del proveedor (ProviderName)").arg(Name()));
    if (!RemoteServer)
        throw EDatabaseError(QStringLiteral("%1: falta la conexión con el servidor (RemoteServer)").arg(Name()));
    IRemoteServer* server = RemoteServer->AppServer();
    return server->GetRecords(ProviderName, CommandText(), Params);
}

void SClientDataSet::OpenAhead() noexcept
{
    // Connected() is asked first because AppServer() would open a connection merely to pass on a
    // hint.
    if (ProviderName.trimmed().isEmpty() || !RemoteServer || !RemoteServer->Connected()) return;
    try {
        RemoteServer->AppServer()->GetRecordsAhead(ProviderName, CommandText(), Params);
    } catch (...) {
    }
}
