#pragma once
// What one run of a report reads: the template, the datasets and handlers the host bound to
// the report, and where the run says how far it got. The run reads it and changes none of it;
// the report builds it when the run starts (Report::prepare).

#include "engine/Script.h"
#include "engine/Template.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QVariant>
#include <functional>
#include <optional>

namespace rpt {

class DataSource;
class Page;

struct RunInput
{
    const QList<Page*>& pages;
    const Script& script;
    const QList<DatasetBinding>& bindings;
    // The host's handlers (Report::OnGetValue, Report::OnUserFunction); either may be empty.
    const std::function<void(const QString& name, QVariant& value)>& getValue;
    const std::function<void(const QString& name, const QVariantList& params, QVariant& result)>& userFunction;
    // Looked up when asked: the host's handlers may bind a dataset or set a variable mid-run.
    std::function<DataSource*(const QString& name)> dataset;
    std::function<const DatasetBinding*(const QString& name)> binding;
    std::function<std::optional<QVariant>(const QString& name)> variable;
    std::function<const FunctionDeclaration*(const QString& name)> function;
    // Called between bands and rows, and after each page the run finishes; they throw to stop it.
    std::function<void()> step;
    std::function<void(int runPages, int documentPages)> pageDone;
    // What the run goes on without (a picture that does not decode), said to the host once.
    std::function<void(const QString& message)> warn;
};

} // namespace rpt
