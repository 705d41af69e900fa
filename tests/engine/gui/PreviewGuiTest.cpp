// The preview of the demo company's March report, used as a user does: pointer, wheel and keys
// through the X server.

#include "XTestDriver.h"
#include "ZapelFixture.h"
#include "engine/ui/PreviewWindow.h"
#include "engine/ui/ReportWindows.h"

#include <QAbstractItemView>
#include <QAbstractScrollArea>
#include <QAction>
#include <QComboBox>
#include <QSaveFile>
#include <QSettings>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QSet>
#include <QProcess>
#include <QProgressDialog>
#include <QRadioButton>
#include <QPushButton>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QTreeWidget>
#include <gtest/gtest.h>
#include <functional>

using rpt::PreviewWindow;

namespace {

// The toolbar button of an action.
QWidget* buttonOf(PreviewWindow& w, const char* action)
{
    // An action's name that does not exist gives null here, the same answer as for a tool that is
    // not in sight.
    auto* a = w.findChild<QAction*>(QLatin1String(action));
    if (!a)
        return nullptr;
    // A tool that the tool bar has folded away has no visible widget and gives null too, so a
    // result can be clicked as it is.
    for (QToolBar* bar : w.findChildren<QToolBar*>())
        if (QWidget* b = bar->widgetForAction(a); b && b->isVisible())
            return b;
    return nullptr;
}

// A dialog the keys did not close would hold the test in its event loop for ever.
void closeIfOpen(QWidget* widget)
{
    // Guarded, because the dialog may be deleted while the wait runs. A widget that is no dialog
    // becomes null and counts as closed.
    QPointer<QDialog> dialog(qobject_cast<QDialog*>(widget));
    // The result is not used: the check that follows looks at the dialog itself once the patience
    // is over.
    xtest::waitFor([&] { return !dialog || !dialog->isVisible(); });
    if (dialog && dialog->isVisible()) {
        ADD_FAILURE() << dialog->objectName().toStdString() << " did not close";
        dialog->reject();
    }
}

// Each test gets a fresh home, the demo database and a finished preview of more than two pages.
// Dialogs are served by callbacks set up with whenShown before the click that opens them, because
// an open dialog runs its own event loop. The outcome is then read from the status line, the page
// number and the files left in the home.
class PreviewGui : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Quick exports and saves go to the documents folder of a home of the test's own.
        qputenv("HOME", home.path().toLocal8Bit());
        // The windows' remembered choices start afresh in that home.
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, home.filePath(QStringLiteral(".config")));
        // A message box nobody expected would hold the test in its event loop: it fails the
        // test and goes.
        QObject::connect(&watchdog, &QTimer::timeout, [this] {
            // A box is only noted at the first tick that sees it and fails the test if it is still
            // there at the next. With a tick a second, a test has at least one second to answer a
            // box it expects.
            for (QWidget* w : QApplication::topLevelWidgets())
                if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible()) {
                    if (!seen.contains(box)) {
                        seen.insert(box);
                        continue;
                    }
                    ADD_FAILURE() << "message box: " << box->text().toStdString();
                    box->reject();
                }
        });
        watchdog.start(1000);
        f = std::make_unique<ZapelFixture>(TestDb::demo(QStringLiteral("demo")), QStringLiteral("demo"), QStringLiteral("demo"));
        f->query(QStringLiteral("31/03/2025"), QStringLiteral("1"));
        rpt::Report& report = *f->data->frxZapel;
        rpt::ReportWindows::install(report);    // the windows a user sees, not the fixture's stand-in
        // The click below must return with the window still open, as the test goes on working in
        // it.
        report.setModalPreview(false);
        f->user([&] { f->form->BitBtnPrelimin->Click(); });
        ASSERT_TRUE(f->errors.isEmpty()) << f->errors.join(u'|').toStdString();
        window = rpt::ReportWindows::of(report)->previewWindow();
        ASSERT_NE(window, nullptr);
        window->move(0, 0);
        ASSERT_TRUE(xtest::activate(window));
        ASSERT_TRUE(xtest::waitFor([&] { return !window->isPreparing(); }));
        // Several tests go to the second or third page, which a shorter report would not have.
        ASSERT_GT(window->pageCount(), 2);
        view = window->findChild<QAbstractScrollArea*>(QStringLiteral("PageView"));
        ASSERT_NE(view, nullptr);
    }
    void TearDown() override
    {
        if (window)
            window->close();
        xtest::settle();
        f.reset();
    }

    // Counted from 1 as the user reads it, while the window's currentPage() counts from 0: page 2
    // here is 1 there.
    int shownPage() const { return window->findChild<QSpinBox*>(QStringLiteral("spnPage"))->value(); }
    QLabel* messageLabel() const { return window->findChild<QLabel*>(QStringLiteral("lblMessage")); }
    QString message() const { return messageLabel()->text(); }

    // Fills the export dialog by `fill`, exports with Return and waits for the status line.
    void exportThroughTheDialog(const std::function<void(QWidget*)>& fill, int ms = xtest::kPatience)
    {
        // Shared with the callback by reference; the wait at the end keeps this function from
        // returning first when all goes well.
        bool done = false;
        xtest::whenShown(QStringLiteral("ExportDialog"), [&](QWidget* dialog) {
            xtest::activate(dialog);
            fill(dialog);
            xtest::key("Return");
            // Set before waiting for the dialog to close, so it says that the keys were sent, not
            // that the export succeeded.
            done = true;
            closeIfOpen(dialog);
        });
        xtest::click(buttonOf(*window, "actExport"));
        // Both conditions are needed: the status line may still say "Exportado" from an export
        // before this one. Long exports pass a longer patience.
        ASSERT_TRUE(xtest::waitFor([&] { return done && message().startsWith(QStringLiteral("Exportado")); }, ms)) << message().toStdString();
    }

    // Opens a prepared file of `pages` pages, the demo's repeated, as a user's earlier save.
    void openPages(int pages)
    {
        const rpt::PreparedReport& demo = f->data->frxZapel->preparedReport();
        // A copy, so that the report's own pages stay as they are while this one grows.
        rpt::PreparedReport big = demo;
        // Goes round the demo's pages: with five of them, the sixth added is the first again. It
        // only ever adds, so asking for fewer pages than the demo has fails the count below.
        while (big.pageCount() < pages)
            big.pages.append(demo.pages[big.pageCount() % demo.pageCount()]);
        const QString path = home.filePath(QStringLiteral("grande.vrp"));
        big.save(path);
        window->loadPrepared(path);
        ASSERT_EQ(window->pageCount(), pages);
        xtest::settle(100);
    }

    QTemporaryDir home{QStringLiteral("/tmp/velmora-gui-XXXXXX")};
    QTimer watchdog;
    // The boxes the watchdog has already met once.
    QSet<QObject*> seen;
    std::unique_ptr<ZapelFixture> f;
    QPointer<PreviewWindow> window;
    // Belongs to the window: a test that opens another preview has to fetch it again before using
    // it.
    QAbstractScrollArea* view = nullptr;
};

} // namespace

