#pragma once
// Argon2id password hashes (libsodium), as the user table keeps them.
#include <QByteArray>
#include <QString>

namespace appserver {

enum class HashCost {
    Interactive,  // libsodium's interactive limits: what real users get
    Minimal,      // the smallest the algorithm allows: test fixtures only
};

// The hash string of a password; the text copy made for hashing is wiped afterwards.
QByteArray hashPassword(const QString& password, HashCost cost = HashCost::Interactive);
// True when `password` matches an Argon2id hash string; any other kind of hash fails.
bool verifyPassword(const QByteArray& hash, const QString& password);
// A hash no password matches, with the parameters of `like` (another user's hash; libsodium's
// interactive ones when it is none): verifying against it costs what verifying against
// `like` does.
QByteArray decoyHash(const QByteArray& like);
// Spends the time of a verification when there is no hash to check (an unknown user), so
// that the answer's timing does not tell whether a user exists.
void verifyNothing(const QString& password, const QByteArray& like = QByteArray());

}  // namespace appserver
