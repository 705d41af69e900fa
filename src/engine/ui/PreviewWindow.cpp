#include "engine/ui/PreviewWindow.h"

#include "engine/PagePainter.h"
#include "engine/PreparedExport.h"
#include "engine/Report.h"
#include "engine/ui/ExportDialog.h"
#include "engine/ui/PageView.h"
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

QIcon themeIcon(const QString& name)
{
    // Desktops without a theme of their own still have the freedesktop icons Debian installs.
    static const bool themed = [] {
        if (QIcon::themeName().isEmpty() || QIcon::themeName() == QLatin1String("hicolor"))
            QIcon::setThemeName(QStringLiteral("Adwaita"));
        return true;
    }();
    Q_UNUSED(themed);
    return QIcon::fromTheme(name);
}

} // namespace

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
    auto offered = [&](const char* b) { return !b || buttons.isEmpty() || buttons.contains(QLatin1String(b)); };

    // The tool bars in order: each entry shows when the report's settings offer its button.
    // An entry with neither a name nor a widget is a separator.
    struct Tool
    {
        const char* button = nullptr;   // the settings' name; nullptr: always
        const char* name = nullptr;     // the action's objectName
        const char* text = nullptr;
        const char* icon = nullptr;
        QList<QKeySequence> keys = {};
        void (PreviewWindow::*run)() = nullptr;
        bool wholeReport = false;       // waits for a run to end
        QWidget* (PreviewWindow::*widget)() = nullptr;
        const char* tip = nullptr;      // when not the text and the first key
    };
    auto addTools = [&](QToolBar* bar, std::initializer_list<Tool> tools) {
        for (const Tool& t : tools) {
            if (!offered(t.button))
                continue;
            if (t.widget) {
                bar->addWidget((this->*t.widget)());
                continue;
            }
            if (!t.name) {
                bar->addSeparator();
                continue;
            }
            const QString text = QString::fromUtf8(t.text);
            QAction* a = bar->addAction(themeIcon(QLatin1String(t.icon)), text);
            a->setObjectName(QLatin1String(t.name));
            a->setShortcuts(t.keys);
            a->setToolTip(t.tip ? QString::fromUtf8(t.tip)
                          : t.keys.isEmpty() ? text
                                             : QStringLiteral("%1 (%2)").arg(text, t.keys.constFirst().toString(QKeySequence::NativeText)));
            if (t.run)
                connect(a, &QAction::triggered, this, t.run);
            if (t.wholeReport)
                m_wholeReportOnly.append(a);
        }
    };
    addTools(m_toolBar, {
        {"print", "actPrint", "Imprimir", "document-print", {QKeySequence::Print}, &PreviewWindow::onPrint, true},
        {"load", "actOpen", "Abrir reporte preparado", "document-open", {QKeySequence::Open}, &PreviewWindow::onOpen, true},
        {"save", "actSave", "Guardar reporte preparado", "document-save", {QKeySequence::Save}, &PreviewWindow::onSave, true},
        {"export", "actExport", "Exportar…", "document-send", {QKeySequence(Qt::CTRL | Qt::Key_E)}, &PreviewWindow::onExport, true},
        {"exportQuick", "actQuickExport", "Exportar a PDF", "x-office-document", {QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_E)},
         &PreviewWindow::onQuickExport, true},
        {nullptr},
        {"zoom", "actZoomOut", "Alejar", "zoom-out", {QKeySequence(Qt::CTRL | Qt::Key_Minus)}, &PreviewWindow::zoomOut},
        {.button = "zoom", .widget = &PreviewWindow::makeZoomBox},
        // Ctrl+= too: on most keyboards plus needs Shift.
        {"zoom", "actZoomIn", "Acercar", "zoom-in", {QKeySequence(Qt::CTRL | Qt::Key_Plus), QKeySequence(Qt::CTRL | Qt::Key_Equal)},
         &PreviewWindow::zoomIn},
        {"zoom", "actFitWidth", "Ancho de página", "zoom-fit-best", {QKeySequence(Qt::CTRL | Qt::Key_2)}, &PreviewWindow::fitWidth},
        {"zoom", "actWholePage", "Página completa", "zoom-original", {QKeySequence(Qt::CTRL | Qt::Key_1)}, &PreviewWindow::wholePage},
        {"zoom"},
        {"navigator", "actFirst", "Primera página", "go-first", {QKeySequence(Qt::CTRL | Qt::Key_Home)}, &PreviewWindow::firstPage},
        {"navigator", "actPrior", "Página anterior", "go-previous", {QKeySequence(Qt::Key_PageUp)}, &PreviewWindow::priorPage},
        {.button = "navigator", .widget = &PreviewWindow::makePageBox},
        {"navigator", "actNext", "Página siguiente", "go-next", {QKeySequence(Qt::Key_PageDown)}, &PreviewWindow::nextPage},
        {"navigator", "actLast", "Última página", "go-last", {QKeySequence(Qt::CTRL | Qt::Key_End)}, &PreviewWindow::lastPage},
        {"navigator"},
        {"outline", "actOutline", "Esquema", "format-justify-left", {QKeySequence(Qt::Key_F4)}, &PreviewWindow::toggleOutline},
        {"pageSetup", "actPageSetup", "Configurar página", "document-page-setup", {}, &PreviewWindow::onPageSetup, true},
        {.button = "tools", .widget = &PreviewWindow::makeToolsButton},
        {"edit", "actEdit", "Editar", "accessories-text-editor"},
    });
    m_outlineAction = m_toolBar->findChild<QAction*>(QStringLiteral("actOutline"));
    if (m_outlineAction)
        m_outlineAction->setCheckable(true);
    m_pageSetupAction = findChild<QAction*>(QStringLiteral("actPageSetup"));
    if (auto* edit = findChild<QAction*>(QStringLiteral("actEdit"))) {
        // The settings forbid editing prepared pages, and the engine has no editor for them.
        edit->setEnabled(false);
        edit->setToolTip(report.settings().previewAllowEdit
                             ? QStringLiteral("Editar: este visor no edita reportes preparados")
                             : QStringLiteral("Editar: la configuración del reporte no permite editar el reporte preparado"));
    }

    // Find and close stay in sight whatever the window's width: they are not in the tool bar,
    // which folds what does not fit into its extension menu. Closing goes through reject(),
    // which during a run asks it to stop instead.
    auto* side = new QToolBar(this);
    side->setObjectName(QStringLiteral("PreviewSideBar"));
    side->setIconSize(m_toolBar->iconSize());
    addTools(side, {
        {.button = "find", .widget = &PreviewWindow::makeFindBox},
        {"find", "actFindPrior", "Anterior coincidencia", "go-up", {QKeySequence(Qt::SHIFT | Qt::Key_F3)}, &PreviewWindow::onFindPrior, true,
         nullptr, "Anterior coincidencia (Mayús+F3)"},
        {"find", "actFind", "Siguiente coincidencia", "go-down", {QKeySequence(Qt::Key_F3)}, &PreviewWindow::onFindNext, true},
        {"find"},
        {nullptr, "actClose", "Cerrar", "window-close", {}, &PreviewWindow::reject, false, nullptr, "Cerrar (Esc)"},
    });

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
    connect(m_cancel, &QAction::triggered, this, &PreviewWindow::reject);
    auto* cancelButton = new QToolButton(m_runBar);
    cancelButton->setObjectName(QStringLiteral("btnCancel"));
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
        const int page = item->data(0, Qt::UserRole).toInt();
        const QRectF rect = item->data(1, Qt::UserRole).toRectF();
        setCurrentPage(page);
        m_view->scrollToPoint(page, rect.top());
        pageScrolled(page);
    });
    connect(m_outline, &QTreeWidget::itemActivated, m_outline, &QTreeWidget::itemClicked);

    m_view = new PageView(*this);
    connect(m_view, &PageView::pageScrolled, this, &PreviewWindow::pageScrolled);
    m_splitter = new QSplitter(this);
    m_splitter->setObjectName(QStringLiteral("splPreview"));
    m_splitter->addWidget(m_outline);
    m_splitter->addWidget(m_view);
    m_splitter->setStretchFactor(1, 1);
    m_splitter->setSizes({240, 760});

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addLayout(bars);
    layout->addWidget(m_splitter, 1);
    layout->addWidget(m_message);
    layout->addWidget(m_runBar);
    refresh();
    m_view->setFocus();
}

