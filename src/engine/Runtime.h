#pragma once
// One run of a report: evaluates expressions, runs band events, lays bands out on pages and
// writes the prepared pages. Internal to the engine; Report::prepareReport is its front door.

#include "engine/Expression.h"
#include "engine/PreparedReport.h"

#include <QDateTime>
#include <QFontMetricsF>
#include <QHash>
#include <QImage>
#include <QSet>
#include <unordered_map>

namespace rpt {

class Band;
class DataSource;
class Memo;
class Page;
class Report;
class View;
struct ScriptCall;

class Runtime : public EvalContext
{
public:
    Runtime(Report& report, PreparedReport& out);
    ~Runtime() override;

    void run();

    QVariant nameValue(const QString& name) override;
    QVariant fieldValue(const QString& dataset, const QString& field) override;
    QVariant callFunction(const QString& name, const QVariantList& args) override;

private:
    // The memo's text with its bracketed expressions replaced; when the text shows one number
    // or date, also that value and its format.
    struct Printed
    {
        ValueFormat format;
        double value = 0;
    };
    QString expandText(const Memo& memo, Printed& printed);

    struct BandOutput
    {
        qreal height = 0;
        std::vector<PageItem> items;   // relative to the band's top-left corner
    };

    // Names the memo or band being evaluated in the engine's own error messages.
    class Context
    {
    public:
        Context(Runtime& rt, const QString& name);
        ~Context();
    private:
        Runtime& m_rt;
        QString m_saved;
    };

    [[noreturn]] void fail(const QString& message) const;
    void runPage(const Page& page);
    void runMaster(const Band& band, const QList<Band*>& headers, const QList<Band*>& groups);
    void printBand(const Band& band);
    void startPage();
    void endPage();
    void place(BandOutput& out, qreal y);
    BandOutput renderBand(const Band& band);
    void runEvent(const Band& band);
    void runProcedure(const QString& name);
    void runCalls(const QList<ScriptCall>& calls);
    const Expr& parsed(const QString& text);
    struct Metrics
    {
        QFont font;
        QFontMetricsF metrics;
        // Widths of the texts measured so far: labels and many values repeat on every row.
        mutable QHash<QString, qreal> widths;
        qreal width(const QString& text) const;
    };
    const Metrics& metricsFor(const FontInfo& font);
    // What a memo prints with, kept between its prints.
    struct MemoState
    {
        const Metrics* metrics = nullptr;
        TextStyle style;
        qint64 styleIndex = -1;     // in the document's style table, once a text used it
    };
    MemoState& memoState(const Memo& memo);
    quint32 styleOf(MemoState& state);
    const QList<View*>& viewsOf(const Band& band);
    // The text broken into lines for the width, separated by '\n', with their count and the
    // width of the widest.
    QString wrap(const QString& text, const Metrics& m, qreal width, bool wordWrap, int& lineCount, qreal& textWidth) const;
    QImage imageFor(const QVariant& value);
    DataSource* source(const QString& name);

    Report& m_report;
    PreparedReport& m_out;
    QDateTime m_started;
    int m_firstPage = 0;
    const Page* m_page = nullptr;
    const Band* m_pageHeader = nullptr;
    const Band* m_pageFooter = nullptr;
    bool m_pageHeaderTooTall = false;
    qreal m_y = 0;
    qreal m_bodyTop = 0;
    qreal m_bottom = 0;
    int m_line = 0;
    int m_depth = 0;
    QString m_context;
    QImage m_measureDevice;
    std::unordered_map<QString, Expr> m_expressions;   // stable references
    std::unordered_map<QString, Metrics> m_metrics;    // by font key
    std::unordered_map<const Memo*, MemoState> m_memos;
    std::unordered_map<const Band*, QList<View*>> m_views;  // the template does not change during a run
    StringPool m_texts;                     // the one copy of a text all equal texts of the run share
    QByteArray m_lastImageData;
    QImage m_lastImage;
    QSet<DataSource*> m_used;
};

} // namespace rpt
