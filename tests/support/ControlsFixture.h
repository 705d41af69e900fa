#pragma once
// Controls on their own: errors of the user's events collected instead of shown, the test
// seams reset afterwards, and key presses sent straight to a widget.
#include "platform/Controls.h"
#include "platform/SysUtils.h"
#include <QCoreApplication>
#include <QKeyEvent>
#include <gtest/gtest.h>

struct ControlsFixture : ::testing::Test {
    QStringList errors;
    void SetUp() override { Application->OnException = [this](const QString& m) { errors << m; }; }
    void TearDown() override
    {
        Application->OnException = nullptr;
        TForm::showModalHook = nullptr;
        resetFormatSettings();
    }
    static void key(QWidget* w, Qt::Key k, const QString& text, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        QKeyEvent press(QEvent::KeyPress, k, modifiers, text);
        QCoreApplication::sendEvent(w, &press);
    }
};
