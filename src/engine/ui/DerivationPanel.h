#pragma once
// The preview's side panel "Cómo se obtuvo": for a figure clicked on a page, its rule with the
// numbers, the figures it came from (each a link to its own derivation, with a way back) and,
// for a figure read from the database, the question asked and the rows behind it.

#include "engine/Derivation.h"

#include <QList>
#include <QPointer>
#include <QWidget>

class QLabel;
class QScrollArea;
class QToolButton;
class QVBoxLayout;

namespace rpt {

class PreparedReport;
class PreviewWindow;
struct TextItem;

class DerivationPanel : public QWidget
{
    Q_OBJECT
public:
    explicit DerivationPanel(PreviewWindow& window, QWidget* parent = nullptr);
    ~DerivationPanel() override;

    // Whether a click on the text opens the panel: a text with a derivation, or a figure of a
    // file saved before derivations were kept (whose panel says so).
    static bool explains(const PreparedReport& doc, const TextItem& text);
    // The rule of the text's figure, for its tool tip; empty for a text without one.
    static QString toolTip(const PreparedReport& doc, const TextItem& text);

    // Shows how the text at (page, item) of the window's document was obtained and opens the
    // panel; false, leaving the panel as it was, for a text that explains nothing.
    bool showText(int page, int item);
    // The derivation shown (an index from 1 into the document's table); 0 for none.
    quint32 shown() const { return m_shown; }
    // The document changed: what the panel showed belongs to the one before.
    void reset();

public slots:
    // Shows the text of the find's current match, when it explains itself.
    void showCurrentMatch();
    // Follows an operand to its own derivation; back() returns to the one it came from.
    void showDerivation(quint32 index);
    void back();
    void closePanel();

signals:
    // The text of a page the panel explains, for the page view to frame; page -1 for none.
    void explainedTextChanged(int page, int item);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct Shown
    {
        quint32 derivation = 0;
        int page = -1;          // the text it was printed in, when it is on the pages
        int item = -1;
    };
    void open();
    void show(const Shown& what);
    void showUnrecorded(int page, int item);
    void rebuild(QWidget* content);
    QWidget* derivationContent(const Derivation& d, const Shown& what);
    // Where a derivation is printed: on `nearPage`, the text nearest to (nearPage, nearItem),
    // else the first on a page beside it; page -1 when it is printed on none of them.
    Shown printedAt(quint32 derivation, int nearPage, int nearItem);
    QString printedText(const Shown& at) const;
    // An operand's value as the report prints it when it is on the pages, else in plain figures.
    QString valueText(quint32 derivation, double value);
    void openRows();
    void updateBack();

    PreviewWindow& m_window;
    QToolButton* m_back = nullptr;
    QScrollArea* m_scroll = nullptr;
    QList<Shown> m_history;                 // what Back returns to, the latest last
    Shown m_current;
    quint32 m_shown = 0;
    int m_width = 330;                      // the panel's width in the splitter, kept while it is closed
};

} // namespace rpt
