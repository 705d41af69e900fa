/*
 * Drives Qt widgets with real X input: starts a private Xvfb and, if asked, openbox, injects
 * pointer and key events through XTest, and runs Qt's event loop until they have had their effect.
 * startServer comes before the QApplication, since it sets the environment Qt reads to choose its
 * platform and display; startWindowManager follows it, and stopServer ends both. Input travels
 * over a connection separate from Qt's, so each action is followed by flush() and a short
 * settle(). X delivers input by pointer position and keyboard focus, not by widget, so a window is
 * normally passed to activate() first.
 */
#include "XTestDriver.h"
#include <QApplication>
#include <QGuiApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QMargins>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <QWidget>
#include <QWindow>
#include <X11/Xlib.h>
#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

namespace xtest {
namespace {

// Child process ids, 0 when there is none. A failed fork leaves -1, so the users test for > 0:
// kill(-1) would signal every process it may.
pid_t g_server = 0;
pid_t g_manager = 0;
Display* g_display = nullptr;

// Opened on first use from DISPLAY, which must be set by then. A failed open is not remembered, so
// the next call tries again.
Display* display()
{
    if (!g_display) g_display = XOpenDisplay(nullptr);
    return g_display;
}

// The X server has handled our requests and Qt has read and delivered the events they
// produced (its own round trip to the server comes after them).
void flush()
{
    XSync(display(), False);
    QGuiApplication::sync();
}

// Presses and releases one key, inside a Shift press when asked. Some key of the current keyboard
// map must carry the symbol; XKeysymToKeycode returns 0 otherwise.
void keyCode(KeySym sym, bool shift)
{
    Display* d = display();
    const KeyCode code = XKeysymToKeycode(d, sym);
    const KeyCode shiftCode = XKeysymToKeycode(d, XK_Shift_L);
    if (shift) XTestFakeKeyEvent(d, shiftCode, True, CurrentTime);
    XTestFakeKeyEvent(d, code, True, CurrentTime);
    XTestFakeKeyEvent(d, code, False, CurrentTime);
    if (shift) XTestFakeKeyEvent(d, shiftCode, False, CurrentTime);
    flush();
    settle(30);
}

QPoint globalPoint(QWidget* w, QPoint at)
{
    // A negative x alone means the centre of the widget, whatever y is.
    if (at.x() < 0) at = w->rect().center();
    return w->mapToGlobal(at);
}

void moveTo(QPoint p)
{
    XTestFakeMotionEvent(display(), DefaultScreen(display()), p.x(), p.y(), CurrentTime);
    flush();
}

// A window manager announces itself on the root window once it manages the screen.
bool managed()
{
    Display* d = display();
    const Atom check = XInternAtom(d, "_NET_SUPPORTING_WM_CHECK", False);
    Atom type;
    int format;
    unsigned long count, after;
    unsigned char* data = nullptr;
    // The call also succeeds when the property does not exist, with a count of 0, so the count is
    // what tells.
    const bool found = XGetWindowProperty(d, DefaultRootWindow(d), check, 0, 1, False, XA_WINDOW, &type, &format, &count,
                                          &after, &data) == Success &&
                       count == 1;
    if (data) XFree(data);
    return found;
}

}  // namespace

// Xvfb picks a free display itself and reports its number through the pipe, so runs side by side
// need not agree on one. On failure `error` is set and whatever had started is stopped.
bool startServer(QString* error)
{
    int fds[2];
    if (pipe(fds) != 0) {
        *error = QStringLiteral("pipe");
        return false;
    }
    g_server = fork();
    if (g_server == 0) {
        close(fds[0]);
        const int devnull = open("/dev/null", O_RDWR);
        dup2(devnull, STDIN_FILENO);
        dup2(devnull, STDOUT_FILENO);
        dup2(devnull, STDERR_FILENO);
        // The write end has no close-on-exec flag, so it stays open in Xvfb under this same
        // number.
        const std::string fd = std::to_string(fds[1]);
        execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1600x1000x24", "-nolisten", "tcp",
               "-noreset", static_cast<char*>(nullptr));
        // Reached only if exec fails. _exit skips the exit handlers and the unflushed output
        // copied from the test process.
        _exit(127);
    }
    // With our copy of the write end left open, a dead Xvfb would not show as end of file, and the
    // loop below would wait out its full time.
    close(fds[1]);
    // Xvfb writes the display it took once it accepts clients.
    QByteArray number;
    pollfd p{fds[0], POLLIN, 0};
    // Reads up to the newline, for example "99\n". The 15 s apply to each wait for a byte, not to
    // the whole; a timeout or end of file leaves the newline missing, which is the failure tested
    // below.
    while (!number.endsWith('\n') && poll(&p, 1, 15000) > 0) {
        char c;
        if (read(fds[0], &c, 1) != 1) break;
        number += c;
    }
    close(fds[0]);
    if (!number.endsWith('\n')) {
        *error = QStringLiteral("Xvfb did not start (is the xvfb package installed?)");
        stopServer();
        return false;
    }
    // "99\n" becomes ":99". Both our own XOpenDisplay and Qt's platform plugin pick this up, so it
    // precedes them.
    setenv("DISPLAY", (":" + number.trimmed()).constData(), 1);
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    if (!display()) {
        *error = QStringLiteral("cannot open the display of Xvfb");
        stopServer();
        return false;
    }
    int event, errorBase, major, minor;
    if (!XTestQueryExtension(display(), &event, &errorBase, &major, &minor)) {
        *error = QStringLiteral("the X server has no XTest extension");
        stopServer();
        return false;
    }
    return true;
}