PreviewWindow::~PreviewWindow() = default;

QWidget* PreviewWindow::makeZoomBox()
{
    m_zoomBox = new QComboBox(this);
    m_zoomBox->setObjectName(QStringLiteral("cmbZoom"));
    m_zoomBox->setToolTip(QStringLiteral("Zoom"));
    for (int pct : {25, 50, 75, 100, 125, 150, 200, 300, 400})
        m_zoomBox->addItem(QStringLiteral("%1%").arg(pct), pct / 100.0);
    connect(m_zoomBox, &QComboBox::activated, this, &PreviewWindow::onZoomChosen);
    return m_zoomBox;
}

QWidget* PreviewWindow::makePageBox()
{
    auto* box = new QWidget(this);
    box->setObjectName(QStringLiteral("pnlPage"));
    m_pageBox = new QSpinBox(box);
    m_pageBox->setObjectName(QStringLiteral("spnPage"));
    m_pageBox->setToolTip(QStringLiteral("Página"));
    m_pageBox->setKeyboardTracking(false);
    connect(m_pageBox, &QSpinBox::valueChanged, this, [this](int v) { setCurrentPage(v - 1); });
    m_pageCount = new QLabel(box);
    m_pageCount->setObjectName(QStringLiteral("lblPageCount"));
    auto* row = new QHBoxLayout(box);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    row->addWidget(m_pageBox);
    row->addWidget(m_pageCount);
    return box;
}

