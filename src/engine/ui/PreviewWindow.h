#pragma once
// The preview: all pages of the report's last result in one scrolling view (drawn as they come
// into sight), zoom, page navigation, an outline of the group headers, find with every match
// marked, page setup, print, save and load of prepared reports, export and quick export through
// the report's formats, and tools for the page shown. Every slot catches what it raises and shows
// it in a message box, so nothing unwinds into the event loop.
//
// While the report's windows lay the report out, this window shows the pages finished so far and
// its navigation and zoom work; print, save, load, export and find wait for the whole report.
// Its Cancel button, Esc or closing it then ask the run to stop (cancelRequested).

#include "engine/Frontend.h"
#include "engine/PreparedReport.h"

#include <QDialog>
#include <QList>
#include <QString>
#include <functional>

class QAction;
class QComboBox;
class QLabel;
class QLineEdit;
class QSpinBox;
class QSplitter;
class QToolBar;
class QTreeWidget;

namespace rpt {

class ExportFilter;
class Report;
class ReportWindows;

class PageView;

class PreviewWindow : public QDialog
{
    Q_OBJECT
public:
    explicit PreviewWindow(Report& report, QWidget* parent = nullptr);
    ~PreviewWindow() override;

    Report& report() const { return m_report; }
    int currentPage() const { return m_page; }     // 0-based: the page at the middle of the view
    int pageCount() const;
    qreal zoom() const { return m_zoom; }
    // The matches of the last find; the current one is marked stronger.
    const MatchList& matches() const { return m_matches; }
    int foundItem() const { return m_matches.current().item; }   // item index of the current match on its page, -1 for none
    int foundPage() const { return m_matches.current().page; }
    int matchCount() const { return m_matches.size(); }
    bool isPreparing() const { return m_preparing; }
    // The pages shown: those a run has finished so far, or the report's last result.
    const PreparedReport& document() const;
    // The folder exports and quick exports write to unless the user picks another.
    QString exportFolder() const;

    // Called by the report's windows around a run that this window shows while it goes on.
    void beginRun();
    void runProgress();
    void endRun();

public slots:
    void refresh();                 // after the report's result changed
    void setCurrentPage(int page);  // scrolls the page's top into view
    void setZoom(qreal zoom);
    void fitWidth();
    void wholePage();
    void firstPage();
    void priorPage();
    void nextPage();
    void lastPage();
    // The next match (previous with backwards) from the current one on, wrapping round; every
    // match of the text is marked. False when there is none.
    bool findNext(const QString& text, bool backwards = false);
    void savePrepared(const QString& path);
    void loadPrepared(const QString& path);
    void exportWith(rpt::ExportFilter* filter, const QString& path);
    // Writes the whole report as PDF to the export folder, named after the report; returns the file.
    QString quickExport();
    void setOutlineVisible(bool on);

    void reject() override;

signals:
    void errorShown(const QString& message);
    // The user asked to stop the run in progress (Cancel, Esc or closing the window).
    void cancelRequested();

private slots:
    void onPrint();
    void onOpen();
    void onSave();
    void onExport();
    void onQuickExport();
    void onPageSetup();
    void onFind(bool backwards);
    void onFindNext();
    void onFindPrior();
    void onZoomChosen(int index);

private:
    template <typename F> void guarded(F&& body);
    void showError(const QString& message);
    void showStatus(const QString& message);
    void updateState();
    void updateOutline();
    void setWholeReportActionsEnabled(bool on);
    void pageScrolled(int page);
    void copyPageImage();
    void copyPageText();
    ReportWindows* windows() const;
    // Runs long work with progress and Cancel; false when the user cancelled.
    bool runLong(const QString& label, const std::function<void(RunObserver&)>& work);
    // Print, save, load, export and find wait for the whole report: throws while a run goes on.
    void requireWholeReport() const;
    QWidget* makeZoomBox();
    QWidget* makePageBox();
    QWidget* makeToolsButton();
    QWidget* makeFindBox();
    void zoomIn();
    void zoomOut();
    void toggleOutline();

    Report& m_report;
    int m_page = 0;
    qreal m_zoom = 1;
    MatchList m_matches;
    QString m_exportFolder;
    QToolBar* m_toolBar = nullptr;
    QSplitter* m_splitter = nullptr;
    QTreeWidget* m_outline = nullptr;
    PageView* m_view = nullptr;
    QSpinBox* m_pageBox = nullptr;
    QLabel* m_pageCount = nullptr;
    QComboBox* m_zoomBox = nullptr;
    QLineEdit* m_findEdit = nullptr;
    QLabel* m_message = nullptr;
    QWidget* m_runBar = nullptr;
    QLabel* m_status = nullptr;
    QAction* m_cancel = nullptr;
    QAction* m_outlineAction = nullptr;
    QAction* m_pageSetupAction = nullptr;
    QList<QObject*> m_wholeReportOnly;     // actions and widgets that need the whole report
    bool m_preparing = false;
    int m_outlinePages = -1;                // pages the outline was made for
};

} // namespace rpt
