#pragma once
// What hostile use of the server costs: password guessing from many processes at once, and
// an answer too big to hold. Each runs in processes of its own (this program again, with a
// hidden option), so that their clocks and peak memory are their own.
#include <QStringList>

namespace bench {

// --guess DB --user U --guesses SECONDS: logins with a wrong password for SECONDS, one line
// an answer ("<ms since 1970> i|b|o": refused, locked, anything else).
int guessChild(const QString& db, const QString& user, int seconds);

// Refused guesses a second at one user from 1 and from 20 processes, before the tenth
// failure and after it, on each database given (users ADIVINA1 and ADIVINA20 are added).
QString guessRates(const QStringList& dbs, int seconds);

// --answer DB --rows N: one statement of N rows of one number through a provider, as user
// BENCH (password in VELMORA_PASSWORD); prints the process's peak memory in kB, the seconds
// the statement took and its answer (the message that refused it, or the rows' count).
int answerChild(const QString& db, qint64 rows);

// The answer of 10^8 rows on each database given (each with user BENCH of `password`):
// refused or not, after how long, and the peak memory of the process that asked.
QString hugeAnswers(const QStringList& dbs, const QString& password);

}  // namespace bench
