// The shell with the report module, driven by key presses and clicks that the X server
// produces, as a user's hands do.
#include "ModuleLoader.h"
#include "PdfText.h"
#include "ReportProcess.h"
#include "ShellWindow.h"
#include "engine/ExportFilter.h"
#include "engine/ui/PreviewWindow.h"
#include "TestDb.h"
#include "XTestDriver.h"
#include "ZapelData.h"
#include "platform/Application.h"
#include "platform/Controls.h"
#include "platform/SysUtils.h"
#include "suite/Components.h"
#include <QApplication>
#include <QCalendarWidget>
#include <QToolTip>
#include <QComboBox>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QDir>
#include <QHeaderView>
#include <QMenu>
#include <QMenuBar>
#include <QRegularExpression>
#include <QScreen>
#include <QScrollBar>
#include <QTableView>
#include <QTemporaryDir>
#include <QTimer>
#include <QWindow>
#include <gtest/gtest.h>

namespace {

// What the shell's tests need beyond the small company: a company whose name is longer than
// the selector's room (elided, whole in its hint); a prototype name wider than the lookup's name
// column is at its design; and prototypes 1 and 2, of the apprentices' support and of a
// university intern's practice allowance, whose reports differ, for a clerk who changes the
// code after the query.
const char* const kShellDelta = R"SQL(
INSERT INTO GN_EMPRE (COD_EMPR, NOM_EMPR, NIT_EMPR) VALUES (3, 'Cooperativa de Trabajadores Asociados de la Industria Manufacturera y de Servicios del Occidente y sus Regiones Vecinas', '811222333-4');
INSERT INTO NM_TPROT VALUES (1, 3, 'Nómina aprendices del segundo semestre');
INSERT INTO NM_CONCE VALUES (1, 400, 'Auxilio de práctica', 'I', 'S');
INSERT INTO NM_TPROT VALUES (1, 1, 'Aprendices SENA');
INSERT INTO NM_TPROT VALUES (1, 2, 'Practicantes universitarios');
INSERT INTO NM_PROTO VALUES (1, 1, 100);
INSERT INTO NM_PROTO VALUES (1, 2, 400);
INSERT INTO NM_ACUMU VALUES (1, 1002, 'C1', 400, '2026-02-01', '2026-02-15', 64, 8, 379600);
)SQL";

LPCWSTR wide(const QString& s) { return reinterpret_cast<LPCWSTR>(s.utf16()); }

QString focusName()
{
    QWidget* w = QApplication::focusWidget();
    return w ? w->objectName() : QStringLiteral("<nada>");
}

// The date button's calendar opens in an event loop of its own, later on a loaded machine:
// `keys` runs once it has been on screen for a moment (a key that comes before the server has
// settled its mapping and grab closes it and leaves the window without focus), and `done`
// says so. The watch ends after the driver's patience.
void onceTheCalendarIsOpen(bool& done, std::function<void(QWidget* popup)> keys)
{
    done = false;
    auto* watch = new QTimer;
    watch->setInterval(20);
    QObject::connect(watch, &QTimer::timeout, watch, [watch, &done, keys, deadline = QDeadlineTimer(xtest::kPatience), shown = QElapsedTimer()]() mutable {
        QWidget* popup = QApplication::activePopupWidget();
        const bool onScreen = popup && popup->isVisible() && popup->windowHandle() && popup->windowHandle()->isExposed();
        if (!onScreen) shown.invalidate();
        else if (!shown.isValid()) shown.start();
        if (onScreen && shown.elapsed() >= 300) {
            watch->stop();
            keys(popup);
            done = true;
        } else if (!deadline.hasExpired()) {
            return;
        }
        watch->stop();
        watch->deleteLater();
    });
    watch->start();
}

void escapeTheCalendarOnceOpen(bool& pressed)
{
    onceTheCalendarIsOpen(pressed, [](QWidget*) { xtest::key("Escape"); });
}

// Clicks the date button and closes its calendar with Escape, however long it takes to open;
// true once the calendar has gone and the control that had the focus has it again.
bool openAndEscapeTheCalendar(QWidget* button)
{
    QWidget* const before = QApplication::focusWidget();
    bool pressed = false;
    escapeTheCalendarOnceOpen(pressed);
    xtest::click(button);
    return xtest::waitFor([&] { return pressed && !QApplication::activePopupWidget(); }) &&
           xtest::waitFor([&] { return QApplication::focusWidget() == before; });
}

