/*
 * Shows a prepared report with its tool bars, outline, pages and derivation panel, and carries out
 * the commands on it. The page and zoom shown are held here: the setters change them, bring boxes
 * and view in line through updateState() and then scroll, while the view reports the user's own
 * scrolling back through pageScrolled(). A run goes from beginRun() through runProgress() to
 * endRun(); in between, commands that need a finished report are disabled, and the require
 * functions refuse them as well. The file, print, find and copy commands run inside guarded(),
 * which turns exceptions into messages, and long work goes through runLong(), where false is taken
 * as cancelled.
 */
#include "engine/ui/PreviewWindow.h"

#include "engine/PagePainter.h"
#include "engine/PreparedExport.h"
#include "engine/Report.h"
#include "engine/ui/DerivationPanel.h"
#include "engine/ui/ExportDialog.h"
#include "engine/ui/PageView.h"
#include "engine/ui/ReportWindows.h"
#include "engine/ui/WindowParts.h"

#include <QAbstractScrollArea>
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QIcon>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPageSetupDialog>
#include <QPainter>
#include <QPointer>
#include <QPrinter>
#include <QRegularExpression>
#include <QScopeGuard>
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
        // Runs once, with the first icon asked for, so the theme is set before any lookup below. A
        // theme the desktop chose itself is kept.
        if (QIcon::themeName().isEmpty() || QIcon::themeName() == QLatin1String("hicolor"))
            QIcon::setThemeName(QStringLiteral("Adwaita"));
        return true;
    }();
    Q_UNUSED(themed);
    return QIcon::fromTheme(name);
}

// Stored as hidden rather than shown, so that a missing value reads as false and the outline may
// appear.
const QString OutlineHiddenKey = QStringLiteral("preview/outlineHidden");
// Names the property that keeps an action's original tool tip, which updateActions() extends with
// a reason and later puts back.
const char* const BaseToolTip = "baseToolTip";

// What a tool needs before it works.
enum class Needs { Nothing, RunEnded, WholeReport };

// What an export wrote: the file, or how many in which folder with their names in the tool tip
// (the first ones: a tool tip taller than the screen shows nothing useful).
std::pair<QString, QString> exportedStatus(const QStringList& files)
{
    if (files.size() == 1)
        return {QStringLiteral("Exportado a %1").arg(QDir::toNativeSeparators(files.constFirst())), {}};
    const QString folder = files.isEmpty() ? QString() : QDir::toNativeSeparators(QFileInfo(files.constFirst()).absolutePath());
    constexpr int Listed = 30;
    QStringList names;
    // With 35 files the tip has 30 names and then "… y 5 más"; with 30 or fewer, mid() returns
    // them all and the extra line is left out.
    for (const QString& f : files.mid(0, Listed))
        names.append(QFileInfo(f).fileName());
    if (files.size() > Listed)
        names.append(QStringLiteral("… y %1 más").arg(files.size() - Listed));
    return {QStringLiteral("Exportado a %1 en «%2»").arg(counted(int(files.size()), QStringLiteral("archivo"), QStringLiteral("archivos")), folder),
            names.join(QLatin1Char('\n'))};
}

} // namespace

