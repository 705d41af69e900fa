/*
 * Gets a command-line program its password, its checked arguments and a demo database to fall back
 * on. A password comes from the environment or from a terminal prompt that keeps signals blocked
 * except while it waits, so the echo is restored before one acts. Argument errors come back as
 * text for the caller to show, while a demo database that cannot be made raises. The demo is
 * checked and built by running velmora-admin as a child process, whose exit code decides the next
 * step.
 */
#include "cli/CommandLine.h"
#include "platform/Exception.h"
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QScopeGuard>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

namespace cli {

namespace {

// The handler only stores the signal's number, as little else is allowed in one; the prompt's loop
// reads it and does the rest.
volatile sig_atomic_t g_promptSignal = 0;
extern "C" void onPromptSignal(int signal) { g_promptSignal = signal; }
constexpr int kPromptSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

}  // namespace

std::optional<QString> readHiddenLine(const QString& prompt)
{
    if (!isatty(STDIN_FILENO)) return std::nullopt;

    // The signals that end a prompt are blocked but while waiting for input (ppoll), so one
    // that comes at any moment is seen, and the terminal is put back before it acts.
    g_promptSignal = 0;
    // stops holds the four signals to block; waiting becomes the caller's mask without them, which
    // ppoll installs only while it sleeps. Without that atomic swap, a signal landing between the
    // loop's test and the wait would go unnoticed until the next key.
    sigset_t stops, waiting;
    sigemptyset(&stops);
    for (int s : kPromptSignals) sigaddset(&stops, s);
    sigprocmask(SIG_BLOCK, &stops, &waiting);
    for (int s : kPromptSignals) sigdelset(&waiting, s);
    struct sigaction action {}, previous[std::size(kPromptSignals)];
    action.sa_handler = onPromptSignal;
    sigemptyset(&action.sa_mask);
    for (size_t i = 0; i < std::size(kPromptSignals); ++i) sigaction(kPromptSignals[i], &action, &previous[i]);

    termios old {};
    const bool tty = tcgetattr(STDIN_FILENO, &old) == 0;
    if (tty) {
        termios quiet = old;
        // Only the echo goes: the terminal still edits by line, so backspace works and input
        // arrives at Enter.
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        tcsetattr(STDIN_FILENO, TCSANOW, &quiet);
    }
    // The prompt only once the echo is off: what is typed as soon as it shows stays hidden.
    std::fputs(prompt.toLocal8Bit().constData(), stderr);
    std::fflush(stderr);
    char buf[1024];
    size_t length = 0;
    auto restore = [&] {
        if (tty) tcsetattr(STDIN_FILENO, TCSANOW, &old);
        for (size_t i = 0; i < std::size(kPromptSignals); ++i) sigaction(kPromptSignals[i], &previous[i], nullptr);
        // Unblocked last, so a signal still pending meets the previous handlers and a restored
        // terminal.
        sigprocmask(SIG_UNBLOCK, &stops, nullptr);
        explicit_bzero(buf, sizeof buf);
    };
    auto restoreOnExit = qScopeGuard(restore);
    while (g_promptSignal == 0) {
        pollfd in {STDIN_FILENO, POLLIN, 0};
        const int ready = ppoll(&in, 1, nullptr, &waiting);
        // A caught signal interrupts the wait; going back to the loop's test ends the prompt if it
        // was one of the four, and waits again for any other.
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) break;
        char c = 0;
        // End of input closes the line like Enter does, and what was typed before it is kept.
        if (read(STDIN_FILENO, &c, 1) != 1 || c == '\n') break;
        if (length < sizeof buf) buf[length++] = c;
        c = 0;
    }
    std::fputs("\n", stderr);
    while (length > 0 && buf[length - 1] == '\r') --length;
    QString line = QString::fromLocal8Bit(buf, qsizetype(length));
    if (const int signal = g_promptSignal) {
        line.fill(QChar(0));
        // Dismissed because restore runs by hand here: raise may end the program, and the guard
        // would then never run.
        restoreOnExit.dismiss();
        restore();  // the terminal and the handlers first; then the signal acts
        raise(signal);
        return std::nullopt;
    }
    // Enter alone gives an empty text, which callers can tell from nullopt.
    return line;
}

std::optional<QString> password(const QString& prompt, From from)
{
    // A variable that is set but empty still counts as the answer, so no prompt follows.
    if (from == From::EnvironmentOrPrompt)
        if (const char* env = std::getenv("VELMORA_PASSWORD")) return QString::fromLocal8Bit(env);
    return readHiddenLine(prompt);
}