// The preview is modal: once it shows the whole report, `withPreview` gets it, and the window
// is closed. The watch ends after the driver's patience; `seen` says whether it found the preview.
void onceThePreviewIsReady(bool& seen, std::function<void(rpt::PreviewWindow*)> withPreview)
{
    seen = false;
    auto* watch = new QTimer;
    watch->setInterval(20);
    QObject::connect(watch, &QTimer::timeout, watch, [=, &seen, deadline = QDeadlineTimer(xtest::kPatience)] {
        rpt::PreviewWindow* preview = nullptr;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* p = qobject_cast<rpt::PreviewWindow*>(w); p && p->isVisible()) preview = p;
        const bool ready = preview && !preview->isPreparing() && preview->pageCount() > 0;
        if (!ready && !deadline.hasExpired()) return;
        watch->stop();
        watch->deleteLater();
        if (!ready) return;
        seen = true;
        withPreview(preview);
        preview->close();
    });
    watch->start();
}

// Where screenshots go for a person to look at.
QString shotPath(const QString& name)
{
    const QString dir = qEnvironmentVariable("VELMORA_BUILD_DIR") + QStringLiteral("/screenshots");
    QDir().mkpath(dir);
    return dir + QLatin1Char('/') + name;
}

// The window as a user sees it: under a window manager with its frame and title bar.
void shot(QWidget* window, const QString& name)
{
    xtest::settle(150);
    const QString file = shotPath(xtest::windowManager() ? QStringLiteral("wm-") + name : name);
    if (xtest::windowManager()) {
        const QRect frame = window->windowHandle()->frameGeometry();
        window->screen()->grabWindow(0, frame.x(), frame.y(), frame.width(), frame.height()).save(file);
    } else {
        window->screen()->grabWindow(window->winId()).save(file);
    }
}

struct Shell : ::testing::Test {
    QTemporaryDir dir;
    TestDb db{QString::fromUtf8(kZapelFixture) + QString::fromUtf8(kShellDelta)};
    ModuleLoader loader;
    std::unique_ptr<ShellWindow> window;
    QWidget* form = nullptr;
    QStringList errors;

    void SetUp() override
    {
        db.addUser(QStringLiteral("ana"), QStringLiteral("secreto"), {1, 2, 3});
        FormatSettings = TFormatSettings::fromLocale(QLocale(QStringLiteral("es_CO")));
        Application->OnException = [this](const QString& m) { errors << m; };
        Application->onShowMessage = [this](const QString& m) { errors << m; };
        TVSDBQbe::criteriaHook = [](TVSDBQbe*, QVector<QbeCriterion>&) { return true; };
        QString error;
        ASSERT_TRUE(loader.load(qEnvironmentVariable("VELMORA_BUILD_DIR") + QStringLiteral("/lib/libCZapel.so"), &error))
            << error.toStdString();
        window = std::make_unique<ShellWindow>(loader);
        window->setLoaded();
        const uint32_t handle = loader.api().VOpLoadDllW(0, u"DCOM", u"DBVelmora", wide(db.path()), u"ana", u"secreto", u"1",
                                                         u"", u"1.0;2026-12-23");
        window->embed(handle);
        form = window->form();
        ASSERT_TRUE(form);
        window->move(20, 20);
        ASSERT_TRUE(xtest::activate(window.get()));
    }
    void TearDown() override
    {
        window.reset();
        loader.unload();
        TVSDBQbe::criteriaHook = nullptr;
        TForm::showModalHook = nullptr;
        Application->OnException = nullptr;
        Application->onShowMessage = nullptr;
        resetFormatSettings();
    }