// Runs a command and keeps its exceptions out of Qt's event loop, which does not support them
// passing through. Cancelling is the user's own choice, so it gives a line of status and not an
// error box. The catch-all stays last, for what is not a std::exception.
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
    // The settings' zoom counts only when positive; otherwise the window opens at 1, which is 100
    // %.
    m_zoom = report.settings().previewZoom > 0 ? report.settings().previewZoom : 1;

    m_toolBar = new QToolBar(this);
    m_toolBar->setObjectName(QStringLiteral("PreviewToolBar"));
    m_toolBar->setIconSize(QSize(20, 20));
    m_toolBar->setToolButtonStyle(Qt::ToolButtonIconOnly);
    const QStringList buttons = report.settings().previewButtons;
    // An empty list in the settings offers all the buttons, and an entry without a settings' name
    // is always shown.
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
        Needs needs = Needs::Nothing;
        // A widget instead of a button, made for the tool bar and for its overflow menu alike.
        QWidget* (PreviewWindow::*widget)(QWidget* parent) = nullptr;
        const char* tip = nullptr;      // when not the text and the first key
        QMenu* (PreviewWindow::*menu)() = nullptr;
    };
    auto addTools = [&](QToolBar* bar, std::initializer_list<Tool> tools) {
        for (const Tool& t : tools) {
            if (!offered(t.button))
                continue;
            // Tested before the name, since a widget entry has a name too; what then remains
            // without one is a separator.
            if (t.widget) {
                // A copy, because the factory runs later, when the list of tools that t refers to
                // is gone.
                const auto make = t.widget;
                auto* a = new ToolWidgetAction([this, make](QWidget* parent) { return (this->*make)(parent); }, bar);
                a->setObjectName(QLatin1String(t.name));
                bar->addAction(a);
                continue;
            }
            if (!t.name) {
                bar->addSeparator();
                continue;
            }
            const QString text = QString::fromUtf8(t.text);
            auto* a = new QAction(themeIcon(QLatin1String(t.icon)), text, bar);
            a->setObjectName(QLatin1String(t.name));
            if (t.menu)
                a->setMenu((this->*t.menu)());
            bar->addAction(a);
            // The button exists only once the action is in the bar. InstantPopup opens the menu on
            // a plain click, as the entry has no command of its own.
            if (auto* button = qobject_cast<QToolButton*>(bar->widgetForAction(a)); button && t.menu)
                button->setPopupMode(QToolButton::InstantPopup);
            a->setShortcuts(t.keys);
            // An explicit tip wins; otherwise the text, followed by the first shortcut in brackets
            // when there is one.
            a->setToolTip(t.tip ? QString::fromUtf8(t.tip)
                          : t.keys.isEmpty() ? text
                                             : QStringLiteral("%1 (%2)").arg(text, t.keys.constFirst().toString(QKeySequence::NativeText)));
            if (t.run)
                connect(a, &QAction::triggered, this, t.run);
            // Taken after the tool tip is set, so the stored text is the one without a reason
            // appended.
            a->setProperty(BaseToolTip, a->toolTip());
            // The two lists are what updateActions() goes through; a tool in neither stays enabled
            // during a run.
            if (t.needs == Needs::RunEnded)
                m_runEndedOnly.append(a);
            else if (t.needs == Needs::WholeReport)
                m_wholeReportOnly.append(a);
        }
    };
    addTools(m_toolBar, {
        {"print", "actPrint", "Imprimir", "document-print", {QKeySequence::Print}, &PreviewWindow::onPrint, Needs::WholeReport},
        {"load", "actOpen", "Abrir reporte preparado", "document-open", {QKeySequence::Open}, &PreviewWindow::onOpen, Needs::RunEnded},
        {"save", "actSave", "Guardar reporte preparado", "document-save", {QKeySequence::Save}, &PreviewWindow::onSave, Needs::WholeReport},
        {"export", "actExport", "Exportar…", "document-send", {QKeySequence(Qt::CTRL | Qt::Key_E)}, &PreviewWindow::onExport, Needs::WholeReport},
        {"exportQuick", "actQuickExport", "Exportar a PDF", "x-office-document", {QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_E)},
         &PreviewWindow::onQuickExport, Needs::WholeReport},
        {nullptr},
        {"zoom", "actZoomOut", "Alejar", "zoom-out", {QKeySequence(Qt::CTRL | Qt::Key_Minus)}, &PreviewWindow::zoomOut},
        {.button = "zoom", .name = "actZoom", .widget = &PreviewWindow::makeZoomBox},
        // Ctrl+= too: on most keyboards plus needs Shift.
        {"zoom", "actZoomIn", "Acercar", "zoom-in", {QKeySequence(Qt::CTRL | Qt::Key_Plus), QKeySequence(Qt::CTRL | Qt::Key_Equal)},
         &PreviewWindow::zoomIn},
        {"zoom", "actFitWidth", "Ancho de página", "zoom-fit-best", {QKeySequence(Qt::CTRL | Qt::Key_2)}, &PreviewWindow::fitWidth},
        {"zoom", "actWholePage", "Página completa", "zoom-original", {QKeySequence(Qt::CTRL | Qt::Key_1)}, &PreviewWindow::wholePage},
        {"zoom"},
        {"navigator", "actFirst", "Primera página", "go-first", {QKeySequence(Qt::CTRL | Qt::Key_Home)}, &PreviewWindow::firstPage},
        {"navigator", "actPrior", "Página anterior", "go-previous", {QKeySequence(Qt::Key_PageUp)}, &PreviewWindow::priorPage},
        {.button = "navigator", .name = "actPage", .widget = &PreviewWindow::makePageBox},
        {"navigator", "actNext", "Página siguiente", "go-next", {QKeySequence(Qt::Key_PageDown)}, &PreviewWindow::nextPage},
        {"navigator", "actLast", "Última página", "go-last", {QKeySequence(Qt::CTRL | Qt::Key_End)}, &PreviewWindow::lastPage},
        {"navigator"},
        {"outline", "actOutline", "Esquema", "format-justify-left", {QKeySequence(Qt::Key_F4)}, &PreviewWindow::toggleOutline},
        {"pageSetup", "actPageSetup", "Configurar página", "document-page-setup", {}, &PreviewWindow::onPageSetup, Needs::RunEnded},
        {"tools", "actTools", "Herramientas", "applications-utilities", {}, nullptr, Needs::Nothing, nullptr, "Herramientas de la página",
         &PreviewWindow::makeToolsMenu},
        {"edit", "actEdit", "Editar", "accessories-text-editor"},
    });
    // Null when the settings do not offer the button, so later uses of m_outlineAction check it
    // first.
    m_outlineAction = m_toolBar->findChild<QAction*>(QStringLiteral("actOutline"));
    if (m_outlineAction)
        m_outlineAction->setCheckable(true);
    // May be null as well, for the same reason; updateActions() tests it.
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
        {.button = "find", .name = "actFindText", .widget = &PreviewWindow::makeFindBox},
        {"find", "actFindPrior", "Anterior coincidencia", "go-up", {QKeySequence(Qt::SHIFT | Qt::Key_F3)}, &PreviewWindow::onFindPrior, Needs::RunEnded,
         nullptr, "Anterior coincidencia (Mayús+F3)"},
        {"find", "actFind", "Siguiente coincidencia", "go-down", {QKeySequence(Qt::Key_F3)}, &PreviewWindow::onFindNext, Needs::RunEnded},
        {"find"},
        {nullptr, "actClose", "Cerrar", "window-close", {}, &PreviewWindow::reject, Needs::Nothing, nullptr, "Cerrar (Esc)"},
    });
    // Fixed at its preferred width, so a narrow window takes the room from the main tool bar only.
    side->setFixedWidth(side->sizeHint().width());

    auto* bars = new QHBoxLayout;
    bars->setContentsMargins(0, 0, 0, 0);
    bars->setSpacing(0);
    bars->addWidget(m_toolBar, 1);
    bars->addWidget(side);

    // Below the pages, while a run goes on: how far it got, and its Cancel button.
    m_runBar = new QWidget(this);
    m_runBar->setObjectName(QStringLiteral("pnlRun"));
    m_status = new StatusLabel(m_runBar);
    m_status->setObjectName(QStringLiteral("lblStatus"));
    m_cancel = new QAction(QStringLiteral("Cancelar"), this);
    m_cancel->setObjectName(QStringLiteral("actCancel"));
    m_cancel->setVisible(false);
    // Cancel shares reject() with closing; during a run that asks for a stop and leaves the window
    // open.
    connect(m_cancel, &QAction::triggered, this, &PreviewWindow::reject);
    m_cancelButton = new QToolButton(m_runBar);
    m_cancelButton->setObjectName(QStringLiteral("btnCancel"));
    m_cancelButton->setDefaultAction(m_cancel);
    auto* runLayout = new QHBoxLayout(m_runBar);
    runLayout->setContentsMargins(8, 2, 8, 2);
    runLayout->addWidget(m_status, 1);
    runLayout->addWidget(m_cancelButton);
    m_runBar->setVisible(false);

    // What the last action says (find, export), under the pages.
    m_message = new StatusLabel(this);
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
    // A click, Enter or the arrow keys show the group's page.
    connect(m_outline, &QTreeWidget::itemClicked, this, &PreviewWindow::showOutlineItem);
    connect(m_outline, &QTreeWidget::itemActivated, this, &PreviewWindow::showOutlineItem);
    // The item is null when the current one goes away, as on clearing the list, and then there is
    // no page to show.
    connect(m_outline, &QTreeWidget::currentItemChanged, this, [this](QTreeWidgetItem* item) {
        if (item)
            showOutlineItem(item);
    });

    m_view = new PageView(*this);
    connect(m_view, &PageView::pageScrolled, this, &PreviewWindow::pageScrolled);
    m_splitter = new QSplitter(this);
    m_splitter->setObjectName(QStringLiteral("splPreview"));
    m_splitter->addWidget(m_outline);
    m_splitter->addWidget(m_view);
    m_splitter->setStretchFactor(1, 1);
    m_splitter->setSizes({240, 760});
    // "Cómo se obtuvo" beside the pages, for a figure clicked or found.
    m_derivationPanel = new DerivationPanel(*this);
    m_splitter->addWidget(m_derivationPanel);
    m_splitter->setCollapsible(m_splitter->indexOf(m_derivationPanel), false);
    // A click goes from the view to the panel, and what the panel explains comes back to the view,
    // which frames it. The two know each other only through these signals.
    connect(m_view, &PageView::textClicked, m_derivationPanel, &DerivationPanel::showText);
    connect(m_view, &PageView::activated, m_derivationPanel, &DerivationPanel::showCurrentMatch);
    connect(m_derivationPanel, &DerivationPanel::explainedTextChanged, m_view, &PageView::setExplainedText);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addLayout(bars);
    layout->addWidget(m_splitter, 1);
    layout->addWidget(m_message);
    layout->addWidget(m_runBar);
    // Last, because it uses the view, the panel, the outline and the message label, which must all
    // exist by now.
    refresh();
    m_view->setFocus();
}

