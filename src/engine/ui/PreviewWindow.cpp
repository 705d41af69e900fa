/*
 * Shows a prepared report as a scrollable column of pages, with tool bars, an outline, text search
 * and commands to print, save, open and export. The window holds the page, the zoom and the search
 * matches, and PageView reads them back to lay out and paint. A new page or zoom goes through
 * updateState(), which syncs the widgets and lays the pages out, before the view scrolls; the
 * user's own scrolling comes back through pageScrolled(). Between beginRun() and endRun()
 * m_preparing holds back the whole-report commands. The on… handlers run inside guarded(), which
 * turns exceptions into messages.
 */
#include "engine/ui/PreviewWindow.h"

#include "engine/PagePainter.h"
#include "engine/Report.h"
#include "engine/ui/ExportDialog.h"
#include "engine/ui/ReportWindows.h"

#include <QAbstractScrollArea>
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPageSetupDialog>
#include <QPainter>
#include <QPointer>
#include <QPrinter>
#include <QRegularExpression>
#include <QScopedValueRollback>
#include <QScrollBar>
#include <QShortcut>
#include <QSpinBox>
#include <QSplitter>
#include <QStandardPaths>
#include <QStyle>
#include <QToolBar>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>
#include <memory>

namespace rpt {

namespace {

constexpr int Gap = 12;        // pixels around and between pages

QIcon themeIcon(const QString& name)
{
    // Desktops without a theme of their own still have the freedesktop icons Debian installs.
    static const bool themed = [] {
        // The initialiser of a local static runs once, so the theme is settled at the first icon
        // asked for and not looked at again.
        if (QIcon::themeName().isEmpty() || QIcon::themeName() == QLatin1String("hicolor"))
            QIcon::setThemeName(QStringLiteral("Adwaita"));
        return true;
    }();
    Q_UNUSED(themed);
    return QIcon::fromTheme(name);
}

// Works for whichever kind of item the variant holds. A kind without a rect member gives a null
// rectangle, so callers need no test of the type.
QRectF itemRect(const PageItem& item)
{
    return std::visit([](const auto& it) {
        if constexpr (requires { it.rect; }) return QRectF(it.rect); else return QRectF();
    }, item);
}

} // namespace

// Every page of the document, one under the other; only those in sight are painted.
class PageView : public QAbstractScrollArea
{
public:
    // The window owns the page, the zoom and the matches; the view keeps a reference to it and
    // must not outlive it.
    explicit PageView(PreviewWindow& window) : m_window(window)
    {
        setObjectName(QStringLiteral("PageView"));
        viewport()->setObjectName(QStringLiteral("PageViewport"));
        setBackgroundRole(QPalette::Dark);
        viewport()->setBackgroundRole(QPalette::Dark);
        viewport()->setAutoFillBackground(true);
        setFocusPolicy(Qt::StrongFocus);
        verticalScrollBar()->setSingleStep(40);
        // m_scrolling tells the user's scrolling from the view's own. The page in the middle of
        // the view becomes the current one just in the first case; otherwise a jump to a page
        // could be answered with a different page number.
        connect(verticalScrollBar(), &QScrollBar::valueChanged, this, [this] {
            if (!m_scrolling)
                m_window.pageScrolled(pageAt(viewport()->height() / 2));
            viewport()->update();
        });
        connect(horizontalScrollBar(), &QScrollBar::valueChanged, viewport(), qOverload<>(&QWidget::update));
    }

    // Pixels for one report unit on this screen at the current zoom. Layout, painting and
    // scrolling all multiply by it, so they agree on where a point is.
    qreal scale() const { return m_window.zoom() * unitScale(viewport()); }

    // Page positions for the pages there are now; keeps the current page in place.
    void relayout()
    {
        const PreparedReport& doc = m_window.document();
        // The window's count and the document's page list are asked separately; the smaller one
        // keeps the loop below inside doc.pages.
        const int count = qMin(m_window.pageCount(), doc.pageCount());
        const qreal s = scale();
        m_tops.resize(count);
        m_sizes.resize(count);
        // y is the top of the next page. Two pages 1000 pixels high get tops 12 and 1024, and the
        // column ends at 2036, with a gap after the last page too.
        int y = Gap;
        int width = 0;
        for (int i = 0; i < count; ++i) {
            const QSize size = (doc.pages[i].size * s).toSize();
            m_tops[i] = y;
            m_sizes[i] = size;
            y += size.height() + Gap;
            width = qMax(width, size.width());
        }
        m_height = y;
        m_width = width + 2 * Gap;
        // A smaller range can move the scroll bar's value and so emit valueChanged. The guard
        // keeps that from changing the window's current page, and puts the old flag back on
        // leaving.
        const QScopedValueRollback<bool> guard(m_scrolling, true);
        verticalScrollBar()->setPageStep(viewport()->height());
        horizontalScrollBar()->setPageStep(viewport()->width());
        verticalScrollBar()->setRange(0, qMax(0, m_height - viewport()->height()));
        horizontalScrollBar()->setRange(0, qMax(0, m_width - viewport()->width()));
        // A painter is tied to the document it was made for; a new one is created at the next
        // paint.
        if (m_painter && m_painterFor != &doc)
            m_painter.reset();
        viewport()->update();
    }

    void scrollToPage(int page)
    {
        if (page < 0 || page >= int(m_tops.size()))
            return;
        const QScopedValueRollback<bool> guard(m_scrolling, true);
        // Stops a gap short of the page's top, so that its upper edge shows. The scroll bar itself
        // limits the value near the end of the column.
        verticalScrollBar()->setValue(m_tops[page] - Gap);
        viewport()->update();
    }

    // Puts a height of a page (in units) near the top of the view.
    void scrollToPoint(int page, qreal y)
    {
        if (page < 0 || page >= int(m_tops.size()))
            return;
        const QScopedValueRollback<bool> guard(m_scrolling, true);
        // y is in report units and grows with the zoom, while the page's top is already in pixels
        // and must not be scaled again.
        verticalScrollBar()->setValue(m_tops[page] + int(y * scale()) - Gap);
        viewport()->update();
    }

    // Puts a page's point (in units) in the middle of the view.
    void centreOn(int page, const QPointF& point)
    {
        if (page < 0 || page >= int(m_tops.size()))
            return;
        // pageOrigin() already takes off the scroll position, so the point is relative to the
        // viewport. That is why the lines below add the difference to the present scroll values
        // instead of setting it outright.
        const QPoint at = pageOrigin(page) + (point * scale()).toPoint();
        const QScopedValueRollback<bool> guard(m_scrolling, true);
        verticalScrollBar()->setValue(verticalScrollBar()->value() + at.y() - viewport()->height() / 2);
        horizontalScrollBar()->setValue(horizontalScrollBar()->value() + at.x() - viewport()->width() / 2);
        viewport()->update();
    }

