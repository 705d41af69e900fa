#pragma once
// The module's data module and parameter form on a small company database, logged in
// through the real application server.
#include "TestDb.h"
#include "ZapelData.h"
#include "form/UZapel.h"
#include "report/DZapel.h"
#include <QStringList>
#include <memory>

class ZapelFixture {
public:
    // The small company plus extraSql, with its user ana.
    explicit ZapelFixture(const QString& extraSql = QString());
    // Any database, logged in as user; through `address` when it is reached another way.
    ZapelFixture(TestDb db, const QString& user, const QString& password, const QString& address = QString());
    ~ZapelFixture();

    TestDb db;
    rpt::ReportStandIn standIn;  // the report's preview and printer: prepared reports end here
    TFrmZapel* form = nullptr;
    TDtmZapel* data = nullptr;
    QStringList errors;    // what the error box would have shown
    QStringList messages;  // plain message boxes

    // Runs a handler as the user's action does: errors end up in errors.
    template <class F>
    void user(F&& f) { guard(std::forward<F>(f)); }

    // Process date and prototype as a user enters them, then the query-by-example button.
    void query(const QString& fecha, const QString& prototipo);
    // Texts of the prepared report of the last preview.
    QStringList reportTexts() const;
    QString memo(const QString& name) const;
};