QWidget* PreviewWindow::makeToolsButton()
{
    auto* menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("mnuTools"));
    QAction* image = menu->addAction(QStringLiteral("Copiar la página como imagen"), this, &PreviewWindow::copyPageImage);
    image->setObjectName(QStringLiteral("actCopyPageImage"));
    QAction* text = menu->addAction(QStringLiteral("Copiar el texto de la página"), this, &PreviewWindow::copyPageText);
    text->setObjectName(QStringLiteral("actCopyPageText"));
    auto* button = new QToolButton(this);
    button->setObjectName(QStringLiteral("btnTools"));
    button->setIcon(themeIcon(QStringLiteral("applications-utilities")));
    if (button->icon().isNull())
        button->setText(QStringLiteral("Herramientas"));
    button->setToolTip(QStringLiteral("Herramientas de la página"));
    button->setMenu(menu);
    button->setPopupMode(QToolButton::InstantPopup);
    return button;
}

QWidget* PreviewWindow::makeFindBox()
{
    m_findEdit = new QLineEdit(this);
    m_findEdit->setObjectName(QStringLiteral("edtFind"));
    m_findEdit->setPlaceholderText(QStringLiteral("Buscar texto"));
    m_findEdit->setToolTip(QStringLiteral("Buscar (Ctrl+F; siguiente F3, anterior Mayús+F3)"));
    m_findEdit->setClearButtonEnabled(true);
    m_findEdit->setFixedWidth(170);
    connect(m_findEdit, &QLineEdit::returnPressed, this, &PreviewWindow::onFindNext);
    m_wholeReportOnly.append(m_findEdit);
    auto* focusFind = new QShortcut(QKeySequence::Find, this);
    connect(focusFind, &QShortcut::activated, this, [this] {
        m_findEdit->setFocus();
        m_findEdit->selectAll();
    });
    return m_findEdit;
}

void PreviewWindow::onFindNext() { onFind(false); }
void PreviewWindow::onFindPrior() { onFind(true); }
void PreviewWindow::zoomIn() { setZoom(m_zoom * 1.25); }
void PreviewWindow::zoomOut() { setZoom(m_zoom / 1.25); }
void PreviewWindow::toggleOutline() { setOutlineVisible(m_outlineAction->isChecked()); }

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
    if (!m_exportFolder.isEmpty())
        return m_exportFolder;
    const QString docs = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    return docs.isEmpty() ? QDir::homePath() : docs;
}

void PreviewWindow::setWholeReportActionsEnabled(bool on)
{
    for (QObject* o : std::as_const(m_wholeReportOnly)) {
        if (auto* a = qobject_cast<QAction*>(o))
            a->setEnabled(on);
        else if (auto* w = qobject_cast<QWidget*>(o))
            w->setEnabled(on);
    }
    // Page setup lays the report out again: only a report run from its template can.
    if (on && m_pageSetupAction) {
        const bool can = m_report.hasTemplate() && m_report.resultFromTemplate();
        m_pageSetupAction->setEnabled(can);
        m_pageSetupAction->setToolTip(can ? QStringLiteral("Configurar página")
                                          : QStringLiteral("Configurar página: un reporte abierto de un archivo no se vuelve a preparar"));
    }
}