    template <class T = QWidget>
    T* widget(const char* name) const
    {
        T* w = form->findChild<T*>(QString::fromLatin1(name));
        EXPECT_TRUE(w) << name;
        return w;
    }
    // Tab (or Shift+Tab) n times: the names of the controls that got the focus.
    QStringList tabs(int n, bool back = false)
    {
        QStringList names;
        for (int i = 0; i < n; ++i) {
            QWidget* before = QApplication::focusWidget();
            xtest::key("Tab", back);
            xtest::waitFor([&] { return QApplication::focusWidget() != before; }, 10000);
            names << focusName();
        }
        return names;
    }
    void clickInto(const char* name)
    {
        QWidget* w = widget(name);
        xtest::click(w);
        EXPECT_TRUE(xtest::waitFor([&] { return QApplication::focusWidget() == w; })) << name << " has " << focusName().toStdString();
    }
    // Date and code typed, then the query button clicked, as a user lists the contracts.
    void listContracts(int rows = 4)
    {
        clickInto("EdtFecIni");
        xtest::type(QStringLiteral("20/02/2026"));
        xtest::key("Tab");
        xtest::type(QStringLiteral("100"));
        xtest::key("Tab");
        xtest::click(widget("DBQbe1"));
        ASSERT_TRUE(xtest::waitFor([&] { return widget<QLabel>("LblNroRegi")->text() == QString::number(rows); }))
            << errors.join(u'|').toStdString();
    }
};

}  // namespace

TEST_F(Shell, TabVisitsTheControlsAsLaidOut)
{
    clickInto("EdtFecIni");
    const QStringList forward{"EdtCodConc", "Edit4", "BitBtnPrelimin", "BitBtnImprimir", "DBQbe1", "DBGFrm",
                              "cmbEmpresa", "EdtFecIni"};
    EXPECT_EQ(tabs(8), forward);
    QStringList backward = forward;
    std::reverse(backward.begin(), backward.end());
    backward.removeFirst();
    backward << "EdtFecIni";
    EXPECT_EQ(tabs(8, true), backward);
    EXPECT_TRUE(errors.isEmpty()) << errors.join(u'|').toStdString();
}

TEST_F(Shell, ClicksBesideTheControlsLeaveAHalfTypedDateAlone)
{
    clickInto("EdtFecIni");
    xtest::type(QStringLiteral("15/0"));
    // The date button's calendar opens; Escape closes it without a date.
    ASSERT_TRUE(openAndEscapeTheCalendar(widget("VsFecIni")));
    xtest::settle(300);
    EXPECT_EQ(focusName(), QStringLiteral("EdtFecIni"));
    struct Spot { const char* widget; QPoint at; } spots[] = {
        {"Label5", {-1, -1}}, {"Label1", {-1, -1}}, {"ScBFrmArea", {12, 200}}, {"GroupBox1", {6, 50}},
        {"GroupBox2", {370, 50}}, {"PnlOkCancel", {8, 40}}, {"PnlStatus", {600, 12}}, {"VsFecIni", {-1, -1}},
    };
    for (const Spot& s : spots) {
        if (QString::fromLatin1(s.widget) == QStringLiteral("VsFecIni")) {
            EXPECT_TRUE(openAndEscapeTheCalendar(widget(s.widget)));
            xtest::settle(300);
        } else {
            xtest::click(widget(s.widget), s.at);
            xtest::settle(s.at.x() < 0 ? 700 : 60);
        }
        EXPECT_EQ(focusName(), QStringLiteral("EdtFecIni")) << s.widget;
    }
    EXPECT_TRUE(errors.isEmpty()) << errors.join(u'|').toStdString();
    xtest::type(QStringLiteral("2/2026"));
    EXPECT_EQ(widget<QLineEdit>("EdtFecIni")->text(), QStringLiteral("15/02/2026"));
    xtest::key("Tab");
    EXPECT_EQ(focusName(), QStringLiteral("EdtCodConc"));
    EXPECT_TRUE(errors.isEmpty()) << errors.join(u'|').toStdString();

    // A date that is no date does complain when the focus moves on to another control.
    clickInto("EdtFecIni");
    xtest::type(QStringLiteral("99"));
    clickInto("EdtCodConc");
    EXPECT_EQ(errors, QStringList{QStringLiteral("Fecha de Inicio no Válida.")});
}

TEST_F(Shell, EditingKeysReachTheCodeEdit)
{
    clickInto("EdtCodConc");
    auto* code = widget<QLineEdit>("EdtCodConc");
    xtest::type(QStringLiteral("1a23"));
    EXPECT_EQ(code->text(), QStringLiteral("123")) << "the letter is filtered out";
    xtest::key("Home");
    xtest::key("Delete");
    EXPECT_EQ(code->text(), QStringLiteral("23"));
    xtest::key("End");
    xtest::key("BackSpace");
    xtest::type(QStringLiteral("45"));
    EXPECT_EQ(code->text(), QStringLiteral("245"));
    xtest::key("Left");
    xtest::key("Left");
    xtest::key("Delete");
    EXPECT_EQ(code->text(), QStringLiteral("25"));
    EXPECT_TRUE(errors.isEmpty()) << errors.join(u'|').toStdString();
}