QString parse(QCommandLineParser& parser, const QStringList& arguments)
{
    // Declared with a value so that both "--password X" and "--password=X" parse and reach the
    // refusal below, instead of being reported as an unknown option.
    QCommandLineOption password(QStringLiteral("password"), QString(), QStringLiteral("X"));
    password.setFlags(QCommandLineOption::HiddenFromHelp);
    parser.addOption(password);
    if (!parser.parse(arguments)) {
        const QStringList unknown = parser.unknownOptionNames();
        if (!unknown.isEmpty())
            return QStringLiteral("opción desconocida: %1%2").arg(unknown.first().size() == 1 ? QStringLiteral("-") : QStringLiteral("--"), unknown.first());
        // Qt's own texts, whatever language they are in, said in ours.
        const QString error = parser.errorText();
        const struct { const char* qt; const char* ours; } texts[] = {
            {"Missing value after '%1'.", "falta el valor tras %1"},
            {"Unexpected value after '%1'.", "la opción %1 no lleva valor"},
        };
        for (const auto& t : texts) {
            // Rebuilds Qt's message as a pattern in the language now installed, escaping all but
            // the %1. "Missing value after '--db'." thus matches with --db captured and gives
            // "falta el valor tras --db"; a message that fits neither text is returned as Qt wrote
            // it.
            QStringList parts = QCoreApplication::translate("QCommandLineParser", t.qt).split(QLatin1String("%1"));
            for (QString& part : parts) part = QRegularExpression::escape(part);
            const QString pattern = parts.join(QLatin1String("(.+)"));
            if (const auto m = QRegularExpression(QLatin1Char('^') + pattern + QLatin1Char('$')).match(error); m.hasMatch())
                return QString::fromUtf8(t.ours).arg(m.captured(1));
        }
        return error;
    }
    if (parser.isSet(password))
        return QStringLiteral("la contraseña no se pasa como argumento: use VELMORA_PASSWORD o la pregunta");
    return QString();
}

DemoLogin demo()
{
    DemoLogin demo;
    demo.database = qEnvironmentVariable("VELMORA_DEMO_DB");
    if (demo.database.isEmpty())
        demo.database = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/velmora/demo.sqlite");
    const QString demoPassword = qEnvironmentVariable("VELMORA_DEMO_PASSWORD");
    demo.password = demoPassword.isEmpty() ? QStringLiteral("demo") : demoPassword;

    const QString admin = QCoreApplication::applicationDirPath() + QStringLiteral("/velmora-admin");
    // Runs velmora-admin to its end and gives its exit code. Its errors reach the user, its
    // standard output is dropped so as not to mix with the caller's, and it finds its input
    // closed.
    auto run = [&](const QStringList& args) {
        QProcess p;
        p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        p.setStandardOutputFile(QProcess::nullDevice());
        p.start(admin, args);
        p.closeWriteChannel();
        // A program that does not start, crashes or takes over five minutes gives -1. That is
        // neither the 3 that sets a database aside nor the 0 that means success.
        if (!p.waitForFinished(300000) || p.exitStatus() != QProcess::NormalExit) return -1;
        return p.exitCode();
    };
    // One made by an older version, whose tables the server no longer reads, is set aside.
    if (QFileInfo::exists(demo.database) && run({QStringLiteral("db"), QStringLiteral("check"), demo.database}) == 3) {
        std::fprintf(stderr, "%s\n", QStringLiteral("la base de datos de demostración %1 tiene un esquema anterior: se guarda como %1.old y se crea de nuevo")
                                         .arg(demo.database).toLocal8Bit().constData());
        // QFile::rename does not overwrite, so an earlier .old must go first; only the latest one
        // is kept.
        QFile::remove(demo.database + QStringLiteral(".old"));
        QFile::rename(demo.database, demo.database + QStringLiteral(".old"));
    }
    // Covers both a first use and a database just renamed away.
    if (!QFileInfo::exists(demo.database)) {
        QDir().mkpath(QFileInfo(demo.database).absolutePath());
        std::fprintf(stderr, "%s\n", QStringLiteral("creando la base de datos de demostración %1").arg(demo.database).toLocal8Bit().constData());
        if (run({QStringLiteral("db"), QStringLiteral("demo"), demo.database}) != 0)
            throw Exception(QStringLiteral("no se pudo crear la base de datos de demostración %1").arg(demo.database));
    }
    return demo;
}

}  // namespace cli