    // The page at a height of the viewport, as a 0-based index; 0 when nothing is laid out.
    int pageAt(int viewportY) const
    {
        const int y = viewportY + verticalScrollBar()->value();
        if (m_tops.empty())
            return 0;
        if (verticalScrollBar()->value() >= verticalScrollBar()->maximum() && verticalScrollBar()->maximum() > 0)
            return int(m_tops.size()) - 1;  // at the end: the last page, even if short
        // Finds the first page that starts below y and steps back one. With tops 12 and 1024, y =
        // 1000 gives page 0 and y = 1024 gives page 1; y = 5, above the first page, would give -1
        // and is raised to 0.
        auto it = std::upper_bound(m_tops.begin(), m_tops.end(), y);
        return qMax(0, int(it - m_tops.begin()) - 1);
    }

    // Where a page's top-left corner is in the viewport.
    QPoint pageOrigin(int page) const
    {
        // Centres the page in the wider of column and viewport. A page of 800 in a view of 1000
        // starts at x = 100; one of 1200, wider than the view, starts at 12 and is reached by
        // scrolling.
        const int x = qMax(Gap, (qMax(m_width, viewport()->width()) - m_sizes[page].width()) / 2);
        return QPoint(x - horizontalScrollBar()->value(), m_tops[page] - verticalScrollBar()->value());
    }

    // The room a page has once the gap on each side is taken off; fitWidth() and wholePage() work
    // out their zoom from it.
    QSize pageAreaSize() const { return viewport()->size() - QSize(2 * Gap, 2 * Gap); }
    // Needed when the document's content changes but its address does not, since m_painterFor
    // compares addresses and would not notice.
    void resetPainter() { m_painter.reset(); }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(viewport());
        const PreparedReport& doc = m_window.document();
        if (m_tops.empty() || doc.isEmpty())
            return;
        // The painter is kept between paints and made again when it was reset or the document is
        // another object.
        if (!m_painter || m_painterFor != &doc) {
            m_painter = std::make_unique<PagePainter>(doc);
            m_painterFor = &doc;
        }
        const qreal s = scale();
        const int first = pageAt(0);
        for (int i = first; i < int(m_tops.size()) && i < doc.pageCount(); ++i) {
            const QPoint origin = pageOrigin(i);
            // Pages follow one another downwards, so the first one that starts below the view ends
            // the work.
            if (origin.y() > viewport()->height())
                break;
            const QRect sheet(origin, m_sizes[i]);
            p.fillRect(sheet.translated(3, 3), QColor(0, 0, 0, 80));
            p.fillRect(sheet, Qt::white);
            p.save();
            p.translate(sheet.topLeft());
            // Set after the translation, so it is in the page's own coordinates. It keeps items
            // and match boxes that reach over the edge off the gap and the neighbouring pages.
            p.setClipRect(QRect(QPoint(0, 0), sheet.size()));
            m_painter->paint(p, i, s);
            // Every match of the search; the current one stronger.
            for (const auto& [page, item] : std::as_const(m_window.m_matches)) {
                // The match list covers the whole document, so matches of other pages are passed
                // over. The check of the item index keeps the lookup below inside the page's
                // items.
                if (page != i || item >= int(doc.pages[i].items.size()))
                    continue;
                const QRectF r = itemRect(doc.pages[i].items[size_t(item)]);
                const QRectF box(r.topLeft() * s, r.size() * s);
                const bool current = page == m_window.m_foundPage && item == m_window.m_foundItem;
                // The fills are translucent, so the text under a match stays readable.
                p.fillRect(box, current ? QColor(255, 150, 0, 110) : QColor(255, 230, 0, 90));
                p.setPen(QPen(current ? QColor(220, 90, 0) : QColor(230, 170, 0), current ? 2 : 1));
                p.drawRect(box);
            }
            p.restore();
        }
    }

    void resizeEvent(QResizeEvent* e) override
    {
        // The page is read before the layout and scrolled to after it, since new tops would
        // otherwise leave another page in view. When the resize comes from within a guarded scroll
        // or layout, that operation sets the position and this one leaves it alone.
        QAbstractScrollArea::resizeEvent(e);
        const int page = m_window.currentPage();
        relayout();
        if (!m_scrolling)
            scrollToPage(page);
    }

    void wheelEvent(QWheelEvent* e) override
    {
        if (e->modifiers() & Qt::ControlModifier) {
            // A usual wheel notch is 120. A delta of 240 gives two steps and multiplies the zoom
            // by 1.5625, -120 gives one step back and a factor of 0.8, and less than a full notch
            // gives zero steps. The event is accepted either way, so the pages do not scroll while
            // Ctrl is held.
            const int steps = e->angleDelta().y() / 120;
            if (steps != 0)
                m_window.setZoom(m_window.zoom() * std::pow(1.25, steps));
            e->accept();
            return;
        }
        QAbstractScrollArea::wheelEvent(e);
    }

private:
    PreviewWindow& m_window;
    // Top of each page in pixels from the start of the column, in rising order, which the binary
    // search in pageAt() relies on. m_sizes has the same length and index.
    std::vector<int> m_tops;
    std::vector<QSize> m_sizes;
    int m_height = 0;
    int m_width = 0;
    // True while the view moves its own scroll bars. It is set through a rollback, so nested uses
    // restore the outer value.
    bool m_scrolling = false;
    std::unique_ptr<PagePainter> m_painter;
    // Used for comparing only; the document belongs to the report.
    const PreparedReport* m_painterFor = nullptr;
};

// An exception must not travel from a slot into Qt's event loop, so each kind ends here as a
// message. Cancelling is the user's own wish and goes to the status line, not to an error box. The
// catch-all comes last, for what does not derive from std::exception.
template <typename F>
void PreviewWindow::guarded(F&& body)
{
    try {
        body();
    } catch (const ReportCancelled&) {
        showStatus(QStringLiteral("Cancelado"));
    } catch (const ReportError& e) {
        showError(e.message());
    } catch (const std::exception& e) {
        showError(QString::fromUtf8(e.what()));
    } catch (...) {
        showError(QStringLiteral("Error desconocido"));
    }
}