TEST_F(Shell, HostSizesMoveTheAnchoredControlsAndScrollWhenSmall)
{
    listContracts();
    auto* grid = widget<QTableView>("DBGFrm");
    auto* box = widget<QScrollArea>("ScBFrm");
    EXPECT_EQ(window->windowTitle(), QStringLiteral("GESTION ADMON. REC. HUMANOS - Nómina - Reporte Monetización Aprendices"));
    EXPECT_EQ(form->size(), QSize(674, 419));
    EXPECT_EQ(grid->width(), 574);
    // Every column shows its whole title and texts.
    for (int c = 0; c < grid->model()->columnCount(); ++c) {
        const QString title = grid->model()->headerData(c, Qt::Horizontal).toString();
        EXPECT_GE(grid->horizontalHeader()->sectionSize(c), grid->horizontalHeader()->fontMetrics().horizontalAdvance(title) + 8)
            << title.toStdString();
    }
    shot(window.get(), QStringLiteral("form-design.png"));

    window->resize(1000, 700);
    ASSERT_TRUE(xtest::waitFor([&] { return form->size() == QSize(1000, 700); }));
    EXPECT_EQ(grid->width(), 574 + 326);
    EXPECT_EQ(grid->x(), 42);
    EXPECT_FALSE(box->horizontalScrollBar()->isVisible());
    EXPECT_FALSE(box->verticalScrollBar()->isVisible());
    EXPECT_EQ(widget("PnlVelmora")->geometry().right(), 999) << "the company selector keeps to the right";

    const QRect screen = window->screen()->availableGeometry();
    window->setGeometry(screen);
    ASSERT_TRUE(xtest::waitFor([&] { return form->width() == screen.width(); }));
    EXPECT_EQ(grid->width(), 574 + screen.width() - 674);
    shot(window.get(), QStringLiteral("form-maximised.png"));

    // The host makes the module smaller than its design: the scroll box scrolls, and Tab
    // brings every control into view.
    window->setGeometry(QRect(screen.topLeft() + QPoint(20, 20), QSize(520, 330)));
    ASSERT_TRUE(xtest::waitFor([&] { return form->size() == QSize(520, 330); }));
    EXPECT_EQ(grid->width(), 574);
    EXPECT_TRUE(xtest::waitFor([&] { return box->horizontalScrollBar()->isVisible() && box->verticalScrollBar()->isVisible(); }));
    shot(window.get(), QStringLiteral("form-shrunk.png"));
    clickInto("EdtFecIni");
    for (int i = 0; i < 8; ++i) {
        QWidget* before = QApplication::focusWidget();
        xtest::key("Tab");
        xtest::waitFor([&] { return QApplication::focusWidget() != before; }, 10000);
        QWidget* w = QApplication::focusWidget();
        ASSERT_TRUE(w);
        if (box->isAncestorOf(w)) {
            const QRect inView(w->mapTo(box->viewport(), QPoint(0, 0)), w->size());
            EXPECT_TRUE(box->viewport()->rect().intersects(inView)) << w->objectName().toStdString();
            EXPECT_TRUE(box->viewport()->rect().contains(inView.topLeft())) << w->objectName().toStdString() << " " << inView.x() << "," << inView.y() << " " << box->viewport()->width() << "x" << box->viewport()->height();
        }
    }
    // The host's own entries do the same.
    loader.api().CambiarTamano(1000, 700);
    EXPECT_EQ(form->size(), QSize(1000, 700));
    EXPECT_EQ(grid->width(), 574 + 326);
    loader.api().CambiarAltura(330);
    EXPECT_EQ(form->size(), QSize(1000, 330));
    EXPECT_TRUE(errors.isEmpty()) << errors.join(u'|').toStdString();
}

