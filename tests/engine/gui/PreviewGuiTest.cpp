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
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QSet>
#include <QProcess>
#include <QProgressDialog>
#include <QPushButton>
#include <QScreen>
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

// Screens a person looked at, when VELMORA_SCREENSHOTS names a folder for them.
void screenshot(const char* name)
{
    const QString dir = qEnvironmentVariable("VELMORA_SCREENSHOTS");
    if (dir.isEmpty())
        return;
    QDir().mkpath(dir);
    QGuiApplication::primaryScreen()->grabWindow(0).save(QDir(dir).filePath(QLatin1String(name) + QStringLiteral(".png")));
}

// The toolbar button of an action.
QWidget* buttonOf(PreviewWindow& w, const char* action)
{
    auto* a = w.findChild<QAction*>(QLatin1String(action));
    if (!a)
        return nullptr;
    for (QToolBar* bar : w.findChildren<QToolBar*>())
        if (QWidget* b = bar->widgetForAction(a); b && b->isVisible())
            return b;
    return nullptr;
}

// Runs f once a top-level widget of that name shows: modal dialogs run their own event loop,
// inside the click that opened them.
void whenShown(const QString& objectName, std::function<void(QWidget*)> f, int tries = 200)
{
    QTimer::singleShot(50, [=] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->objectName() == objectName && w->isVisible()) {
                f(w);
                return;
            }
        if (tries > 0)
            whenShown(objectName, f, tries - 1);
    });
}

// A dialog the keys did not close would hold the test in its event loop for ever.
void closeIfOpen(QWidget* widget)
{
    QPointer<QDialog> dialog(qobject_cast<QDialog*>(widget));
    xtest::WaitFor([&] { return !dialog || !dialog->isVisible(); }, 3000);
    if (dialog && dialog->isVisible()) {
        ADD_FAILURE() << dialog->objectName().toStdString() << " did not close";
        dialog->reject();
    }
}

class PreviewGui : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Quick exports and saves go to the documents folder of a home of the test's own.
        qputenv("HOME", home.path().toLocal8Bit());
        // A message box nobody expected would hold the test in its event loop: it fails the
        // test and goes.
        QObject::connect(&watchdog, &QTimer::timeout, [this] {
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
        f = std::make_unique<ZapelFixture>(TestDb::Demo(QStringLiteral("demo")), QStringLiteral("demo"), QStringLiteral("demo"));
        f->Consultar(QStringLiteral("31/03/2025"), QStringLiteral("1"));
        rpt::Report& report = *f->Data->frxZapel;
        rpt::ReportWindows::install(report);    // the windows a user sees, not the fixture's stand-in
        report.setModalPreview(false);
        f->User([&] { f->Form->BitBtnPrelimin->Click(); });
        ASSERT_TRUE(f->Errors.isEmpty()) << f->Errors.join(u'|').toStdString();
        window = rpt::ReportWindows::of(report)->previewWindow();
        ASSERT_NE(window, nullptr);
        window->move(0, 0);
        ASSERT_TRUE(xtest::Activate(window));
        xtest::Settle(200);
        ASSERT_GT(window->pageCount(), 2);
        view = window->findChild<QAbstractScrollArea*>(QStringLiteral("PageView"));
        ASSERT_NE(view, nullptr);
    }
    void TearDown() override
    {
        if (window)
            window->close();
        xtest::Settle();
        f.reset();
    }

    int shownPage() const { return window->findChild<QSpinBox*>(QStringLiteral("spnPage"))->value(); }
    QString message() const { return window->findChild<QLabel*>(QStringLiteral("lblMessage"))->text(); }

    QTemporaryDir home{QStringLiteral("/tmp/velmora-gui-XXXXXX")};
    QTimer watchdog;
    QSet<QObject*> seen;
    std::unique_ptr<ZapelFixture> f;
    QPointer<PreviewWindow> window;
    QAbstractScrollArea* view = nullptr;
};

} // namespace

