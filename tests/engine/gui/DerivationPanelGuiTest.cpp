// "Cómo se obtuvo" in the preview of the hand-worked company's February report, used as a user
// does: the pointer over and on the figures, the links of the panel, the rows behind a day count.

#include "XTestDriver.h"
#include "ZapelFixture.h"
#include "engine/ui/PageView.h"
#include "engine/ui/PreviewWindow.h"
#include "engine/ui/ReportWindows.h"

#include <QAbstractItemModel>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QScrollBar>
#include <QTableView>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolButton>
#include <QToolTip>
#include <gtest/gtest.h>
#include <algorithm>
#include <functional>

using rpt::PreviewWindow;

namespace {

// Only a visible window counts, so a dialog that was closed but not yet deleted gives null. That
// lets the tests wait on this call for a dialog to appear and on its negation for it to go.
QWidget* shownTopLevel(const QString& objectName)
{
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->objectName() == objectName && w->isVisible())
            return w;
    return nullptr;
}

// A place in the prepared document: a page counted from 0 and an index into that page's items. The
// default of -1 in both means nothing was found, so a test checks item before it passes the place
// on.
struct At
{
    int page = -1;
    int item = -1;
};

// Each test starts from a finished report in an open preview window. The helpers go from a memo's
// name to its place in the document, from there to a pixel of the page view, and read the answer
// back from the panel's labels by their object names. Renaming a widget or a memo of the template
// therefore breaks these tests.
class DerivationPanelGui : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Set before the fixture and the windows exist, so that whatever asks for the home
        // directory later gets the temporary one.
        qputenv("HOME", home.path().toLocal8Bit());
        // A message box nobody expected would hold the test in its event loop.
        QObject::connect(&watchdog, &QTimer::timeout, [] {
            // The timer also fires inside the box's own event loop, which is why it can end a box
            // that is holding the test. The failure is recorded first, then reject() lets the test
            // run on to its end.
            for (QWidget* w : QApplication::topLevelWidgets())
                if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible()) {
                    ADD_FAILURE() << "message box: " << box->text().toStdString();
                    box->reject();
                }
        });
        watchdog.start(1500);
        f = std::make_unique<ZapelFixture>();
        f->query(QStringLiteral("20/02/2026"), QStringLiteral("100"));
        rpt::Report& report = *f->data->frxZapel;
        rpt::ReportWindows::install(report);
        // With a modal preview the click below would not come back until the window was closed,
        // and the rest of the set-up needs it open.
        report.setModalPreview(false);
        f->user([&] { f->form->BitBtnPrelimin->Click(); });
        // What goes wrong inside user() is gathered in errors, so a report that failed shows here
        // with its own text, not later as a missing window.
        ASSERT_TRUE(f->errors.isEmpty()) << f->errors.join(u'|').toStdString();
        window = rpt::ReportWindows::of(report)->previewWindow();
        ASSERT_NE(window, nullptr);
        window->move(0, 0);
        window->resize(1100, 760);
        ASSERT_TRUE(xtest::activate(window));
        // The tests read pages and items by index, so the run must be over before the first
        // search.
        ASSERT_TRUE(xtest::waitFor([&] { return !window->isPreparing(); }));
        view = window->findChild<rpt::PageView*>(QStringLiteral("PageView"));
        panel = window->findChild<QWidget*>(QStringLiteral("pnlDerivation"));
        ASSERT_NE(view, nullptr);
        ASSERT_NE(panel, nullptr);
    }
    void TearDown() override
    {
        // A failed ASSERT leaves a test early, perhaps with the rows still open. They are a
        // top-level window of their own and are closed before the preview.
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->objectName() == QLatin1String("DerivationRowsDialog"))
                w->close();
        // Null when the set-up stopped before there was a window, or when the window has been
        // deleted since.
        if (window)
            window->close();
        // What the closing has queued is handled here, while the fixture and its report still
        // exist.
        xtest::settle();
        f.reset();
    }

    // The document the window shows now. After loadPrepared it is another one, and a place found
    // in the old one no longer means anything.
    const rpt::PreparedReport& doc() const { return window->document(); }
    // Needs a place that was really found: the indexes are not checked, and std::get throws when
    // the item is not a text.
    const rpt::TextItem& text(At at) const { return std::get<rpt::TextItem>(doc().pages[at.page].items[size_t(at.item)]); }

    // The memo's text on a page: the one nearest to `near` when there are several.
    At memo(const QString& name, int page = 0, At near = {}) const
    {
        At best;
        // Farther than any distance on a page, so the first memo of that name is taken and later
        // ones must be nearer.
        qreal distance = 1e18;
        const auto& items = doc().pages[page].items;
        for (int k = 0; k < int(items.size()); ++k) {
            const auto* t = std::get_if<rpt::TextItem>(&items[size_t(k)]);
            if (!t || t->objectName != name)
                continue;
            // With a neighbour on this page the distance is from centre to centre. Without one it
            // is measured from the page's corner, so a memo at (10, 20), distance 30, wins over
            // one at (10, 300), distance 310.
            const QPointF d = near.page == page ? t->rect.center() - text(near).rect.center() : t->rect.topLeft();
            // Strictly less: of two equally near, the one earlier in the page's items stays.
            if (d.manhattanLength() < distance) {
                distance = d.manhattanLength();
                best = {page, k};
            }
        }
        return best;
    }
    // Where a text of a page is in the page view, brought into sight first.
    QPoint pointOf(At at)
    {
        xtest::settle(50);      // the panel opening or closing lays the pages out again
        const QRectF r = text(at).rect;
        // Page units times the scale, then moved by where the page begins in the viewport. A
        // centre of (100, 50) at scale 1.5 on a page that begins at (20, 10) gives (170, 85).
        const QPoint inView = view->pageOrigin(at.page) + (r.center() * view->scale()).toPoint();
        // A text within 20 pixels of the viewport's edge counts as out of sight, so that clicks do
        // not land on the border.
        if (!view->viewport()->rect().adjusted(20, 20, -20, -20).contains(inView)) {
            view->centreOnItem(at.page, at.item);
            xtest::settle(100);
        }
        // Computed again and not taken from inView, because centring the item scrolls the view and
        // moves the page's origin.
        return view->pageOrigin(at.page) + (r.center() * view->scale()).toPoint();
    }
    void clickText(At at) { xtest::click(view->viewport(), pointOf(at)); }

    QString label(const char* name) const
    {
        // A label that is missing or hidden gives a marker with its name. A comparison then fails
        // readably instead of crashing, and a condition polled by waitFor simply stays false until
        // the label shows.
        auto* l = panel->findChild<QLabel*>(QLatin1String(name));
        return l && l->isVisible() ? l->text() : QStringLiteral("<%1 not shown>").arg(QLatin1String(name));
    }
    QLabel* operandLink(const QString& text) const
    {
        // The label holds a link as rich text, so the name is looked for between the tags' > and
        // <. That matches whole names: "Total días" would not find the link "Total días a
        // monetizar".
        for (QLabel* l : panel->findChildren<QLabel*>())
            if (l->objectName().startsWith(QLatin1String("lnkOperand")) && l->isVisible() && l->text().contains(QLatin1Char('>') + text + QLatin1Char('<')))
                return l;
        return nullptr;
    }
    // Follows the operand's link to its own derivation.
    bool follow(const QString& operand)
    {
        QLabel* link = operandLink(operand);
        if (!link) {
            ADD_FAILURE() << "no link to " << operand.toStdString() << " under " << label("lblFigureLabel").toStdString();
            return false;
        }
        // On the link's first characters: the label is as wide as its column.
        xtest::click(link, QPoint(link->contentsRect().left() + 6, link->contentsRect().top() + link->fontMetrics().height() / 2));
        // The panel's title becoming the operand's name is the sign that the panel has changed
        // over; what is read afterwards belongs to the new figure.
        return xtest::waitFor([&] { return label("lblFigureLabel") == operand; });
    }
    // The value the panel shows beside an operand.
    QString operandValue(const QString& operand) const
    {
        QLabel* link = operandLink(operand);
        if (!link)
            return {};
        // Link and value are paired by the number that ends their object names: lnkOperand2 goes
        // with lblOperandValue2.
        const QString n = link->objectName().mid(int(qstrlen("lnkOperand")));
        return label(qPrintable(QStringLiteral("lblOperandValue") + n));
    }

    // Declared first and so destroyed last: the directory is removed after the fixture and the
    // timer are gone.
    QTemporaryDir home{QStringLiteral("/tmp/velmora-gui-XXXXXX")};
    QTimer watchdog;
    std::unique_ptr<ZapelFixture> f;
    // Becomes null by itself when the window is deleted, which TearDown relies on.
    QPointer<PreviewWindow> window;
    // The view and the panel are children of the window and are valid only as long as it is.
    rpt::PageView* view = nullptr;
    QWidget* panel = nullptr;
};

} // namespace