TEST_F(Shell, LookupListTabsAsLaidOutAndShowsWholeTexts)
{
    QStringList sequence;
    QString first;
    bool fits = false;
    TForm::showModalHook = [&](TForm* dialog) {
        EXPECT_TRUE(xtest::activate(dialog));
        xtest::waitFor([] { return QApplication::focusWidget() != nullptr; });
        first = focusName();
        auto* grid = dialog->findChild<QTableView*>(QStringLiteral("DBGrid1"));
        EXPECT_TRUE(grid->verticalHeader()->isVisible()) << "the indicator column";
        const QFontMetrics fm = grid->fontMetrics();
        fits = grid->horizontalHeader()->sectionSize(1) >= fm.horizontalAdvance(QStringLiteral("Nómina aprendices del segundo semestre"));
        auto* notice = dialog->findChild<QLabel*>(QStringLiteral("Label1"));
        EXPECT_LE(notice->fontMetrics().horizontalAdvance(notice->text()), notice->contentsRect().width());
        // A dialog's caption: it asks for no minimise or maximise button, and the window
        // manager allows no maximise (openbox keeps minimise on every dialog; the dialog then
        // goes and comes back with the form's window, which it stays over).
        const long functions = xtest::motifFunctions(dialog);
        EXPECT_TRUE(functions >= 0 && !(functions & (8 | 16))) << functions;
        EXPECT_EQ(dialog->windowHandle()->transientParent(), window->windowHandle());
        if (xtest::windowManager()) {
            EXPECT_TRUE(xtest::waitFor([&] { return xtest::allowedActions(dialog).contains(QStringLiteral("MOVE")); }));
            const QStringList actions = xtest::allowedActions(dialog);
            for (const char* button : {"MAXIMIZE_HORZ", "MAXIMIZE_VERT", "RESIZE"})
                EXPECT_FALSE(actions.contains(QLatin1String(button))) << button << " in " << actions.join(u' ').toStdString();
        }
        shot(dialog, QStringLiteral("lookup.png"));
        for (int i = 0; i < 8; ++i) {
            QWidget* before = QApplication::focusWidget();
            xtest::key("Tab");
            xtest::waitFor([&] { return QApplication::focusWidget() != before; }, 10000);
            sequence << focusName();
        }
        xtest::key("Escape");
        return int(mrCancel);
    };
    xtest::click(widget("VPField2"));
    ASSERT_TRUE(xtest::waitFor([&] { return sequence.size() == 8; }));
    EXPECT_EQ(first, QStringLiteral("BitBtnAceptar"));
    EXPECT_EQ(sequence, (QStringList{"BitBtn2", "BitBtn3", "VSDBQbe1", "CmbCampos", "edtBusqueda", "edtValor", "DBGrid1",
                                     "BitBtnAceptar"}));
    EXPECT_TRUE(fits) << "the name column shows whole names";
    EXPECT_TRUE(errors.isEmpty()) << errors.join(u'|').toStdString();
}

TEST_F(Shell, IsTheFormsFrameAndClosesWithIt)
{
    EXPECT_EQ(window->windowTitle(), QStringLiteral("GESTION ADMON. REC. HUMANOS - Nómina - Reporte Monetización Aprendices"));
    if (xtest::windowManager()) {
        EXPECT_GT(window->windowHandle()->frameGeometry().height(), window->height()) << "framed by the window manager";
    }
    const QList<QMenuBar*> bars = window->findChildren<QMenuBar*>();
    ASSERT_EQ(bars.size(), 1) << "only the form's own menu";
    QMenuBar* bar = bars.first();
    int archivo = 0;
    for (QAction* a : bar->actions()) archivo += a->text().remove(u'&') == QStringLiteral("Archivo");
    EXPECT_EQ(archivo, 1);

    // The selector has grown into the top band's free space, so that the company's name shows
    // whole and the menu keeps its room; a name longer than all that room is elided, and whole
    // in the hint.
    auto* company = widget<QComboBox>("cmbEmpresa");
    company->repaint();
    EXPECT_TRUE(company->toolTip().isEmpty()) << company->toolTip().toStdString();
    EXPECT_GT(company->width(), 126);
    EXPECT_GE(company->mapTo(form, QPoint(0, 0)).x(), bar->mapTo(form, QPoint(0, 0)).x() + bar->sizeHint().width());
    EXPECT_EQ(widget("PnlVelmora")->geometry().right(), 673);
    shot(window.get(), QStringLiteral("company-fits.png"));
    company->setCurrentIndex(2);
    company->repaint();
    EXPECT_TRUE(company->toolTip().startsWith(QStringLiteral("Cooperativa de Trabajadores"))) << company->toolTip().toStdString();
    company->setCurrentIndex(0);

    QAction* file = bar->actions().first();
    xtest::click(bar, bar->actionGeometry(file).center());
    QMenu* menu = file->menu();
    ASSERT_TRUE(xtest::waitFor([&] { return menu->isVisible(); }));
    QAction* quit = nullptr;
    for (QAction* a : menu->actions())
        if (a->text().remove(u'&') == QStringLiteral("Salir")) quit = a;
    ASSERT_TRUE(quit);
    xtest::click(menu, menu->actionGeometry(quit).center());
    EXPECT_TRUE(xtest::waitFor([&] { return !window->isVisible() && !window->loaded(); }));
    EXPECT_TRUE(errors.isEmpty()) << errors.join(u'|').toStdString();
}