// Builds the bars, the run panel, the outline and the view, then fills them with refresh().
// Controls the report's settings leave out are not created, and their pointers stay null, which is
// why other methods test m_pageBox, m_zoomBox, m_findEdit and the like before use.
PreviewWindow::PreviewWindow(Report& report, QWidget* parent) : QDialog(parent), m_report(report)
{
    setObjectName(QStringLiteral("PreviewWindow"));
    setWindowTitle(QStringLiteral("Vista previa - %1").arg(report.title()));
    setWindowFlag(Qt::WindowMaximizeButtonHint);
    resize(1000, 760);
    m_zoom = report.settings().previewZoom > 0 ? report.settings().previewZoom : 1;

    m_toolBar = new QToolBar(this);
    m_toolBar->setObjectName(QStringLiteral("PreviewToolBar"));
    m_toolBar->setIconSize(QSize(20, 20));
    m_toolBar->setToolButtonStyle(Qt::ToolButtonIconOnly);
    const QStringList buttons = report.settings().previewButtons;
    // An empty list in the settings offers every button; otherwise just the named ones appear.
    auto offered = [&](const char* b) { return buttons.isEmpty() || buttons.contains(QLatin1String(b)); };

    // What works on the whole report only, and so waits for a run to end.
    auto wholeReportOnly = [this](auto* o) {
        // Returns its argument, so a control can be registered and connected in one expression.
        // The list takes actions and widgets alike.
        m_wholeReportOnly.append(o);
        return o;
    };
    if (offered("print"))
        connect(wholeReportOnly(toolAction(QStringLiteral("actPrint"), QStringLiteral("Imprimir"), QStringLiteral("document-print"), QKeySequence::Print)),
                &QAction::triggered, this, &PreviewWindow::onPrint);
    if (offered("load"))
        connect(wholeReportOnly(toolAction(QStringLiteral("actOpen"), QStringLiteral("Abrir reporte preparado"), QStringLiteral("document-open"), QKeySequence::Open)),
                &QAction::triggered, this, &PreviewWindow::onOpen);
    if (offered("save"))
        connect(wholeReportOnly(toolAction(QStringLiteral("actSave"), QStringLiteral("Guardar reporte preparado"), QStringLiteral("document-save"), QKeySequence::Save)),
                &QAction::triggered, this, &PreviewWindow::onSave);
    if (offered("export"))
        connect(wholeReportOnly(toolAction(QStringLiteral("actExport"), QStringLiteral("Exportar…"), QStringLiteral("document-send"), QKeySequence(Qt::CTRL | Qt::Key_E))),
                &QAction::triggered, this, &PreviewWindow::onExport);
    if (offered("exportQuick"))
        connect(wholeReportOnly(toolAction(QStringLiteral("actQuickExport"), QStringLiteral("Exportar a PDF"), QStringLiteral("x-office-document"),
                                           QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_E))),
                &QAction::triggered, this, &PreviewWindow::onQuickExport);
    m_toolBar->addSeparator();
    if (offered("zoom")) {
        connect(toolAction(QStringLiteral("actZoomOut"), QStringLiteral("Alejar"), QStringLiteral("zoom-out"), QKeySequence(Qt::CTRL | Qt::Key_Minus)),
                &QAction::triggered, this, [this] { setZoom(m_zoom / 1.25); });
        m_zoomBox = new QComboBox(this);
        m_zoomBox->setObjectName(QStringLiteral("cmbZoom"));
        m_zoomBox->setToolTip(QStringLiteral("Zoom"));
        // The item's data is the zoom factor, 0.25 for "25%". onZoomChosen() reads it back and
        // updateState() looks the current zoom up by it.
        for (int pct : {25, 50, 75, 100, 125, 150, 200, 300, 400})
            m_zoomBox->addItem(QStringLiteral("%1%").arg(pct), pct / 100.0);
        // activated is emitted for the user's choice and not for changes made by code, so
        // updateState() cannot start another zoom through it.
        connect(m_zoomBox, &QComboBox::activated, this, &PreviewWindow::onZoomChosen);
        m_toolBar->addWidget(m_zoomBox);
        QAction* zoomIn = toolAction(QStringLiteral("actZoomIn"), QStringLiteral("Acercar"), QStringLiteral("zoom-in"), QKeySequence(Qt::CTRL | Qt::Key_Plus));
        // Ctrl+= too: on most keyboards plus needs Shift.
        zoomIn->setShortcuts({QKeySequence(Qt::CTRL | Qt::Key_Plus), QKeySequence(Qt::CTRL | Qt::Key_Equal)});
        zoomIn->setToolTip(QStringLiteral("Acercar (Ctrl++)"));
        connect(zoomIn, &QAction::triggered, this, [this] { setZoom(m_zoom * 1.25); });
        connect(toolAction(QStringLiteral("actFitWidth"), QStringLiteral("Ancho de página"), QStringLiteral("zoom-fit-best"), QKeySequence(Qt::CTRL | Qt::Key_2)),
                &QAction::triggered, this, &PreviewWindow::fitWidth);
        connect(toolAction(QStringLiteral("actWholePage"), QStringLiteral("Página completa"), QStringLiteral("zoom-original"), QKeySequence(Qt::CTRL | Qt::Key_1)),
                &QAction::triggered, this, &PreviewWindow::wholePage);
        m_toolBar->addSeparator();
    }
    if (offered("navigator")) {
        connect(toolAction(QStringLiteral("actFirst"), QStringLiteral("Primera página"), QStringLiteral("go-first"), QKeySequence(Qt::CTRL | Qt::Key_Home)),
                &QAction::triggered, this, &PreviewWindow::firstPage);
        connect(toolAction(QStringLiteral("actPrior"), QStringLiteral("Página anterior"), QStringLiteral("go-previous"), QKeySequence(Qt::Key_PageUp)),
                &QAction::triggered, this, &PreviewWindow::priorPage);
        m_pageBox = new QSpinBox(this);
        m_pageBox->setObjectName(QStringLiteral("spnPage"));
        m_pageBox->setToolTip(QStringLiteral("Página"));
        // Without this, typing 12 would first jump to page 1.
        m_pageBox->setKeyboardTracking(false);
        // The box counts from 1 and the window from 0.
        connect(m_pageBox, &QSpinBox::valueChanged, this, [this](int v) { setCurrentPage(v - 1); });
        m_toolBar->addWidget(m_pageBox);
        m_pageCount = new QLabel(this);
        m_pageCount->setObjectName(QStringLiteral("lblPageCount"));
        m_toolBar->addWidget(m_pageCount);
        connect(toolAction(QStringLiteral("actNext"), QStringLiteral("Página siguiente"), QStringLiteral("go-next"), QKeySequence(Qt::Key_PageDown)),
                &QAction::triggered, this, &PreviewWindow::nextPage);
        connect(toolAction(QStringLiteral("actLast"), QStringLiteral("Última página"), QStringLiteral("go-last"), QKeySequence(Qt::CTRL | Qt::Key_End)),
                &QAction::triggered, this, &PreviewWindow::lastPage);
        m_toolBar->addSeparator();
    }
    if (offered("outline")) {
        m_outlineAction = toolAction(QStringLiteral("actOutline"), QStringLiteral("Esquema"), QStringLiteral("format-justify-left"), QKeySequence(Qt::Key_F4));
        m_outlineAction->setCheckable(true);
        connect(m_outlineAction, &QAction::toggled, this, &PreviewWindow::setOutlineVisible);
    }
    if (offered("pageSetup")) {
        m_pageSetupAction = wholeReportOnly(toolAction(QStringLiteral("actPageSetup"), QStringLiteral("Configurar página"), QStringLiteral("document-page-setup")));
        connect(m_pageSetupAction, &QAction::triggered, this, &PreviewWindow::onPageSetup);
    }
    if (offered("tools")) {
        auto* menu = new QMenu(this);
        menu->setObjectName(QStringLiteral("mnuTools"));
        QAction* image = menu->addAction(QStringLiteral("Copiar la página como imagen"), this, &PreviewWindow::copyPageImage);
        image->setObjectName(QStringLiteral("actCopyPageImage"));
        QAction* text = menu->addAction(QStringLiteral("Copiar el texto de la página"), this, &PreviewWindow::copyPageText);
        text->setObjectName(QStringLiteral("actCopyPageText"));
        auto* button = new QToolButton(this);
        button->setObjectName(QStringLiteral("btnTools"));
        button->setIcon(themeIcon(QStringLiteral("applications-utilities")));
        // With no icon from the theme the button would be blank, so it gets a text.
        if (button->icon().isNull())
            button->setText(QStringLiteral("Herramientas"));
        button->setToolTip(QStringLiteral("Herramientas de la página"));
        button->setMenu(menu);
        button->setPopupMode(QToolButton::InstantPopup);
        m_toolBar->addWidget(button);
    }
    if (offered("edit")) {
        // The settings forbid editing prepared pages, and the engine has no editor for them.
        QAction* edit = toolAction(QStringLiteral("actEdit"), QStringLiteral("Editar"), QStringLiteral("accessories-text-editor"));
        edit->setEnabled(false);
        edit->setToolTip(report.settings().previewAllowEdit
                             ? QStringLiteral("Editar: este visor no edita reportes preparados")
                             : QStringLiteral("Editar: la configuración del reporte no permite editar el reporte preparado"));
    }

    // Find and close stay in sight whatever the window's width: they are not in the tool bar,
    // which folds what does not fit into its extension menu.
    auto* side = new QToolBar(this);
    side->setObjectName(QStringLiteral("PreviewSideBar"));
    side->setIconSize(m_toolBar->iconSize());
    if (offered("find")) {
        m_findEdit = new QLineEdit(this);
        m_findEdit->setObjectName(QStringLiteral("edtFind"));
        m_findEdit->setPlaceholderText(QStringLiteral("Buscar texto"));
        m_findEdit->setToolTip(QStringLiteral("Buscar (Ctrl+F; siguiente F3, anterior Mayús+F3)"));
        m_findEdit->setClearButtonEnabled(true);
        m_findEdit->setFixedWidth(170);
        connect(m_findEdit, &QLineEdit::returnPressed, this, [this] { onFind(false); });
        side->addWidget(m_findEdit);
        // The field is registered too, since findNext() refuses to search during a run.
        wholeReportOnly(m_findEdit);
        auto* focusFind = new QShortcut(QKeySequence::Find, this);
        connect(focusFind, &QShortcut::activated, this, [this] {
            m_findEdit->setFocus();
            m_findEdit->selectAll();
        });
        QAction* prior = side->addAction(themeIcon(QStringLiteral("go-up")), QStringLiteral("Anterior coincidencia"));
        prior->setObjectName(QStringLiteral("actFindPrior"));
        prior->setShortcut(QKeySequence(Qt::SHIFT | Qt::Key_F3));
        prior->setShortcutContext(Qt::WindowShortcut);
        prior->setToolTip(QStringLiteral("Anterior coincidencia (Mayús+F3)"));
        connect(wholeReportOnly(prior), &QAction::triggered, this, [this] { onFind(true); });
        QAction* next = side->addAction(themeIcon(QStringLiteral("go-down")), QStringLiteral("Siguiente coincidencia"));
        next->setObjectName(QStringLiteral("actFind"));
        next->setShortcut(QKeySequence(Qt::Key_F3));
        next->setShortcutContext(Qt::WindowShortcut);
        next->setToolTip(QStringLiteral("Siguiente coincidencia (F3)"));
        connect(wholeReportOnly(next), &QAction::triggered, this, [this] { onFind(false); });
        side->addSeparator();
    }
    // Closing goes through reject(), which during a run asks it to stop instead.
    QAction* close = side->addAction(themeIcon(QStringLiteral("window-close")), QStringLiteral("Cerrar"));
    close->setObjectName(QStringLiteral("actClose"));
    close->setToolTip(QStringLiteral("Cerrar (Esc)"));
    connect(close, &QAction::triggered, this, &QDialog::reject);

    auto* bars = new QHBoxLayout;
    bars->setContentsMargins(0, 0, 0, 0);
    bars->setSpacing(0);
    bars->addWidget(m_toolBar, 1);
    bars->addWidget(side);

    // Below the pages, while a run goes on: how far it got, and its Cancel button.
    m_runBar = new QWidget(this);
    m_runBar->setObjectName(QStringLiteral("pnlRun"));
    m_status = new QLabel(m_runBar);
    m_status->setObjectName(QStringLiteral("lblStatus"));
    m_cancel = new QAction(QStringLiteral("Cancelar"), this);
    m_cancel->setObjectName(QStringLiteral("actCancel"));
    m_cancel->setVisible(false);
    // Cancel and close share reject(), which decides by m_preparing whether to stop the run or
    // shut the window.
    connect(m_cancel, &QAction::triggered, this, &PreviewWindow::reject);
    auto* cancelButton = new QToolButton(m_runBar);
    cancelButton->setObjectName(QStringLiteral("btnCancel"));
    // The button takes its text and its trigger from the action, so beginRun() and endRun() deal
    // with the action and the panel, not with the button.
    cancelButton->setDefaultAction(m_cancel);
    auto* runLayout = new QHBoxLayout(m_runBar);
    runLayout->setContentsMargins(8, 2, 8, 2);
    runLayout->addWidget(m_status, 1);
    runLayout->addWidget(cancelButton);
    m_runBar->setVisible(false);

    // What the last action says (find, export), under the pages.
    m_message = new QLabel(this);
    m_message->setObjectName(QStringLiteral("lblMessage"));
    m_message->setContentsMargins(8, 2, 8, 2);

    m_outline = new QTreeWidget(this);
    m_outline->setObjectName(QStringLiteral("treOutline"));
    m_outline->setColumnCount(2);
    m_outline->setHeaderLabels({QStringLiteral("Grupo"), QStringLiteral("Página")});
    m_outline->setRootIsDecorated(false);
    m_outline->header()->setSectionResizeMode(0, QHeaderView::Stretch);
    m_outline->header()->setSectionResizeMode(1, QHeaderView::ResizeToContents);
    m_outline->header()->setStretchLastSection(false);
    m_outline->setVisible(false);
    connect(m_outline, &QTreeWidget::itemClicked, this, [this](QTreeWidgetItem* item) {
        // The first column's data holds the page and the second's the group's rectangle, as
        // updateOutline() stored them.
        const int page = item->data(0, Qt::UserRole).toInt();
        const QRectF rect = item->data(1, Qt::UserRole).toRectF();
        setCurrentPage(page);
        // Comes after setCurrentPage(), which lays out the pages and scrolls to the page's top;
        // this moves on to the group within it.
        m_view->scrollToPoint(page, rect.top());
        pageScrolled(page);
    });
    // A signal connected to a signal: activating an entry, by Enter for example, jumps as a click
    // does.
    connect(m_outline, &QTreeWidget::itemActivated, m_outline, &QTreeWidget::itemClicked);

    m_view = new PageView(*this);
    m_splitter = new QSplitter(this);
    m_splitter->setObjectName(QStringLiteral("splPreview"));
    m_splitter->addWidget(m_outline);
    m_splitter->addWidget(m_view);
    // When the window grows, the extra width goes to the pages and the outline keeps its own.
    m_splitter->setStretchFactor(1, 1);
    m_splitter->setSizes({240, 760});

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addLayout(bars);
    layout->addWidget(m_splitter, 1);
    layout->addWidget(m_message);
    layout->addWidget(m_runBar);
    // Has to wait until here, as it uses the view, the outline and the boxes of the tool bar.
    refresh();
    m_view->setFocus();
}

