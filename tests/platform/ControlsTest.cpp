/*
 * Sends keys and clicks to the platform's edits, combo boxes, buttons and forms and checks the
 * text, tool tips and modal results that follow. Event handlers are plain lambdas assigned to the
 * controls. What they throw does not reach the test as an exception but is collected in the errors
 * list, which the assertions read. Modal runs are replaced by a hook, so no test waits for a user.
 */
#include "ControlsFixture.h"
#include <QApplication>
#include <QClipboard>
#include <QFont>
#include <gtest/gtest.h>

namespace {

using ControlsTest = ControlsFixture;

TEST_F(ControlsTest, KeyPressCanDiscardOrReplaceTheKey)
{
    TForm form;
    TEdit edit(&form, "EdtCodConc");
    QStringList changes;
    edit.OnChange = [&](QObject*) { changes << edit.Text(); };
    // The key is passed by reference: a null QChar drops it and another value replaces it.
    // Character 8 must pass, or Backspace would be dropped as a non-digit.
    edit.OnKeyPress = [](QObject*, QChar& k) {
        if (k == 'x') k = '0';
        else if (!k.isDigit() && k != QChar(8)) k = QChar();
    };
    for (const QString& t : {QString("1"), QString("a"), QString("2"), QString("x")})
        key(&edit, t == "a" ? Qt::Key_A : t == "x" ? Qt::Key_X : Qt::Key(Qt::Key_0 + t.toInt()), t);
    EXPECT_EQ(edit.Text(), "120");
    key(&edit, Qt::Key_Backspace, "\b");
    EXPECT_EQ(edit.Text(), "12");
    // Five keys give four changes: the discarded "a" alters no text and so raises no OnChange.
    EXPECT_EQ(changes, (QStringList{"1", "12", "120", "12"}));

    // Keys that type no character reach the edit unfiltered, and so do shortcuts.
    edit.setCursorPosition(0);
    key(&edit, Qt::Key_Delete, "\x7f");
    EXPECT_EQ(edit.Text(), "2");
    QApplication::clipboard()->setText("77");
    // The text of this key, 0x16, is no digit, so the handler would have dropped it. The cursor is
    // still at 0, hence 77 lands before the 2.
    key(&edit, Qt::Key_V, "\x16", Qt::ControlModifier);
    EXPECT_EQ(edit.Text(), "772");
}

TEST_F(ControlsTest, ComboShowsATextWholeAtTheWidthItAsksForAndElidesItNarrower)
{
    TForm form;
    TComboBox combo(&form, "cmbEmpresa");
    combo.Items = QStringList{"Textiles del Valle S.A.S.", "Servicios Andinos Ltda.", "Ñandú & Cía. — Ibagué", "iiiiiiiiiiiiiiiiiiii"};
    for (const double points : {8.0, 9.0, 10.5}) {
        QFont font(QStringLiteral("Liberation Sans"));
        font.setPointSizeF(points);
        form.setFont(font);
        for (int i = 0; i < combo.count(); ++i) {
            combo.setItemIndex(i);
            const QString text = combo.Text();
            combo.resize(combo.widthToShow(text), 22);
            // grab() paints the widget at once, so the painting code has seen the new width before
            // the tool tip is read.
            combo.grab();
            EXPECT_TRUE(combo.toolTip().isEmpty()) << text.toStdString() << " at " << points << " pt";
            combo.resize(combo.width() - 1, 22);
            combo.grab();
            EXPECT_EQ(combo.toolTip(), text) << "one pixel narrower: " << text.toStdString() << " at " << points << " pt";
        }
    }
}

TEST_F(ControlsTest, HandlerErrorsEndInTheStandardDisplay)
{
    TForm form;
    TEdit edit(&form, "EdtFecIni");
    edit.OnExit = [](QObject*) { throw Exception(QString::fromUtf8("Fecha de Inicio no Válida.")); };
    edit.DoExit();
    TButton button(&form, "Btn");
    button.OnClick = [](QObject*) { throw std::runtime_error("boom"); };
    button.click();
    EXPECT_EQ(errors, (QStringList{QString::fromUtf8("Fecha de Inicio no Válida."), "boom"}));
}

TEST_F(ControlsTest, ModalResultOfAButtonClosesTheDialogEvenWhenItsHandlerFails)
{
    TForm dialog;
    TBitBtn ok(&dialog, "BitBtnAceptar");
    ok.ModalResult = mrOk;
    ok.setDefault(true);
    TBitBtn cancel(&dialog, "BitBtn2");
    cancel.ModalResult = mrCancel;
    cancel.Cancel = true;
    ok.OnClick = [](QObject*) { throw Exception("campo no encontrado"); };

    struct Case {
        std::function<void()> act;
        int result;
        bool closes;  // by the action itself, not by the end of the modal run
    };
    const Case cases[] = {
        {[&] { ok.click(); }, mrOk, true},
        {[&] { key(&dialog, Qt::Key_Return, "\r"); }, mrOk, true},
        {[&] { key(&dialog, Qt::Key_Escape, "\x1b"); }, mrCancel, true},
        {[&] { ok.setEnabled(false); key(&dialog, Qt::Key_Return, "\r"); }, mrIgnore, false},
        {[&] { dialog.setModalResult(mrYes); }, mrYes, true},
    };
    for (const Case& c : cases) {
        bool closed = false;
        // Stands in for the modal loop: it acts on the visible dialog, notes whether that alone
        // hid it, and returns mrIgnore. ShowModal gives mrIgnore back only when the action set no
        // result, as when Return finds the default button disabled.
        TForm::showModalHook = [&](TForm* f) {
            c.act();
            closed = !f->isVisible();
            return int(mrIgnore);
        };
        EXPECT_EQ(dialog.ShowModal(), c.result);
        EXPECT_EQ(closed, c.closes);
        // Undoes the disabling in the fourth case, so no later case inherits it.
        ok.setEnabled(true);
    }
    // OK's handler runs in the first two cases only, by click and by Return; each time the error
    // is reported and the dialog still closes with mrOk.
    EXPECT_EQ(errors.count("campo no encontrado"), 2);
}

}  // namespace