// From "Valor total a monetizar" down its operands to the SENA days and the rows they summed.
TEST_F(DerivationPanelGui, AFigureExplainsItselfDownToTheRowsItWasSummedFrom)
{
    // No neighbour is given, so this is the one nearest to the top left of the first page. The
    // other memos of this test are searched near it, to stay within the same block of figures.
    const At value = memo(QStringLiteral("mmTotal17"));
    ASSERT_GE(value.item, 0);
    const rpt::Derivation* d = doc().derivation(text(value));
    ASSERT_NE(d, nullptr);

    // The label beside it is a text of the template: it opens nothing.
    At caption;
    for (int k = 0; k < int(doc().pages[0].items.size()); ++k)
        if (const auto* t = std::get_if<rpt::TextItem>(&doc().pages[0].items[size_t(k)]); t && t->content == QStringLiteral("Valor total a monetizar"))
            caption = {0, k};
    ASSERT_GE(caption.item, 0);
    EXPECT_FALSE(doc().derivation(text(caption)));
    clickText(caption);
    EXPECT_FALSE(panel->isVisible()) << "a text without a derivation opens no panel";

    // Three lines: the figure's name, the rule in words and the rule in numbers. 1.423.500 ÷ 30 is
    // 47.450, and times -20,5 that is -972.725, the figure printed on the page.
    const QString rule = QStringLiteral("Valor total a monetizar\n= Base SMMLV ÷ 30 × Total días a monetizar\n= $1.423.500,00 ÷ 30 × -20,5");
    // Hovering shows the rule.
    xtest::hover(view->viewport(), pointOf(value));
    EXPECT_TRUE(xtest::waitFor([] { return QToolTip::isVisible(); }));
    EXPECT_EQ(QToolTip::text(), rule);
    xtest::screenshot("derivation-tooltip");
    // Takes the pointer off the figure, so that the click that follows is tested apart from the
    // hovering.
    xtest::hover(view->viewport(), QPoint(4, 4));

    clickText(value);
    ASSERT_TRUE(xtest::waitFor([&] { return panel->isVisible(); }));
    EXPECT_EQ(label("lblFigureLabel"), QStringLiteral("Valor total a monetizar"));
    EXPECT_EQ(label("lblFigureText"), text(value).content);
    // The rule's numbers are the figures printed on the page.
    EXPECT_EQ(label("lblRule"), rule) << "a step a line";
    // These names can stand more than once on a page; the nearest to the total are the ones its
    // rule is made of.
    const At wage = memo(QStringLiteral("mmTotal6"), 0, value), days = memo(QStringLiteral("mmTotal16"), 0, value);
    EXPECT_TRUE(label("lblRule").endsWith(text(wage).content + QStringLiteral(" ÷ 30 × ") + text(days).content));
    EXPECT_EQ(operandValue(QStringLiteral("Base SMMLV")), text(wage).content);
    EXPECT_EQ(operandValue(QStringLiteral("Total días a monetizar")), text(days).content);
    // The first figure opened has nothing before it to go back to.
    EXPECT_FALSE(panel->findChild<QToolButton*>(QStringLiteral("btnDerivationBack"))->isVisible());
    EXPECT_GE(panel->width(), 300);
    EXPECT_GT(view->width(), panel->width()) << "the pages keep most of the window";
    xtest::settle(100);
    xtest::screenshot("derivation-panel");

    // An operand's link and the way back.
    ASSERT_TRUE(follow(QStringLiteral("Total días a monetizar")));
    EXPECT_EQ(label("lblFigureText"), text(days).content);
    // Only the name and the start of the rule in words are compared here; the line with the
    // numbers is left out.
    EXPECT_TRUE(label("lblRule").startsWith(QStringLiteral("Total días a monetizar\n= Cantidad Dias a Monetizar − Total acumulado en días")));
    auto* back = panel->findChild<QToolButton*>(QStringLiteral("btnDerivationBack"));
    ASSERT_TRUE(back->isVisible());
    EXPECT_TRUE(back->toolTip().contains(QStringLiteral("Valor total a monetizar")));
    xtest::click(back);
    EXPECT_EQ(label("lblFigureLabel"), QStringLiteral("Valor total a monetizar"));
    // Back at the figure the panel was opened on, no earlier step is left and the button goes
    // again.
    EXPECT_FALSE(back->isVisible());

    // Down to the SENA days, each step a figure of the page.
    for (const char* step : {"Total días a monetizar", "Total acumulado en días", "Subtotal días personal SENA",
                             "Cantidad de días mes personal SENA"})
        ASSERT_TRUE(follow(QString::fromUtf8(step)));
    // Each step above is an operand of the figure before it, so their order cannot change. The
    // last one is again printed on the page and can be compared with its memo.
    const At sena = memo(QStringLiteral("mmTotal8"), 0, value);
    EXPECT_EQ(label("lblFigureText"), text(sena).content);
    EXPECT_EQ(label("lblRule"), QStringLiteral("Cantidad de días mes personal SENA\n= días de ingreso − días de descuento del personal SENA\n= 50 − 2"));
    // Kept as text because the panel replaces its labels at the next step. The same 50 must come
    // back as the figure's own value and as the total of its rows.
    const QString in = operandValue(QStringLiteral("Días de ingreso del personal SENA"));
    EXPECT_EQ(in, QStringLiteral("50"));
    EXPECT_EQ(operandValue(QStringLiteral("Días de descuento del personal SENA")), QStringLiteral("2"));

    // A day count read from the database: its question, parameters and rows.
    ASSERT_TRUE(follow(QStringLiteral("Días de ingreso del personal SENA")));
    EXPECT_EQ(label("lblFigureText"), in) << "not printed: shown as the operand was";
    EXPECT_TRUE(label("lblQuestion").contains(QStringLiteral("grupos de proceso 5,6"))) << label("lblQuestion").toStdString();
    EXPECT_EQ(label("lblRowCount"), QStringLiteral("4"));
    auto* rowsButton = panel->findChild<QPushButton*>(QStringLiteral("btnRows"));
    ASSERT_NE(rowsButton, nullptr);
    EXPECT_EQ(rowsButton->text(), QStringLiteral("Ver los 4 registros"));
    // When the rows cannot be read, the panel gives the reason in lblRowsWhy, and that becomes the
    // failure's message.
    ASSERT_TRUE(rowsButton->isEnabled()) << label("lblRowsWhy").toStdString();
    xtest::settle(100);
    xtest::screenshot("derivation-panel-source");
    xtest::click(rowsButton);
    ASSERT_TRUE(xtest::waitFor([] { return shownTopLevel(QStringLiteral("DerivationRowsDialog")); }));
    QWidget* rows = shownTopLevel(QStringLiteral("DerivationRowsDialog"));
    ASSERT_TRUE(xtest::activate(rows));
    auto* table = rows->findChild<QTableView*>(QStringLiteral("tblRows"));
    ASSERT_NE(table, nullptr);
    QAbstractItemModel* model = table->model();
    EXPECT_EQ(model->rowCount(), 4);
    EXPECT_EQ(rows->findChild<QLabel*>(QStringLiteral("lblRowsTotal"))->text(), in) << "the total line is the figure";
    EXPECT_EQ(rows->findChild<QLabel*>(QStringLiteral("lblRowsCount"))->text(), QStringLiteral("Total de 4 registros"));

    // A click on the days' header sorts by them, as numbers.
    int daysColumn = -1;
    // The column is found by its caption, so the query's columns may change places without
    // breaking the test.
    for (int c = 0; c < model->columnCount(); ++c)
        if (model->headerData(c, Qt::Horizontal).toString() == QStringLiteral("Días"))
            daysColumn = c;
    ASSERT_GE(daysColumn, 0);
    QHeaderView* header = table->horizontalHeader();
    // The middle of the section in the header viewport's coordinates, which take any scrolling
    // into account.
    xtest::click(header->viewport(), QPoint(header->sectionViewportPosition(daysColumn) + header->sectionSize(daysColumn) / 2,
                                            header->height() / 2));
    // The UserRole holds the number behind the shown text. Sorted as text, "10" would come before
    // "5", and this list would be out of order.
    QList<double> sorted;
    for (int r = 0; r < model->rowCount(); ++r)
        sorted << model->index(r, daysColumn).data(Qt::UserRole).toDouble();
    // Either direction will do: what matters is that the click sorted by number.
    EXPECT_TRUE(std::is_sorted(sorted.begin(), sorted.end()) || std::is_sorted(sorted.rbegin(), sorted.rend())) << sorted.size();
    // A column of equal values would count as sorted without any sorting, so the ends have to
    // differ.
    EXPECT_NE(sorted.first(), sorted.last());
    // Every column's caption and values show whole.
    for (int c = 0; c < model->columnCount(); ++c)
        for (int r = 0; r < model->rowCount(); ++r)
            EXPECT_GE(table->columnWidth(c), table->fontMetrics().horizontalAdvance(model->index(r, c).data().toString()))
                << model->headerData(c, Qt::Horizontal).toString().toStdString();
    EXPECT_EQ(table->horizontalScrollBar()->maximum(), 0) << "all columns in sight";
    // The total stands under the column it sums.
    QLabel* total = rows->findChild<QLabel*>(QStringLiteral("lblRowsTotal"));
    // The right edges of the column and of the total are both brought to the dialog's coordinates
    // before they are compared, with 8 pixels allowed for margins.
    const int columnRight = table->viewport()->mapTo(rows, QPoint(header->sectionViewportPosition(daysColumn) + header->sectionSize(daysColumn), 0)).x();
    EXPECT_NEAR(total->mapTo(rows, QPoint(total->width(), 0)).x(), columnRight, 8);
    xtest::settle(100);
    xtest::screenshot("derivation-rows");

    // The rows to CSV, through the button and the file dialog.
    const QString csv = QDir(home.path()).filePath(QStringLiteral("sena.csv"));
    // Set once the keys are sent. The wait below asks for it together with the file.
    bool typed = false;
    // Set up before the click that opens the dialog, so that the callback is already waiting when
    // it shows.
    xtest::whenShown(QStringLiteral("RowsExportDialog"), [&](QWidget* dialog) {
        auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        // Inside the lambda a failed ASSERT leaves the lambda only; typed then stays false and the
        // wait further down fails the test.
        ASSERT_NE(name, nullptr);
        xtest::activate(dialog);
        xtest::click(name);
        // Selects the proposed name, so that the typed path replaces it and is not added to it.
        xtest::keyWith("a", Qt::ControlModifier);
        xtest::type(csv);
        xtest::key("Return");
        typed = true;
    });
    xtest::click(rows->findChild<QPushButton*>(QStringLiteral("btnRowsCsv")));
    ASSERT_TRUE(xtest::waitFor([&] { return typed && QFile::exists(csv); }));
    QFile file(csv);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    EXPECT_TRUE(bytes.startsWith("\xEF\xBB\xBF")) << "UTF-8 said so to a spreadsheet program";
    const QStringList lines = QString::fromUtf8(bytes).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
    // The heading and the four rows; the total is not exported. The empty part after the last line
    // break has been dropped by the split.
    ASSERT_EQ(lines.size(), 5);
    EXPECT_TRUE(lines[0].endsWith(QStringLiteral("Empleado;Nombre;Contrato;Tipo de contrato;Área;Concepto;Fecha final;Días;Valor")))
        << lines[0].toStdString();

    // Escape closes the rows, then the panel; the preview stays.
    xtest::activate(rows);
    xtest::key("Escape");
    EXPECT_TRUE(xtest::waitFor([] { return !shownTopLevel(QStringLiteral("DerivationRowsDialog")); }));
    // The keys have to reach the preview again, and the pages must have the focus for the second
    // Escape to close the panel.
    ASSERT_TRUE(xtest::activate(window));
    view->setFocus();
    xtest::key("Escape");
    EXPECT_FALSE(panel->isVisible());
    xtest::settle(100);
    // Checked after a pause, so that a window closing a little late on the same Escape would be
    // noticed.
    EXPECT_TRUE(window->isVisible());
}