PreviewWindow::~PreviewWindow() = default;

// Adds an action to the main tool bar in the order of the calls. An empty key means no shortcut
// and a tool tip without one; otherwise the tip shows the key as the platform writes it.
QAction* PreviewWindow::toolAction(const QString& name, const QString& text, const QString& icon, const QKeySequence& key)
{
    QAction* a = m_toolBar->addAction(themeIcon(icon), text);
    a->setObjectName(name);
    if (!key.isEmpty()) {
        a->setShortcut(key);
        a->setToolTip(QStringLiteral("%1 (%2)").arg(text, key.toString(QKeySequence::NativeText)));
    } else {
        a->setToolTip(text);
    }
    return a;
}

// May be null: runLong() then works without a progress window and onPageSetup() does nothing.
ReportWindows* PreviewWindow::windows() const
{
    return ReportWindows::of(m_report);
}

int PreviewWindow::pageCount() const
{
    return m_report.documentPageCount();
}

const PreparedReport& PreviewWindow::document() const
{
    return m_report.document();
}

QString PreviewWindow::exportFolder() const
{
    // The folder last used here for saving or exporting comes first, then the user's documents,
    // then the home folder when the system names none.
    if (!m_exportFolder.isEmpty())
        return m_exportFolder;
    const QString docs = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    return docs.isEmpty() ? QDir::homePath() : docs;
}