TEST_F(PreviewGui, AtItsDefaultSizeTheWholeToolBarAndTheFindBoxShow)
{
    xtest::screenshot("preview-default");
    auto* bar = window->findChild<QToolBar*>(QStringLiteral("PreviewToolBar"));
    ASSERT_NE(bar, nullptr);
    // With hundreds of pages too, whose count takes more room.
    for (int pages : {window->pageCount(), 562}) {
        SCOPED_TRACE(pages);
        // The first round looks at the demo as it is; only the second loads the large file.
        if (pages != window->pageCount())
            openPages(pages);
        for (QAction* a : bar->actions()) {
            if (a->isSeparator()) continue;
            // A tool folded into the overflow menu has no visible widget, so this is what tells
            // that the bar is too narrow.
            EXPECT_TRUE(bar->widgetForAction(a) && bar->widgetForAction(a)->isVisible()) << a->objectName().toStdString();
        }
    }
    xtest::screenshot("preview-default-562");
    for (const char* name : {"actPrint", "actSave", "actExport", "actQuickExport", "actLast", "actOutline", "actClose"})
        EXPECT_FALSE(window->findChild<QAction*>(QLatin1String(name))->toolTip().isEmpty()) << name;
    EXPECT_TRUE(window->findChild<QLineEdit*>(QStringLiteral("edtFind"))->isVisible());
    auto* edit = window->findChild<QAction*>(QStringLiteral("actEdit"));
    ASSERT_NE(edit, nullptr);
    // Editing is refused, and the tool tip has to give the reason, since a greyed button alone
    // does not.
    EXPECT_FALSE(edit->isEnabled());
    EXPECT_TRUE(edit->toolTip().contains(QStringLiteral("no permite editar")));
}

TEST_F(PreviewGui, TheWheelScrollsAcrossAPageAndThePageNumberFollows)
{
    EXPECT_EQ(shownPage(), 1);
    // At most 80 notches, so that a view that does not scroll fails the check below and does not
    // keep the test for ever.
    for (int i = 0; i < 80 && shownPage() == 1; ++i)
        xtest::wheel(view->viewport(), 1);
    EXPECT_EQ(shownPage(), 2);
    EXPECT_EQ(window->currentPage(), 1);
    // Ctrl+wheel zooms, Ctrl+minus zooms out.
    const qreal zoom = window->zoom();
    // Two notches with Ctrl, each a factor of 1.25: 100 % becomes 156.25 %. Ctrl+minus then takes
    // one of them back, to 125 %.
    xtest::wheel(view->viewport(), -2, true);
    EXPECT_NEAR(window->zoom(), zoom * 1.25 * 1.25, 0.001);
    xtest::keyWith("minus", Qt::ControlModifier);
    EXPECT_NEAR(window->zoom(), zoom * 1.25, 0.001);
    EXPECT_EQ(shownPage(), 2) << "zooming keeps the page shown";
}

TEST_F(PreviewGui, CtrlEndShowsTheLastPageAndCtrlHomeTheFirst)
{
    // Gives the pages the keyboard; without it the keys could go to another part of the window.
    xtest::click(view->viewport(), QPoint(5, 5));
    xtest::keyWith("End", Qt::ControlModifier);
    EXPECT_EQ(shownPage(), window->pageCount());
    EXPECT_EQ(window->currentPage(), window->pageCount() - 1);
    xtest::keyWith("Home", Qt::ControlModifier);
    EXPECT_EQ(shownPage(), 1);
    // X's names for Page Down and, below, Page Up.
    xtest::key("Next");
    EXPECT_EQ(shownPage(), 2);
    xtest::key("Prior");
    EXPECT_EQ(shownPage(), 1);
}