// Enter on the current match of a find opens its figure's derivation.
TEST_F(DerivationPanelGui, EnterOnAFoundFigureOpensItsDerivation)
{
    auto* find = window->findChild<QLineEdit*>(QStringLiteral("edtFind"));
    ASSERT_NE(find, nullptr);
    xtest::click(find);
    // Typed just as it is printed, with the sign, the thousands points and the decimal comma.
    xtest::type(QStringLiteral("-$972.725,00"));
    xtest::key("Return");
    ASSERT_GE(window->foundPage(), 0);
    // In the find box plain Enter already means search, so opening the derivation takes Ctrl+Enter
    // there.
    xtest::keyWith("Return", Qt::ControlModifier);
    ASSERT_TRUE(xtest::waitFor([&] { return panel->isVisible(); }));
    EXPECT_EQ(label("lblFigureLabel"), QStringLiteral("Valor total a monetizar"));
    // In the pages, plain Enter.
    view->setFocus();
    xtest::key("Escape");
    ASSERT_FALSE(panel->isVisible());
    // Closing the panel has not dropped the match: it is still the current one, and Enter in the
    // pages opens it again.
    xtest::key("Return");
    ASSERT_TRUE(xtest::waitFor([&] { return panel->isVisible(); }));
    EXPECT_EQ(label("lblFigureText"), QStringLiteral("-$972.725,00"));
}