TEST_F(PreviewGui, AtItsDefaultSizeTheWholeToolBarAndTheFindBoxShow)
{
    screenshot("preview-default");
    auto* bar = window->findChild<QToolBar*>(QStringLiteral("PreviewToolBar"));
    ASSERT_NE(bar, nullptr);
    for (QAction* a : bar->actions()) {
        if (a->isSeparator()) continue;
        EXPECT_TRUE(bar->widgetForAction(a) && bar->widgetForAction(a)->isVisible()) << a->objectName().toStdString();
    }
    for (const char* name : {"actPrint", "actSave", "actExport", "actQuickExport", "actLast", "actOutline", "actClose"})
        EXPECT_FALSE(window->findChild<QAction*>(QLatin1String(name))->toolTip().isEmpty()) << name;
    EXPECT_TRUE(window->findChild<QLineEdit*>(QStringLiteral("edtFind"))->isVisible());
    auto* edit = window->findChild<QAction*>(QStringLiteral("actEdit"));
    ASSERT_NE(edit, nullptr);
    EXPECT_FALSE(edit->isEnabled());
    EXPECT_TRUE(edit->toolTip().contains(QStringLiteral("no permite editar")));
}

TEST_F(PreviewGui, TheWheelScrollsAcrossAPageAndThePageNumberFollows)
{
    EXPECT_EQ(shownPage(), 1);
    for (int i = 0; i < 80 && shownPage() == 1; ++i)
        xtest::Wheel(view->viewport(), 1);
    EXPECT_EQ(shownPage(), 2);
    EXPECT_EQ(window->currentPage(), 1);
    // Ctrl+wheel zooms, Ctrl+minus zooms out.
    const qreal zoom = window->zoom();
    xtest::Wheel(view->viewport(), -2, true);
    EXPECT_NEAR(window->zoom(), zoom * 1.25 * 1.25, 0.001);
    xtest::KeyWith("minus", Qt::ControlModifier);
    EXPECT_NEAR(window->zoom(), zoom * 1.25, 0.001);
    EXPECT_EQ(shownPage(), 2) << "zooming keeps the page shown";
}

TEST_F(PreviewGui, CtrlEndShowsTheLastPageAndCtrlHomeTheFirst)
{
    xtest::Click(view->viewport(), QPoint(5, 5));
    xtest::KeyWith("End", Qt::ControlModifier);
    EXPECT_EQ(shownPage(), window->pageCount());
    EXPECT_EQ(window->currentPage(), window->pageCount() - 1);
    xtest::KeyWith("Home", Qt::ControlModifier);
    EXPECT_EQ(shownPage(), 1);
    xtest::Key("Next");
    EXPECT_EQ(shownPage(), 2);
    xtest::Key("Prior");
    EXPECT_EQ(shownPage(), 1);
}

TEST_F(PreviewGui, TheOutlineListsTheAreasAndAClickShowsTheAreasPage)
{
    QWidget* button = buttonOf(*window, "actOutline");
    ASSERT_NE(button, nullptr);
    xtest::Click(button);
    auto* tree = window->findChild<QTreeWidget*>(QStringLiteral("treOutline"));
    ASSERT_TRUE(tree->isVisible());
    QStringList areas;
    for (int i = 0; i < tree->topLevelItemCount(); ++i)
        areas << tree->topLevelItem(i)->text(0);
    EXPECT_EQ(areas, (QStringList{QStringLiteral("10 - Administración"), QStringLiteral("20 - Producción"),
                                  QStringLiteral("30 - Comercial"), QStringLiteral("40 - Logística"),
                                  QStringLiteral("50 - Diseño y Desarrollo")}))
        << areas.join(u'|').toStdString();
    screenshot("preview-outline");
    ASSERT_GT(tree->topLevelItemCount(), 1);
    QTreeWidgetItem* last = tree->topLevelItem(tree->topLevelItemCount() - 1);
    const int page = last->text(1).toInt();
    ASSERT_GT(page, 1);
    xtest::Click(tree->viewport(), tree->visualItemRect(last).center());
    EXPECT_EQ(shownPage(), page);
}