TEST_F(PreviewGui, TheOutlineOfTheAreasShowsAtOnceAndAClickOrAnArrowKeyShowsAnAreasPage)
{
    {
        // Of prototype 2 the first page holds two areas: the page starts with the first.
        window->close();
        xtest::settle(100);
        f->query(QStringLiteral("31/03/2025"), QStringLiteral("2"));
        f->user([&] { f->form->BitBtnPrelimin->Click(); });
        // The earlier window was closed, so the pointer is taken again from the report's windows.
        window = rpt::ReportWindows::of(*f->data->frxZapel)->previewWindow();
        ASSERT_NE(window, nullptr) << f->errors.join(u'|').toStdString();
        ASSERT_TRUE(xtest::waitFor([&] { return !window->isPreparing(); }));
        auto* tree = window->findChild<QTreeWidget*>(QStringLiteral("treOutline"));
        ASSERT_GT(tree->topLevelItemCount(), 1);
        // The second area must start on page 1 as well; otherwise the next check could not tell
        // the first area from the last one on the page.
        ASSERT_EQ(tree->topLevelItem(1)->text(1), QStringLiteral("1"));
        EXPECT_EQ(tree->currentItem(), tree->topLevelItem(0)) << tree->currentItem()->text(0).toStdString();
        window->close();
        xtest::settle(100);
        // Back to the report that the rest of this test and its expected areas are about.
        f->query(QStringLiteral("31/03/2025"), QStringLiteral("1"));
        f->user([&] { f->form->BitBtnPrelimin->Click(); });
        window = rpt::ReportWindows::of(*f->data->frxZapel)->previewWindow();
        ASSERT_NE(window, nullptr) << f->errors.join(u'|').toStdString();
        ASSERT_TRUE(xtest::waitFor([&] { return !window->isPreparing(); }));
        ASSERT_TRUE(xtest::activate(window));
        view = window->findChild<QAbstractScrollArea*>(QStringLiteral("PageView"));
    }
    // A report of several areas opens with its outline.
    auto* tree = window->findChild<QTreeWidget*>(QStringLiteral("treOutline"));
    ASSERT_TRUE(tree->isVisible());
    QStringList areas;
    for (int i = 0; i < tree->topLevelItemCount(); ++i)
        areas << tree->topLevelItem(i)->text(0);
    EXPECT_EQ(areas, (QStringList{QStringLiteral("10 - Administración"), QStringLiteral("20 - Producción"),
                                  QStringLiteral("30 - Comercial"), QStringLiteral("40 - Logística"),
                                  QStringLiteral("50 - Diseño y Desarrollo")}))
        << areas.join(u'|').toStdString();
    xtest::screenshot("preview-outline");
    ASSERT_GT(tree->topLevelItemCount(), 1);
    EXPECT_EQ(tree->currentItem(), tree->topLevelItem(0));
    QTreeWidgetItem* last = tree->topLevelItem(tree->topLevelItemCount() - 1);
    const int page = last->text(1).toInt();
    // The last area has to begin beyond page 1, or the click would prove nothing about moving.
    ASSERT_GT(page, 1);
    xtest::click(tree->viewport(), tree->visualItemRect(last).center());
    EXPECT_EQ(shownPage(), page);
    // Up and End move through the areas as clicks would.
    for (int i = tree->topLevelItemCount() - 2; i >= 0; --i) {
        // The click before left the focus in the outline, so the arrows work there. The loop goes
        // from the last but one up to the first.
        xtest::key("Up");
        EXPECT_EQ(tree->currentItem(), tree->topLevelItem(i));
        EXPECT_EQ(shownPage(), tree->topLevelItem(i)->text(1).toInt()) << i;
    }
    xtest::key("End");
    EXPECT_EQ(shownPage(), page);

    // Paged through from the pages, the outline follows, and its arrows go on from there.
    xtest::click(view->viewport(), QPoint(5, 5));
    xtest::keyWith("Home", Qt::ControlModifier);
    EXPECT_EQ(tree->currentItem(), tree->topLevelItem(0));
    // The outline gives the page on which the third area begins.
    const int third = tree->topLevelItem(2)->text(1).toInt();
    // One page further than that beginning, where the report has one, so the page shown lies
    // within an area and need not be its first. The second condition ends the loop on the last
    // page.
    while (shownPage() < third + 1 && shownPage() < window->pageCount())
        xtest::key("Next");
    const int at = shownPage();
    int running = 0;
    // The area a page belongs to is the last one that begins on it or before it. With beginnings
    // at pages 1, 3, 5 and 8, page 6 gives index 2.
    for (int i = 0; i < tree->topLevelItemCount(); ++i)
        if (tree->topLevelItem(i)->text(1).toInt() <= at) running = i;
    EXPECT_EQ(tree->currentItem(), tree->topLevelItem(running)) << "page " << at;
    // By focus and not by a click, because a click would choose an area itself.
    tree->setFocus();
    xtest::key("Down");
    // Down needs an area to go to, so the page reached above must not lie in the last one.
    ASSERT_LT(running + 1, tree->topLevelItemCount());
    EXPECT_EQ(shownPage(), tree->topLevelItem(running + 1)->text(1).toInt());

    // Hidden by the user, it stays hidden in the next preview.
    xtest::click(buttonOf(*window, "actOutline"));
    EXPECT_FALSE(tree->isVisible());
    window->close();
    xtest::settle(100);
    // The same report is prepared again in the same home, where the choice to hide the outline was
    // remembered.
    f->user([&] { f->form->BitBtnPrelimin->Click(); });
    window = rpt::ReportWindows::of(*f->data->frxZapel)->previewWindow();
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(xtest::waitFor([&] { return !window->isPreparing(); }));
    EXPECT_FALSE(window->findChild<QTreeWidget*>(QStringLiteral("treOutline"))->isVisible());
}

TEST_F(PreviewGui, FindMarksTheMatchesAndSaysWhenThereIsNone)
{
    auto* find = window->findChild<QLineEdit*>(QStringLiteral("edtFind"));
    xtest::click(find);
    xtest::type(QStringLiteral("zzzz"));
    xtest::key("Return");
    EXPECT_EQ(message(), QStringLiteral("no se encontró «zzzz»"));
    xtest::click(find);
    // The box still holds the first search; selecting it makes the new words replace it.
    xtest::keyWith("a", Qt::ControlModifier);
    xtest::type(QStringLiteral("MONETIZAR"));
    xtest::key("Return");
    // More than two matches, so that forward and back is told apart from two steps forward, which
    // would end on the third.
    EXPECT_GT(window->matchCount(), 2);
    const int first = window->foundPage();
    EXPECT_GE(first, 0);
    xtest::key("F3");
    // The reverse of the step before, which has to come back to the first match.
    xtest::key("F3", true);
    EXPECT_EQ(window->foundPage(), first);
    EXPECT_TRUE(message().startsWith(QStringLiteral("Coincidencia 1 de"))) << message().toStdString();
}

