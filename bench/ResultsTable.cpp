#include "ResultsTable.h"
#include <QTextStream>

namespace bench {

double num(const Row& r, const char* key) { return r.v.value(QString::fromLatin1(key)).toDouble(); }

namespace {

QString fixed(double v, int decimals) { return QString::number(v, 'f', decimals); }

// A figure over another, or nothing when the other is none.
double ratio(double a, double b) { return b > 0 ? a / b : 0; }

QString ratioCell(double a, double b) { return b > 0 ? fixed(a / b, 2) : QStringLiteral("-"); }

double msPerPage(const Row& r) { return ratio(num(r, "total") * 1000, num(r, "pages")); }

QString met(const QString& goal, bool ok) { return goal + (ok ? QStringLiteral(": sí") : QStringLiteral(": NO")); }

// The goals a row meets. They hold for the report as it runs, with reuse; without it is the
// comparison.
QString goals(const Row& r)
{
    if (!r.reuse) return QString();
    QStringList goal;
    const double total = num(r, "total"), mb = num(r, "rss_kb") / 1024.0;
    const double limit = r.contracts == 1000 ? 3.0 : r.contracts == 5000 ? 15.0 : 0;
    if (limit > 0) goal << (total <= limit ? QStringLiteral("≤ %1 s: sí") : QStringLiteral("≤ %1 s: NO")).arg(limit);
    goal << (mb < 500 ? QStringLiteral("< 500 MB: sí") : QStringLiteral("< 500 MB: NO"));
    // The spreadsheet takes no longer than the PDF, and less memory of its own at its peak
    // (over what the process held when it began: the PDF's run leaves font caches behind).
    const bool xlsxOk = num(r, "xlsx") <= num(r, "pdf") && num(r, "grow_xlsx_kb") < num(r, "grow_pdf_kb");
    goal << (xlsxOk ? QStringLiteral("XLSX ≤ PDF: sí") : QStringLiteral("XLSX ≤ PDF: NO"));
    // Against Qt's painter writing the same pages: the report end to end within its time, the
    // PDF in half of it and in 0.6 of its size.
    const double qt = num(r, "qt_floor");
    if (qt > 0) {
        if (r.contracts == 5000 || r.contracts == 20000) goal << met(QStringLiteral("total ≤ Qt"), total <= qt);
        goal << met(QStringLiteral("PDF ≤ 0,5 Qt"), num(r, "pdf") <= 0.5 * qt);
        goal << met(QStringLiteral("tamaño ≤ 0,6 Qt"), r.pdfMb * 1024 <= 0.6 * num(r, "qt_floor_kb"));
    }
    if (r.contracts == 20000 && num(r, "first_page") >= 0) goal << met(QStringLiteral("1.ª página ≤ 50 ms"), num(r, "first_page") <= 0.05);
    // Larger sizes cost what 5,000 contracts cost a page, in about the same memory.
    if (const Row* base = r.atFiveThousand; base && r.contracts > 5000) {
        goal << met(QStringLiteral("ms/página ≤ 1,1× 5000"), msPerPage(r) <= 1.1 * msPerPage(*base));
        // The spreadsheet too: a cost per page that grows with the sheet's length is a fault
        // of its own, whatever the PDF takes.
        const double sheetPage = ratio(num(r, "xlsx"), num(r, "pages")), baseSheetPage = ratio(num(*base, "xlsx"), num(*base, "pages"));
        goal << met(QStringLiteral("XLSX ms/página ≤ 1,1× 5000"), sheetPage <= 1.1 * baseSheetPage);
        goal << met(QStringLiteral("memoria ≤ 1,3× 5000"), num(r, "rss_kb") <= 1.3 * num(*base, "rss_kb"));
    }
    return goal.join(QStringLiteral(", "));
}

struct Column {
    const char* head;
    int width;
    QString (*cell)(const Row&);
};

// The table's columns in their order; a new figure is one more line here.
const Column kColumns[] = {
    {"base", 10, [](const Row& r) { return r.database; }},
    {"reuso", 5, [](const Row& r) { return r.reuse ? QStringLiteral("sí") : QStringLiteral("no"); }},
    {"contratos", 9, [](const Row& r) { return QString::number(r.contracts); }},
    {"listados", 8, [](const Row& r) { return r.v.value(QStringLiteral("listed")); }},
    {"páginas", 7, [](const Row& r) { return r.v.value(QStringLiteral("pages")); }},
    {"ingreso s", 9, [](const Row& r) { return fixed(num(r, "login"), 3); }},
    {"consulta s", 10, [](const Row& r) { return fixed(num(r, "query"), 3); }},
    {"cálculos s", 10, [](const Row& r) { return fixed(num(r, "compute"), 3); }},
    {"maquetación s", 13, [](const Row& r) { return fixed(num(r, "prepare") - num(r, "compute"), 3); }},
    {"1.ª pág. ms", 11, [](const Row& r) { return num(r, "first_page") < 0 ? QStringLiteral("-") : fixed(num(r, "first_page") * 1000, 1); }},
    {"PDF s", 7, [](const Row& r) { return fixed(num(r, "pdf"), 3); }},
    {"Qt s", 7, [](const Row& r) { return fixed(num(r, "qt_floor"), 3); }},
    {"escritor s", 10, [](const Row& r) { return fixed(num(r, "writer_floor"), 3); }},
    {"PDF/Qt", 6, [](const Row& r) { return ratioCell(num(r, "pdf"), num(r, "qt_floor")); }},
    {"total/Qt", 8, [](const Row& r) { return ratioCell(num(r, "total"), num(r, "qt_floor")); }},
    {"tamaño/Qt", 9, [](const Row& r) { return ratioCell(r.pdfMb * 1024, num(r, "qt_floor_kb")); }},
    {"XLSX s", 7, [](const Row& r) { return fixed(num(r, "xlsx"), 3); }},
    {"total s", 7, [](const Row& r) { return fixed(num(r, "total"), 3); }},
    {"proceso s", 9, [](const Row& r) { return fixed(r.wall, 3); }},
    {"memoria MB", 10, [](const Row& r) { return fixed(num(r, "rss_kb") / 1024.0, 1); }},
    {"ms/pág.", 7, [](const Row& r) { return fixed(msPerPage(r), 2); }},
    {"reusos", 15,
     [](const Row& r) {
         const qint64 reuses = r.v.value(QStringLiteral("reuses")).toLongLong();
         const qint64 asked = r.v.value(QStringLiteral("asked")).toLongLong();
         return reuses < 0 ? QStringLiteral("-") : QStringLiteral("%1/%2").arg(reuses).arg(reuses + asked);
     }},
    {"objetivo", 0, goals},
};

QString detail(const Row& r)
{
    QStringList calls;
    for (auto it = r.v.cbegin(); it != r.v.cend(); ++it)
        if (it.key().startsWith(QLatin1String("fn.")))
            calls << QStringLiteral("%1 %2 s").arg(it.key().mid(3), fixed(it.value().toDouble(), 3));
    auto mb = [&](const char* key) { return fixed(num(r, key) / 1024.0, 1); };
    QString s = QStringLiteral("%1 %2 reuso, %3 contratos: %4 llamadas de cálculo (%5); entradas %6 s; PDF %7 MB, XLSX %8 MB;"
                               " pico de memoria al exportar: PDF %9 MB (+%10 MB propios), XLSX %11 MB (+%12 MB propios);"
                               " memoria residente tras el ingreso %13 MB, con el reporte preparado %14 MB")
                    .arg(r.database, r.reuse ? QStringLiteral("con") : QStringLiteral("sin"))
                    .arg(r.contracts)
                    .arg(r.v.value(QStringLiteral("calls")), calls.join(QStringLiteral(", ")), fixed(num(r, "inputs"), 3),
                         fixed(r.pdfMb, 1), fixed(r.xlsxMb, 1), mb("rss_pdf_kb"), mb("grow_pdf_kb"), mb("rss_xlsx_kb"))
                    .arg(mb("grow_xlsx_kb"), mb("rss_login_kb"), mb("rss_prepared_kb"));
    if (r.v.contains(QStringLiteral("document_kb")))
        s += QStringLiteral(" (el documento preparado ocupa %1 MB)").arg(mb("document_kb"));
    if (r.reuse) s += QStringLiteral("; respuestas guardadas %1 MB").arg(mb("kept_kb"));
    if (num(r, "qt_floor") > 0)
        s += QStringLiteral("; las mismas páginas por el pintor de Qt: %1 s, %2 MB (+%3 MB propios); por nuestro escritor solo:"
                            " %4 s, %5 MB (+%6 MB propios)")
                 .arg(fixed(num(r, "qt_floor"), 3), mb("qt_floor_kb"), mb("grow_qt_floor_kb"), fixed(num(r, "writer_floor"), 3),
                      mb("writer_floor_kb"), mb("grow_writer_floor_kb"));
    return s;
}

}  // namespace

QString resultsTable(const QList<Row>& given)
{
    QList<Row> rows = given;
    for (Row& r : rows)
        for (const Row& other : std::as_const(rows))
            if (other.contracts == 5000 && other.database == r.database && other.reuse == r.reuse) r.atFiveThousand = &other;
    QString out;
    QTextStream s(&out);
    auto line = [&](auto&& text) {
        QString l;
        for (const Column& c : kColumns) l += text(c).rightJustified(c.width) + QStringLiteral("  ");
        while (l.endsWith(u' ')) l.chop(1);
        s << l << "\n";
    };
    line([](const Column& c) { return QString::fromUtf8(c.head); });
    for (const Row& r : rows) line([&r](const Column& c) { return c.cell(r); });
    s << "\n";
    for (const Row& r : rows) s << detail(r) << "\n";
    s << "\ntotal = ingreso + entradas + consulta + preparación + PDF, dentro del proceso (XLSX aparte, tras el PDF); "
         "proceso = el proceso entero, arranque incluido; reusos = peticiones que el servidor respondió "
         "de memoria / peticiones que podía guardar; 1.ª pág. = desde el botón de vista previa hasta la primera página "
         "terminada; Qt = las mismas páginas escritas como PDF por el pintor de Qt, escritor = por nuestro escritor de PDF "
         "solo (ambos sin disco); ms/pág. = total por página.\n";
    return out;
}

}  // namespace bench
