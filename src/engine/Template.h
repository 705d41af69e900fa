#pragma once
// A loaded template: the parts that are not objects of the tree (settings, dataset bindings,
// variables, script), plus the pages and export filters the report adopts.

#include "engine/ReportObjects.h"
#include "engine/ExportFilter.h"
#include "engine/Script.h"

#include <QMap>
#include <QSizeF>
#include <QVariant>
#include <memory>
#include <vector>

class QIODevice;

namespace rpt {

struct ReportSettings
{
    QString title;                  // what the report calls itself: document titles, file names
    QString scriptLanguage = QStringLiteral("Pascal");
    qreal previewZoom = 1;
    bool previewAllowEdit = false;
    QStringList previewButtons;     // print load save export exportQuick zoom find outline pageSetup tools edit navigator
    QString printer;                // empty or "Por defecto": the default printer
    bool dotMatrix = false;
    QString onGetValue;             // names of the host's handlers, informative
    QString onUserFunction;
    QString styles;
};

// A dataset the template reads, under its user name. Fields are named by alias; an alias not
// listed is taken as the field name itself.
struct DatasetBinding
{
    QString name;
    QString userName;
    QString description;
    bool closeDataSource = false;   // close the dataset when the run ends
    bool bcdToCurrency = false;
    QList<QPair<QString, QString>> aliases;   // alias, field

    QString fieldFor(const QString& alias) const;
};

struct VariableDef
{
    QString name;
    QString category;               // as written, a leading blank included
    QVariant value;                 // null when the template gives none
};

struct TemplateDocument
{
    QString name;
    ReportSettings settings;
    QList<DatasetBinding> datasets;
    QList<VariableDef> variables;
    QString scriptText;
    Script script;
    QSizeF dataPageSize{1000, 1000};
    std::vector<std::unique_ptr<Page>> pages;
    std::vector<std::unique_ptr<ExportFilter>> exports;
};

// Reads the declarative template (see TEMPLATE_FORMAT.md). sourceName prefixes messages:
// "<source>:<line>: <what is wrong>". Throws ReportError.
TemplateDocument loadTemplateDocument(QIODevice& device, const QString& sourceName);

} // namespace rpt