TEST_F(PreviewGui, TheFirstQuickExportAsksWhereAndTheNextOnesGoThere)
{
    const QString name = QStringLiteral("Reporte Monetización Aprendices.pdf");
    const QString docs = home.filePath(QStringLiteral("Documents"));
    // The documents folder has to exist for the dialog to propose it; the new home starts empty.
    QDir().mkpath(docs);
    const QString folder = home.filePath(QStringLiteral("pdf"));
    QDir().mkpath(folder);
    // Filled in the callback and compared after the export, so that a difference does not leave
    // the dialog open.
    QString proposed;
    xtest::whenShown(QStringLiteral("QuickExportDialog"), [&](QWidget* dialog) {
        auto* file = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        ASSERT_NE(file, nullptr);
        // The name box holds just the name, so the folder is taken from the dialog and put in
        // front.
        proposed = QDir(qobject_cast<QFileDialog*>(dialog)->directory().absolutePath()).filePath(file->text());
        xtest::screenshot("preview-quick-export-asks");
        xtest::activate(dialog);
        xtest::click(file);
        xtest::keyWith("a", Qt::ControlModifier);
        // Typed without an extension: the export has to add .pdf itself.
        xtest::type(QDir(folder).filePath(QStringLiteral("marzo")));
        xtest::key("Return");
        closeIfOpen(dialog);
    });
    xtest::click(buttonOf(*window, "actQuickExport"));
    const QString first = QDir(folder).filePath(QStringLiteral("marzo.pdf"));
    EXPECT_TRUE(xtest::waitFor([&] { return QFile::exists(first); })) << first.toStdString();
    EXPECT_EQ(proposed, QDir(docs).filePath(name));
    EXPECT_EQ(message(), QStringLiteral("Exportado a %1").arg(first));
    QProcess p;
    // The dash sends the text to standard output. The check needs pdftotext installed; without it
    // the output is empty and the test fails.
    p.start(QStringLiteral("pdftotext"), {first, QStringLiteral("-")});
    p.waitForFinished();
    EXPECT_TRUE(QString::fromUtf8(p.readAllStandardOutput()).contains(QStringLiteral("10 - Administración")));

    // The next one asks nothing: the report's name in that folder.
    bool asked = false;
    // Emptied, so that a later value can only come from a question asked after this point.
    proposed.clear();
    // Whichever watch sees a question takes down what it proposes and cancels it.
    const auto cancelAndNote = [&](QWidget* dialog) {
        asked = true;
        auto* file = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        proposed = QDir(qobject_cast<QFileDialog*>(dialog)->directory().absolutePath()).filePath(file->text());
        qobject_cast<QDialog*>(dialog)->reject();
    };
    // No question is expected this time. If this watch is still waiting at the third export, it
    // answers there exactly as the new one would.
    xtest::whenShown(QStringLiteral("QuickExportDialog"), cancelAndNote);
    xtest::click(buttonOf(*window, "actQuickExport"));
    const QString next = QDir(folder).filePath(name);
    EXPECT_TRUE(xtest::waitFor([&] { return QFile::exists(next); })) << next.toStdString();
    EXPECT_FALSE(asked);
    EXPECT_EQ(message(), QStringLiteral("Exportado a %1").arg(next));
    // The file went to the chosen folder and no second copy to the one first proposed.
    EXPECT_FALSE(QDir(docs).exists(name));

    // That folder gone, the next one asks again, in the documents folder.
    ASSERT_TRUE(QDir(folder).removeRecursively());
    xtest::whenShown(QStringLiteral("QuickExportDialog"), cancelAndNote);
    xtest::click(buttonOf(*window, "actQuickExport"));
    // The export goes on only after the question, so the proposal is awaited first and the status
    // line after it.
    EXPECT_TRUE(xtest::waitFor([&] { return !proposed.isEmpty(); }));
    EXPECT_EQ(proposed, QDir(docs).filePath(name));
    EXPECT_TRUE(xtest::waitFor([&] { return message() == QStringLiteral("Exportación cancelada"); })) << message().toStdString();
}

TEST_F(PreviewGui, ASaveTypedWithoutExtensionIsListedByOpen)
{
    bool saved = false;
    xtest::whenShown(QStringLiteral("SaveDialog"), [&](QWidget* dialog) {
        auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        ASSERT_NE(name, nullptr);
        xtest::click(name);
        xtest::keyWith("a", Qt::ControlModifier);
        xtest::type(QStringLiteral("demo"));
        xtest::key("Return");
        // Says that the name was entered; whether the file was written is checked apart, by its
        // name with the extension added.
        saved = true;
        closeIfOpen(dialog);
    });
    xtest::click(buttonOf(*window, "actSave"));
    ASSERT_TRUE(xtest::waitFor([&] { return saved; }));
    // The name was typed without a folder, so it lands where the dialog starts, in the window's
    // export folder.
    const QString file = QDir(window->exportFolder()).filePath(QStringLiteral("demo.vrp"));
    EXPECT_TRUE(xtest::waitFor([&] { return QFile::exists(file); })) << file.toStdString();

    QStringList listed;
    xtest::whenShown(QStringLiteral("OpenDialog"), [&](QWidget* dialog) {
        auto* list = dialog->findChild<QAbstractItemView*>(QStringLiteral("listView"));
        EXPECT_TRUE(xtest::waitFor([&] {
            // Started afresh at each poll: the dialog's model reads the folder in the background
            // and may still be empty at first.
            listed.clear();
            // The rows are those below the view's root, the folder shown, and not the top of the
            // whole file system.
            const QModelIndex root = list->rootIndex();
            for (int r = 0; r < list->model()->rowCount(root); ++r)
                listed << list->model()->index(r, 0, root).data().toString();
            return listed.contains(QStringLiteral("demo.vrp"));
        })) << "the open dialog lists demo.vrp";
        xtest::screenshot("preview-open");
        // With no window manager the keys go where the pointer is: over the dialog.
        xtest::activate(dialog);
        xtest::key("Escape");
        closeIfOpen(dialog);
    });
    xtest::click(buttonOf(*window, "actOpen"));
    // The callback leaves the list filled, so this waits for the dialog to have been seen at all.
    EXPECT_TRUE(xtest::waitFor([&] { return !listed.isEmpty(); }));
    EXPECT_TRUE(listed.contains(QStringLiteral("demo.vrp"))) << listed.join(u'|').toStdString();
}

