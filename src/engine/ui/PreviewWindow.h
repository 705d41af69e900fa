#pragma once
// The preview: all pages of the report's last result in one scrolling view (drawn as they come
// into sight), zoom, page navigation, an outline of the group headers, find with every match
// marked, page setup, print, save and load of prepared reports, export and quick export through
// the report's formats, and tools for the page shown. Every slot catches what it raises and shows
// it in a message box, so nothing unwinds into the event loop.
//
// While the report's windows lay the report out, this window shows the pages finished so far and
// its navigation and zoom work; print, save, load, export and find wait for the run to end.
// Its Cancel button, Esc or closing it then ask the run to stop (cancelRequested). Cancel and Esc
// keep the pages finished so far, marked incomplete, which are not printed, saved or exported.

#include "engine/Frontend.h"
#include "engine/PreparedReport.h"

#include <QDialog>
#include <QElapsedTimer>
#include <QList>
#include <QPointer>
#include <QString>
#include <functional>

class QAction;
class QComboBox;
class QLabel;
class QLineEdit;
class QMenu;
class QSpinBox;
class QSplitter;
class QToolBar;
class QToolButton;
class QTreeWidget;
class QTreeWidgetItem;

namespace rpt {

class ExportFilter;
class Report;
class ReportWindows;

class DerivationPanel;
class PageView;
class StatusLabel;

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
    // Whether the user closed the window during the run, rather than only cancelling it.
    bool closeRequested() const { return m_closeRequested; }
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

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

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

private:
    template <typename F> void guarded(F&& body);
    void showError(const QString& message);
    void showStatus(const QString& message, const QString& toolTip = {});
    void updateState();
    void updateOutline();
    QTreeWidgetItem* outlineItemOn(int page) const;
    void followOutline();
    // Enables what a run in progress or an incomplete report allows.
    void updateActions();
    QString incompleteNote() const;
    void pageScrolled(int page);
    void copyPageImage();
    void copyPageText();
    ReportWindows* windows() const;
    // Runs long work with progress and Cancel; false when the user cancelled.
    bool runLong(const QString& label, const std::function<void(RunObserver&)>& work);
    // Loading, find and page setup wait for a run to end; print, save and export also need
    // the whole report, not the pages a cancelled run left. Both throw with the reason.
    void requireRunEnded() const;
    void requireWholeReport() const;
    QWidget* makeZoomBox(QWidget* parent);
    QWidget* makePageBox(QWidget* parent);
    QWidget* makeFindBox(QWidget* parent);
    QMenu* makeToolsMenu();
    void updatePageBoxes();
    void updateZoomBoxes();
    void showOutlineItem(QTreeWidgetItem* item);
    void showOutlineIfGrouped();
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
    DerivationPanel* m_derivationPanel = nullptr;
    // Each shows in the tool bar, and again in its overflow menu while that is open.
    QList<QPointer<QSpinBox>> m_pageBoxes;
    QList<QPointer<QLabel>> m_pageCounts;
    QList<QPointer<QComboBox>> m_zoomBoxes;
    QLineEdit* m_findEdit = nullptr;
    StatusLabel* m_message = nullptr;
    QWidget* m_runBar = nullptr;
    StatusLabel* m_status = nullptr;
    QAction* m_cancel = nullptr;
    QToolButton* m_cancelButton = nullptr;
    QAction* m_outlineAction = nullptr;
    QAction* m_pageSetupAction = nullptr;
    QList<QObject*> m_runEndedOnly;        // actions and widgets that wait for a run to end
    QList<QAction*> m_wholeReportOnly;     // actions that need the whole report
    bool m_closeRequested = false;
    bool m_preparing = false;
    int m_outlinePages = -1;                // pages the outline was made for
    bool m_outlineDecided = false;          // whether the outline was shown for its groups, or the user chose
    QElapsedTimer m_outlineClock;           // since the outline was last read during a run
    static constexpr qint64 OutlinePaceMs = 300;
};

} // namespace rpt
