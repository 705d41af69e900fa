#include "engine/ui/PreviewWindow.h"

#include "engine/PagePainter.h"
#include "engine/Report.h"

#include <QAction>
#include <QComboBox>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QPainter>
#include <QScrollArea>
#include <QSpinBox>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

namespace rpt {

class PageView : public QWidget
{
public:
    explicit PageView(PreviewWindow& window) : QWidget(nullptr), m_window(window)
    {
        setObjectName(QStringLiteral("PageView"));
    }

    void updateSize()
    {
        const PreparedReport& r = m_window.document();
        QSizeF s(200, 200);
        if (m_window.currentPage() < m_window.pageCount())
            s = r.pages[m_window.currentPage()].size * scale();
        setFixedSize(s.toSize() + QSize(2 * Margin, 2 * Margin));
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.fillRect(rect(), palette().color(QPalette::Dark));
        const PreparedReport& r = m_window.document();
        if (m_window.currentPage() >= m_window.pageCount())
            return;
        const PreparedPage& page = r.pages[m_window.currentPage()];
        const QRectF sheet(QPointF(Margin, Margin), page.size * scale());
        p.fillRect(sheet.translated(3, 3), QColor(0, 0, 0, 80));
        p.fillRect(sheet, Qt::white);
        p.translate(sheet.topLeft());
        p.setClipRect(QRectF(QPointF(0, 0), sheet.size()));
        paintPage(p, r, m_window.currentPage(), scale(), m_window.foundItem());
    }

private:
    static constexpr int Margin = 12;
    qreal scale() const { return m_window.zoom() * unitScale(this); }
    PreviewWindow& m_window;
};

template <typename F>
void PreviewWindow::guarded(F&& body)
{
    try {
        body();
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
    setWindowTitle(QStringLiteral("Vista previa"));
    setWindowFlag(Qt::WindowMaximizeButtonHint);
    resize(960, 760);
    m_zoom = report.settings().previewZoom > 0 ? report.settings().previewZoom : 1;

    m_toolBar = new QToolBar(this);
    m_toolBar->setObjectName(QStringLiteral("PreviewToolBar"));
    const QStringList buttons = report.settings().previewButtons;
    auto offered = [&](const char* b) { return buttons.isEmpty() || buttons.contains(QLatin1String(b)); };

    // What works on the whole report only, and so waits for a run to end.
    auto wholeReportOnly = [this](auto* o) {
        m_wholeReportOnly.append(o);
        return o;
    };
    if (offered("print"))
        connect(wholeReportOnly(toolAction(QStringLiteral("actPrint"), QStringLiteral("Imprimir"), QKeySequence::Print)),
                &QAction::triggered, this, &PreviewWindow::onPrint);
    if (offered("load"))
        connect(wholeReportOnly(toolAction(QStringLiteral("actOpen"), QStringLiteral("Abrir"), QKeySequence::Open)),
                &QAction::triggered, this, &PreviewWindow::onOpen);
    if (offered("save"))
        connect(wholeReportOnly(toolAction(QStringLiteral("actSave"), QStringLiteral("Guardar"), QKeySequence::Save)),
                &QAction::triggered, this, &PreviewWindow::onSave);
    if ((offered("export") || offered("exportQuick")) && !report.exportFilters().isEmpty()) {
        auto* menu = new QMenu(this);
        for (ExportFilter* f : report.exportFilters()) {
            QAction* a = menu->addAction(f->description() + QStringLiteral("..."));
            a->setObjectName(QStringLiteral("actExport_") + f->objectName());
            QPointer<ExportFilter> filter(f);
            connect(a, &QAction::triggered, this, [this, filter] {
                guarded([&] {
                    if (!filter)
                        return;
                    const QString path = QFileDialog::getSaveFileName(
                        this, QStringLiteral("Exportar"), QString(),
                        QStringLiteral("%1 (*.%2)").arg(filter->description(), filter->fileExtension()));
                    if (!path.isEmpty())
                        exportWith(filter, path);
                });
            });
        }
        auto* button = new QToolButton(this);
        button->setObjectName(QStringLiteral("btnExport"));
        button->setText(QStringLiteral("Exportar"));
        button->setMenu(menu);
        button->setPopupMode(QToolButton::InstantPopup);
        m_toolBar->addWidget(button);
        wholeReportOnly(button);
    }
    m_toolBar->addSeparator();
    if (offered("zoom")) {
        connect(toolAction(QStringLiteral("actZoomOut"), QStringLiteral("Alejar"), QKeySequence::ZoomOut),
                &QAction::triggered, this, [this] { setZoom(m_zoom / 1.25); });
        m_zoomBox = new QComboBox(this);
        m_zoomBox->setObjectName(QStringLiteral("cmbZoom"));
        m_zoomBox->addItem(QStringLiteral("Ancho de página"), -1.0);
        m_zoomBox->addItem(QStringLiteral("Página completa"), -2.0);
        for (int pct : {25, 50, 75, 100, 150, 200, 300})
            m_zoomBox->addItem(QStringLiteral("%1%").arg(pct), pct / 100.0);
        connect(m_zoomBox, &QComboBox::activated, this, &PreviewWindow::onZoomChosen);
        m_toolBar->addWidget(m_zoomBox);
        connect(toolAction(QStringLiteral("actZoomIn"), QStringLiteral("Acercar"), QKeySequence::ZoomIn),
                &QAction::triggered, this, [this] { setZoom(m_zoom * 1.25); });
        m_toolBar->addSeparator();
    }
    if (offered("navigator")) {
        connect(toolAction(QStringLiteral("actFirst"), QStringLiteral("Primera"), QKeySequence(Qt::CTRL | Qt::Key_Home)),
                &QAction::triggered, this, &PreviewWindow::firstPage);
        connect(toolAction(QStringLiteral("actPrior"), QStringLiteral("Anterior"), QKeySequence(Qt::Key_PageUp)),
                &QAction::triggered, this, &PreviewWindow::priorPage);
        m_pageBox = new QSpinBox(this);
        m_pageBox->setObjectName(QStringLiteral("spnPage"));
        connect(m_pageBox, &QSpinBox::valueChanged, this, [this](int v) { setCurrentPage(v - 1); });
        m_toolBar->addWidget(m_pageBox);
        m_pageCount = new QLabel(this);
        m_pageCount->setObjectName(QStringLiteral("lblPageCount"));
        m_toolBar->addWidget(m_pageCount);
        connect(toolAction(QStringLiteral("actNext"), QStringLiteral("Siguiente"), QKeySequence(Qt::Key_PageDown)),
                &QAction::triggered, this, &PreviewWindow::nextPage);
        connect(toolAction(QStringLiteral("actLast"), QStringLiteral("Última"), QKeySequence(Qt::CTRL | Qt::Key_End)),
                &QAction::triggered, this, &PreviewWindow::lastPage);
        m_toolBar->addSeparator();
    }
    if (offered("find")) {
        m_findEdit = new QLineEdit(this);
        m_findEdit->setObjectName(QStringLiteral("edtFind"));
        m_findEdit->setPlaceholderText(QStringLiteral("Buscar texto"));
        m_findEdit->setMaximumWidth(180);
        connect(m_findEdit, &QLineEdit::returnPressed, this, &PreviewWindow::onFind);
        m_toolBar->addWidget(m_findEdit);
        wholeReportOnly(m_findEdit);
        connect(wholeReportOnly(toolAction(QStringLiteral("actFind"), QStringLiteral("Buscar"), QKeySequence::FindNext)),
                &QAction::triggered, this, &PreviewWindow::onFind);
        m_toolBar->addSeparator();
    }
    // Closing goes through reject(), which during a run asks it to stop instead.
    connect(toolAction(QStringLiteral("actClose"), QStringLiteral("Cerrar")), &QAction::triggered, this, &QDialog::reject);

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

    m_view = new PageView(*this);
    m_scroll = new QScrollArea(this);
    m_scroll->setObjectName(QStringLiteral("scrPages"));
    m_scroll->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    m_scroll->setBackgroundRole(QPalette::Dark);
    m_scroll->setWidget(m_view);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(m_toolBar);
    layout->addWidget(m_scroll, 1);
    layout->addWidget(m_runBar);
    refresh();
}

PreviewWindow::~PreviewWindow() = default;

QAction* PreviewWindow::toolAction(const QString& name, const QString& text, const QKeySequence& key)
{
    QAction* a = m_toolBar->addAction(text);
    a->setObjectName(name);
    if (!key.isEmpty())
        a->setShortcut(key);
    return a;
}

int PreviewWindow::pageCount() const
{
    return m_report.documentPageCount();
}

const PreparedReport& PreviewWindow::document() const
{
    return m_report.document();
}

void PreviewWindow::setWholeReportActionsEnabled(bool on)
{
    for (QObject* o : std::as_const(m_wholeReportOnly)) {
        if (auto* a = qobject_cast<QAction*>(o))
            a->setEnabled(on);
        else if (auto* w = qobject_cast<QWidget*>(o))
            w->setEnabled(on);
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
    const int before = m_pageBox ? m_pageBox->maximum() : -1;
    m_status->setText(QStringLiteral("Preparando… %1 páginas").arg(pageCount()));
    if (m_pageBox) {
        const QSignalBlocker block(m_pageBox);
        m_pageBox->setRange(1, pageCount());
        m_pageBox->setValue(m_page + 1);
    }
    if (m_pageCount)
        m_pageCount->setText(QStringLiteral(" de %1 ").arg(pageCount()));
    // The shown page does not change while later ones are laid out; only the first one arriving
    // needs the view.
    if (before <= 0 || !m_pageBox)
        m_view->updateSize();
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
    m_foundPage = m_foundItem = -1;
    m_page = qBound(0, m_page, qMax(0, pageCount() - 1));
    updateState();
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
            m_zoomBox->setEditable(false);
            m_zoomBox->setCurrentIndex(-1);
            m_zoomBox->setPlaceholderText(QStringLiteral("%1%").arg(qRound(m_zoom * 100)));
        }
    }
    m_view->updateSize();
}

void PreviewWindow::setCurrentPage(int page)
{
    const int p = qBound(0, page, qMax(0, pageCount() - 1));
    if (p != m_page)
        m_foundItem = m_foundPage == p ? m_foundItem : -1;
    m_page = p;
    updateState();
}

void PreviewWindow::setZoom(qreal zoom)
{
    m_zoom = qBound<qreal>(0.1, zoom, 10);
    updateState();
}

void PreviewWindow::firstPage() { setCurrentPage(0); }
void PreviewWindow::priorPage() { setCurrentPage(m_page - 1); }
void PreviewWindow::nextPage() { setCurrentPage(m_page + 1); }
void PreviewWindow::lastPage() { setCurrentPage(pageCount() - 1); }

bool PreviewWindow::findNext(const QString& text)
{
    if (m_preparing)
        return false;
    const PreparedReport& r = m_report.preparedReport();
    if (text != m_lastFind) {
        m_lastFind = text;
        m_foundPage = m_page;
        m_foundItem = -1;
    }
    int page = m_foundPage < 0 ? m_page : m_foundPage;
    int item = m_foundPage < 0 ? -1 : m_foundItem;
    bool found = r.find(text, page, item);
    if (!found) {
        page = 0;
        item = -1;
        found = r.find(text, page, item);
    }
    if (!found) {
        m_foundPage = m_foundItem = -1;
        updateState();
        return false;
    }
    m_foundPage = page;
    m_foundItem = item;
    m_page = page;
    updateState();
    return true;
}

void PreviewWindow::savePrepared(const QString& path)
{
    if (m_preparing)
        throw ReportError(QStringLiteral("El reporte aún se está preparando"));
    m_report.savePreparedReport(path);
}

void PreviewWindow::loadPrepared(const QString& path)
{
    if (m_preparing)
        throw ReportError(QStringLiteral("El reporte aún se está preparando"));
    m_report.loadPreparedReport(path);
    m_page = 0;
    refresh();
}

void PreviewWindow::exportWith(ExportFilter* filter, const QString& path)
{
    if (m_preparing)
        throw ReportError(QStringLiteral("El reporte aún se está preparando"));
    if (filter)
        m_report.exportTo(*filter, path);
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
        const QString path = QFileDialog::getOpenFileName(this, QStringLiteral("Abrir reporte preparado"), QString(),
                                                          QStringLiteral("Reporte preparado (*.vrp)"));
        if (!path.isEmpty())
            loadPrepared(path);
    });
}

void PreviewWindow::onSave()
{
    guarded([&] {
        const QString path = QFileDialog::getSaveFileName(this, QStringLiteral("Guardar reporte preparado"), QString(),
                                                          QStringLiteral("Reporte preparado (*.vrp)"));
        if (!path.isEmpty())
            savePrepared(path);
    });
}

void PreviewWindow::onFind()
{
    guarded([&] {
        if (m_findEdit && !m_findEdit->text().isEmpty() && !findNext(m_findEdit->text()))
            showError(QStringLiteral("No se encontró \"%1\"").arg(m_findEdit->text()));
    });
}

void PreviewWindow::onZoomChosen(int index)
{
    guarded([&] {
        const qreal z = m_zoomBox->itemData(index).toDouble();
        const PreparedReport& r = document();
        if (z > 0 || m_page >= pageCount()) {
            if (z > 0)
                setZoom(z);
            return;
        }
        const QSizeF page = r.pages[m_page].size * unitScale(m_view);
        const QSize room = m_scroll->viewport()->size() - QSize(24, 24);
        setZoom(z == -1.0 ? room.width() / page.width() : qMin(room.width() / page.width(), room.height() / page.height()));
    });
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