PreviewWindow::~PreviewWindow() = default;

// Can run more than once, for the tool bar and for its overflow menu, so each box is added to a
// list that updateZoomBoxes() keeps in step.
QWidget* PreviewWindow::makeZoomBox(QWidget* parent)
{
    auto* box = new QComboBox(parent);
    box->setObjectName(QStringLiteral("cmbZoom"));
    box->setToolTip(QStringLiteral("Zoom"));
    // The item data holds the factor, 0.25 for 25 %, which is what setZoom() takes and
    // updateZoomBoxes() looks for.
    for (int pct : {25, 50, 75, 100, 125, 150, 200, 300, 400})
        box->addItem(QStringLiteral("%1%").arg(pct), pct / 100.0);
    // activated() fires only for a choice made by the user, so setting the index from the program
    // does not set the zoom again.
    connect(box, &QComboBox::activated, this, [this, box](int index) {
        guarded([&] { setZoom(box->itemData(index).toDouble()); });
    });
    m_zoomBoxes.append(box);
    updateZoomBoxes();
    return box;
}

QWidget* PreviewWindow::makePageBox(QWidget* parent)
{
    auto* panel = new QWidget(parent);
    panel->setObjectName(QStringLiteral("pnlPage"));
    auto* box = new QSpinBox(panel);
    box->setObjectName(QStringLiteral("spnPage"));
    box->setToolTip(QStringLiteral("Página"));
    // Without tracking, typing 12 goes to page 12 once; with it, page 1 would be shown on the way.
    box->setKeyboardTracking(false);
    // The box counts from 1 and the window from 0.
    connect(box, &QSpinBox::valueChanged, this, [this](int v) { setCurrentPage(v - 1); });
    auto* count = new QLabel(panel);
    count->setObjectName(QStringLiteral("lblPageCount"));
    auto* row = new QHBoxLayout(panel);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    row->addWidget(box);
    row->addWidget(count);
    m_pageBoxes.append(box);
    m_pageCounts.append(count);
    // Gives the new box its range and value at once, as it may be made long after the window
    // opened.
    updatePageBoxes();
    return panel;
}