namespace {

// A format whose pages take long to write.
class SlowExport : public rpt::ExportFilter
{
public:
    QString description() const override { return QStringLiteral("Lento"); }
    QString fileExtension() const override { return QStringLiteral("lento"); }
    QStringList exportDocument(const rpt::PreparedReport& report, const QString& path) const override
    {
        // QSaveFile writes to a temporary file beside the target and puts it in place at commit().
        // An export that stops before that leaves nothing under the final name.
        QSaveFile file(path);
        file.open(QIODevice::WriteOnly);
        // 200 rounds of 50 ms make at least ten seconds, time enough to see the progress and press
        // its button.
        for (int i = 0; i < 200; ++i) {
            // Goes round the report's pages, so the length of the export does not depend on how
            // many there are.
            file.write(report.pages[i % report.pageCount()].texts().join(u'\n').toUtf8());
            QThread::msleep(50);
            // Counts from 1 and is called after each page; it is the one point in the loop where
            // the work reports back.
            pageWritten(i + 1);
        }
        file.commit();
        return {path};
    }
};

} // namespace

TEST_F(PreviewGui, ALongExportShowsProgressAndItsCancelLeavesNoFile)
{
    // Static, so the format is registered once and stays for the rest of the process. It has to be
    // there before the dialog opens and lists the formats.
    static const rpt::ExportFilter::Registration slow{{QStringLiteral("lento"), [] { return std::make_unique<SlowExport>(); }}};
    const QString path = QDir(home.path()).filePath(QStringLiteral("largo.lento"));
    bool cancelled = false;
    xtest::whenShown(QStringLiteral("ExportDialog"), [&](QWidget* dialog) {
        auto* format = dialog->findChild<QComboBox*>(QStringLiteral("cmbFormat"));
        format->setCurrentIndex(format->count() - 1);   // the format this test registered
        auto* file = dialog->findChild<QLineEdit*>(QStringLiteral("edtFile"));
        xtest::click(file);
        xtest::keyWith("a", Qt::ControlModifier);
        // Again without an extension; the file looked for afterwards is largo.lento.
        xtest::type(QDir(home.path()).filePath(QStringLiteral("largo")));
        // Set up before Return starts the export, from inside the first callback, so that the
        // progress is met as soon as it shows.
        xtest::whenShown(QStringLiteral("WorkProgress"), [&](QWidget* progress) {
            xtest::settle(300);
            xtest::screenshot("preview-long-export");
            auto* button = progress->findChild<QPushButton*>();
            ASSERT_NE(button, nullptr);
            EXPECT_EQ(button->text(), QStringLiteral("Cancelar"));
            xtest::click(button);
            // Only reached when the button was found and clicked; otherwise the wait below fails
            // the test.
            cancelled = true;
        });
        xtest::key("Return");
    });
    xtest::click(buttonOf(*window, "actExport"));
    ASSERT_TRUE(xtest::waitFor([&] { return cancelled; }));
    EXPECT_TRUE(xtest::waitFor([&] { return message() == QStringLiteral("Exportación cancelada"); })) << message().toStdString();
    EXPECT_FALSE(QFile::exists(path));
    // The wildcard also catches a temporary file, whose name begins like the target's.
    EXPECT_TRUE(QDir(home.path()).entryList({QStringLiteral("largo*")}, QDir::Files).isEmpty());
}

// VELMORA_PREVIEW_FILE and VELMORA_PREVIEW_FIND show another prepared report and figure (the
// generated 5,000-contract company's widest, for a person to look at).
TEST_F(PreviewGui, APreparedFileOpensAndItsFigureIsFoundAtTwiceTheSize)
{
    // The open dialog starts in the documents folder: the file is typed by its name there.
    const QString folder = window->exportFolder();
    // In a new home the export folder may not exist yet, and neither the copy nor the save is
    // asked to create it.
    QDir().mkpath(folder);
    const QString file = QStringLiteral("guardado.vrp");
    if (const QString other = qEnvironmentVariable("VELMORA_PREVIEW_FILE"); !other.isEmpty())
        QFile::copy(other, QDir(folder).filePath(file));
    else
        f->data->frxZapel->savePreparedReport(QDir(folder).filePath(file));
    // The default is a figure of the demo report, in the printed form.
    const QString figure = qEnvironmentVariable("VELMORA_PREVIEW_FIND", QStringLiteral("42.705.000,00"));
    // What a search said goes with the pages it was about.
    auto* find = window->findChild<QLineEdit*>(QStringLiteral("edtFind"));
    xtest::click(find);
    xtest::type(QStringLiteral("MONETIZAR"));
    xtest::key("Return");
    EXPECT_TRUE(message().startsWith(QStringLiteral("Coincidencia 1 de"))) << message().toStdString();
    xtest::whenShown(QStringLiteral("OpenDialog"), [&](QWidget* dialog) {
        auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        ASSERT_NE(name, nullptr);
        xtest::click(name);
        xtest::type(file);
        xtest::key("Return");
        closeIfOpen(dialog);
    });
    xtest::click(buttonOf(*window, "actOpen"));
    // Turns false once the report's result comes from a file, which is the sign that loading is
    // done.
    ASSERT_TRUE(xtest::waitFor([&] { return !f->data->frxZapel->resultFromTemplate(); }));
    EXPECT_EQ(message(), QString()) << "after opening another report";
    // The matches pointed into the pages shown before and must go with them.
    EXPECT_EQ(window->matchCount(), 0);
    // A file is not laid out again: page setup says why it cannot.
    auto* setup = window->findChild<QAction*>(QStringLiteral("actPageSetup"));
    EXPECT_FALSE(setup->isEnabled());
    EXPECT_TRUE(setup->toolTip().contains(QStringLiteral("archivo")));

    xtest::click(view->viewport(), QPoint(5, 5));
    for (int i = 0; i < 3; ++i)
        xtest::keyWith("plus", Qt::ControlModifier | Qt::ShiftModifier);   // 1.25³: about twice
    // Three steps from 100 %: 1.25 × 1.25 × 1.25 = 1.953.
    EXPECT_NEAR(window->zoom(), 1.953, 0.01);
    xtest::click(find);
    xtest::keyWith("a", Qt::ControlModifier);
    xtest::type(figure);
    xtest::key("Return");
    EXPECT_GE(window->foundPage(), 0) << message().toStdString();
    xtest::settle(200);
    xtest::screenshot("preview-figure");
}

