#pragma once
// A report run with no window: loads the module through its entries, then drives its own
// form as a user's clicks do (type the date, leave the edit, type the prototype, leave it,
// query by example, preview or print). Nothing here repeats a step of the module; it only
// presses its buttons and reads what they leave behind.
//
// What no button shows (the report, whether the typed prototype was found, the query by
// example confirmed without conditions) it asks of the form through its BatchSeam.
//
// Errors of every step arrive as the module raises them (the text of its error box) and are
// thrown as Exception.
#include "ModuleLoader.h"
#include "engine/Report.h"
#include "suite/SDCOMConnection.h"
#include <QDate>
#include <QWidget>
#include <QPointer>
#include <QString>
#include <functional>

class BatchSeam;

struct BatchLogin {
    QString database;  // SQLite file (or server address)
    QString user;
    QString password;  // kept in memory only
    int company = 1;
    QString version;   // "version;date" handed to the module
};

class BatchReport {
public:
    explicit BatchReport(ModuleLoader& module);
    ~BatchReport();  // VOpUnLoadDll when a load was attempted
    BatchReport(const BatchReport&) = delete;
    BatchReport& operator=(const BatchReport&) = delete;

    // VOpLoadDllW with the login context, as the shell calls it; the login's errors reach here.
    void load(const BatchLogin& login);

    // The parameter form's inputs and the query-by-example button.
    void typeDate(const QDate& date);        // in the user's short date format, then leaves the edit
    void typePrototype(const QString& code); // then leaves the edit
    // Whether leaving the code edit found the prototype in the company: the form then shows
    // its name and holds its row in QryNmTprot; for an unknown code it stays closed.
    bool prototypeFound() const;
    void queryContracts();                      // DBQbe1, confirming the dialog without criteria
    QString recordCountText() const;                   // caption of LblNroRegi

    // The preview button: the report is prepared and handed to us instead of a window.
    void prepare();
    // The print button, without the print dialog: the default printer.
    void print();
    // From beginRun to endRun (the preparation and the exports after it) the report reads
    // one state of the database: a run on the form's connection, around the one the report
    // command holds itself.
    void beginRun();
    void endRun() noexcept;

    rpt::Report& report() const;
    QWidget* form() const { return m_form; }

private:
    template <class T> T* control(const char* name) const;
    BatchSeam& seam() const;
    void step(const std::function<void()>& action);

    ModuleLoader& m_module;
    bool m_loadCalled = false;
    QPointer<QWidget> m_form;
    QPointer<SDCOMConnection> m_run;  // the connection while a run is held
    QStringList m_errors;
    std::function<void(const QString&)> m_oldOnException;
    std::function<void(const QString&)> m_oldOnShowMessage;
};
