#pragma once
// Lays out one print of a band: from the band and what its objects show this time to page
// items relative to the band's top-left corner. Texts are wrapped and measured, figures too
// wide for their box shrink to fit, growing memos stretch the band and push the objects below
// them down. Nothing is evaluated here; the caches only save measuring the same text twice.

#include "engine/PreparedReport.h"

#include <QFontMetricsF>
#include <QHash>
#include <QImage>
#include <unordered_map>
#include <vector>

namespace rpt {

class Band;
class Memo;
class View;

// What one visible object of a band shows in this print.
struct ViewValue
{
    const View* view = nullptr;
    QString text;           // a memo's text, its expressions replaced
    ValueFormat format;     // what the text shows when it is one number or date
    double value = 0;
    quint32 derivation = 0; // how the figure was obtained (an index into the document's derivations)
    QImage image;           // a picture's
};

struct BandOutput
{
    qreal height = 0;
    std::vector<PageItem> items;   // relative to the band's top-left corner
};

class BandLayout
{
public:
    // Styles and value formats of the texts go into document's tables.
    explicit BandLayout(PreparedReport& document);
    ~BandLayout();
    BandLayout(const BandLayout&) = delete;
    BandLayout& operator=(const BandLayout&) = delete;

    // values: one per visible object of the band, in the band's order.
    BandOutput layout(const Band& band, const std::vector<ViewValue>& values);

    // The visible objects of a band; the template does not change during a run.
    const QList<View*>& viewsOf(const Band& band);

private:
    struct Metrics
    {
        QFont font;
        QFontMetricsF metrics;
        // Widths of the texts measured so far: labels and many values repeat on every row.
        mutable QHash<QString, qreal> widths;
        qreal width(const QString& text) const;
    };
    // What a memo prints with, kept between its prints.
    struct MemoState
    {
        const Metrics* metrics = nullptr;
        TextStyle style;
        qint64 styleIndex = -1;     // in the document's style table, once a text used it
    };
    const Metrics& metricsFor(const FontInfo& font);
    MemoState& memoState(const Memo& memo);
    quint32 styleOf(MemoState& state);
    // The text broken into lines for the width, separated by '\n', with their count and the
    // width of the widest.
    QString wrap(const QString& text, const Metrics& m, qreal width, bool wordWrap, int& lineCount, qreal& textWidth) const;

    PreparedReport& m_document;
    QImage m_measureDevice;
    std::unordered_map<QString, Metrics> m_metrics;    // by font key
    std::unordered_map<const Memo*, MemoState> m_memos;
    std::unordered_map<const Band*, QList<View*>> m_views;
    // The one copy of a text all equal texts of the run share; bounded, since most texts of a
    // long run are values seen once and its pages go out to a file.
    StringPool m_texts{16384};
};

} // namespace rpt