QMenu* PreviewWindow::makeToolsMenu()
{
    auto* menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("mnuTools"));
    QAction* image = menu->addAction(QStringLiteral("Copiar la página como imagen"), this, &PreviewWindow::copyPageImage);
    image->setObjectName(QStringLiteral("actCopyPageImage"));
    QAction* text = menu->addAction(QStringLiteral("Copiar el texto de la página"), this, &PreviewWindow::copyPageText);
    text->setObjectName(QStringLiteral("actCopyPageText"));
    return menu;
}

QWidget* PreviewWindow::makeFindBox(QWidget* parent)
{
    // The side bar never folds: one box only.
    m_findEdit = new QLineEdit(parent);
    m_findEdit->setObjectName(QStringLiteral("edtFind"));
    m_findEdit->setPlaceholderText(QStringLiteral("Buscar texto"));
    m_findEdit->setToolTip(QStringLiteral("Buscar (Ctrl+F; siguiente F3, anterior Mayús+F3)"));
    m_findEdit->setClearButtonEnabled(true);
    m_findEdit->setFixedWidth(170);
    // For the Escape key, which eventFilter() takes before the dialog can close on it.
    m_findEdit->installEventFilter(this);
    connect(m_findEdit, &QLineEdit::returnPressed, this, &PreviewWindow::onFindNext);
    // A widget among actions: this is why the list holds QObject pointers and updateActions()
    // tries both types.
    m_runEndedOnly.append(m_findEdit);
    // Made along with the box, so Ctrl+F exists only when the settings offer the search.
    auto* focusFind = new QShortcut(QKeySequence::Find, this);
    connect(focusFind, &QShortcut::activated, this, [this] {
        m_findEdit->setFocus();
        m_findEdit->selectAll();
    });
    return m_findEdit;
}

void PreviewWindow::onFindNext() { onFind(false); }
void PreviewWindow::onFindPrior() { onFind(true); }
// Zooming in and then out multiplies and divides by the same 1.25, so it returns to the same zoom
// unless setZoom() hits a limit.
void PreviewWindow::zoomIn() { setZoom(m_zoom * 1.25); }
void PreviewWindow::zoomOut() { setZoom(m_zoom / 1.25); }
void PreviewWindow::toggleOutline()
{
    // The user's choice: remembered for the windows that open later.
    const bool on = m_outlineAction->isChecked();
    // From now on showOutlineIfGrouped() leaves the outline alone, so a later run does not undo
    // the user's choice.
    m_outlineDecided = true;
    windowSettings()->setValue(OutlineHiddenKey, !on);
    setOutlineVisible(on);
}

// May be null; runLong() then works without it, and page setup does nothing.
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

namespace {

// Where the first quick export of this session went: later ones go there without asking.
QString& quickExportFolder()
{
    // One value for the whole process, shared by its preview windows. quickExport() writes it
    // through the returned reference, and it is lost on exit.
    static QString folder;
    return folder;
}

} // namespace

// Tries in turn the folder last used in this window, the one of the quick export, the user's
// documents and, failing all these, the home folder.
QString PreviewWindow::exportFolder() const
{
    // A folder gone since (deleted, a drive taken out) is not proposed: a file dialog would open
    // in the process's working folder instead.
    for (const QString& folder : {m_exportFolder, quickExportFolder()})
        if (!folder.isEmpty() && QFileInfo(folder).isDir())
            return folder;
    const QString docs = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    return docs.isEmpty() || !QFileInfo(docs).isDir() ? QDir::homePath() : docs;
}

// An empty note means the report is whole. The actions, the checks before a command and the bar
// under the pages all take this one test as their answer.
QString PreviewWindow::incompleteNote() const
{
    return m_report.cancelledAtPage() > 0
        ? QStringLiteral("Reporte incompleto: cancelado en la página %1").arg(m_report.cancelledAtPage())
        : QString();
}

void PreviewWindow::updateActions()
{
    for (QObject* o : std::as_const(m_runEndedOnly)) {
        if (auto* a = qobject_cast<QAction*>(o))
            a->setEnabled(!m_preparing);
        else if (auto* w = qobject_cast<QWidget*>(o))
            w->setEnabled(!m_preparing);
    }
    // An incomplete report is not printed, saved or exported as if it were the whole; the tool
    // tips say why.
    const QString note = incompleteNote();
    for (QAction* a : std::as_const(m_wholeReportOnly)) {
        a->setEnabled(!m_preparing && note.isEmpty());
        // Built from the stored text each time, so repeated updates do not pile one reason on
        // another, and the plain tip comes back once the report is whole.
        const QString base = a->property(BaseToolTip).toString();
        a->setToolTip(!m_preparing && !note.isEmpty() ? QStringLiteral("%1: %2").arg(base, note) : base);
    }
    // Page setup lays the report out again: only a report run from its template can.
    if (!m_preparing && m_pageSetupAction) {
        const bool can = m_report.hasTemplate() && m_report.resultFromTemplate();
        m_pageSetupAction->setEnabled(can);
        m_pageSetupAction->setToolTip(can ? QStringLiteral("Configurar página")
                                          : QStringLiteral("Configurar página: un reporte abierto de un archivo no se vuelve a preparar"));
    }
}