void PreviewWindow::beginRun()
{
    m_preparing = true;
    setWholeReportActionsEnabled(false);
    m_cancel->setVisible(true);
    m_runBar->setVisible(true);
    m_status->setText(QStringLiteral("Preparando…"));
    refresh();
}

void PreviewWindow::runProgress()
{
    m_status->setText(QStringLiteral("Preparando… %1 páginas").arg(pageCount()));
    if (m_pageBox) {
        const QSignalBlocker block(m_pageBox);
        m_pageBox->setRange(1, pageCount());
        m_pageBox->setValue(m_page + 1);
    }
    if (m_pageCount)
        m_pageCount->setText(QStringLiteral(" de %1 ").arg(pageCount()));
    // The shown page stays while later ones are laid out below it.
    m_view->relayout();
    if (m_outline->isVisible())
        updateOutline();
}

void PreviewWindow::endRun()
{
    m_preparing = false;
    setWholeReportActionsEnabled(true);
    m_cancel->setVisible(false);
    m_runBar->setVisible(false);
    m_status->clear();
    refresh();
}

void PreviewWindow::reject()
{
    if (m_preparing) {
        m_status->setText(QStringLiteral("Cancelando…"));
        emit cancelRequested();
        return;
    }
    QDialog::reject();
}

void PreviewWindow::refresh()
{
    m_matches.clear();
    m_view->resetPainter();
    m_page = qBound(0, m_page, qMax(0, pageCount() - 1));
    m_outlinePages = -1;
    if (!m_preparing)
        setWholeReportActionsEnabled(true);
    updateState();
    m_view->scrollToPage(m_page);
    if (m_outline->isVisible())
        updateOutline();
}

void PreviewWindow::updateState()
{
    const int count = pageCount();
    if (m_pageBox) {
        const QSignalBlocker block(m_pageBox);
        m_pageBox->setRange(count ? 1 : 0, count);
        m_pageBox->setValue(count ? m_page + 1 : 0);
    }
    if (m_pageCount)
        m_pageCount->setText(QStringLiteral(" de %1 ").arg(count));
    if (m_zoomBox) {
        const QSignalBlocker block(m_zoomBox);
        const int i = m_zoomBox->findData(m_zoom);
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
    if (m_outlinePages == pageCount())
        return;
    m_outlinePages = pageCount();
    m_outline->clear();
    for (const Report::OutlineEntry& e : m_report.outline()) {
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
    if (m_outlineAction && m_outlineAction->isChecked() != on)
        m_outlineAction->setChecked(on);
}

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
    const int p = qBound(0, page, qMax(0, pageCount() - 1));
    m_page = p;
    updateState();
    m_view->scrollToPage(p);
}

void PreviewWindow::setZoom(qreal zoom)
{
    m_zoom = qBound<qreal>(0.1, zoom, 10);
    updateState();
    m_view->scrollToPage(m_page);
}

void PreviewWindow::fitWidth()
{
    if (m_page >= pageCount())
        return;
    const QSizeF page = document().pages[m_page].size * unitScale(m_view->viewport());
    setZoom((m_view->pageAreaSize().width() - m_view->verticalScrollBar()->sizeHint().width()) / page.width());
}

void PreviewWindow::wholePage()
{
    if (m_page >= pageCount())
        return;
    const QSizeF page = document().pages[m_page].size * unitScale(m_view->viewport());
    const QSize room = m_view->pageAreaSize();
    setZoom(qMin(room.width() / page.width(), room.height() / page.height()));
}

void PreviewWindow::firstPage() { setCurrentPage(0); }
void PreviewWindow::priorPage() { setCurrentPage(m_page - 1); }
void PreviewWindow::nextPage() { setCurrentPage(m_page + 1); }
void PreviewWindow::lastPage() { setCurrentPage(pageCount() - 1); }

bool PreviewWindow::findNext(const QString& text, bool backwards)
{
    if (m_preparing || text.isEmpty())
        return false;
    // A new search starts at the page shown.
    if (!m_matches.step(m_report.preparedReport(), text, m_page, backwards)) {
        m_view->viewport()->update();
        return false;
    }
    const MatchList::Match found = m_matches.current();
    m_page = found.page;
    updateState();
    m_view->centreOnItem(found.page, found.item);
    pageScrolled(found.page);
    return true;
}

void PreviewWindow::requireWholeReport() const
{
    if (m_preparing)
        throw ReportError(QStringLiteral("El reporte aún se está preparando"));
}

void PreviewWindow::savePrepared(const QString& path)
{
    requireWholeReport();
    PreparedExport file;
    const QString target = ExportDialog::withExtension(path, file.fileExtension());
    if (runLong(QStringLiteral("Guardando %1…").arg(QFileInfo(target).fileName()),
                [&](RunObserver& observer) { m_report.exportTo(file, target, std::nullopt, &observer); }))
        showStatus(QStringLiteral("Guardado en %1").arg(target));
}

void PreviewWindow::loadPrepared(const QString& path)
{
    requireWholeReport();
    m_report.loadPreparedReport(path);
    m_page = 0;
    refresh();
}

void PreviewWindow::exportWith(ExportFilter* filter, const QString& path)
{
    requireWholeReport();
    if (filter)
        m_report.exportTo(*filter, path);
}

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
    requireWholeReport();
    ExportFilter* pdf = nullptr;
    for (ExportFilter* f : m_report.exportFormats())
        if (f->kind() == QLatin1String("pdf")) {
            pdf = f;
            break;
        }
    if (!pdf)
        throw ReportError(QStringLiteral("El reporte no tiene exportación a PDF"));
    const QString folder = exportFolder();
    QDir().mkpath(folder);
    QString name = m_report.title();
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
        if (quickExport().isEmpty())
            showStatus(QStringLiteral("Exportación cancelada"));
    });
}

