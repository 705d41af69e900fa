#pragma once
// Small templates and data for the engine tests.

#include "QtPrint.h"
#include "SolidPng.h"
#include "engine/Report.h"

#include <QBuffer>
#include <QDir>
#include <gtest/gtest.h>

namespace enginetest {

inline QString sourceDir()
{
    return qEnvironmentVariable("VELMORA_SOURCE_DIR", QStringLiteral(VELMORA_SOURCE_DIR_DEFAULT));
}

inline QString realTemplatePath()
{
    return sourceDir() + QStringLiteral("/src/report/frxZapel.xml");
}

inline void loadXml(rpt::Report& report, const QString& xml)
{
    QByteArray bytes = xml.toUtf8();
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    report.loadTemplate(buffer, QStringLiteral("prueba.xml"));
}

// A page with a page header and footer around the given bands; dataset "Q" (binding dsQ) and
// the script's two events G and M, which call Head() and Row().
inline QString fixture(const QString& bands, qreal paperHeightMm = 100)
{
    return QStringLiteral(R"(<report name="prueba">
  <datasets><dataset name="dsQ" userName="Q"/></datasets>
  <script><![CDATA[procedure G(Sender: TReportComponent);
begin
  Head();
end;
procedure M(Sender: TReportComponent);
begin
  Row();
end;
begin
end.
]]></script>
  <page name="P" paperWidth="100" paperHeight="%1" leftMargin="10" topMargin="10" rightMargin="10" bottomMargin="10">
    <band name="PH" kind="pageHeader" height="20"><memo name="mPH" left="0" top="0" width="300" height="20" text="Cabecera [PAGE#]"/></band>
%2
    <band name="PF" kind="pageFooter" height="20"><memo name="mPF" left="0" top="0" width="300" height="20" text="Pie [PAGE#] de [TOTALPAGES#]"/></band>
  </page>
</report>)").arg(paperHeightMm).arg(bands);
}

// Header, group on AREA, master data with two chained children.
inline const char* groupedBands = R"(
    <band name="H" kind="header" height="20"><memo name="mH" left="0" top="0" width="300" height="20" text="Encabezado"/></band>
    <band name="G" kind="groupHeader" height="20" condition='Q."AREA"' onBeforePrint="G">
      <memo name="mG" left="0" top="0" width="300" height="20" text='Area [Q."AREA"]'/></band>
    <band name="M" kind="masterData" height="0" dataset="dsQ" onBeforePrint="M" child="C1"/>
    <band name="C1" kind="child" height="20" child="C2"><memo name="mC1" left="0" top="0" width="300" height="20" text='Fila [Q."EMP"]'/></band>
    <band name="C2" kind="child" height="20"><memo name="mC2" left="0" top="0" width="300" height="20" text='Fin [Q."EMP"]'/></band>)";

inline rpt::MemoryDataSource areaRows(const QList<QPair<int, QString>>& rows)
{
    rpt::MemoryDataSource ds({QStringLiteral("AREA"), QStringLiteral("EMP")});
    for (const auto& [area, emp] : rows)
        ds.addRow({area, emp});
    return ds;
}

// Every text of the document in order, page headers and footers left out.
inline QStringList bodyTexts(const rpt::PreparedReport& r)
{
    QStringList out;
    for (const rpt::PreparedPage& p : r.pages)
        for (const rpt::PageItem& item : p.items)
            if (const auto* t = std::get_if<rpt::TextItem>(&item); t && t->objectName != QLatin1String("mPH")
                && t->objectName != QLatin1String("mPF"))
                out.append(t->text());
    return out;
}

inline QList<const rpt::TextItem*> textItems(const rpt::PreparedPage& page, const QString& objectName)
{
    QList<const rpt::TextItem*> out;
    for (const rpt::PageItem& item : page.items)
        if (const auto* t = std::get_if<rpt::TextItem>(&item); t && t->objectName == objectName)
            out.append(t);
    return out;
}

// The platform's process-wide format settings, changed for one test and put back after it.
class FormatSettingsScope
{
public:
    ~FormatSettingsScope() { FormatSettings = m_saved; }

private:
    TFormatSettings m_saved = FormatSettings;
};

} // namespace enginetest

namespace enginetest {

// A report that uses every kind of prepared item and style setting: a picture and a shaded,
// framed page header with page numbers, wrapped and formatted rows. Its rows come from
// legacyRows; tests/engine/data/prepared-v1.vrp is this report saved by the first file format.
inline QString legacyTemplate()
{
    return QStringLiteral(R"(<report name="antiguo">
  <datasets><dataset name="dsQ" userName="Q"/></datasets>
  <page name="P" paperWidth="100" paperHeight="80" leftMargin="8" topMargin="8" rightMargin="8" bottomMargin="8">
    <band name="PH" kind="pageHeader" height="40" color="silver" frame="bottom" frameWidth="2" frameColor="#204080">
      <picture name="Logo" left="0" top="0" width="60" height="40" dataset="Q" field="LOGO"/>
      <memo name="mPH" left="70" top="0" width="240" height="40" text="Página [PAGE#] de [TOTALPAGES#]"
            font="Times New Roman" fontSize="12" fontStyle="bold italic" fontColor="#204080" hAlign="right" vAlign="center"/>
    </band>
    <band name="M" kind="masterData" height="22" dataset="dsQ" stretch="true">
      <memo name="mEmp" left="0" top="0" width="150" height="22" text='[Q."EMP"]' stretch="grow" frame="all"/>
      <memo name="mArea" left="160" top="0" width="130" height="22" text='[Q."AREA"]' displayFormat="%2.2m"
            hAlign="center" gapX="4" gapY="3" color="#ffeecc" fontStyle="underline"/>
    </band>
  </page>
</report>)");
}

inline rpt::MemoryDataSource legacyRows()
{
    const QByteArray png = solidPng(QSize(30, 20), QColor(30, 120, 200));
    rpt::MemoryDataSource ds({QStringLiteral("EMP"), QStringLiteral("AREA"), QStringLiteral("LOGO")});
    const char* names[] = {"Ana", "Bernardo Castaño de la Peña Restrepo", "Ana", "Carolina", "Diego Fernando Ortiz Salamanca",
                           "Elena", "Ana", "Fabio", "Gloria", "Hernán"};
    int i = 0;
    for (const char* n : names)
        ds.addRow({QString::fromUtf8(n), 1250.5 * (++i % 3), png});
    return ds;
}

} // namespace enginetest