void PreviewWindow::beginRun()
{
    // Set before updateActions() and refresh(), which read it to decide what is enabled.
    m_preparing = true;
    // Forgets a request to close left over from an earlier run.
    m_closeRequested = false;
    updateActions();
    m_cancel->setVisible(true);
    m_cancelButton->setVisible(true);
    m_runBar->setVisible(true);
    m_status->setStatus(QStringLiteral("Preparando…"));
    refresh();
}

void PreviewWindow::runProgress()
{
    m_status->setStatus(QStringLiteral("Preparando… %1").arg(counted(pageCount(), QStringLiteral("página"), QStringLiteral("páginas"))));
    // The count grows during the run, so the page boxes need a new range before the user can reach
    // the new pages.
    updatePageBoxes();
    // The shown page stays while later ones are laid out below it.
    m_view->relayout();
    // The outline reads every page so far: at a pace, not after each one.
    if (!m_outlineClock.isValid() || m_outlineClock.hasExpired(OutlinePaceMs)) {
        // The first call finds the clock not started and fills the outline at once; later ones
        // wait until OutlinePaceMs has passed. Pages skipped meanwhile are picked up by the next
        // update, or by refresh() in endRun().
        m_outlineClock.start();
        showOutlineIfGrouped();
        if (m_outline->isVisible())
            updateOutline();
    }
}

void PreviewWindow::endRun()
{
    // Cleared first, since the refresh below enables the actions by it.
    m_preparing = false;
    m_cancel->setVisible(false);
    m_cancelButton->setVisible(false);
    // A cancelled run's pages stay, and the bar under them says they are not the whole report.
    const QString note = incompleteNote();
    // The same bar that showed the progress now stays only to hold the note; with the whole report
    // it is hidden.
    m_runBar->setVisible(!note.isEmpty());
    m_status->setStatus(note);
    refresh();
    // Asked once more at the end, because the last progress call may have fallen within the
    // outline's pace and been skipped.
    showOutlineIfGrouped();
}