TEST_F(PreviewGui, EscapeInTheFindBoxClearsItAndTheWindowStays)
{
    auto* find = window->findChild<QLineEdit*>(QStringLiteral("edtFind"));
    xtest::click(find);
    xtest::type(QStringLiteral("MONETIZAR"));
    xtest::key("Return");
    // There has to be a search to clear, or the checks after Escape would hold without it.
    ASSERT_GT(window->matchCount(), 0);
    xtest::key("Escape");
    xtest::settle(100);
    EXPECT_TRUE(window->isVisible());
    EXPECT_TRUE(find->text().isEmpty());
    EXPECT_EQ(window->matchCount(), 0);
    EXPECT_EQ(message(), QString());
    // The focus moves to the pages, which is why the next Escape is no longer taken by the find
    // box.
    EXPECT_TRUE(view->hasFocus());
    // Out of the box, Escape closes the window as before.
    xtest::key("Escape");
    // The pointer is tested first, because closing may also delete the window.
    EXPECT_TRUE(xtest::waitFor([&] { return !window || !window->isVisible(); }));
}

TEST_F(PreviewGui, AtSixHundredAndFortyPixelsEveryToolIsReachableThroughTheOverflowMenu)
{
    window->resize(640, window->height());
    auto* bar = window->findChild<QToolBar*>(QStringLiteral("PreviewToolBar"));
    // The name Qt itself gives to the button that opens a tool bar's overflow.
    auto* more = bar->findChild<QToolButton*>(QStringLiteral("qt_toolbar_ext_button"));
    // The new width and the button are awaited together, since the bar folds its tools only after
    // the resize has arrived.
    ASSERT_TRUE(xtest::waitFor([&] { return window->width() == 640 && more && more->isVisible(); })) << window->width();
    QList<QAction*> folded;
    // Folded are the tools without a visible widget on the bar; separators do not count.
    for (QAction* a : bar->actions())
        if (!a->isSeparator() && !(bar->widgetForAction(a) && bar->widgetForAction(a)->isVisible()))
            folded << a;
    ASSERT_FALSE(folded.isEmpty()) << "nothing folds at 640 px";
    EXPECT_TRUE(window->findChild<QLineEdit*>(QStringLiteral("edtFind"))->isVisible());
    // Closing the window has to stay within reach without the menu.
    EXPECT_TRUE(buttonOf(*window, "actClose"));

    // The overflow menu holds every folded tool; its page box moves to the page typed there.
    bool looked = false;
    // The menu is recognised by its type, not by an object name. The callback is needed because an
    // open menu holds the keyboard and runs its own loop.
    xtest::whenShown([](QWidget* w) { return qobject_cast<QMenu*>(w) != nullptr; }, [&](QWidget* shown) {
        auto* menu = qobject_cast<QMenu*>(shown);
        looked = true;
        xtest::screenshot("preview-640-overflow");
        QStringList missing;
        for (QAction* a : std::as_const(folded))
            if (!menu->actions().contains(a))
                missing << a->objectName();
        EXPECT_TRUE(missing.isEmpty()) << missing.join(u' ').toStdString();
        QSpinBox* page = nullptr;
        // The page box can exist more than once under this name, so the visible one is taken.
        for (QSpinBox* s : menu->findChildren<QSpinBox*>(QStringLiteral("spnPage")))
            if (s->isVisible())
                page = s;
        if (!page) {
            // Recorded and left by hand: the menu must be closed first, or it would hold the test.
            ADD_FAILURE() << "no page box in the menu";
            menu->close();
            return;
        }
        xtest::click(page);
        xtest::keyWith("a", Qt::ControlModifier);
        xtest::type(QStringLiteral("3"));
        xtest::key("Return");
        xtest::settle(100);
        // Return may have closed the menu already. Escape would then go to the window and close
        // that instead.
        if (menu->isVisible())
            xtest::key("Escape");
    });
    xtest::click(more);
    ASSERT_TRUE(xtest::waitFor([&] { return looked; })) << "no overflow menu";
    // Page 3 as typed is index 2.
    EXPECT_TRUE(xtest::waitFor([&] { return window->currentPage() == 2; })) << window->currentPage();
}

