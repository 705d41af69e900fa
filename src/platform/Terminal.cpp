/*
 * Saves the terminal's settings, clears the echo flag around a single fgets and puts the saved
 * copy back before anything else is written.
 */
#include "platform/Terminal.h"
#include <cstdio>
#include <cstring>
#include <termios.h>
#include <unistd.h>

QString ReadHiddenLine(const QString& prompt)
{
    std::fputs(prompt.toLocal8Bit().constData(), stderr);
    std::fflush(stderr);
    termios old{};
    // Fails when input is a pipe or a file; no setting is then touched.
    const bool tty = tcgetattr(STDIN_FILENO, &old) == 0;
    if (tty) {
        termios quiet = old;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        tcsetattr(STDIN_FILENO, TCSANOW, &quiet);
    }
    char buf[1024];
    const bool got = std::fgets(buf, sizeof buf, stdin) != nullptr;
    if (tty)
        tcsetattr(STDIN_FILENO, TCSANOW, &old);
    std::fputs("\n", stderr);
    QString line = got ? QString::fromLocal8Bit(buf) : QString();
    explicit_bzero(buf, sizeof buf);
    while (line.endsWith(u'\n') || line.endsWith(u'\r'))
        line.chop(1);
    return line;
}
