#pragma once
// A private X server for GUI tests, and real input through it: the XTest extension sends pointer
// and key events as a user's devices do, so they pass through the window system to Qt.

#include <QPoint>
#include <QString>
#include <QStringList>

class QWidget;

namespace guitest {

// Starts Xvfb on a free display and points DISPLAY at it; stops it on destruction.
class XServer
{
public:
    XServer();
    ~XServer();
    bool running() const { return m_pid > 0; }
    QString display() const { return m_display; }

private:
    long m_pid = -1;
    QString m_display;
};

// Input through XTest. Positions are global (screen) pixels.
void moveTo(QPoint global);
void moveTo(const QWidget* widget, QPoint local);
void click(const QWidget* widget, QPoint local, int button = 1);
void click(const QWidget* widget);                     // its centre
void wheel(int clicks, const QStringList& modifiers = {});   // positive: down
// A key by its X keysym name ("End", "Return", "F3", "a"), with modifiers pressed around it
// ("Control_L", "Shift_L").
void key(const char* keysym, const QStringList& modifiers = {});
void type(const QString& text);                       // printable ASCII
// Lets Qt take the events the server sent.
void settle(int ms = 50);

} // namespace guitest