TEST_F(PreviewGui, HundredsOfJpegPagesExportWithTheWindowsWidthUnchanged)
{
    openPages(562);
    // The width is measured with the frame, as the window system sees it, before a long status
    // message can widen the window.
    const int width = window->windowHandle()->frameGeometry().width();
    QPoint dialogCentre, windowCentre;
    exportThroughTheDialog([&](QWidget* dialog) {
        auto* label = dialog->findChild<QLabel*>(QStringLiteral("lblFile"));
        ASSERT_NE(label, nullptr);
        auto* file = dialog->findChild<QLineEdit*>(QStringLiteral("edtFile"));
        // The label has to point to the box for its Alt key to reach it.
        EXPECT_EQ(label->buddy(), file);
        // Alt+R, the label's key, goes to the file's name; a JPEG name chooses that format.
        xtest::keyWith("r", Qt::AltModifier);
        EXPECT_TRUE(file->hasFocus());
        xtest::keyWith("a", Qt::ControlModifier);
        xtest::type(home.filePath(QStringLiteral("paginas.jpg")));
        // The extension typed decides the format without the list being touched.
        EXPECT_EQ(dialog->findChild<QComboBox*>(QStringLiteral("cmbFormat"))->currentText(), QStringLiteral("Imagen JPEG (*.jpg)"));
        // Set up while the export dialog is still open; the helper sends Return right after this
        // callback.
        xtest::whenShown(QStringLiteral("WorkProgress"), [&](QWidget* progress) {
            xtest::settle(300);
            // The positions are only noted here, while both windows are on screen, and compared
            // after the export.
            dialogCentre = progress->frameGeometry().center();
            windowCentre = window->frameGeometry().center();
            xtest::screenshot("preview-jpeg-progress");
        });
    }, 300000);
    xtest::settle(300);
    xtest::screenshot("preview-jpeg-exported");
    EXPECT_EQ(message(), QStringLiteral("Exportado a 562 archivos en «%1»").arg(home.path()));
    EXPECT_EQ(window->windowHandle()->frameGeometry().width(), width);
    const QStringList tip = messageLabel()->toolTip().split(u'\n');
    // Thirty file names and one closing line for the rest: 562 - 30 = 532.
    EXPECT_EQ(tip.size(), 31);
    EXPECT_EQ(tip.constLast(), QStringLiteral("… y 532 más"));
    EXPECT_EQ(QDir(home.path()).entryList({QStringLiteral("*.jpg")}, QDir::Files).size(), 562);
    // A point still at (0, 0) means the callback did not run, and the comparison below would then
    // say nothing.
    ASSERT_FALSE(dialogCentre.isNull()) << "no progress showed";
    EXPECT_LT((dialogCentre - windowCentre).manhattanLength(), 40) << "the progress is not over the window's middle";
}

TEST_F(PreviewGui, TheExportDialogKeepsTheFormatAndTheNamesExtensionTogether)
{
    // Each row: the keys for the dialog, then the format and the file name it shows.
    struct Step { std::function<void(QWidget*)> keys; const char* format; const char* name; };
    // Alt+F goes to the list of formats, and a letter there picks the entry that begins with it: R
    // for "Reporte preparado", E for "Excel".
    auto chooseFormat = [](const char* letter) {
        return [=](QWidget* dialog) {
            Q_UNUSED(dialog);
            xtest::keyWith("f", Qt::AltModifier);
            xtest::type(QLatin1String(letter));
        };
    };
    // Alt+R goes to the name, and what was there is replaced whole by a path in the test's home.
    auto typeName = [this](const char* name) {
        return [this, name](QWidget*) {
            xtest::keyWith("r", Qt::AltModifier);
            xtest::keyWith("a", Qt::ControlModifier);
            xtest::type(home.filePath(QLatin1String(name)));
        };
    };
    // Each row starts from where the one before ended, so their order matters. Choosing a format
    // replaces a known extension, marzo.pdf to marzo.xlsx. But .2025 is no format's extension:
    // typing it leaves the format alone, and choosing one adds to it, giving marzo.2025.vrp.
    const std::vector<Step> steps = {
        {[](QWidget*) {}, "Archivo PDF (*.pdf)", "Reporte Monetización Aprendices.pdf"},
        {chooseFormat("R"), "Reporte preparado (*.vrp)", "Reporte Monetización Aprendices.vrp"},
        {typeName("marzo.pdf"), "Archivo PDF (*.pdf)", "marzo.pdf"},
        {chooseFormat("E"), "Excel (XLSX) (*.xlsx)", "marzo.xlsx"},
        {typeName("marzo.2025"), "Excel (XLSX) (*.xlsx)", "marzo.2025"},
        {chooseFormat("R"), "Reporte preparado (*.vrp)", "marzo.2025.vrp"},
    };
    exportThroughTheDialog([&](QWidget* dialog) {
        auto* format = dialog->findChild<QComboBox*>(QStringLiteral("cmbFormat"));
        auto* file = dialog->findChild<QLineEdit*>(QStringLiteral("edtFile"));
        for (size_t i = 0; i < steps.size(); ++i) {
            // Puts the row's number, counted from 0, into any failure message.
            SCOPED_TRACE(i);
            steps[i].keys(dialog);
            xtest::settle(50);
            EXPECT_EQ(format->currentText(), QLatin1String(steps[i].format));
            EXPECT_EQ(QFileInfo(file->text()).fileName(), QString::fromUtf8(steps[i].name));
        }
        xtest::screenshot("preview-export-dialog");
    });
    // The export runs with what the last row left in the dialog.
    EXPECT_TRUE(QFile::exists(home.filePath(QStringLiteral("marzo.2025.vrp"))));
    // Formats that were passed through on the way must not have written anything.
    EXPECT_TRUE(QDir(home.path()).entryList({QStringLiteral("*.pdf")}, QDir::Files).isEmpty());

    // The next export starts at the last format.
    QString next;
    xtest::whenShown(QStringLiteral("ExportDialog"), [&](QWidget* dialog) {
        next = dialog->findChild<QComboBox*>(QStringLiteral("cmbFormat"))->currentText();
        // Cancelled, as only the starting format is of interest.
        qobject_cast<QDialog*>(dialog)->reject();
    });
    xtest::click(buttonOf(*window, "actExport"));
    EXPECT_TRUE(xtest::waitFor([&] { return !next.isEmpty(); }));
    EXPECT_EQ(next, QStringLiteral("Reporte preparado (*.vrp)"));
}

