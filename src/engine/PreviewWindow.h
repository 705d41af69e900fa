#pragma once
// The preview: pages of the report's last result, zoom, page navigation, find, print, save and
// load of prepared reports, export through the report's filters. Every slot catches what it
// raises and shows it in a message box, so nothing unwinds into the event loop.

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

signals:
    void errorShown(const QString& message);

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
};

} // namespace rpt
