#pragma once
// The preview: pages of the report's last result, zoom, page navigation, find, print, save and
// load of prepared reports, export through the report's filters. Every slot catches what it
// raises and shows it in a message box, so nothing unwinds into the event loop.
//
// While Report::showReport lays the report out, the window shows the pages finished so far and
// its navigation and zoom work; print, save, load, export and find wait for the whole report.
// Its Cancel button, Esc or closing it then ask the run to stop (cancelRequested).

#include <QDialog>
#include <QString>

class QAction;
class QComboBox;
class QLabel;
class QLineEdit;
class QScrollArea;
class QSpinBox;
class QToolBar;

namespace rpt {

class ExportFilter;
class Report;

class PageView;
class PreparedReport;

class PreviewWindow : public QDialog
{
    Q_OBJECT
public:
    explicit PreviewWindow(Report& report, QWidget* parent = nullptr);
    ~PreviewWindow() override;

    Report& report() const { return m_report; }
    int currentPage() const { return m_page; }     // 0-based
    int pageCount() const;
    qreal zoom() const { return m_zoom; }
    int foundItem() const { return m_foundItem; }   // item index on the current page, -1 for none
    bool isPreparing() const { return m_preparing; }
    // The pages shown: those a run has finished so far, or the report's last result.
    const PreparedReport& document() const;

    // Called by the report around a run that this window shows while it goes on.
    void beginRun();
    void runProgress();
    void endRun();

public slots:
    void refresh();                 // after the report's result changed
    void setCurrentPage(int page);
    void setZoom(qreal zoom);
    void firstPage();
    void priorPage();
    void nextPage();
    void lastPage();
    bool findNext(const QString& text);   // from the last match on; wraps to the first page
    void savePrepared(const QString& path);
    void loadPrepared(const QString& path);
    void exportWith(rpt::ExportFilter* filter, const QString& path);

    void reject() override;

signals:
    void errorShown(const QString& message);
    // The user asked to stop the run in progress (Cancel, Esc or closing the window).
    void cancelRequested();

private slots:
    void onPrint();
    void onOpen();
    void onSave();
    void onFind();
    void onZoomChosen(int index);

private:
    template <typename F> void guarded(F&& body);
    void showError(const QString& message);
    void updateState();
    void setWholeReportActionsEnabled(bool on);
    QAction* toolAction(const QString& name, const QString& text, const QKeySequence& key = {});

    Report& m_report;
    int m_page = 0;
    qreal m_zoom = 1;
    int m_foundPage = -1;
    int m_foundItem = -1;
    QString m_lastFind;
    QToolBar* m_toolBar = nullptr;
    QScrollArea* m_scroll = nullptr;
    PageView* m_view = nullptr;
    QSpinBox* m_pageBox = nullptr;
    QLabel* m_pageCount = nullptr;
    QComboBox* m_zoomBox = nullptr;
    QLineEdit* m_findEdit = nullptr;
    QWidget* m_runBar = nullptr;
    QLabel* m_status = nullptr;
    QAction* m_cancel = nullptr;
    QList<QObject*> m_wholeReportOnly;     // actions and widgets that need the whole report
    bool m_preparing = false;
};

} // namespace rpt