TEST_F(Shell, TheReportIsOfThePrototypeOnScreen)
{
    // The list is queried for prototype 1, then the clerk types 2 and leaves the code.
    clickInto("EdtFecIni");
    xtest::type(QStringLiteral("20/02/2026"));
    xtest::key("Tab");
    xtest::type(QStringLiteral("1"));
    xtest::key("Tab");
    xtest::click(widget("DBQbe1"));
    ASSERT_TRUE(xtest::waitFor([&] { return widget<QLabel>("LblNroRegi")->text() == QStringLiteral("4"); }))
        << errors.join(u'|').toStdString();
    clickInto("EdtCodConc");
    xtest::key("End");
    xtest::key("BackSpace");
    xtest::type(QStringLiteral("2"));
    xtest::key("Tab");
    EXPECT_EQ(widget<QLineEdit>("Edit4")->text(), QStringLiteral("Practicantes universitarios"));

    const QString shown = dir.filePath(QStringLiteral("vista.pdf"));
    bool seen = false;
    onceThePreviewIsReady(seen, [&](rpt::PreviewWindow* preview) {
        shot(preview, QStringLiteral("prototype-on-screen.png"));
        rpt::ExportFilter::create(QStringLiteral("pdf"))->exportDocument(preview->document(), shown);
    });
    xtest::click(widget("BitBtnPrelimin"));
    ASSERT_TRUE(xtest::waitFor([&] { return seen && !QApplication::activeModalWidget(); }))
        << errors.join(u'|').toStdString();
    EXPECT_TRUE(errors.isEmpty()) << errors.join(u'|').toStdString();
    EXPECT_EQ(widget<QLabel>("LblNroRegi")->text(), QStringLiteral("1")) << "the list is of prototype 2";

    // The batch report of prototype 2 on the same database says the same, and prototype 1's
    // does not.
    auto batch = [&](const char* prototype) {
        const QString pdf = dir.filePath(QStringLiteral("lote%1.pdf").arg(QLatin1String(prototype)));
        const RunResult run = runReport({QStringLiteral("--db"), db.path(), QStringLiteral("--user"), QStringLiteral("ana"),
                                         QStringLiteral("--date"), QStringLiteral("2026-02-20"), QStringLiteral("--prototype"),
                                         QLatin1String(prototype), QStringLiteral("--pdf"), pdf});
        EXPECT_EQ(run.code, 0) << run.err.toStdString();
        return pdfText(pdf);
    };
    // The printing time is the one line that may differ.
    static const QRegularExpression hour(QStringLiteral("Hora: [^\n]*"));
    auto figures = [](QString text) { return text.remove(hour); };
    const QString text = figures(pdfText(shown));
    EXPECT_TRUE(text.contains(QStringLiteral("Cantidad de días mes personal universitario                     8"))) << text.toStdString();
    EXPECT_EQ(text, figures(batch("2")));
    EXPECT_NE(text, figures(batch("1")));
}

TEST_F(Shell, StartsWithTheCaretInTheProcessDateAndDownChangesNoCompany)
{
    auto* date = widget<QLineEdit>("EdtFecIni");
    auto* company = widget<QComboBox>("cmbEmpresa");
    EXPECT_TRUE(xtest::waitFor([&] { return QApplication::focusWidget() == date; })) << focusName().toStdString();
    shot(window.get(), QStringLiteral("start-focus.png"));
    const int first = company->currentIndex();
    ASSERT_EQ(company->count(), 3);
    xtest::key("Down");
    xtest::key("Up");
    xtest::key("Down");
    EXPECT_EQ(company->currentIndex(), first);
    EXPECT_EQ(Application->Tag, 1);
    xtest::type(QStringLiteral("20/02/2026"));
    EXPECT_EQ(date->text(), QStringLiteral("20/02/2026"));
    EXPECT_TRUE(errors.isEmpty()) << errors.join(u'|').toStdString();
}

