#include "ZapelFixture.h"
#include "platform/Application.h"
#include "platform/SysUtils.h"
#include "suite/Upararep.h"

namespace {

TestDb ConAna(const QString& extraSql)
{
    TestDb db(QString::fromUtf8(kZapelFixture) + extraSql);
    db.AddUser(QStringLiteral("ana"), QStringLiteral("secreto"), {1, 2});
    return db;
}

}  // namespace

ZapelFixture::ZapelFixture(const QString& extraSql)
    : ZapelFixture(ConAna(extraSql), QStringLiteral("ana"), QStringLiteral("secreto"))
{
}

ZapelFixture::ZapelFixture(TestDb db, const QString& user, const QString& password, const QString& address)
    : Db(std::move(db))
{
    FormatSettings = TFormatSettings::fromLocale(QLocale(QStringLiteral("es_CO")));
    Application->OnException = [this](const QString& m) { Errors << m; };
    Application->onShowMessage = [this](const QString& m) { Messages << m; };
    gStParSrv = address.isEmpty() ? Db.Path() : address;
    gStParUsu = user;
    gStParPas = password;
    gStParEmp = QStringLiteral("1");
    gStServerGUID = QStringLiteral("{5E2A91C4-0D7B-4F36-A8E2-71B9C3D04F6A}");
    gStServerName = QStringLiteral("VZapel.VZapelDmr");
    gSmCodProt = 0;
    TVSDBQbe::criteriaHook = [](TVSDBQbe*, QVector<TQbeCriterio>&) { return true; };
    DtmZapel = Data = new TDtmZapel(nullptr);
    Data->frxZapel->setViewer(&StandIn);
    Data->frxZapel->setPrinter(&StandIn);
    FrmZapel = Form = TForm::Create<TFrmZapel>(nullptr);
}

ZapelFixture::~ZapelFixture()
{
    delete Form;
    delete Data;
    TVSDBQbe::criteriaHook = nullptr;
    Application->OnException = nullptr;
    Application->onShowMessage = nullptr;
    resetFormatSettings();
}

void ZapelFixture::Consultar(const QString& fecha, const QString& prototipo)
{
    Form->EdtFecIni->setText(fecha);
    User([&] { Form->EdtFecIni->DoExit(); });
    Form->EdtCodConc->setText(prototipo);
    User([&] { Form->EdtCodConc->DoExit(); });
    User([&] { Form->DBQbe1->Click(); });
}

QStringList ZapelFixture::TextosReporte() const
{
    QStringList texts;
    for (const rpt::PreparedPage& page : Data->frxZapel->preparedReport().pages)
        texts += page.texts();
    return texts;
}

QString ZapelFixture::Memo(const QString& name) const
{
    auto* memo = Data->frxZapel->findObject<rpt::Memo>(name);
    return memo ? memo->text() : QStringLiteral("<sin memo>");
}