void PreviewWindow::closeEvent(QCloseEvent* event)
{
    // Closing during a run stops it; the window goes once it has stopped.
    if (m_preparing) {
        m_closeRequested = true;
        // Only asks the run to stop. Ignoring the event is what keeps the window alive while the
        // work still uses it.
        reject();
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}

// Escape, the close button and Cancel all arrive here. During a run the window does not close; it
// emits cancelRequested() and waits.
void PreviewWindow::reject()
{
    if (m_preparing) {
        m_status->setStatus(QStringLiteral("Cancelando…"));
        emit cancelRequested();
        return;
    }
    QDialog::reject();
}

// Call this whenever the document's pages have been replaced. It drops what refers to the old
// ones, which are the matches, the painter and the explained text, before anything new is laid
// out.
void PreviewWindow::refresh()
{
    // What the last action said was about the pages shown before.
    m_matches.clear();
    m_message->setStatus({});
    m_view->resetPainter();
    m_derivationPanel->reset();
    // Keeps the page inside the new document: page index 9 of a report that now has 4 pages
    // becomes 3, and without pages it is 0.
    m_page = qBound(0, m_page, qMax(0, pageCount() - 1));
    // No real count equals -1, so the next updateOutline() rebuilds the list even if the new
    // document has as many pages as the old.
    m_outlinePages = -1;
    updateActions();
    updateState();
    // After updateState(), because scrolling needs the page tops that it has just worked out.
    m_view->scrollToPage(m_page);
    if (m_outline->isVisible())
        updateOutline();
}

// Does not scroll. Its callers do so afterwards, once relayout() has renewed the page positions.
void PreviewWindow::updateState()
{
    updatePageBoxes();
    updateZoomBoxes();
    m_view->relayout();
}

void PreviewWindow::updatePageBoxes()
{
    const int count = pageCount();
    // Boxes made for an overflow menu can be gone by now; their entries have turned null and are
    // dropped before the loop.
    m_pageBoxes.removeAll(nullptr);
    m_pageCounts.removeAll(nullptr);
    for (QSpinBox* box : std::as_const(m_pageBoxes)) {
        // Without the block, setting the value would call setCurrentPage(), and scrolling by hand
        // would jump to the top of each page it reaches.
        const QSignalBlocker block(box);
        // Without pages both the range and the value are 0, so the box does not claim a page 1.
        box->setRange(count ? 1 : 0, count);
        box->setValue(count ? m_page + 1 : 0);
    }
    for (QLabel* label : std::as_const(m_pageCounts))
        label->setText(QStringLiteral(" de %1 ").arg(count));
    // Also reached while the constructor is making the page box, before there is an outline;
    // followOutline() checks for that.
    followOutline();
}

void PreviewWindow::updateZoomBoxes()
{
    m_zoomBoxes.removeAll(nullptr);
    for (QComboBox* box : std::as_const(m_zoomBoxes)) {
        const QSignalBlocker block(box);
        // Looks for the exact factor: 1.25 selects 125 %, while 0.8 is not in the list, so no item
        // is selected and the placeholder shows "80%".
        const int i = box->findData(m_zoom);
        if (i >= 0) {
            box->setCurrentIndex(i);
        } else {
            box->setCurrentIndex(-1);
            box->setPlaceholderText(QStringLiteral("%1%").arg(qRound(m_zoom * 100)));
        }
    }
}

void PreviewWindow::updateOutline()
{
    // The same number of pages is taken as an unchanged outline, which makes repeated calls cheap;
    // refresh() resets the number to force a rebuild.
    if (m_outlinePages == pageCount())
        return;
    m_outlinePages = pageCount();
    // Filling the list moves no page.
    const QSignalBlocker block(m_outline);
    m_outline->clear();
    for (const Report::OutlineEntry& e : m_report.outline()) {
        auto* item = new QTreeWidgetItem(m_outline, {e.text, QString::number(e.page + 1)});
        // The 0-based page and the group's rectangle travel with the item, so showOutlineItem()
        // need not ask the report again; the column shows the page from 1.
        item->setData(0, Qt::UserRole, e.page);
        item->setData(1, Qt::UserRole, e.rect);
        item->setToolTip(0, e.text);
        item->setTextAlignment(1, Qt::AlignRight | Qt::AlignVCenter);
    }
    // Still under the block, so selecting the item does not scroll the view.
    if (QTreeWidgetItem* current = outlineItemOn(m_page))
        m_outline->setCurrentItem(current);
}

// Relies on groups being listed in page order. With groups starting on pages 0, 2, 2 and 5, page 2
// gives the first of the two that start there, and page 3 gives the second, the one that goes on.
QTreeWidgetItem* PreviewWindow::outlineItemOn(int page) const
{
    // The page's first group when one starts on it, else the group it goes on with.
    QTreeWidgetItem* found = nullptr;
    for (int i = 0; i < m_outline->topLevelItemCount(); ++i) {
        QTreeWidgetItem* item = m_outline->topLevelItem(i);
        const int start = item->data(0, Qt::UserRole).toInt();
        if (start > page)
            break;
        if (!found || start < page || found->data(0, Qt::UserRole).toInt() != page)
            found = item;
    }
    // A page before the first group gets that group; an empty outline gives nullptr.
    return found ? found : m_outline->topLevelItem(0);
}

void PreviewWindow::followOutline()
{
    // The outline's current group follows the pages shown, so that its arrow keys go on from
    // there; a group that still runs on the page shown stays (the second of two on one page,
    // clicked, stays chosen).
    if (!m_outline || !m_outline->isVisible())
        return;
    if (QTreeWidgetItem* current = m_outline->currentItem()) {
        QTreeWidgetItem* next = m_outline->topLevelItem(m_outline->indexOfTopLevelItem(current) + 1);
        // A group may end on the page where the next begins: one starting on 2, with the next on
        // 5, is kept for pages 2 to 5 and left at 6. The last group has no next and runs to the
        // end.
        if (current->data(0, Qt::UserRole).toInt() <= m_page && (!next || next->data(0, Qt::UserRole).toInt() >= m_page))
            return;
    }
    // Without the block, the new current item would call showOutlineItem() and scroll away from
    // where the user is.
    const QSignalBlocker block(m_outline);
    if (QTreeWidgetItem* item = outlineItemOn(m_page))
        m_outline->setCurrentItem(item);
}

void PreviewWindow::showOutlineItem(QTreeWidgetItem* item)
{
    const int page = item->data(0, Qt::UserRole).toInt();
    const QRectF rect = item->data(1, Qt::UserRole).toRectF();
    // Comes first because it renews the page positions and scrolls to the page's top;
    // scrollToPoint() then moves on to the group itself, whose height is in the page's units.
    setCurrentPage(page);
    m_view->scrollToPoint(page, rect.top());
    pageScrolled(page);
}

void PreviewWindow::showOutlineIfGrouped()
{
    // Once per window, when the report has more than one group, unless the user hid it before.
    if (m_outlineDecided || !m_outlineAction)
        return;
    // Returns without deciding, so a later call in the same run can still show the outline once a
    // second group has come in.
    if (m_report.outline().size() < 2)
        return;
    // Set even when the stored choice is to hide it, so the question is settled once for this
    // window.
    m_outlineDecided = true;
    if (!windowSettings()->value(OutlineHiddenKey, false).toBool())
        setOutlineVisible(true);
}

void PreviewWindow::setOutlineVisible(bool on)
{
    // Filled before it is shown, so that an old or empty list never appears.
    if (on)
        updateOutline();
    m_outline->setVisible(on);
    // setChecked() does not emit triggered(), so this does not run toggleOutline() and is not
    // saved as the user's choice.
    if (m_outlineAction && m_outlineAction->isChecked() != on)
        m_outlineAction->setChecked(on);
}

// Takes over the page the view reports and updates the boxes, but does not scroll, which would
// pull the pages from under the user. Most calls name the page already current and end at once.
void PreviewWindow::pageScrolled(int page)
{
    if (page == m_page)
        return;
    m_page = page;
    updatePageBoxes();
}

void PreviewWindow::setCurrentPage(int page)
{
    // Limits any request to the pages there are, so the navigation commands need no checks: -1
    // becomes 0, one past the end becomes the last page, and without pages the result is 0.
    const int p = qBound(0, page, qMax(0, pageCount() - 1));
    m_page = p;
    updateState();
    m_view->scrollToPage(p);
}

void PreviewWindow::setZoom(qreal zoom)
{
    // Between 10 % and 1000 %, whichever way the zoom was asked for.
    m_zoom = qBound<qreal>(0.1, zoom, 10);
    updateState();
    // The page tops have moved with the new scale, so the old scroll value would point at another
    // place.
    m_view->scrollToPage(m_page);
}

void PreviewWindow::fitWidth()
{
    // True only when there are no pages, and then there is nothing to measure.
    if (m_page >= pageCount())
        return;
    const QSizeF page = document().pages[m_page].size * unitScale(m_view->viewport());
    // The page is measured at zoom 1, so the quotient is the zoom itself. The scroll bar's width
    // is taken off so that it does not cover the page: 900 less 20 over a page of 800 gives 1.1.
    setZoom((m_view->pageAreaSize().width() - m_view->verticalScrollBar()->sizeHint().width()) / page.width());
}

void PreviewWindow::wholePage()
{
    if (m_page >= pageCount())
        return;
    const QSizeF page = document().pages[m_page].size * unitScale(m_view->viewport());
    const QSize room = m_view->pageAreaSize();
    // The tighter side decides: a room of 1000 by 700 for a page of 800 by 1000 gives 1.25 and
    // 0.7, and 0.7 shows it whole.
    setZoom(qMin(room.width() / page.width(), room.height() / page.height()));
}

void PreviewWindow::firstPage() { setCurrentPage(0); }
void PreviewWindow::priorPage() { setCurrentPage(m_page - 1); }
void PreviewWindow::nextPage() { setCurrentPage(m_page + 1); }
void PreviewWindow::lastPage() { setCurrentPage(pageCount() - 1); }

bool PreviewWindow::findNext(const QString& text, bool backwards)
{
    // Leaves the present matches untouched; during a run the pages are still changing, so nothing
    // is searched.
    if (m_preparing || text.isEmpty())
        return false;
    // A new search starts at the page shown.
    if (!m_matches.step(m_report.preparedReport(), text, m_page, backwards)) {
        // The step may have changed the matches even though none is current, so the marks are
        // drawn afresh.
        m_view->viewport()->update();
        return false;
    }
    const MatchList::Match found = m_matches.current();
    // Set before updateState(), which writes it into the boxes; centring follows, as it needs the
    // positions laid out there.
    m_page = found.page;
    updateState();
    m_view->centreOnItem(found.page, found.item);
    pageScrolled(found.page);
    return true;
}

// Repeats as an exception what the disabled actions already say, since savePrepared(),
// loadPrepared() and the exports can also be called without a button.
void PreviewWindow::requireRunEnded() const
{
    if (m_preparing)
        throw ReportError(QStringLiteral("El reporte aún se está preparando"));
}

void PreviewWindow::requireWholeReport() const
{
    // First the run, then the note: while a report is being prepared, whether it is complete is
    // not yet the question.
    requireRunEnded();
    if (const QString note = incompleteNote(); !note.isEmpty())
        throw ReportError(note);
}

void PreviewWindow::savePrepared(const QString& path)
{
    requireWholeReport();
    PreparedExport file;
    const QString target = ExportDialog::withExtension(path, file.fileExtension());
    // The work refers to local variables, so it relies on runLong() returning only when the work
    // is over. A cancelled save leaves the message as it was.
    if (runLong(QStringLiteral("Guardando %1…").arg(QFileInfo(target).fileName()),
                [&](RunObserver& observer) { m_report.exportTo(file, target, std::nullopt, &observer); }))
        showStatus(QStringLiteral("Guardado en %1").arg(target));
}

void PreviewWindow::loadPrepared(const QString& path)
{
    requireRunEnded();
    m_report.loadPreparedReport(path);
    // Set before refresh(), which would otherwise keep the old page number if the new document is
    // long enough.
    m_page = 0;
    refresh();
}

// Exports directly, without runLong() and so without progress or a way to cancel. A null filter
// does nothing, and errors go to the caller.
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
    // Without report windows the work runs right here with an observer that nobody watches, so the
    // answer is always true; a failure leaves as an exception.
    RunObserver none;
    work(none);
    return true;
}