bool startWindowManager(QString* error)
{
    const QByteArray config = qgetenv("VELMORA_SOURCE_DIR") + "/tests/support/openbox-rc.xml";
    g_manager = fork();
    if (g_manager == 0) {
        const int devnull = open("/dev/null", O_RDWR);
        dup2(devnull, STDIN_FILENO);
        dup2(devnull, STDOUT_FILENO);
        dup2(devnull, STDERR_FILENO);
        execlp("openbox", "openbox", "--sm-disable", "--config-file", config.constData(), static_cast<char*>(nullptr));
        _exit(127);
    }
    QElapsedTimer t;
    t.start();
    // Polls until openbox takes the screen, it exits, or 15 s pass.
    while (!managed()) {
        int status;
        // WNOHANG returns the id only once the child has ended, and that also reaps it; the id is
        // then cleared because the system may reuse it. On the timeout below it is kept, so that
        // stopServer can end the process.
        if (g_manager < 0 || waitpid(g_manager, &status, WNOHANG) == g_manager) {
            g_manager = 0;
            *error = QStringLiteral("openbox did not start (is the openbox package installed?)");
            return false;
        }
        if (t.elapsed() > 15000) {
            *error = QStringLiteral("openbox did not take the screen in 15 s");
            return false;
        }
        usleep(20000);
    }
    return true;
}

bool windowManager() { return g_manager > 0; }

// The actions the window manager allows on the widget's window, without their common prefix:
// _NET_WM_ACTION_MOVE gives "MOVE". Empty when the property is not there.
QStringList allowedActions(QWidget* w)
{
    QStringList names;
    Display* d = display();
    XSync(d, False);
    const Atom allowed = XInternAtom(d, "_NET_WM_ALLOWED_ACTIONS", False);
    Atom type;
    int format;
    unsigned long count, after;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(d, Window(w->window()->winId()), allowed, 0, 64, False, XA_ATOM, &type, &format, &count,
                           &after, &data) == Success && data) {
        // Xlib hands over 32-bit properties as an array of C longs, whatever their size; Atom is
        // an unsigned long, so the cast fits.
        const auto* atoms = reinterpret_cast<const Atom*>(data);
        for (unsigned long i = 0; i < count; ++i) {
            char* name = XGetAtomName(d, atoms[i]);
            names << QString::fromLatin1(name).remove(QStringLiteral("_NET_WM_ACTION_"));
            XFree(name);
        }
        XFree(data);
    }
    return names;
}

long motifFunctions(QWidget* w)
{
    Display* d = display();
    XSync(d, False);
    const Atom hints = XInternAtom(d, "_MOTIF_WM_HINTS", False);
    Atom type;
    int format;
    unsigned long count, after;
    unsigned char* data = nullptr;
    long functions = -1;
    if (XGetWindowProperty(d, Window(w->window()->winId()), hints, 0, 5, False, AnyPropertyType, &type, &format, &count,
                           &after, &data) == Success && data) {
        const auto* v = reinterpret_cast<const long*>(data);
        // Bit 0 of the first field says that the second, the functions, is valid. Fields {3, 44}
        // give 44, while {2, 44} give -1, as a window without the hints does.
        if (count >= 2 && (v[0] & 1)) functions = v[1];
        XFree(data);
    }
    return functions;
}

