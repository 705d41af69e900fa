/*
 * Creates login users and lifts the locks that failed logins leave, through AdminDb. addUser
 * checks everything first and opens a transaction only for the inserts, so a refused user leaves
 * no rows. unlockUser clears whatever failure records it finds and tells whether there were any.
 */
#include "appserver/tools/Users.h"
#include "appserver/LoginFailures.h"
#include "platform/Exception.h"

namespace dbtools {

void addUser(AdminDb& db, const NewUser& user, const QString& password, appserver::HashCost cost)
{
    // The checks and the inserts share this form: " ana " becomes ANA and clashes with an existing
    // ANA.
    const QString code = user.code.trimmed().toUpper();
    if (code.isEmpty() || code.size() > 20 || code.contains(QLatin1Char(' ')))
        throw Exception(QStringLiteral("Código de usuario no válido: use hasta 20 caracteres sin espacios"));
    if (password.isEmpty()) throw Exception(QStringLiteral("La contraseña no puede estar vacía"));
    if (user.type != QLatin1String("A") && user.type != QLatin1String("U"))
        throw Exception(QStringLiteral("Tipo de usuario no válido: A (administrador) o U (usuario)"));
    if (db.scalar(QStringLiteral("SELECT COUNT(*) FROM GN_USUAR WHERE COD_USUA = ?"), {code}).toInt() > 0)
        throw Exception(QStringLiteral("El usuario %1 ya existe").arg(code));
    for (int c : user.companies)
        if (db.scalar(QStringLiteral("SELECT COUNT(*) FROM GN_EMPRE WHERE COD_EMPR = ?"), {c}).toInt() == 0)
            throw Exception(QStringLiteral("La empresa %1 no existe").arg(c));
    // Hashed before the transaction opens: Argon2id is slow by design and would hold it open
    // meanwhile.
    const QByteArray hash = appserver::hashPassword(password, cost);
    db.begin();
    try {
        db.exec(QStringLiteral("INSERT INTO GN_USUAR (COD_USUA, NOM_USUA, TIP_USUA, IND_ACTI, CLA_USUA) VALUES (?, ?, ?, 'A', ?)"),
                {code, user.name.trimmed().isEmpty() ? code : user.name.trimmed(), user.type, QString::fromLatin1(hash)});
        for (int c : user.companies)
            db.exec(QStringLiteral("INSERT INTO GN_USEMP (COD_USUA, COD_EMPR) VALUES (?, ?)"), {code, c});
        // Inside the try, so a commit that fails is rolled back too before the exception goes on.
        db.commit();
    } catch (...) {
        db.rollback();
        throw;
    }
}

bool unlockUser(AdminDb& db, const QString& code)
{
    bool had = false;
    // A database of schema version 1 has no GN_INGFA, and the statements below would raise on it.
    const bool table = db.postgres() ? db.scalar(QStringLiteral("SELECT to_regclass('gn_ingfa') IS NOT NULL")).toBool()
                                     : db.scalar(QStringLiteral("SELECT COUNT(*) FROM sqlite_master WHERE name = 'GN_INGFA'")).toInt() > 0;
    if (table) {
        const QString key = appserver::failureKey(code);
        had = db.scalar(QStringLiteral("SELECT COUNT(*) FROM GN_INGFA WHERE COD_USUA = ?"), {key}).toInt() > 0;
        db.exec(QStringLiteral("DELETE FROM GN_INGFA WHERE COD_USUA = ?"), {key});
    }
    // Runs even when had is already true, since both places must be cleared.
    if (!db.postgres() && appserver::clearStateFailures(db.path(), code)) had = true;
    return had;
}

}  // namespace dbtools
