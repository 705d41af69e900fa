/*
 * Hashes passwords into Argon2id strings and checks them with libsodium. Hashing and checking both
 * start the library first, then hold the UTF-8 copy of the password in an object that wipes it on
 * every way out, exceptions included. When there is no user hash to check, a decoy string built
 * with another hash's cost parameters goes through the same check and its result is dropped.
 */
#include "appserver/Password.h"
#include "platform/Exception.h"
#include <QList>
#include <sodium.h>

namespace appserver {

namespace {

void initSodium()
{
    // The static makes sodium_init run once, even when threads arrive together; a failed result is
    // kept, so later calls throw too.
    static const int rc = sodium_init();
    if (rc < 0) throw Exception(QStringLiteral("No se pudo iniciar la biblioteca criptográfica"));
}

// The password's bytes, wiped when the holder goes.
struct Secret {
    QByteArray bytes;
    explicit Secret(const QString& s) : bytes(s.toUtf8()) {}
    ~Secret() { if (!bytes.isEmpty()) sodium_memzero(bytes.data(), static_cast<size_t>(bytes.size())); }
};

}  // namespace

QByteArray hashPassword(const QString& password, HashCost cost)
{
    initSodium();
    const Secret pw(password);
    const unsigned long long ops = cost == HashCost::Minimal ? crypto_pwhash_OPSLIMIT_MIN : crypto_pwhash_OPSLIMIT_INTERACTIVE;
    const size_t mem = cost == HashCost::Minimal ? crypto_pwhash_MEMLIMIT_MIN : crypto_pwhash_MEMLIMIT_INTERACTIVE;
    char out[crypto_pwhash_STRBYTES];
    if (crypto_pwhash_str_alg(out, pw.bytes.constData(), static_cast<unsigned long long>(pw.bytes.size()), ops, mem,
                              crypto_pwhash_ALG_ARGON2ID13) != 0)
        throw Exception(QStringLiteral("No hay memoria suficiente para calcular la clave"));
    // libsodium ends the string with a zero byte, and the copy stops there instead of taking the
    // whole buffer.
    return QByteArray(out);
}

bool verifyPassword(const QByteArray& hash, const QString& password)
{
    initSodium();
    // STRBYTES counts the closing zero, so a valid string is shorter than it.
    if (!hash.startsWith("$argon2id$") || hash.size() >= crypto_pwhash_STRBYTES) return false;
    const Secret pw(password);
    return crypto_pwhash_str_verify(hash.constData(), pw.bytes.constData(),
                                    static_cast<unsigned long long>(pw.bytes.size())) == 0;
}

QByteArray decoyHash(const QByteArray& like)
{
    // Random bytes that are nobody's hash, kept here rather than made on first use (which
    // would cost the first unknown user a hashing more).
    static const QByteArray kSaltAndHash = "RNSfCKrhAzTn5joZij1zHQ$VL+iJrshFTeywPU8QqvR7hAFUnnCdD9Ye0B4tmqDwWM";
    static const QByteArray kInteractive = "$argon2id$v=19$m=65536,t=2,p=1$";
    // "$argon2id$v=19$m=...,t=...,p=...$salt$hash": the parameters are what comes before the salt.
    const QList<QByteArray> parts = like.split('$');
    QByteArray params = kInteractive;
    // "$argon2id$v=19$m=65536,t=2,p=1$salt$hash" splits into six parts, the first empty because of
    // the leading '$'; parts 1 to 3 rebuild everything before the salt.
    if (like.startsWith("$argon2id$") && parts.size() == 6)
        params = '$' + parts[1] + '$' + parts[2] + '$' + parts[3] + '$';
    return params + kSaltAndHash;
}

void verifyNothing(const QString& password, const QByteArray& like)
{
    (void)verifyPassword(decoyHash(like), password);
}

}  // namespace appserver