// The order matters: our connection closes while the server still lives, since Xlib ends the whole
// process when its connection breaks. Each waitpid reaps its child, and the cleared variables make
// a second call harmless.
void stopServer()
{
    if (g_manager > 0) {
        kill(g_manager, SIGTERM);
        waitpid(g_manager, nullptr, 0);
        g_manager = 0;
    }
    if (g_display) {
        XCloseDisplay(g_display);
        g_display = nullptr;
    }
    if (g_server > 0) {
        kill(g_server, SIGTERM);
        waitpid(g_server, nullptr, 0);
        g_server = 0;
    }
}

// The condition is tested before the clock, so one that already holds succeeds even with ms = 0.
// The event loop runs between tests, and the short sleep keeps the wait from spinning.
bool waitFor(const std::function<bool()>& done, int ms)
{
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > ms) return false;
        QApplication::processEvents(QEventLoop::AllEvents, 20);
        QTest::qSleep(5);
    }
    return true;
}

// Runs at least one round of events, even for ms = 0.
void settle(int ms)
{
    QElapsedTimer t;
    t.start();
    do {
        QApplication::processEvents(QEventLoop::AllEvents, 10);
        QTest::qSleep(2);
    } while (t.elapsed() < ms);
}

// The window is where Qt has it, for the X server; under the window manager it is also framed,
// and its QWindow knows the frame (the frame's parts arrive in events of their own, later on a
// busy machine, and what is read in between is the frame being built). QWidget::frameGeometry
// keeps what it read at the last move or resize, however early that was: ask the QWindow.
bool inPlace(QWidget* window)
{
    Display* d = display();
    const Window id = Window(window->winId());
    int x = 0, y = 0;
    Window child;
    if (!XTranslateCoordinates(d, id, DefaultRootWindow(d), 0, 0, &x, &y, &child) || window->mapToGlobal(QPoint(0, 0)) != QPoint(x, y))
        return false;
    // Menus and tips pass the window manager by.
    if (!windowManager() || window->windowType() == Qt::Popup || window->windowType() == Qt::ToolTip ||
        window->windowFlags().testFlag(Qt::X11BypassWindowManagerHint))
        return true;
    const Atom extents = XInternAtom(d, "_NET_FRAME_EXTENTS", False);
    Atom type;
    int format;
    unsigned long count, after;
    unsigned char* data = nullptr;
    QMargins frame;
    const bool framed = XGetWindowProperty(d, id, extents, 0, 4, False, XA_CARDINAL, &type, &format, &count, &after, &data) ==
                            Success && data && count == 4;
    if (framed) {
        const auto* v = reinterpret_cast<const long*>(data);
        // The property lists left, right, top, bottom, but QMargins takes left, top, right,
        // bottom: {1, 2, 20, 5} becomes QMargins(1, 20, 2, 5).
        frame = QMargins(int(v[0]), int(v[2]), int(v[1]), int(v[3]));
    }
    if (data) XFree(data);
    return framed && window->windowHandle()->frameMargins() == frame;
}

bool activate(QWidget* w)
{
    QWidget* window = w->window();
    window->show();
    window->raise();
    window->activateWindow();
    // The pointer is aimed from the window's position, so that must be final before the move
    // below.
    if (!QTest::qWaitForWindowExposed(window, kPatience) || !waitFor([&] { return inPlace(window); })) return false;
    // With no window manager the keyboard follows the pointer: put it over the window.
    moveTo(window->mapToGlobal(QPoint(2, 2)));
    // Asked again because the first request was made before the window was known to be on screen.
    window->activateWindow();
    return waitFor([&] { return QApplication::activeWindow() == window; });
}

void whenShown(const QString& objectName, std::function<void(QWidget*)> f, int ms)
{
    whenShown([objectName](QWidget* w) { return w->objectName() == objectName; }, std::move(f), ms);
}

// Returns at once and watches from a timer, so it is called before the code that opens a modal
// dialog: the timer fires inside the dialog's own event loop, and f can work the dialog from
// there.
void whenShown(std::function<bool(QWidget*)> which, std::function<void(QWidget*)> f, int ms)
{
    auto* watch = new QTimer;
    watch->setInterval(20);
    QObject::connect(watch, &QTimer::timeout, watch, [=, deadline = QDeadlineTimer(ms)] {
        QWidget* shown = nullptr;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (!shown && w->isVisible() && which(w)) shown = w;
        // A window found on the last tick is still handled after the deadline. If none appears in
        // time, the watch ends silently and f is never called.
        if (!shown && !deadline.hasExpired()) return;
        // Once: f may run an event loop of its own.
        watch->stop();
        // Deferred, because this code is running from the timer's own signal.
        watch->deleteLater();
        if (!shown) return;
        // A menu never becomes the active window. Not ready after all that: f's own checks say
        // what went wrong.
        if (shown->windowType() != Qt::Popup)
            activate(shown);
        else if (QTest::qWaitForWindowExposed(shown, kPatience))
            waitFor([&] { return inPlace(shown); });
        f(shown);
    });
    watch->start();
}