TEST_F(PreviewGui, CancelWhileTheReportIsPreparedKeepsThePagesSoFarOnScreen)
{
    rpt::Report& report = *f->data->frxZapel;
    // The page count of the complete run, against which the cancelled one is measured below.
    const int whole = window->pageCount();
    // Slow rows, so that the run is still going when the user gets to Cancel.
    const auto handler = report.OnUserFunction;
    // Wraps the report's own handler, adding 60 ms to each call but giving the same results. It
    // refers to handler, a local of this test, and so has to be taken off before the test ends.
    report.OnUserFunction = [&](const QString& name, const QVariantList& params, QVariant& result) {
        QThread::msleep(60);
        handler(name, params, result);
    };
    int pagesAtCancel = 0;
    // Calls itself again by timer every 30 ms until a page shows. It captures itself by reference,
    // so it has to outlive the last of those timers.
    std::function<void()> cancelOnceAPageShows = [&] {
        // Cancel has to come while the run is still going and after at least one page is there to
        // keep.
        if (!window->isPreparing() || window->pageCount() < 1) {
            QTimer::singleShot(30, cancelOnceAPageShows);
            return;
        }
        pagesAtCancel = window->pageCount();
        xtest::screenshot("preview-preparing");
        xtest::click(window->findChild<QToolButton*>(QStringLiteral("btnCancel")));
    };
    QTimer::singleShot(30, cancelOnceAPageShows);
    // The rerun happens within this click; the timers get their turn as the run lets events
    // through.
    f->user([&] { f->form->BitBtnPrelimin->Click(); });
    report.OnUserFunction = handler;
    ASSERT_TRUE(f->errors.isEmpty()) << f->errors.join(u'|').toStdString();
    // Still 0 would mean that the run ended before Cancel was pressed, and the rest would test
    // nothing.
    ASSERT_GT(pagesAtCancel, 0);
    xtest::settle(200);
    xtest::screenshot("preview-cancelled");
    ASSERT_TRUE(window && window->isVisible());
    EXPECT_FALSE(window->isPreparing());
    const int kept = window->pageCount();
    // May be more than at the click, since a page being worked on can still be finished, but has
    // to stay below the complete count.
    EXPECT_GE(kept, pagesAtCancel);
    EXPECT_LT(kept, whole);
    EXPECT_EQ(window->findChild<QLabel*>(QStringLiteral("lblStatus"))->text(),
              QStringLiteral("Reporte incompleto: cancelado en la página %1").arg(kept));
    EXPECT_TRUE(window->findChild<QWidget*>(QStringLiteral("pnlRun"))->isVisible());
    // A part of a report must not leave the program looking whole: printing, exporting and saving
    // are refused, each with the reason in its tool tip.
    for (const char* name : {"actPrint", "actExport", "actQuickExport", "actSave"}) {
        auto* a = window->findChild<QAction*>(QLatin1String(name));
        EXPECT_FALSE(a->isEnabled()) << name;
        EXPECT_TRUE(a->toolTip().contains(QStringLiteral("Reporte incompleto"))) << name;
    }
    // The pages shown are there to read: the view scrolls to the last one.
    xtest::click(view->viewport(), QPoint(5, 5));
    xtest::keyWith("End", Qt::ControlModifier);
    EXPECT_EQ(shownPage(), kept);
}

TEST_F(PreviewGui, CancellingThePageSetupsRerunKeepsTheLayoutShown)
{
    rpt::Report& report = *f->data->frxZapel;
    const int pages = window->pageCount();
    // The test goes from portrait to landscape; a report already in landscape would make the
    // change invisible.
    ASSERT_EQ(report.pageLayout().orientation(), QPageLayout::Portrait);
    const auto handler = report.OnUserFunction;
    // Slows the rerun enough for its progress to show and be cancelled; the results stay those of
    // the original handler.
    report.OnUserFunction = [&](const QString& name, const QVariantList& params, QVariant& result) {
        QThread::msleep(60);
        handler(name, params, result);
    };
    // Landscape chosen, then Cancel once the run in the new layout shows its progress.
    auto setUp = [&](bool cancel) {
        bool done = false;
        // Starts as the value the tests do not expect, so a dialog that never opened cannot pass
        // for one that offered portrait.
        QPageLayout::Orientation offered = QPageLayout::Landscape;
        xtest::whenShown(QStringLiteral("PageSetupDialog"), [&](QWidget* dialog) {
            xtest::activate(dialog);
            auto* portrait = dialog->findChild<QRadioButton*>(QStringLiteral("portrait"));
            auto* landscape = dialog->findChild<QRadioButton*>(QStringLiteral("landscape"));
            ASSERT_TRUE(portrait && landscape);
            offered = portrait->isChecked() ? QPageLayout::Portrait : QPageLayout::Landscape;
            // On its mark: a radio button takes clicks on its mark and its text only.
            xtest::click(landscape, QPoint(8, landscape->height() / 2));
            EXPECT_TRUE(landscape->isChecked());
            // Only the cancelled round waits for the progress. It is set up before Return, which
            // starts the run.
            if (cancel)
                xtest::whenShown(QStringLiteral("WorkProgress"), [&](QWidget* progress) {
                    xtest::settle(300);
                    xtest::screenshot("preview-page-setup-rerun");
                    xtest::click(progress->findChild<QPushButton*>());
                });
            xtest::key("Return");
            done = true;
            closeIfOpen(dialog);
        });
        xtest::click(buttonOf(*window, "actPageSetup"));
        // Three things have to be over: the keys, the run and any dialog still open on top, such
        // as the progress.
        EXPECT_TRUE(xtest::waitFor([&] { return done && !window->isPreparing() && !QApplication::activeModalWidget(); }));
        return offered;
    };
    // The return value is the layout the dialog offered when it opened, before landscape was
    // chosen in it.
    EXPECT_EQ(setUp(true), QPageLayout::Portrait);
    EXPECT_TRUE(xtest::waitFor([&] { return message() == QStringLiteral("Cancelado"); })) << message().toStdString();
    EXPECT_EQ(window->pageCount(), pages);
    EXPECT_EQ(report.pageLayout().orientation(), QPageLayout::Portrait);
    const QSizeF size = window->document().pages.pageSize(0);
    // The pages themselves are still taller than wide, so it was not just the report's setting
    // that was put back.
    EXPECT_LT(size.width(), size.height());
    // The dialog opens again on the layout of the pages shown.
    report.OnUserFunction = handler;
    // Portrait is offered once more, so the cancelled choice was not kept. This time the run goes
    // through, now at full speed, and landscape stays.
    EXPECT_EQ(setUp(false), QPageLayout::Portrait);
    EXPECT_EQ(report.pageLayout().orientation(), QPageLayout::Landscape);
    // The "Cancelado" of the first round has been cleared by the run that succeeded.
    EXPECT_EQ(message(), QString());
}