void PreviewWindow::setWholeReportActionsEnabled(bool on)
{
    // Actions and widgets have no common setEnabled(), so each object is tried as one and then as
    // the other.
    for (QObject* o : std::as_const(m_wholeReportOnly)) {
        if (auto* a = qobject_cast<QAction*>(o))
            a->setEnabled(on);
        else if (auto* w = qobject_cast<QWidget*>(o))
            w->setEnabled(on);
    }
    // Page setup lays the report out again: only a report run from its template can.
    if (on && m_pageSetupAction) {
        // Follows the loop on purpose: the loop has just enabled page setup with the rest, and
        // this takes it back for a report that cannot be prepared again.
        const bool can = m_report.hasTemplate() && m_report.resultFromTemplate();
        m_pageSetupAction->setEnabled(can);
        m_pageSetupAction->setToolTip(can ? QStringLiteral("Configurar página")
                                          : QStringLiteral("Configurar página: un reporte abierto de un archivo no se vuelve a preparar"));
    }
}

void PreviewWindow::beginRun()
{
    // Set before refresh(), which enables the whole-report commands again when no run is marked.
    m_preparing = true;
    setWholeReportActionsEnabled(false);
    m_cancel->setVisible(true);
    m_runBar->setVisible(true);
    m_status->setText(QStringLiteral("Preparando…"));
    refresh();
}

// Takes in the pages finished so far without a full refresh(), so page, zoom and scroll position
// stay as the reader left them.
void PreviewWindow::runProgress()
{
    m_status->setText(QStringLiteral("Preparando… %1 páginas").arg(pageCount()));
    if (m_pageBox) {
        // Widening the range or setting the value must not reach setCurrentPage(), which would
        // scroll the view back to the top of the page being read.
        const QSignalBlocker block(m_pageBox);
        m_pageBox->setRange(1, pageCount());
        m_pageBox->setValue(m_page + 1);
    }
    if (m_pageCount)
        m_pageCount->setText(QStringLiteral(" de %1 ").arg(pageCount()));
    // The shown page stays while later ones are laid out below it.
    m_view->relayout();
    // A hidden outline costs nothing during a run; setOutlineVisible() fills it when it is shown.
    if (m_outline->isVisible())
        updateOutline();
}

