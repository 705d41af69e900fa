#pragma once
// The users who may log in, with their companies.
#include "appserver/Password.h"
#include "appserver/tools/AdminDb.h"
#include <QVector>

namespace dbtools {

struct NewUser {
    QString code;           // stored upper case
    QString name;
    QString type = QStringLiteral("U");
    QVector<int> companies;
};
// Adds a user with the Argon2id hash of `password`; raises when the user exists, a company
// does not, or the password is empty.
void addUser(AdminDb& db, const NewUser& user, const QString& password,
             appserver::HashCost cost = appserver::HashCost::Interactive);

// Lifts the lock that failed logins put on a user code (and forgets its failures): in the
// database, and for a SQLite file also in the state file of whoever runs this. True when
// there was anything to lift.
bool unlockUser(AdminDb& db, const QString& code);

}  // namespace dbtools
