#include "appserver/Password.h"
#include "platform/Exception.h"
#include <mutex>
#include <sodium.h>

namespace appserver {

namespace {

void InitSodium()
{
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

QByteArray HashPassword(const QString& password, HashCost cost)
{
    InitSodium();
    const Secret pw(password);
    const unsigned long long ops = cost == HashCost::Minimal ? crypto_pwhash_OPSLIMIT_MIN : crypto_pwhash_OPSLIMIT_INTERACTIVE;
    const size_t mem = cost == HashCost::Minimal ? crypto_pwhash_MEMLIMIT_MIN : crypto_pwhash_MEMLIMIT_INTERACTIVE;
    char out[crypto_pwhash_STRBYTES];
    if (crypto_pwhash_str_alg(out, pw.bytes.constData(), static_cast<unsigned long long>(pw.bytes.size()), ops, mem,
                              crypto_pwhash_ALG_ARGON2ID13) != 0)
        throw Exception(QStringLiteral("No hay memoria suficiente para calcular la clave"));
    return QByteArray(out);
}

bool VerifyPassword(const QByteArray& hash, const QString& password)
{
    InitSodium();
    if (!hash.startsWith("$argon2id$") || hash.size() >= crypto_pwhash_STRBYTES) return false;
    const Secret pw(password);
    return crypto_pwhash_str_verify(hash.constData(), pw.bytes.constData(),
                                    static_cast<unsigned long long>(pw.bytes.size())) == 0;
}

void VerifyNothing(const QString& password)
{
    // A hash of random bytes that no one knows, made once per process.
    static QByteArray decoy;
    static std::once_flag once;
    std::call_once(once, [] {
        InitSodium();
        unsigned char random[32];
        randombytes_buf(random, sizeof random);
        decoy = HashPassword(QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(random), sizeof random).toBase64()));
        sodium_memzero(random, sizeof random);
    });
    (void)VerifyPassword(decoy, password);
}

}  // namespace appserver
