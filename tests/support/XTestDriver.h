#pragma once
// GUI tests as a user meets the program: a private X server (Xvfb) for the test process, Qt
// on its xcb platform, and key presses and mouse clicks that the X server itself produces
// (the XTest extension), so they reach the widgets the way a user's hands do.
#include <QPoint>
#include <QString>
#include <QStringList>
#include <Qt>
#include <functional>

class QWidget;

namespace xtest {

// Starts Xvfb on a free display and points DISPLAY and QT_QPA_PLATFORM at it; false with
// the reason when it cannot. Call before the QApplication exists.
bool startServer(QString* error);
// Starts Openbox on that server, with the configuration in tests/support, and waits until it
// manages the screen: focus, activation, placement and frames then behave as on a user's
// desktop. stopServer() ends it too.
bool startWindowManager(QString* error);
// True when the tests run under the window manager.
bool windowManager();
void stopServer();

// What the window manager lets the user do with the window of `w` (_NET_WM_ALLOWED_ACTIONS,
// without the "_NET_WM_ACTION_" prefix: "MINIMIZE", "MAXIMIZE_HORZ", "CLOSE", ...); its
// caption-bar buttons follow these. Empty with no window manager.
QStringList allowedActions(QWidget* w);
// The functions the window of `w` asks the window manager for in its Motif hints (a mask of
// 2 resize, 4 move, 8 minimise, 16 maximise, 32 close); -1 when it states none, which allows all.
long motifFunctions(QWidget* w);

// How long a wait for something that does come may take: on a loaded machine windows map,
// paint and take the focus seconds late. A wait that ends early costs nothing.
constexpr int kPatience = 60000;

// Waits, handling events, until `done` holds or `ms` pass; answers `done()`.
bool waitFor(const std::function<bool()>& done, int ms = kPatience);
// Handles events for a while (lets the X server's events arrive).
void settle(int ms = 50);

// Makes the window of `w` the active one with the keyboard focus, once it is on screen where
// Qt places it (under the window manager: framed and placed), so that clicks land on it.
bool activate(QWidget* w);
// Runs `f` once a top-level widget of that name is shown and active (a menu: on screen),
// however late: modal dialogs and menus run their own event loop, inside the click that opened
// them. The watch ends after `ms`.
void whenShown(const QString& objectName, std::function<void(QWidget*)> f, int ms = kPatience);
// The same for the first visible top-level widget that `which` accepts.
void whenShown(std::function<bool(QWidget*)> which, std::function<void(QWidget*)> f, int ms = kPatience);
// A left click at `at` (the widget's coordinates; default its centre).
void click(QWidget* w, QPoint at = QPoint(-1, -1));
void doubleClick(QWidget* w, QPoint at = QPoint(-1, -1));
// Moves the pointer over `w` (default its centre) and leaves it there.
void hover(QWidget* w, QPoint at = QPoint(-1, -1));
// One key by its X keysym name ("Tab", "Delete", "Home", "Escape", "Return", "a"), with Shift.
void key(const char* keysym, bool shift = false);
// A key with any of Shift, Control and Alt held (not an overload of key(): a modifier would
// convert to its bool).
void keyWith(const char* keysym, Qt::KeyboardModifiers modifiers);
// Turns the mouse wheel over `w` by `clicks` notches (positive: down), Control held when asked.
void wheel(QWidget* w, int clicks, bool control = false, QPoint at = QPoint(-1, -1));
// Types the characters of `text` (US keyboard layout of Xvfb).
void type(const QString& text);
// The screen as a person would look at it, saved as NAME.png when VELMORA_SCREENSHOTS names a
// folder for such pictures; nothing otherwise.
void screenshot(const char* name);

}  // namespace xtest
