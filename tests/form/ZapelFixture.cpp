/*
 * Sets up and takes down what a form test needs: a database, the login globals, the message hooks,
 * the data module and the form. The public constructor with extra SQL delegates to the general
 * one, which must fill the globals and hooks before it creates the two modules.
 */
#include "ZapelFixture.h"
#include "platform/Application.h"
#include "platform/SysUtils.h"
#include "suite/Upararep.h"

namespace {

TestDb withAna(const QString& extraSql)
{
    TestDb db(QString::fromUtf8(kZapelFixture) + extraSql);
    db.addUser(QStringLiteral("ana"), QStringLiteral("secreto"), {1, 2});
    return db;
}

}  // namespace

ZapelFixture::ZapelFixture(const QString& extraSql)
    : ZapelFixture(withAna(extraSql), QStringLiteral("ana"), QStringLiteral("secreto"))
{
}

ZapelFixture::ZapelFixture(TestDb database, const QString& user, const QString& password, const QString& address)
    : db(std::move(database))
{
    FormatSettings = TFormatSettings::fromLocale(QLocale(QStringLiteral("es_CO")));
    Application->OnException = [this](const QString& m) { errors << m; };
    Application->onShowMessage = [this](const QString& m) { messages << m; };
    // The path comes from the member db, because the parameter has already been moved from.
    gStParSrv = address.isEmpty() ? db.path() : address;
    gStParUsu = user;
    gStParPas = password;
    gStParEmp = QStringLiteral("1");
    gStServerGUID = QStringLiteral("{5E2A91C4-0D7B-4F36-A8E2-71B9C3D04F6A}");
    gStServerName = QStringLiteral("VZapel.VZapelDmr");
    gSmCodProt = 0;
    // Accepts the criteria dialog without adding any, so queries run unfiltered; a test replaces
    // the hook to filter or cancel.
    TVSDBQbe::criteriaHook = [](TVSDBQbe*, QVector<QbeCriterion>&) { return true; };
    DtmZapel = data = new TDtmZapel(nullptr);
    data->frxZapel->setViewer(&standIn);
    data->frxZapel->setPrinter(&standIn);
    FrmZapel = form = TForm::Create<TFrmZapel>(nullptr);
}

ZapelFixture::~ZapelFixture()
{
    // Both go before the members are destroyed, since the report still points to standIn.
    delete form;
    delete data;
    TVSDBQbe::criteriaHook = nullptr;
    // These handlers capture this and would otherwise outlive the lists they write to.
    Application->OnException = nullptr;
    Application->onShowMessage = nullptr;
    resetFormatSettings();
}

void ZapelFixture::query(const QString& fecha, const QString& prototipo)
{
    form->EdtFecIni->setText(fecha);
    user([&] { form->EdtFecIni->DoExit(); });
    form->EdtCodConc->setText(prototipo);
    user([&] { form->EdtCodConc->DoExit(); });
    user([&] { form->DBQbe1->Click(); });
}

QStringList ZapelFixture::reportTexts() const
{
    QStringList texts;
    for (const rpt::PreparedPage& page : data->frxZapel->preparedReport().pages)
        texts += page.texts();
    return texts;
}

QString ZapelFixture::memo(const QString& name) const
{
    auto* memo = data->frxZapel->findObject<rpt::Memo>(name);
    return memo ? memo->text() : QStringLiteral("<sin memo>");
}