void PreviewWindow::endRun()
{
    // Cleared first, so that the commands and refresh() below see the run as over.
    m_preparing = false;
    setWholeReportActionsEnabled(true);
    m_cancel->setVisible(false);
    m_runBar->setVisible(false);
    m_status->clear();
    refresh();
}

void PreviewWindow::reject()
{
    // Esc, the close button and Cancel all arrive here. During a run the window stays open and
    // only asks for the stop; endRun() later clears the state, and a second reject() closes.
    if (m_preparing) {
        m_status->setText(QStringLiteral("Cancelando…"));
        emit cancelRequested();
        return;
    }
    QDialog::reject();
}

// Brings the window in line with a document that may have changed entirely. The search is
// forgotten because its matches are positions in the old pages, and the painter because the
// document may have kept its address.
void PreviewWindow::refresh()
{
    m_foundPage = m_foundItem = -1;
    m_matches.clear();
    m_match = -1;
    m_lastFind.clear();
    m_view->resetPainter();
    // Page 9 of a document that now has 5 becomes 4, the last one; without pages it is 0.
    m_page = qBound(0, m_page, qMax(0, pageCount() - 1));
    // No page count equals -1, so the next updateOutline() rebuilds the list even if the number of
    // pages is the same as before.
    m_outlinePages = -1;
    if (!m_preparing)
        setWholeReportActionsEnabled(true);
    updateState();
    m_view->scrollToPage(m_page);
    if (m_outline->isVisible())
        updateOutline();
}

// Writes page, page count and zoom into their boxes and lays the pages out. It does not scroll;
// callers do that afterwards, once the new tops are known.
void PreviewWindow::updateState()
{
    const int count = pageCount();
    if (m_pageBox) {
        // The box's signal leads to setCurrentPage(), which calls this method again, so it is
        // silenced while its value is set.
        const QSignalBlocker block(m_pageBox);
        m_pageBox->setRange(count ? 1 : 0, count);
        m_pageBox->setValue(count ? m_page + 1 : 0);
    }
    if (m_pageCount)
        m_pageCount->setText(QStringLiteral(" de %1 ").arg(count));
    if (m_zoomBox) {
        const QSignalBlocker block(m_zoomBox);
        const int i = m_zoomBox->findData(m_zoom);
        // A zoom from the list selects its entry: one step up from 1 gives 1.25 and shows "125%".
        // The next step gives 1.5625, which is not in the list, so the selection is cleared and
        // the placeholder shows "156%".
        if (i >= 0) {
            m_zoomBox->setCurrentIndex(i);
        } else {
            m_zoomBox->setCurrentIndex(-1);
            m_zoomBox->setPlaceholderText(QStringLiteral("%1%").arg(qRound(m_zoom * 100)));
        }
    }
    m_view->relayout();
}

void PreviewWindow::updateOutline()
{
    // The page count serves as the mark of what the list was built from, so repeated calls without
    // new pages return at once. refresh() resets it when the content may differ.
    if (m_outlinePages == pageCount())
        return;
    m_outlinePages = pageCount();
    m_outline->clear();
    for (const Report::OutlineEntry& e : m_report.outline()) {
        // The tree owns the item through its parent argument. The page is shown from 1 but stored
        // from 0 for the click handler.
        auto* item = new QTreeWidgetItem(m_outline, {e.text, QString::number(e.page + 1)});
        item->setData(0, Qt::UserRole, e.page);
        item->setData(1, Qt::UserRole, e.rect);
        item->setToolTip(0, e.text);
        item->setTextAlignment(1, Qt::AlignRight | Qt::AlignVCenter);
    }
}

void PreviewWindow::setOutlineVisible(bool on)
{
    if (on)
        updateOutline();
    m_outline->setVisible(on);
    // Keeps the button right when the outline is shown by a call instead of the button.
    // setChecked() comes back here through toggled, and the comparison ends that second round.
    if (m_outlineAction && m_outlineAction->isChecked() != on)
        m_outlineAction->setChecked(on);
}

// Takes note of the page the view has arrived at, without scrolling. The blocked signal matters:
// otherwise the box would call setCurrentPage() and snap the view to the page's top while the user
// scrolls.
void PreviewWindow::pageScrolled(int page)
{
    if (page == m_page)
        return;
    m_page = page;
    if (m_pageBox) {
        const QSignalBlocker block(m_pageBox);
        m_pageBox->setValue(page + 1);
    }
}

void PreviewWindow::setCurrentPage(int page)
{
    // The bounds let callers pass a page before the first or after the last; an empty document
    // gives 0.
    const int p = qBound(0, page, qMax(0, pageCount() - 1));
    m_page = p;
    updateState();
    m_view->scrollToPage(p);
}

// Keeps the zoom between 10 % and 1000 %. As each page's top moves with the scale, the view is put
// back at the current page's start.
void PreviewWindow::setZoom(qreal zoom)
{
    m_zoom = qBound<qreal>(0.1, zoom, 10);
    updateState();
    m_view->scrollToPage(m_page);
}

void PreviewWindow::fitWidth()
{
    // With no pages m_page is 0 and the count is 0, so this also covers the empty document.
    if (m_page >= pageCount())
        return;
    const QSizeF page = document().pages[m_page].size * unitScale(m_view->viewport());
    // The page is measured at zoom 1, so room divided by width is the zoom wanted. An area of 976
    // less a scroll bar of 16 leaves 960, which for a page of 800 gives 1.2.
    setZoom((m_view->pageAreaSize().width() - m_view->verticalScrollBar()->sizeHint().width()) / page.width());
}

void PreviewWindow::wholePage()
{
    if (m_page >= pageCount())
        return;
    const QSizeF page = document().pages[m_page].size * unitScale(m_view->viewport());
    const QSize room = m_view->pageAreaSize();
    // The tighter direction decides. In a room of 976 by 700 a page of 800 by 1000 allows 1.22 and
    // 0.7, and 0.7 shows it whole.
    setZoom(qMin(room.width() / page.width(), room.height() / page.height()));
}

// These four rely on setCurrentPage() for the bounds, so going back from the first page or on from
// the last stays there.
void PreviewWindow::firstPage() { setCurrentPage(0); }
void PreviewWindow::priorPage() { setCurrentPage(m_page - 1); }
void PreviewWindow::nextPage() { setCurrentPage(m_page + 1); }
void PreviewWindow::lastPage() { setCurrentPage(pageCount() - 1); }