// A file of a version that kept no derivations says so; a saved one offers its rows only while
// the report's database answers.
TEST_F(DerivationPanelGui, ALoadedFileSaysWhatItCannotShow)
{
    const QString saved = QDir(home.path()).filePath(QStringLiteral("febrero.vrp"));
    f->data->frxZapel->savePreparedReport(saved);
    // From here the window shows the document read back from the file, so the derivations seen
    // below were stored with it.
    window->loadPrepared(saved);
    const At area = memo(QStringLiteral("mmTotal2"));
    ASSERT_GE(area.item, 0);
    clickText(area);
    ASSERT_TRUE(xtest::waitFor([&] { return panel->isVisible(); }));
    EXPECT_EQ(label("lblFigureLabel"), QStringLiteral("Número de Días Laborados"));
    auto* rowsButton = panel->findChild<QPushButton*>(QStringLiteral("btnRows"));
    ASSERT_NE(rowsButton, nullptr);
    // The database is still connected, and that is enough for a loaded file to offer its rows.
    EXPECT_TRUE(rowsButton->isEnabled());

    // A money figure's total reads as it is printed.
    const At value = memo(QStringLiteral("mmTotal3"), 0, area);
    clickText(value);
    // The panel was already open, so its being visible would say nothing; the changed title shows
    // that the click took effect.
    ASSERT_TRUE(xtest::waitFor([&] { return label("lblFigureLabel") == QStringLiteral("Valor Días Laborados"); }));
    xtest::click(panel->findChild<QPushButton*>(QStringLiteral("btnRows")));
    ASSERT_TRUE(xtest::waitFor([] { return shownTopLevel(QStringLiteral("DerivationRowsDialog")); }));
    QWidget* rows = shownTopLevel(QStringLiteral("DerivationRowsDialog"));
    // The memo prints its caption before the figure; the panel shows the caption once.
    EXPECT_EQ(text(value).content, QStringLiteral("Valor Días Laborados: $1.281.150,50"));
    EXPECT_EQ(label("lblFigureText"), QStringLiteral("$1.281.150,50"));
    EXPECT_EQ(rows->findChild<QLabel*>(QStringLiteral("lblRowsTotal"))->text(), QStringLiteral("$1.281.150,50"));
    xtest::settle(100);
    xtest::screenshot("derivation-rows-area");
    // Closed before the new booking, so that the next click reads the rows afresh.
    rows->close();
    xtest::activate(window);

    // Payroll booked since the report: the rows, read as the database is now, no longer give
    // the figure, and the window says so.
    f->db.exec(QStringLiteral("INSERT INTO NM_ACUMU VALUES (1, 1001, 'C1', 100, '2026-02-19', '2026-02-19', 8, 1, 1000)"));
    xtest::click(panel->findChild<QPushButton*>(QStringLiteral("btnRows")));
    ASSERT_TRUE(xtest::waitFor([] { return shownTopLevel(QStringLiteral("DerivationRowsDialog")); }));
    rows = shownTopLevel(QStringLiteral("DerivationRowsDialog"));
    // The added row is worth 1.000: 1.281.150,50 + 1.000 = 1.282.150,50. The message names the new
    // sum first and the report's figure second.
    EXPECT_TRUE(rows->findChild<QLabel*>(QStringLiteral("lblRowsMessage"))->text().contains(QStringLiteral("dan $1.282.150,50 y no $1.281.150,50")))
        << rows->findChild<QLabel*>(QStringLiteral("lblRowsMessage"))->text().toStdString();
    rows->close();
    xtest::activate(window);

    f->data->cdsTemporal->RemoteServer->Close();
    // The other figure is clicked after the connection is closed, so the panel is filled again and
    // judges the connection anew.
    clickText(area);
    // Looked up again: the pointer from before belongs to what the panel showed for an earlier
    // figure.
    rowsButton = panel->findChild<QPushButton*>(QStringLiteral("btnRows"));
    ASSERT_NE(rowsButton, nullptr);
    EXPECT_FALSE(rowsButton->isEnabled());
    EXPECT_EQ(label("lblRowsWhy"), QStringLiteral("Los registros se leen de la base de datos del reporte, y no hay conexión con ella."));

    // Needs VELMORA_SOURCE_DIR in the environment; without it the path would begin at the root
    // directory and nothing would be loaded.
    window->loadPrepared(qEnvironmentVariable("VELMORA_SOURCE_DIR") + QStringLiteral("/tests/engine/data/prepared-v1.vrp"));
    EXPECT_FALSE(panel->isVisible()) << "a new document closes what the panel showed";
    ASSERT_GT(window->pageCount(), 0);
    At any;
    // Ends at the first text that begins with a peso sign. Which figure it is does not matter, as
    // the file explains none of them.
    for (int k = 0; k < int(doc().pages[0].items.size()) && any.item < 0; ++k)
        if (const auto* t = std::get_if<rpt::TextItem>(&doc().pages[0].items[size_t(k)]); t && t->content.startsWith(u'$'))
            any = {0, k};
    ASSERT_GE(any.item, 0);
    clickText(any);
    ASSERT_TRUE(xtest::waitFor([&] { return panel->isVisible(); }));
    // The click still opens the panel: it shows the figure as printed, with the notice where the
    // rule would be.
    EXPECT_TRUE(label("lblNoDerivations").startsWith(QStringLiteral("Este reporte se guardó sin la forma en que se obtuvo cada cifra")));
    EXPECT_EQ(label("lblFigureText"), text(any).content);
    xtest::settle(100);
    xtest::screenshot("derivation-panel-old-file");
}