void click(QWidget* w, QPoint at)
{
    const QPoint p = globalPoint(w, at);
    moveTo(p);
    // Lets the widget take in the pointer's arrival before the button goes down.
    settle(20);
    XTestFakeButtonEvent(display(), 1, True, CurrentTime);
    XTestFakeButtonEvent(display(), 1, False, CurrentTime);
    flush();
    settle(60);
}

void hover(QWidget* w, QPoint at)
{
    moveTo(globalPoint(w, at));
    settle(20);
}

void doubleClick(QWidget* w, QPoint at)
{
    const QPoint p = globalPoint(w, at);
    moveTo(p);
    settle(20);
    // Both clicks go out with no wait between them, so that they fall within the double-click
    // interval.
    for (int i = 0; i < 2; ++i) {
        XTestFakeButtonEvent(display(), 1, True, CurrentTime);
        XTestFakeButtonEvent(display(), 1, False, CurrentTime);
    }
    flush();
    settle(80);
}

// Takes X keysym names without the XK_ prefix, such as "Return" or "F2".
void key(const char* keysym, bool shift)
{
    keyCode(XStringToKeysym(keysym), shift);
}

// Holds Ctrl and Alt around the key and leaves Shift to keyCode(); other modifiers are ignored.
// Ctrl+Shift+S goes out as Ctrl down, Shift down, S, Shift up, Ctrl up.
void keyWith(const char* keysym, Qt::KeyboardModifiers modifiers)
{
    Display* d = display();
    QList<KeyCode> held;
    if (modifiers & Qt::ControlModifier) held.append(XKeysymToKeycode(d, XK_Control_L));
    if (modifiers & Qt::AltModifier) held.append(XKeysymToKeycode(d, XK_Alt_L));
    for (KeyCode m : held) XTestFakeKeyEvent(d, m, True, CurrentTime);
    keyCode(XStringToKeysym(keysym), modifiers & Qt::ShiftModifier);
    // The server keeps a key down until it is released, so one left held would alter all later
    // input.
    for (auto it = held.crbegin(); it != held.crend(); ++it) XTestFakeKeyEvent(d, *it, False, CurrentTime);
    flush();
    settle(30);
}

void wheel(QWidget* w, int clicks, bool control, QPoint at)
{
    Display* d = display();
    moveTo(globalPoint(w, at));
    settle(20);
    const KeyCode ctrl = XKeysymToKeycode(d, XK_Control_L);
    if (control) XTestFakeKeyEvent(d, ctrl, True, CurrentTime);
    // X reports the wheel as buttons, 4 for up and 5 for down. Positive clicks scroll down; -2
    // sends button 4 twice, and 0 sends nothing.
    const unsigned button = clicks > 0 ? 5 : 4;
    for (int i = 0; i < std::abs(clicks); ++i) {
        XTestFakeButtonEvent(d, button, True, CurrentTime);
        XTestFakeButtonEvent(d, button, False, CurrentTime);
        // Flushed at each notch, so that Qt handles them one by one.
        flush();
        settle(15);
    }
    if (control) XTestFakeKeyEvent(d, ctrl, False, CurrentTime);
    flush();
    settle(40);
}

void type(const QString& text)
{
    Display* d = display();
    for (QChar c : text) {
        // Printable Latin-1 characters are their own keysyms, and the rest of Unicode is the code
        // point with 0x01000000 added: U+00F1 gives 0xF1, U+2026 gives 0x01002026.
        const KeySym sym = c.unicode() < 0x100 ? KeySym(c.unicode()) : KeySym(0x01000000 | c.unicode());
        const KeyCode code = XKeysymToKeycode(d, sym);
        // The symbol is on the shifted level of its key when the plain level is another one.
        const bool shift = code && XkbKeycodeToKeysym(d, code, 0, 0) != sym;
        keyCode(sym, shift);
    }
}

void screenshot(const char* name)
{
    const QString dir = qEnvironmentVariable("VELMORA_SCREENSHOTS");
    if (dir.isEmpty())
        return;
    QDir().mkpath(dir);
    // Window 0 is the whole screen, so frames, menus and other windows are in the picture too. A
    // file of the same name is overwritten.
    QGuiApplication::primaryScreen()->grabWindow(0).save(QDir(dir).filePath(QLatin1String(name) + QStringLiteral(".png")));
}

}  // namespace xtest