TEST_F(Shell, TheCalendarOpensByKeysAtTheTypedDateAndPicksADayByKeys)
{
    auto* date = widget<QLineEdit>("EdtFecIni");
    ASSERT_TRUE(xtest::waitFor([&] { return QApplication::focusWidget() == date; })) << focusName().toStdString();
    // Typed and not left: the calendar opens there, with the keyboard on its days.
    xtest::type(QStringLiteral("15/03/2026"));
    QDate opened;
    QString focus;
    bool done = false;
    onceTheCalendarIsOpen(done, [&](QWidget* popup) {
        auto* calendar = popup->findChild<QCalendarWidget*>();
        opened = calendar->selectedDate();
        QWidget* f = QApplication::focusWidget();
        focus = f && calendar->isAncestorOf(f) ? QStringLiteral("calendar") : f ? f->objectName() : QStringLiteral("<nada>");
        shot(popup, QStringLiteral("calendar-by-keys.png"));
        for (const char* key : {"Right", "Down", "Page_Down", "Page_Up", "Page_Up"}) xtest::key(key);
        xtest::key("Return");
    });
    xtest::keyWith("Down", Qt::AltModifier);
    ASSERT_TRUE(xtest::waitFor([&] { return done && !QApplication::activePopupWidget(); }));
    EXPECT_EQ(opened, QDate(2026, 3, 15));
    EXPECT_EQ(focus, QStringLiteral("calendar"));
    // 15 March, a day right, a week down, a month on and two back.
    EXPECT_EQ(date->text(), QStringLiteral("23/02/2026"));
    EXPECT_TRUE(xtest::waitFor([&] { return QApplication::focusWidget() == date; }, 10000)) << focusName().toStdString();

    // F4 too, at a date typed after the last pick; Escape leaves the date as it is.
    date->selectAll();
    xtest::type(QStringLiteral("05/01/2026"));
    onceTheCalendarIsOpen(done, [&](QWidget* popup) {
        opened = popup->findChild<QCalendarWidget*>()->selectedDate();
        xtest::key("Escape");
    });
    xtest::key("F4");
    ASSERT_TRUE(xtest::waitFor([&] { return done && !QApplication::activePopupWidget(); }));
    EXPECT_EQ(opened, QDate(2026, 1, 5));
    EXPECT_EQ(date->text(), QStringLiteral("05/01/2026"));
    EXPECT_TRUE(errors.isEmpty()) << errors.join(u'|').toStdString();
}

TEST_F(Shell, TheLookupListOpensByKeysFromTheCodeAndTheButtonsTipsSayTheKeys)
{
    int runs = 0;
    TForm::showModalHook = [&](TForm* dialog) {
        ++runs;
        EXPECT_TRUE(xtest::activate(dialog));
        return int(mrCancel);
    };
    clickInto("EdtCodConc");
    xtest::keyWith("Down", Qt::AltModifier);
    ASSERT_TRUE(xtest::waitFor([&] { return runs == 1; }));
    ASSERT_TRUE(xtest::activate(window.get()));
    clickInto("EdtCodConc");
    xtest::key("F4");
    ASSERT_TRUE(xtest::waitFor([&] { return runs == 2; }));
    EXPECT_TRUE(errors.isEmpty()) << errors.join(u'|').toStdString();

    // The two small buttons take no focus; their tips say the keys.
    ASSERT_TRUE(xtest::activate(window.get()));
    for (const char* name : {"VPField2", "VsFecIni"}) {
        QWidget* button = widget(name);
        EXPECT_EQ(button->focusPolicy(), Qt::NoFocus) << name;
        xtest::click(form, QPoint(5, 200));
        QToolTip::hideText();
        // The last button's tip gone, so that the one seen next is this button's.
        ASSERT_TRUE(xtest::waitFor([] { return !QToolTip::isVisible(); })) << name;
        xtest::click(form, QPoint(6, 200));
        xtest::hover(button);
        EXPECT_TRUE(xtest::waitFor([] { return QToolTip::isVisible(); })) << name;
        EXPECT_TRUE(QToolTip::text().contains(QStringLiteral("Alt+Flecha abajo o F4"))) << name << ": " << QToolTip::text().toStdString();
        if (QString::fromLatin1(name) == QStringLiteral("VPField2")) {
            EXPECT_TRUE(QToolTip::text().startsWith(QStringLiteral("Lupa de Ayuda Prototipos de Liquidación"))) << QToolTip::text().toStdString();
            shot(window.get(), QStringLiteral("lookup-tip.png"));
        }
    }
}

