#pragma once
// A spreadsheet as a reader that is not ours sees it: tests/support/xlsx_cells.py, on Python's
// own zip and XML modules.
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QVariant>

struct XlsxCell {
    QString ref;
    int row = 0, col = 0;
    bool number = false;
    QVariant value;  // double for a number, QString for a text
    QString numFmt;
    bool bold = false;
    bool shrink = false;  // shrinks to fit its cell
    QString fill;    // RRGGBB, empty for none
    QString formula;          // without its "="; empty for a plain value
    double formulaValue = 0;  // the formula worked out from the values its cells hold
    QString note;             // the cell's comment
};

struct XlsxSheet {
    QString error;   // what went wrong reading it; empty when read
    QString name;
    QStringList sheets;     // every sheet of the workbook, in order
    QList<XlsxCell> cells;
    QStringList merges;
    QList<int> breaks;  // rows (from 0) that start a printed page
    QString repeatedRows;
    QString header, footer;  // the sheet's printed header and footer, in their codes
    QString defaultFont;    // the workbook's, "Arial 10"
    bool fitToPage = false;
    int fitToWidth = 1, fitToHeight = 1;
    int firstPageNumber = 1;    // the number its printed pages start at
    int pictures = 0, media = 0;

    // Matches the whole text, case included. A numeric 5 is not found by texts("5"), because
    // number cells are passed over.
    QList<XlsxCell> texts(const QString& text) const
    {
        QList<XlsxCell> out;
        for (const XlsxCell& c : cells)
            if (!c.number && c.value.toString() == text) out << c;
        return out;
    }
    QList<XlsxCell> row(int r) const
    {
        QList<XlsxCell> out;
        for (const XlsxCell& c : cells)
            if (c.row == r) out << c;
        return out;
    }
};

inline QString xlsxReaderScript()
{
    return qEnvironmentVariable("VELMORA_SOURCE_DIR") + QStringLiteral("/tests/support/xlsx_cells.py");
}

// The sheet of that index (from 0).
inline XlsxSheet readXlsx(const QString& path, int index = 0, const QString& script = xlsxReaderScript())
{
    XlsxSheet sheet;
    QProcess p;
    p.start(QStringLiteral("python3"), {script, path, QString::number(index)});
    if (!p.waitForFinished(60000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        sheet.error = QStringLiteral("python3 %1: %2").arg(script, QString::fromUtf8(p.readAllStandardError()));
        return sheet;
    }
    QJsonParseError parse;
    const QJsonObject o = QJsonDocument::fromJson(p.readAllStandardOutput(), &parse).object();
    if (parse.error != QJsonParseError::NoError) {
        sheet.error = parse.errorString();
        return sheet;
    }
    sheet.name = o.value(QStringLiteral("sheet")).toString();
    for (const QJsonValue& v : o.value(QStringLiteral("sheets")).toArray()) sheet.sheets << v.toString();
    sheet.header = o.value(QStringLiteral("header")).toString();
    sheet.footer = o.value(QStringLiteral("footer")).toString();
    sheet.defaultFont = o.value(QStringLiteral("defaultFont")).toString();
    sheet.fitToPage = o.value(QStringLiteral("fitToPage")).toBool();
    sheet.fitToWidth = o.value(QStringLiteral("fitToWidth")).toInt();
    sheet.fitToHeight = o.value(QStringLiteral("fitToHeight")).toInt();
    sheet.firstPageNumber = o.value(QStringLiteral("firstPageNumber")).toInt();
    for (const QJsonValue& v : o.value(QStringLiteral("cells")).toArray()) {
        const QJsonObject c = v.toObject();
        XlsxCell cell;
        cell.ref = c.value(QStringLiteral("ref")).toString();
        cell.row = c.value(QStringLiteral("row")).toInt();
        cell.col = c.value(QStringLiteral("col")).toInt();
        cell.number = c.value(QStringLiteral("kind")).toString() == QLatin1String("n");
        cell.value = cell.number ? QVariant(c.value(QStringLiteral("value")).toDouble()) : QVariant(c.value(QStringLiteral("value")).toString());
        cell.numFmt = c.value(QStringLiteral("numFmt")).toString();
        cell.bold = c.value(QStringLiteral("bold")).toBool();
        cell.shrink = c.value(QStringLiteral("shrink")).toBool();
        cell.fill = c.value(QStringLiteral("fill")).toString();
        cell.formula = c.value(QStringLiteral("formula")).toString();
        cell.formulaValue = c.value(QStringLiteral("formulaValue")).toDouble();
        cell.note = c.value(QStringLiteral("note")).toString();
        sheet.cells << cell;
    }
    for (const QJsonValue& v : o.value(QStringLiteral("merges")).toArray()) sheet.merges << v.toString();
    for (const QJsonValue& v : o.value(QStringLiteral("breaks")).toArray()) sheet.breaks << v.toInt();
    sheet.repeatedRows = o.value(QStringLiteral("repeatedRows")).toString();
    sheet.pictures = int(o.value(QStringLiteral("pictures")).toArray().size());
    sheet.media = int(o.value(QStringLiteral("media")).toArray().size());
    return sheet;
}