// Steps through the matches and wraps round at both ends. The match list is built once for a text
// and kept until the text changes or refresh() drops it, so repeating a search just moves m_match.
// False means a run is going on, the text is empty or nothing was found.
bool PreviewWindow::findNext(const QString& text, bool backwards)
{
    if (m_preparing || text.isEmpty())
        return false;
    const PreparedReport& r = m_report.preparedReport();
    if (text != m_lastFind) {
        m_lastFind = text;
        m_matches.clear();
        // Item -1 stands before the first item of page 0. find() moves both values on to the next
        // match, so they carry over from one turn of the loop to the next.
        int page = 0, item = -1;
        while (r.find(text, page, item))
            m_matches.append({page, item});
        // A new search starts at the page shown: forwards at its first match (or the next
        // page's), backwards at the last one before it.
        int first = 0;
        while (first < m_matches.size() && m_matches[first].first < m_page)
            ++first;
        // Placed one step beside the wanted match, since the step is taken below. With matches on
        // pages 0, 2 and 5 and page 2 shown, first is 1: forwards starts from 0 and lands on 1,
        // backwards starts from 1 and lands on 0.
        m_match = backwards ? first : first - 1;
    }
    if (m_matches.isEmpty()) {
        m_foundPage = m_foundItem = -1;
        m_view->viewport()->update();
        return false;
    }
    const int n = int(m_matches.size());
    // In C++ the remainder of a negative number is not positive, hence the added n. With three
    // matches, back from 0 gives -1, then 2, the last one; forward from 2 gives 0.
    m_match = ((backwards ? m_match - 1 : m_match + 1) % n + n) % n;
    std::tie(m_foundPage, m_foundItem) = m_matches[m_match];
    // The page is set before updateState(), so the page box and the layout are up to date when the
    // view centres on the match.
    m_page = m_foundPage;
    updateState();
    const QRectF box = itemRect(r.pages[m_foundPage].items[size_t(m_foundItem)]);
    m_view->centreOn(m_foundPage, box.center());
    pageScrolled(m_foundPage);
    m_page = m_foundPage;
    return true;
}

void PreviewWindow::savePrepared(const QString& path)
{
    if (m_preparing)
        throw ReportError(QStringLiteral("El reporte aún se está preparando"));
    PreparedExport file;
    // Adds the prepared format's extension to a name without one. The status shows this final
    // name, not the one passed in.
    const QString target = ExportDialog::withExtension(path, file.fileExtension());
    // The empty page range stands for the whole report. If runLong() returns false the work was
    // cancelled and no success is announced.
    if (runLong(QStringLiteral("Guardando %1…").arg(QFileInfo(target).fileName()),
                [&](RunObserver& observer) { m_report.exportTo(file, target, std::nullopt, &observer); }))
        showStatus(QStringLiteral("Guardado en %1").arg(target));
}

void PreviewWindow::loadPrepared(const QString& path)
{
    if (m_preparing)
        throw ReportError(QStringLiteral("El reporte aún se está preparando"));
    m_report.loadPreparedReport(path);
    // Reached only when loading did not throw, so after a failed load the page and the search are
    // not reset.
    m_page = 0;
    refresh();
}

// Exports the whole report at once, without a progress window; a null filter does nothing.
// Exceptions go to the caller.
void PreviewWindow::exportWith(ExportFilter* filter, const QString& path)
{
    if (m_preparing)
        throw ReportError(QStringLiteral("El reporte aún se está preparando"));
    if (filter)
        m_report.exportTo(*filter, path);
}

// Runs long work with a progress window when the report has ReportWindows, otherwise directly with
// an observer that does nothing more than the base class. The callers' lambdas refer to their
// local variables, so the work must be over when this returns. False is taken as cancelled.
bool PreviewWindow::runLong(const QString& label, const std::function<void(RunObserver&)>& work)
{
    if (ReportWindows* w = windows())
        return w->runLong(this, QStringLiteral("Vista previa"), label, work);
    RunObserver none;
    work(none);
    return true;
}

QString PreviewWindow::quickExport()
{
    if (m_preparing)
        throw ReportError(QStringLiteral("El reporte aún se está preparando"));
    ExportFilter* pdf = nullptr;
    for (ExportFilter* f : m_report.exportFormats())
        if (f->kind() == QLatin1String("pdf")) {
            // The first PDF format in the report's list is used, with the settings it has there.
            pdf = f;
            break;
        }
    if (!pdf)
        throw ReportError(QStringLiteral("El reporte no tiene exportación a PDF"));
    const QString folder = exportFolder();
    QDir().mkpath(folder);
    QString name = m_report.title();
    // Replaces characters that file systems refuse or read as folders: "Ventas 1/2: total" becomes
    // "Ventas 1_2_ total". Just the title is treated, not the folder.
    name.replace(QRegularExpression(QStringLiteral("[/\\\\:*?\"<>|]")), QStringLiteral("_"));
    const QString path = QDir(folder).filePath(name + QStringLiteral(".pdf"));
    if (!runLong(QStringLiteral("Exportando %1…").arg(QFileInfo(path).fileName()),
                 [&](RunObserver& observer) { m_report.exportTo(*pdf, path, std::nullopt, &observer); }))
        return {};
    showStatus(QStringLiteral("Exportado a %1").arg(path));
    return path;
}

void PreviewWindow::onQuickExport()
{
    guarded([&] {
        // quickExport() returns an empty path for a cancelled export; a failure arrives as an
        // exception instead.
        if (quickExport().isEmpty())
            showStatus(QStringLiteral("Exportación cancelada"));
    });
}

void PreviewWindow::onExport()
{
    guarded([&] {
        if (m_preparing)
            throw ReportError(QStringLiteral("El reporte aún se está preparando"));
        ExportDialog dialog(m_report, m_page, pageCount(), exportFolder(), this);
        if (dialog.exec() != QDialog::Accepted || !dialog.filter())
            return;
        // The choices are copied out of the dialog before the export starts; the filter itself is
        // one of the report's.
        ExportFilter* filter = dialog.filter();
        const QString path = dialog.path();
        const auto pages = dialog.pages();
        // Remembered before the export runs, so the next dialog opens in this folder even if this
        // export is cancelled or fails.
        m_exportFolder = QFileInfo(path).absolutePath();
        QStringList files;
        const bool done = runLong(QStringLiteral("Exportando %1…").arg(QFileInfo(path).fileName()), [&](RunObserver& observer) {
            // An export can give several files, and the status line names them all.
            files = m_report.exportTo(*filter, path, pages, &observer);
        });
        showStatus(done ? QStringLiteral("Exportado a %1").arg(files.join(QStringLiteral(", "))) : QStringLiteral("Exportación cancelada"));
    });
}