// Returns the path written, or an empty string when the user cancels the file dialog or the export
// itself. A report without a PDF filter, or one not complete, throws.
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
    QString name = m_report.title();
    // A title may hold characters that file names cannot: "Ventas 3/4: total" becomes "Ventas 3_4_
    // total". The slash matters most, as it would point into another folder.
    name.replace(QRegularExpression(QStringLiteral("[/\\\\:*?\"<>|]")), QStringLiteral("_"));
    name += QStringLiteral(".pdf");
    QString path;
    if (quickExportFolder().isEmpty() || !QFileInfo(quickExportFolder()).isDir()) {
        // The first of the session asks where; later ones go to the same folder while it is there.
        QFileDialog dialog(this, QStringLiteral("Exportar a PDF"), QDir(exportFolder()).filePath(name), QStringLiteral("PDF (*.pdf)"));
        dialog.setObjectName(QStringLiteral("QuickExportDialog"));
        dialog.setOption(QFileDialog::DontUseNativeDialog);
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        dialog.setDefaultSuffix(QStringLiteral("pdf"));
        if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
            return {};
        path = ExportDialog::withExtension(dialog.selectedFiles().constFirst(), QStringLiteral("pdf"));
    } else {
        path = QDir(quickExportFolder()).filePath(name);
    }
    if (!runLong(QStringLiteral("Exportando %1…").arg(QFileInfo(path).fileName()),
                 [&](RunObserver& observer) { m_report.exportTo(*pdf, path, std::nullopt, &observer); }))
        return {};
    // Remembered only after an export that finished, so a cancelled or failed one does not settle
    // the folder for later.
    quickExportFolder() = QFileInfo(path).absolutePath();
    showStatus(QStringLiteral("Exportado a %1").arg(QDir::toNativeSeparators(path)));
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
        // Checked before the dialog opens, so nobody fills it in for an export that would be
        // refused.
        requireWholeReport();
        ExportDialog dialog(m_report, m_page, pageCount(), exportFolder(), this);
        if (dialog.exec() != QDialog::Accepted || !dialog.filter())
            return;
        ExportFilter* filter = dialog.filter();
        const QString path = dialog.path();
        const auto pages = dialog.pages();
        // Kept even if the export is then cancelled, so the next dialog proposes the folder just
        // chosen.
        m_exportFolder = QFileInfo(path).absolutePath();
        QStringList files;
        const bool done = runLong(QStringLiteral("Exportando %1…").arg(QFileInfo(path).fileName()), [&](RunObserver& observer) {
            // One export can give several files; the list returned decides whether the message
            // names the file or counts them.
            files = m_report.exportTo(*filter, path, pages, &observer);
        });
        if (!done) {
            showStatus(QStringLiteral("Exportación cancelada"));
            return;
        }
        const auto [message, tip] = exportedStatus(files);
        showStatus(message, tip);
    });
}

