#pragma once
// What the command-line programs (velmora-report, velmora-admin, velmora-shell) share: the
// password source, the parsing of their arguments and the demo login they fall back on.
#include <QCommandLineParser>
#include <QString>
#include <optional>

namespace cli {

// Exit status of a bad command line, after the message and the usage.
inline constexpr int UsageExit = 2;

// A line typed on the terminal with its echo off, after the prompt on standard error; nullopt
// when standard input is no terminal, or when a signal (Ctrl+C) stopped the typing. The
// terminal is restored on every way out; a signal is then handed on to the handler that was in
// place (or the default one, which ends the program). The bytes read are wiped.
std::optional<QString> readHiddenLine(const QString& prompt);

// The one password source: VELMORA_PASSWORD when `environment` allows it, else the prompt.
enum class From { EnvironmentOrPrompt, PromptOnly };
std::optional<QString> password(const QString& prompt, From from = From::EnvironmentOrPrompt);

// Parses `arguments` (the program's name first) with `parser`; the empty text when they are
// good, else what is wrong, in Spanish ("opción desconocida: --x"). A --password option is
// always refused: a password never travels on a command line.
QString parse(QCommandLineParser& parser, const QStringList& arguments);

// The demo login used when a program is given no database: the demo database (made on first
// use by velmora-admin, and made again when its schema is older), its user and password.
struct DemoLogin {
    QString database;
    QString user = QStringLiteral("demo");
    QString password;
};
// Throws Exception when the demo database cannot be made.
DemoLogin demo();

}  // namespace cli