void PreviewWindow::onPageSetup()
{
    guarded([&] {
        if (m_preparing)
            throw ReportError(QStringLiteral("El reporte aún se está preparando"));
        ReportWindows* w = windows();
        if (!w)
            return;
        // A reference to the settings kept by ReportWindows, so what the user accepts stays there
        // for later use.
        QPrinter& printer = w->printerSettings();
        QPageSetupDialog dialog(&printer, this);
        dialog.setObjectName(QStringLiteral("PageSetupDialog"));
        if (dialog.exec() != QDialog::Accepted)
            return;
        // The user's paper, orientation and margins; the report is laid out on them again.
        const QPageLayout before = m_report.pageLayout();
        m_report.setPageLayout(printer.pageLayout());
        // Passes step() and pageDone() on to the observer of runLong(), which is how the progress
        // of the preparation reaches it.
        class Run : public RunObserver
        {
        public:
            explicit Run(RunObserver& outer) : m_outer(outer) {}
            void step() override { m_outer.step(); }
            void pageDone(int pages) override { m_outer.pageDone(pages); }
        private:
            RunObserver& m_outer;
        };
        try {
            if (!runLong(QStringLiteral("Preparando el reporte en la nueva página…"), [&](RunObserver& observer) {
                    Run run(observer);
                    m_report.prepareReport(true, &run);
                })) {
                // A cancelled run puts the old page layout back, so that the report does not keep
                // a layout it was not fully prepared with.
                m_report.setPageLayout(before);
                return;
            }
        } catch (...) {
            // The same for a failure; the exception then goes on to guarded(), which shows it.
            m_report.setPageLayout(before);
            throw;
        }
        // The new layout can change the number of pages and the place of each text, so matches,
        // outline and page are all renewed.
        refresh();
    });
}

void PreviewWindow::onPrint()
{
    guarded([&] {
        if (m_preparing)
            throw ReportError(QStringLiteral("El reporte aún se está preparando"));
        m_report.printPrepared();
    });
}

void PreviewWindow::onOpen()
{
    guarded([&] {
        QFileDialog dialog(this, QStringLiteral("Abrir reporte preparado"), exportFolder(),
                           QStringLiteral("Reporte preparado (*.vrp)"));
        dialog.setObjectName(QStringLiteral("OpenDialog"));
        dialog.setOption(QFileDialog::DontUseNativeDialog);
        dialog.setFileMode(QFileDialog::ExistingFile);
        if (dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty())
            loadPrepared(dialog.selectedFiles().constFirst());
    });
}

void PreviewWindow::onSave()
{
    guarded([&] {
        QFileDialog dialog(this, QStringLiteral("Guardar reporte preparado"), exportFolder(),
                           QStringLiteral("Reporte preparado (*.vrp)"));
        dialog.setObjectName(QStringLiteral("SaveDialog"));
        dialog.setOption(QFileDialog::DontUseNativeDialog);
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        // Covers a name typed without an extension in the dialog; savePrepared() does the same for
        // paths that come from elsewhere.
        dialog.setDefaultSuffix(QStringLiteral("vrp"));
        dialog.selectFile(m_report.title());
        if (dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty()) {
            const QString path = dialog.selectedFiles().constFirst();
            m_exportFolder = QFileInfo(path).absolutePath();
            savePrepared(path);
        }
    });
}

void PreviewWindow::onFind(bool backwards)
{
    guarded([&] {
        // The field is missing when the settings do not offer the search.
        if (!m_findEdit)
            return;
        const QString text = m_findEdit->text();
        if (text.isEmpty()) {
            m_findEdit->setFocus();
            return;
        }
        if (!findNext(text, backwards)) {
            showStatus(QStringLiteral("no se encontró «%1»").arg(text));
            return;
        }
        // m_match counts from 0, so the first of three reads "1 de 3".
        showStatus(QStringLiteral("Coincidencia %1 de %2").arg(m_match + 1).arg(m_matches.size()));
    });
}

void PreviewWindow::onZoomChosen(int index)
{
    guarded([&] { setZoom(m_zoomBox->itemData(index).toDouble()); });
}

void PreviewWindow::copyPageImage()
{
    guarded([&] {
        if (m_page >= pageCount())
            return;
        const PreparedReport& doc = document();
        constexpr qreal dpi = 150;
        // Page units are turned into inches and then pixels: a page 8.5 inches wide becomes 1275
        // pixels.
        QImage image((doc.pages[m_page].size * (dpi / UnitsPerInch)).toSize(), QImage::Format_RGB32);
        // Qt stores the resolution per metre, and 150 dots per inch come to 5906. It is set before
        // painting because unitScale() is given the image to find its scale.
        image.setDotsPerMeterX(qRound(dpi / 0.0254));
        image.setDotsPerMeterY(qRound(dpi / 0.0254));
        // A new QImage has undefined content, so the paper has to be painted in first.
        image.fill(Qt::white);
        {
            // The inner block ends the painter before the image is handed to the clipboard.
            QPainter p(&image);
            paintPage(p, doc, m_page, unitScale(&image));
        }
        QApplication::clipboard()->setImage(image);
        showStatus(QStringLiteral("Página %1 copiada como imagen").arg(m_page + 1));
    });
}

void PreviewWindow::copyPageText()
{
    guarded([&] {
        if (m_page >= pageCount())
            return;
        // One line for each text, in the order texts() gives them.
        QApplication::clipboard()->setText(document().pages[m_page].texts().join(QLatin1Char('\n')));
        showStatus(QStringLiteral("Texto de la página %1 copiado").arg(m_page + 1));
    });
}

void PreviewWindow::showStatus(const QString& message)
{
    // This label stays under the pages; m_status belongs to the run panel, which is hidden between
    // runs.
    m_message->setText(message);
}

void PreviewWindow::showError(const QString& message)
{
    // open(), not exec(): the box is modal to the window without a nested event loop.
    auto* box = new QMessageBox(QMessageBox::Critical, windowTitle(), message, QMessageBox::Ok, this);
    box->setObjectName(QStringLiteral("PreviewError"));
    // The box outlives this call, so it deletes itself once closed; should the window go first, it
    // is deleted as its child.
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
    // Emitted while the box is still open, so listeners hear of the error without waiting for the
    // user.
    emit errorShown(message);
}

} // namespace rpt