TEST_F(PreviewGui, FindMarksTheMatchesAndSaysWhenThereIsNone)
{
    auto* find = window->findChild<QLineEdit*>(QStringLiteral("edtFind"));
    xtest::Click(find);
    xtest::Type(QStringLiteral("zzzz"));
    xtest::Key("Return");
    EXPECT_EQ(message(), QStringLiteral("no se encontró «zzzz»"));
    xtest::Click(find);
    xtest::KeyWith("a", Qt::ControlModifier);
    xtest::Type(QStringLiteral("MONETIZAR"));
    xtest::Key("Return");
    EXPECT_GT(window->matchCount(), 2);
    const int first = window->foundPage();
    EXPECT_GE(first, 0);
    xtest::Key("F3");
    xtest::Key("F3", true);
    EXPECT_EQ(window->foundPage(), first);
    EXPECT_TRUE(message().startsWith(QStringLiteral("Coincidencia 1 de"))) << message().toStdString();
}

TEST_F(PreviewGui, QuickExportWritesThePdfNamedAfterTheReport)
{
    QWidget* button = buttonOf(*window, "actQuickExport");
    ASSERT_NE(button, nullptr);
    xtest::Click(button);
    const QString path = QDir(window->exportFolder()).filePath(QStringLiteral("Reporte Monetización Aprendices.pdf"));
    EXPECT_TRUE(QTest::qWaitFor([&] { return QFile::exists(path); }, 5000)) << path.toStdString();
    EXPECT_EQ(message(), QStringLiteral("Exportado a %1").arg(path));
    QProcess p;
    p.start(QStringLiteral("pdftotext"), {path, QStringLiteral("-")});
    p.waitForFinished();
    EXPECT_TRUE(QString::fromUtf8(p.readAllStandardOutput()).contains(QStringLiteral("10 - Administración")));
}

TEST_F(PreviewGui, ASaveTypedWithoutExtensionIsListedByOpen)
{
    bool saved = false;
    whenShown(QStringLiteral("SaveDialog"), [&](QWidget* dialog) {
        auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        ASSERT_NE(name, nullptr);
        xtest::Click(name);
        xtest::KeyWith("a", Qt::ControlModifier);
        xtest::Type(QStringLiteral("demo"));
        xtest::Key("Return");
        saved = true;
        closeIfOpen(dialog);
    });
    xtest::Click(buttonOf(*window, "actSave"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return saved; }, 5000));
    const QString file = QDir(window->exportFolder()).filePath(QStringLiteral("demo.vrp"));
    EXPECT_TRUE(QTest::qWaitFor([&] { return QFile::exists(file); }, 5000)) << file.toStdString();

    QStringList listed;
    whenShown(QStringLiteral("OpenDialog"), [&](QWidget* dialog) {
        auto* list = dialog->findChild<QAbstractItemView*>(QStringLiteral("listView"));
        EXPECT_TRUE(QTest::qWaitFor([&] {
            listed.clear();
            const QModelIndex root = list->rootIndex();
            for (int r = 0; r < list->model()->rowCount(root); ++r)
                listed << list->model()->index(r, 0, root).data().toString();
            return listed.contains(QStringLiteral("demo.vrp"));
        }, 5000)) << "the open dialog lists demo.vrp";
        screenshot("preview-open");
        // With no window manager the keys go where the pointer is: over the dialog.
        xtest::Activate(dialog);
        xtest::Key("Escape");
        closeIfOpen(dialog);
    });
    xtest::Click(buttonOf(*window, "actOpen"));
    EXPECT_TRUE(QTest::qWaitFor([&] { return !listed.isEmpty(); }, 5000));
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
        QSaveFile file(path);
        file.open(QIODevice::WriteOnly);
        for (int i = 0; i < 200; ++i) {
            file.write(report.pages[i % report.pageCount()].texts().join(u'\n').toUtf8());
            QThread::msleep(50);
            pageWritten(i + 1);
        }
        file.commit();
        return {path};
    }
};

} // namespace