TEST_F(Shell, TheMenuByAltAWithAHalfTypedDateRaisesNoDateError)
{
    auto* date = widget<QLineEdit>("EdtFecIni");
    ASSERT_TRUE(xtest::waitFor([&] { return QApplication::focusWidget() == date; })) << focusName().toStdString();
    xtest::type(QStringLiteral("15/0"));
    QMenu* menu = form->findChild<TMainMenu*>(QStringLiteral("MnPrincipal"))->actions().first()->menu();
    xtest::keyWith("a", Qt::AltModifier);
    ASSERT_TRUE(xtest::waitFor([&] { return menu->isVisible(); }));
    shot(window.get(), QStringLiteral("menu-by-alt-a.png"));
    xtest::key("Escape");
    xtest::waitFor([&] { return !menu->isVisible(); });
    xtest::key("Escape");
    EXPECT_TRUE(xtest::waitFor([&] { return QApplication::focusWidget() == date; })) << focusName().toStdString();
    EXPECT_TRUE(errors.isEmpty()) << errors.join(u'|').toStdString();
    xtest::type(QStringLiteral("2/2026"));
    EXPECT_EQ(date->text(), QStringLiteral("15/02/2026"));
    xtest::key("Tab");
    EXPECT_EQ(focusName(), QStringLiteral("EdtCodConc"));
    EXPECT_TRUE(errors.isEmpty()) << errors.join(u'|').toStdString();
}

TEST_F(Shell, AfterAPreviewTheGridIsOnTheRowItWasOn)
{
    // A list longer than the grid's sight.
    for (int i = 0; i < 20; ++i) {
        db.exec(QStringLiteral("INSERT INTO NM_CONTR VALUES (1, %1, 'C1', 'Aprendiz %1', 'S', 'A', '2025-06-01', '2027-05-31', 10, 5)").arg(2000 + i));
        db.exec(QStringLiteral("INSERT INTO NM_ACUMU VALUES (1, %1, 'C1', 100, '2026-02-01', '2026-02-15', 100, 12, 569400)").arg(2000 + i));
    }
    listContracts(24);
    auto* grid = widget<QTableView>("DBGFrm");
    // The clerk scrolls down a little and picks a row in the middle of the sight; the report
    // walks the list to its last row.
    xtest::wheel(grid->viewport(), 2);
    ASSERT_TRUE(xtest::waitFor([&] { return grid->verticalScrollBar()->value() > 0; }));
    const int top = grid->rowAt(0);
    const int picked = top + 2;
    xtest::click(grid->viewport(), grid->visualRect(grid->model()->index(picked, 1)).center());
    ASSERT_TRUE(xtest::waitFor([&] { return grid->currentIndex().row() == picked; }));
    const int offset = grid->verticalScrollBar()->value();
    bool seen = false;
    onceThePreviewIsReady(seen, [](rpt::PreviewWindow*) {});
    xtest::click(widget("BitBtnPrelimin"));
    ASSERT_TRUE(xtest::waitFor([&] { return seen && !QApplication::activeModalWidget(); }))
        << errors.join(u'|').toStdString();
    xtest::settle(100);
    EXPECT_EQ(grid->currentIndex().row(), picked);
    EXPECT_EQ(static_cast<TVelmoraDBgrid*>(grid)->DataSource()->DataSet()->RecNo(), picked + 1);
    EXPECT_EQ(grid->verticalScrollBar()->value(), offset);
    EXPECT_EQ(grid->rowAt(0), top);
    shot(window.get(), QStringLiteral("grid-after-preview.png"));
    EXPECT_TRUE(errors.isEmpty()) << errors.join(u'|').toStdString();
}