// The panel without the mouse: Tab reaches the operands' links, Enter follows one, Alt+Left
// comes back.
TEST_F(DerivationPanelGui, TheKeyboardFollowsTheLinksAndComesBack)
{
    clickText(memo(QStringLiteral("mmTotal16")));
    ASSERT_TRUE(xtest::waitFor([&] { return panel->isVisible(); }));
    ASSERT_EQ(label("lblFigureLabel"), QStringLiteral("Total días a monetizar"));
    // At most twelve presses, so that a focus order that leaves the links out ends in the failed
    // check below and not in an endless loop.
    for (int i = 0; i < 12 && !QApplication::focusWidget()->objectName().startsWith(QLatin1String("lnkOperand")); ++i)
        xtest::key("Tab");
    QWidget* focused = QApplication::focusWidget();
    ASSERT_TRUE(focused->objectName().startsWith(QLatin1String("lnkOperand"))) << focused->objectName().toStdString();
    // The name between the first > and the next <: from <a href="x">Base</a> the first section
    // leaves Base</a> and the second leaves Base.
    const QString target = qobject_cast<QLabel*>(focused)->text().section(u'>', 1).section(u'<', 0, 0);
    xtest::settle(100);
    xtest::screenshot("derivation-panel-keyboard");
    xtest::key("Return");
    EXPECT_TRUE(xtest::waitFor([&] { return label("lblFigureLabel") == target; })) << target.toStdString();
    // The link that had the focus belonged to the previous figure. The focus must still be inside
    // the panel for Alt+Left to reach it.
    EXPECT_TRUE(panel->isAncestorOf(QApplication::focusWidget())) << "the keyboard stays in the panel";
    xtest::keyWith("Left", Qt::AltModifier);
    EXPECT_EQ(label("lblFigureLabel"), QStringLiteral("Total días a monetizar"));
}