TEST_F(PreviewGui, ALongExportShowsProgressAndItsCancelLeavesNoFile)
{
    static const rpt::ExportFilter::Registration slow{{QStringLiteral("lento"), [] { return std::make_unique<SlowExport>(); }}};
    const QString path = QDir(home.path()).filePath(QStringLiteral("largo.lento"));
    bool cancelled = false;
    whenShown(QStringLiteral("ExportDialog"), [&](QWidget* dialog) {
        auto* format = dialog->findChild<QComboBox*>(QStringLiteral("cmbFormat"));
        format->setCurrentIndex(format->count() - 1);   // the format this test registered
        auto* file = dialog->findChild<QLineEdit*>(QStringLiteral("edtFile"));
        xtest::Click(file);
        xtest::KeyWith("a", Qt::ControlModifier);
        xtest::Type(QDir(home.path()).filePath(QStringLiteral("largo")));
        whenShown(QStringLiteral("WorkProgress"), [&](QWidget* progress) {
            xtest::Settle(300);
            screenshot("preview-long-export");
            auto* button = progress->findChild<QPushButton*>();
            ASSERT_NE(button, nullptr);
            EXPECT_EQ(button->text(), QStringLiteral("Cancelar"));
            xtest::Click(button);
            cancelled = true;
        });
        xtest::Key("Return");
    });
    xtest::Click(buttonOf(*window, "actExport"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return cancelled; }, 20000));
    EXPECT_TRUE(QTest::qWaitFor([&] { return message() == QStringLiteral("Exportación cancelada"); }, 20000)) << message().toStdString();
    EXPECT_FALSE(QFile::exists(path));
    EXPECT_TRUE(QDir(home.path()).entryList({QStringLiteral("largo*")}, QDir::Files).isEmpty());
}

// VELMORA_PREVIEW_FILE and VELMORA_PREVIEW_FIND show another prepared report and figure (the
// generated 5,000-contract company's widest, for a person to look at).
TEST_F(PreviewGui, APreparedFileOpensAndItsFigureIsFoundAtTwiceTheSize)
{
    // The open dialog starts in the documents folder: the file is typed by its name there.
    const QString folder = window->exportFolder();
    QDir().mkpath(folder);
    const QString file = QStringLiteral("guardado.vrp");
    if (const QString other = qEnvironmentVariable("VELMORA_PREVIEW_FILE"); !other.isEmpty())
        QFile::copy(other, QDir(folder).filePath(file));
    else
        f->Data->frxZapel->savePreparedReport(QDir(folder).filePath(file));
    const QString figure = qEnvironmentVariable("VELMORA_PREVIEW_FIND", QStringLiteral("42.705.000,00"));
    whenShown(QStringLiteral("OpenDialog"), [&](QWidget* dialog) {
        auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        ASSERT_NE(name, nullptr);
        xtest::Click(name);
        xtest::Type(file);
        xtest::Key("Return");
        closeIfOpen(dialog);
    });
    xtest::Click(buttonOf(*window, "actOpen"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !f->Data->frxZapel->resultFromTemplate(); }, 5000));
    // A file is not laid out again: page setup says why it cannot.
    auto* setup = window->findChild<QAction*>(QStringLiteral("actPageSetup"));
    EXPECT_FALSE(setup->isEnabled());
    EXPECT_TRUE(setup->toolTip().contains(QStringLiteral("archivo")));

    xtest::Click(view->viewport(), QPoint(5, 5));
    for (int i = 0; i < 3; ++i)
        xtest::KeyWith("plus", Qt::ControlModifier | Qt::ShiftModifier);   // 1.25³: about twice
    EXPECT_NEAR(window->zoom(), 1.953, 0.01);
    auto* find = window->findChild<QLineEdit*>(QStringLiteral("edtFind"));
    xtest::Click(find);
    xtest::Type(figure);
    xtest::Key("Return");
    EXPECT_GE(window->foundPage(), 0) << message().toStdString();
    xtest::Settle(200);
    screenshot("preview-figure");
}
