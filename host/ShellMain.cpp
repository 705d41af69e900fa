// velmora-shell: a host of the suite. It loads a report module by path, hands it the login
// context, embeds the module's parameter form and keeps it sized to its window.
#include "ModuleLoader.h"
#include "ShellWindow.h"
#include "Translations.h"
#include "platform/Application.h"
#include "platform/Exception.h"
#include "cli/CommandLine.h"
#include "engine/Fonts.h"
#include <QApplication>
#include <QCommandLineParser>
#include <QDate>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLineEdit>
#include <QMessageBox>
#include <QSpinBox>
#include <QVBoxLayout>
#include <QTimer>
#include <cstdio>

namespace {

// Carries the values both ways: it fills the dialog's fields and takes back what the user typed.
struct LoginForm {
    QString database, user, password;
    int company = 1;
};

// Returns true only on OK. The fields are copied back after that, so Cancel leaves `login` as it
// was, and a later call starts from the values of the last attempt.
bool askLogin(LoginForm& login, QWidget* parent)
{
    QDialog dialog(parent);
    dialog.setObjectName(QStringLiteral("LoginDialog"));
    dialog.setWindowTitle(QStringLiteral("Velmora - Ingreso"));
    auto* form = new QFormLayout;
    auto* database = new QLineEdit(login.database);
    auto* user = new QLineEdit(login.user);
    auto* password = new QLineEdit(login.password);
    password->setEchoMode(QLineEdit::Password);
    auto* company = new QSpinBox;
    // Range before value: a spin box starts with 0 to 99 and would cut company 250 down to 99.
    // With this range a 0 shows as 1.
    company->setRange(1, 32767);
    company->setValue(login.company);
    database->setMinimumWidth(360);
    database->setPlaceholderText(QStringLiteral("archivo SQLite o postgresql://host:puerto/base?user=U"));
    form->addRow(QStringLiteral("Base de datos:"), database);
    form->addRow(QStringLiteral("Usuario:"), user);
    form->addRow(QStringLiteral("Contraseña:"), password);
    form->addRow(QStringLiteral("Empresa:"), company);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    auto* layout = new QVBoxLayout(&dialog);
    // Adding the form to the dialog's layout gives its fields a parent, so they are freed with the
    // dialog when this function ends.
    layout->addLayout(form);
    layout->addWidget(buttons);
    (login.password.isEmpty() ? password : database)->setFocus();
    if (dialog.exec() != QDialog::Accepted)
        return false;
    login.database = database->text();
    login.user = user->text();
    login.password = password->text();
    login.company = company->value();
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    // A failure here is only a warning; start-up goes on.
    if (const QString error = rpt::loadFontConfiguration(); !error.isEmpty())
        std::fprintf(stderr, "velmora-shell: aviso: %s\n", error.toLocal8Bit().constData());
    QApplication app(argc, argv);
    // Before the first dialog or message box, so that their standard buttons already come out
    // translated.
    installQtTranslations(app);
    QApplication::setApplicationName(QStringLiteral("velmora-shell"));
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Host del módulo de reportes de Velmora."));
    parser.addHelpOption();
    QCommandLineOption dbOption(QStringLiteral("db"),
                                QStringLiteral("Base de datos: un archivo SQLite o postgresql://host:puerto/base?user=U."),
                                QStringLiteral("DIRECCIÓN"));
    QCommandLineOption userOption(QStringLiteral("user"), QStringLiteral("Usuario."), QStringLiteral("USER"));
    QCommandLineOption companyOption(QStringLiteral("company"), QStringLiteral("Empresa."), QStringLiteral("N"), QStringLiteral("1"));
    QCommandLineOption moduleOption(QStringLiteral("module"), QStringLiteral("Módulo a cargar."), QStringLiteral("PATH"));
    QCommandLineOption paramsOption(QStringLiteral("params"), QStringLiteral("Parámetros del host para el módulo."), QStringLiteral("TEXT"));
    QCommandLineOption shotOption(QStringLiteral("screenshot"), QStringLiteral("Guarda una imagen de la ventana y termina."), QStringLiteral("PNG"));
    parser.addOptions({dbOption, userOption, companyOption, moduleOption, paramsOption, shotOption});
    // Bad arguments: the reason and the usage on standard error, exit 2, as every program here.
    QString badArguments = cli::parse(parser, app.arguments());
    // Of several bad arguments the first one found is reported: each check runs only while the
    // text is still empty. Without the option its default "1" is parsed; "abc" clears companyOk.
    bool companyOk = false;
    const int company = parser.value(companyOption).toInt(&companyOk);
    if (badArguments.isEmpty() && !companyOk)
        badArguments = QStringLiteral("--company no es un número: %1").arg(parser.value(companyOption));
    if (badArguments.isEmpty() && !parser.positionalArguments().isEmpty())
        badArguments = QStringLiteral("argumento de más: %1").arg(parser.positionalArguments().first());
    if (!badArguments.isEmpty()) {
        std::fprintf(stderr, "velmora-shell: %s\n%s", badArguments.toLocal8Bit().constData(), parser.helpText().toLocal8Bit().constData());
        return cli::UsageExit;
    }
    // Looked at after the checks above, so `--help --company abc` ends as a usage error and not
    // with the help and exit 0.
    if (parser.isSet(QStringLiteral("help"))) {
        std::fputs(parser.helpText().toLocal8Bit().constData(), stdout);
        return 0;
    }

    LoginForm login;
    login.database = parser.value(dbOption);
    login.user = parser.value(userOption);
    login.company = company;
    // The password never travels on a command line; the environment may carry it.
    login.password = qEnvironmentVariable("VELMORA_PASSWORD");
    // Without a database, the demo one and, without a user, its user.
    if (!parser.isSet(dbOption)) {
        try {
            const cli::DemoLogin demo = cli::demo();
            login.database = demo.database;
            if (login.user.isEmpty()) login.user = demo.user;
            // The demo password goes only with the demo user, in any case of letters. Another name
            // given with --user keeps an empty password, which makes the loop below ask for it.
            if (login.password.isEmpty() && login.user.compare(demo.user, Qt::CaseInsensitive) == 0) login.password = demo.password;
        } catch (const std::exception& e) {
            QMessageBox::critical(nullptr, QStringLiteral("Velmora"), TApplication::messageOf(e));
            return 1;
        }
    }
    const QString modulePath = parser.isSet(moduleOption) ? parser.value(moduleOption) : ModuleLoader::defaultModulePath();

    // Declared before the window and so destroyed after it: the window holds a reference to the
    // module, and its destructor may still call the unload entry.
    ModuleLoader module;
    QString error;
    if (!module.load(modulePath, &error)) {
        QMessageBox::critical(nullptr, QStringLiteral("Velmora"), error);
        return 1;
    }
    ShellWindow window(module);
    const QString version = QStringLiteral("%1;%2").arg(QStringLiteral(VELMORA_VERSION), QDate::currentDate().toString(Qt::ISODate));
    // The first pass skips the dialog if a password is already known. After a failure askFirst is
    // true, so the same wrong values are not retried without end; Cancel is the way out.
    for (bool askFirst = login.password.isEmpty();; askFirst = true) {
        if (askFirst && !askLogin(login, nullptr))
            return 0;
        try {
            // Set before the call, not after: releaseModule() does nothing while the flag is off,
            // so a load that raises halfway would otherwise never be unloaded.
            window.setLoaded();
            // The pointers from utf16() belong to strings that live at least until this statement
            // ends, temporaries such as the company number included. They are good for the call
            // itself, no longer.
            const uint32_t handle = module.api().VOpLoadDllW(
                0, u"DCOM", u"DBVelmora", reinterpret_cast<LPCWSTR>(login.database.utf16()),
                reinterpret_cast<LPCWSTR>(login.user.utf16()), reinterpret_cast<LPCWSTR>(login.password.utf16()),
                reinterpret_cast<LPCWSTR>(QString::number(login.company).utf16()),
                reinterpret_cast<LPCWSTR>(parser.value(paramsOption).utf16()),
                reinterpret_cast<LPCWSTR>(version.utf16()));
            // Inside the try as well, so an error while embedding also unloads the module and asks
            // again.
            window.embed(handle);
            break;
        } catch (const std::exception& e) {
            // Unloads before the next attempt and clears the loaded flag, which is why setLoaded()
            // is repeated on each pass.
            window.releaseModule();
            QMessageBox::critical(nullptr, QStringLiteral("Velmora"), TApplication::messageOf(e));
        }
    }
    // Only after the loop, because a failed attempt puts the password back into the dialog.
    login.password.fill(QChar(0));
    window.show();
    if (parser.isSet(shotOption)) {
        // The delay gives the form time to be laid out and painted once app.exec() runs. The
        // lambda refers to locals of main, which outlive the event loop; closing the window then
        // lets the program end.
        QTimer::singleShot(800, &window, [&] {
            window.grab().save(parser.value(shotOption));
            window.close();
        });
    }
    const int rc = app.exec();
    // Does nothing if closing the window has already unloaded the module; it covers an event loop
    // that ended some other way.
    window.releaseModule();
    return rc;
}
