/*
 * Drives a module's parameter form without a user. load obtains the form from the window id the
 * module returns; the later methods find its controls by object name and act on them inside step,
 * which turns the first reported error into an Exception. So load comes first: control throws
 * while there is no form. The constructor takes over the application's two message hooks, and the
 * destructor gives them back.
 */
#include "BatchReport.h"
#include "platform/Application.h"
#include "platform/Controls.h"
#include "platform/SysUtils.h"
#include "suite/BatchSeam.h"
#include <QPrinter>
#include <QScopeGuard>
#include <QWidget>
#include <cstdio>

namespace {

// The pointer is into the string's own buffer, so the string must outlive the call; load therefore
// keeps the company number in a named local.
LPCWSTR wide(const QString& s) { return reinterpret_cast<LPCWSTR>(s.utf16()); }

}  // namespace

BatchReport::BatchReport(ModuleLoader& module) : m_module(module)
{
    // What the error box would show is the step's error; plain message boxes go to stderr.
    m_oldOnException = std::exchange(Application->OnException, [this](const QString& m) { m_errors << m; });
    m_oldOnShowMessage = std::exchange(Application->onShowMessage, [](const QString& m) {
        std::fprintf(stderr, "%s\n", m.toLocal8Bit().constData());
    });
}

BatchReport::~BatchReport()
{
    // The run ends before the unload, while the form's connection can still be reached.
    endRun();
    if (m_loadCalled) {
        // An exception leaving a destructor would terminate the process, so it is only printed.
        try {
            m_module.api().VOpUnLoadDll();
        } catch (const std::exception& e) {
            std::fprintf(stderr, "%s\n", TApplication::messageOf(e).toLocal8Bit().constData());
        }
    }
    Application->OnException = std::move(m_oldOnException);
    Application->onShowMessage = std::move(m_oldOnShowMessage);
}

void BatchReport::load(const BatchLogin& login)
{
    m_loadCalled = true;  // objects created before a failure are released by the unload
    const QString company = QString::number(login.company);
    const uint32_t handle = m_module.api().VOpLoadDllW(0, u"DCOM", u"DBVelmora", wide(login.database), wide(login.user),
                                                       wide(login.password), wide(company), u"", wide(login.version));
    m_form = QWidget::find(WId(handle));
    if (!m_form)
        throw Exception(QStringLiteral("El módulo no entregó su forma de parámetros"));
}

template <class T>
T* BatchReport::control(const char* name) const
{
    // The search covers nested children and checks the class too: a control with the right name
    // but another type counts as absent.
    T* control = m_form ? m_form->findChild<T*>(QString::fromLatin1(name)) : nullptr;
    if (!control)
        throw Exception(QStringLiteral("La forma del módulo no tiene el control %1").arg(QString::fromLatin1(name)));
    return control;
}

void BatchReport::step(const std::function<void()>& action)
{
    // Without this, an error left by an earlier step would be thrown for this one. If an action
    // reports two errors, the first is thrown and the second dropped.
    m_errors.clear();
    guard(action);
    if (!m_errors.isEmpty())
        throw Exception(m_errors.first());
}

void BatchReport::typeDate(const QDate& date)
{
    TEdit* edit = control<TEdit>("EdtFecIni");
    const QString text = DateToStr(qDateToDateTime(date));
    // Setting the text does not count as leaving the edit, so DoExit follows as its own step; it
    // is not reached if the first one throws.
    step([&] { edit->setText(text); });
    step([&] { edit->DoExit(); });
}

void BatchReport::typePrototype(const QString& code)
{
    TEdit* edit = control<TEdit>("EdtCodConc");
    step([&] { edit->setText(code); });
    step([&] { edit->DoExit(); });
}

bool BatchReport::prototypeFound() const { return seam().batchCodeFound(); }

void BatchReport::queryContracts()
{
    // The user confirms the query-by-example dialog without adding conditions.
    BatchSeam& form = seam();
    step([&] { form.batchQueryAll(); });
}

QString BatchReport::recordCountText() const { return control<TLabel>("LblNroRegi")->Caption(); }

void BatchReport::prepare()
{
    TBitBtn* button = control<TBitBtn>("BitBtnPrelimin");
    // Set only when the report asks to be shown, so a click that reports no error but produces no
    // preview still fails below.
    bool shown = false;
    rpt::ReportStandIn preview;
    preview.onShow = [&](rpt::Report&) { shown = true; };
    const rpt::ScopedFrontend frontend(report(), &preview, report().printer());
    step([&] { button->Click(); });
    if (!shown)
        throw Exception(QStringLiteral("El reporte no se generó"));
}

void BatchReport::print()
{
    TBitBtn* button = control<TBitBtn>("BitBtnImprimir");
    // The default printer, without a dialog.
    rpt::ReportStandIn printer;
    printer.onPrint = [](rpt::Report& report) {
        QPrinter device(QPrinter::HighResolution);
        if (!device.isValid() || device.printerName().isEmpty())
            throw rpt::ReportError(QStringLiteral("No hay ninguna impresora disponible"));
        device.setFullPage(true);
        report.print(device);
    };
    const rpt::ScopedFrontend frontend(report(), report().viewer(), &printer);
    step([&] { button->Click(); });
}

void BatchReport::beginRun()
{
    // Calling beginRun twice ends the first run before starting another.
    endRun();
    auto* connection = control<SDCOMConnection>("DCOMCnction");
    step([&] { connection->beginRun(); });
    // Stored only once the step has succeeded, so endRun never ends a run that failed to begin.
    m_run = connection;
}

void BatchReport::endRun() noexcept
{
    // m_run is a QPointer: it turns null if the connection is destroyed first, and a repeated call
    // does nothing.
    if (m_run) m_run->endRun();
    m_run = nullptr;
}

rpt::Report& BatchReport::report() const { return seam().batchReport(); }

BatchSeam& BatchReport::seam() const
{
    BatchSeam* seam = BatchSeam::of(m_form);
    if (!seam)
        throw Exception(QStringLiteral("La forma del módulo no admite reportes sin ventana"));
    return *seam;
}