void PreviewWindow::onPageSetup()
{
    guarded([&] {
        requireRunEnded();
        ReportWindows* w = windows();
        if (!w)
            return;
        // A reference to the shared printer settings, so an accepted dialog has already changed
        // them for later use.
        QPrinter& printer = w->printerSettings();
        QPageSetupDialog dialog(&printer, this);
        dialog.setObjectName(QStringLiteral("PageSetupDialog"));
        if (dialog.exec() != QDialog::Accepted)
            return;
        // The user's paper, orientation and margins; the report is laid out on them again.
        // Cancelled or failed, the report and the printer's settings keep the layout of the
        // pages shown, and the dialog opens on it next time.
        const QPageLayout before = m_report.pageLayout();
        // Runs on the early return and also when an exception leaves the function; only the
        // dismiss() after success stops it.
        auto restore = qScopeGuard([&] {
            m_report.setPageLayout(before);
            printer.setPageLayout(before);
        });
        m_report.setPageLayout(printer.pageLayout());
        if (!runLong(QStringLiteral("Preparando el reporte en la nueva página…"), [&](RunObserver& observer) { m_report.prepareReport(true, &observer); })) {
            showStatus(QStringLiteral("Cancelado"));
            return;
        }
        restore.dismiss();
        // The layout has changed the pages, so matches, painter and outline made for the old ones
        // must go.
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
            // Shared with the export dialog, which then proposes the folder where the report was
            // last saved.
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
        // index() counts from 0 and the message from 1: index 2 of 8 reads "Coincidencia 3 de 8".
        showStatus(QStringLiteral("Coincidencia %1 de %2").arg(m_matches.index() + 1).arg(m_matches.size()));
    });
}

void PreviewWindow::copyPageImage()
{
    guarded([&] {
        if (m_page >= pageCount())
            return;
        const PreparedReport& doc = document();
        constexpr qreal dpi = 150;
        // Units over units per inch give inches, times 150 gives pixels: a page 8 inches wide
        // makes an image of 1200.
        QImage image((doc.pages[m_page].size * (dpi / UnitsPerInch)).toSize(), QImage::Format_RGB32);
        // The resolution is wanted in dots per metre, 150 / 0.0254, rounded to 5906. It is set
        // before painting because unitScale() is given the image as its device.
        image.setDotsPerMeterX(qRound(dpi / 0.0254));
        image.setDotsPerMeterY(qRound(dpi / 0.0254));
        // A new QImage has undefined content, and painting the page's items need not cover all of
        // it.
        image.fill(Qt::white);
        {
            // The block ends the painter before the image is handed to the clipboard.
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
        // One line for each text, in the order the page gives them.
        QApplication::clipboard()->setText(document().pages[m_page].texts().join(QLatin1Char('\n')));
        showStatus(QStringLiteral("Texto de la página %1 copiado").arg(m_page + 1));
    });
}

void PreviewWindow::showStatus(const QString& message, const QString& toolTip)
{
    // Goes to the label under the pages; m_status belongs to the run and is written only by its
    // steps and by cancelling.
    m_message->setStatus(message, toolTip);
}

bool PreviewWindow::eventFilter(QObject* watched, QEvent* event)
{
    // Escape in the find box ends the search there instead of closing the window.
    if (watched == m_findEdit && event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
        m_findEdit->clear();
        // The marks are drawn from the matches, so clearing them needs the repaint that follows to
        // take them off the pages.
        m_matches.clear();
        showStatus({});
        m_view->viewport()->update();
        m_view->setFocus();
        // Stops the key here; passed on, it would reach the dialog and close it through reject().
        return true;
    }
    return QDialog::eventFilter(watched, event);
}

void PreviewWindow::showError(const QString& message)
{
    // open(), not exec(): the box is modal to the window without a nested event loop.
    auto* box = new QMessageBox(QMessageBox::Critical, windowTitle(), message, QMessageBox::Ok, this);
    box->setObjectName(QStringLiteral("PreviewError"));
    // open() returns at once and no one else keeps the box, so it deletes itself on closing.
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
    // Emitted while the box is still on screen, not after it is dismissed.
    emit errorShown(message);
}

} // namespace rpt
