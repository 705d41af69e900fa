/*
 * Starts a private Xvfb and sends it pointer and key events through a second connection, apart
 * from the one Qt holds. The server object must come first, because it sets DISPLAY, which the
 * connection reads when first used. Each input function queues fake events, waits until the server
 * has taken them, then runs Qt's event loop for a while so that the widgets react before it
 * returns.
 */
#include "XDisplay.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QStringList>
#include <QTest>
#include <QWidget>

#include <X11/Xlib.h>
#include <X11/XKBlib.h>
#include <X11/keysym.h>
#include <X11/extensions/XTest.h>
#include <cerrno>
#include <cstdio>
#include <csignal>
#include <cstdlib>
#include <sys/wait.h>
#include <unistd.h>

namespace guitest {

namespace {

// Opened on the first call and kept until the process ends, so no input may be sent before DISPLAY
// is set.
Display* x()
{
    static Display* d = XOpenDisplay(nullptr);
    return d;
}

void flush()
{
    XFlush(x());
    // Waits until the server has handled every request, so the events exist before Qt is asked to
    // take them.
    XSync(x(), False);
}

} // namespace

XServer::XServer()
{
    int fds[2];
    if (pipe(fds) != 0)
        return;
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        // Its complaints about displays already taken are no test's business.
        if (FILE* null = std::fopen("/dev/null", "w"))
            dup2(fileno(null), STDERR_FILENO);
        const std::string fd = std::to_string(fds[1]);
        execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1280x1024x24", "-nolisten", "tcp",
               "-noreset", static_cast<char*>(nullptr));
        // Reached only if Xvfb could not be run. _exit skips the exit handlers and buffers copied
        // from the parent.
        _exit(127);
    }
    // While the parent held this end open, the read below would never see the end of the pipe if
    // Xvfb died.
    close(fds[1]);
    if (pid < 0) {
        close(fds[0]);
        return;
    }
    // Xvfb writes its display number once it listens.
    QByteArray number;
    char c;
    while (read(fds[0], &c, 1) == 1 && c != '\n')
        number.append(c);
    close(fds[0]);
    // The child ended without giving a number. It is reaped, and m_pid stays -1, so running() is
    // false.
    if (number.isEmpty()) {
        waitpid(pid, nullptr, 0);
        return;
    }
    m_pid = pid;
    m_display = QStringLiteral(":") + QString::fromLatin1(number);
    setenv("DISPLAY", m_display.toLatin1().constData(), 1);
}

XServer::~XServer()
{
    if (m_pid > 0) {
        kill(pid_t(m_pid), SIGTERM);
        waitpid(pid_t(m_pid), nullptr, 0);
    }
}

void moveTo(QPoint global)
{
    XTestFakeMotionEvent(x(), -1, global.x(), global.y(), CurrentTime);
    flush();
    settle(20);
}

void moveTo(const QWidget* widget, QPoint local)
{
    moveTo(widget->mapToGlobal(local));
}

void click(const QWidget* widget, QPoint local, int button)
{
    moveTo(widget, local);
    XTestFakeButtonEvent(x(), unsigned(button), True, CurrentTime);
    flush();
    // Qt handles the press before the release is sent.
    settle(10);
    XTestFakeButtonEvent(x(), unsigned(button), False, CurrentTime);
    flush();
    settle();
}

void click(const QWidget* widget)
{
    click(widget, widget->rect().center());
}

void wheel(int clicks, const QStringList& modifiers)
{
    QList<KeyCode> mods;
    for (const QString& m : modifiers)
        mods.append(XKeysymToKeycode(x(), XStringToKeysym(m.toLatin1().constData())));
    for (KeyCode m : mods)
        XTestFakeKeyEvent(x(), m, True, CurrentTime);
    flush();
    settle(20);
    // X reports the wheel as buttons, 4 for up and 5 for down: -3 clicks press button 4 three
    // times.
    const unsigned button = clicks > 0 ? 5 : 4;
    for (int i = 0; i < std::abs(clicks); ++i) {
        XTestFakeButtonEvent(x(), button, True, CurrentTime);
        XTestFakeButtonEvent(x(), button, False, CurrentTime);
        flush();
        settle(15);
    }
    // Modifiers are released in the reverse order of pressing, as a hand would.
    for (auto it = mods.crbegin(); it != mods.crend(); ++it)
        XTestFakeKeyEvent(x(), *it, False, CurrentTime);
    flush();
    settle();
}

void key(const char* keysym, const QStringList& modifiers)
{
    QList<KeyCode> mods;
    for (const QString& m : modifiers)
        mods.append(XKeysymToKeycode(x(), XStringToKeysym(m.toLatin1().constData())));
    const KeyCode code = XKeysymToKeycode(x(), XStringToKeysym(keysym));
    for (KeyCode m : mods)
        XTestFakeKeyEvent(x(), m, True, CurrentTime);
    XTestFakeKeyEvent(x(), code, True, CurrentTime);
    XTestFakeKeyEvent(x(), code, False, CurrentTime);
    for (auto it = mods.crbegin(); it != mods.crend(); ++it)
        XTestFakeKeyEvent(x(), *it, False, CurrentTime);
    flush();
    settle();
}

void type(const QString& text)
{
    // Latin-1 keysyms are the characters' codes; a character on the shifted level takes Shift.
    const KeyCode shift = XKeysymToKeycode(x(), XK_Shift_L);
    for (QChar ch : text) {
        const KeySym sym = ch.unicode();
        const KeyCode code = XKeysymToKeycode(x(), sym);
        // The keyboard layout has no key for this character, so it is skipped.
        if (code == 0)
            continue;
        // The key for A gives a on its plain level, which differs, so Shift is held.
        const bool shifted = XkbKeycodeToKeysym(x(), code, 0, 0) != sym;
        if (shifted)
            XTestFakeKeyEvent(x(), shift, True, CurrentTime);
        XTestFakeKeyEvent(x(), code, True, CurrentTime);
        XTestFakeKeyEvent(x(), code, False, CurrentTime);
        if (shifted)
            XTestFakeKeyEvent(x(), shift, False, CurrentTime);
        flush();
        settle(10);
    }
    settle();
}

void settle(int ms)
{
    QElapsedTimer t;
    t.start();
    // Runs at least once, even for 0 ms.
    do {
        QApplication::processEvents(QEventLoop::AllEvents, 10);
        XSync(x(), False);
    } while (t.elapsed() < ms);
}

} // namespace guitest