void PreviewWindow::onExport()
{
    guarded([&] {
        requireWholeReport();
        ExportDialog dialog(m_report, m_page, pageCount(), exportFolder(), this);
        if (dialog.exec() != QDialog::Accepted || !dialog.filter())
            return;
        ExportFilter* filter = dialog.filter();
        const QString path = dialog.path();
        const auto pages = dialog.pages();
        m_exportFolder = QFileInfo(path).absolutePath();
        QStringList files;
        const bool done = runLong(QStringLiteral("Exportando %1…").arg(QFileInfo(path).fileName()), [&](RunObserver& observer) {
            files = m_report.exportTo(*filter, path, pages, &observer);
        });
        showStatus(done ? QStringLiteral("Exportado a %1").arg(files.join(QStringLiteral(", "))) : QStringLiteral("Exportación cancelada"));
    });
}

void PreviewWindow::onPageSetup()
{
    guarded([&] {
        requireWholeReport();
        ReportWindows* w = windows();
        if (!w)
            return;
        QPrinter& printer = w->printerSettings();
        QPageSetupDialog dialog(&printer, this);
        dialog.setObjectName(QStringLiteral("PageSetupDialog"));
        if (dialog.exec() != QDialog::Accepted)
            return;
        // The user's paper, orientation and margins; the report is laid out on them again.
        const QPageLayout before = m_report.pageLayout();
        m_report.setPageLayout(printer.pageLayout());
        try {
            if (!runLong(QStringLiteral("Preparando el reporte en la nueva página…"), [&](RunObserver& observer) { m_report.prepareReport(true, &observer); })) {
                m_report.setPageLayout(before);
                return;
            }
        } catch (...) {
            m_report.setPageLayout(before);
            throw;
        }
        refresh();
    });
}

void PreviewWindow::onPrint()
{
    guarded([&] {
        requireWholeReport();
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
        showStatus(QStringLiteral("Coincidencia %1 de %2").arg(m_matches.index() + 1).arg(m_matches.size()));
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
        QImage image((doc.pages[m_page].size * (dpi / UnitsPerInch)).toSize(), QImage::Format_RGB32);
        image.setDotsPerMeterX(qRound(dpi / 0.0254));
        image.setDotsPerMeterY(qRound(dpi / 0.0254));
        image.fill(Qt::white);
        {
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
        QApplication::clipboard()->setText(document().pages[m_page].texts().join(QLatin1Char('\n')));
        showStatus(QStringLiteral("Texto de la página %1 copiado").arg(m_page + 1));
    });
}

void PreviewWindow::showStatus(const QString& message)
{
    m_message->setText(message);
}

void PreviewWindow::showError(const QString& message)
{
    // open(), not exec(): the box is modal to the window without a nested event loop.
    auto* box = new QMessageBox(QMessageBox::Critical, windowTitle(), message, QMessageBox::Ok, this);
    box->setObjectName(QStringLiteral("PreviewError"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
    emit errorShown(message);
}

} // namespace rpt
