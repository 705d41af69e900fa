#pragma once
// What a batch host (a report run with no one at the screen) asks of a report form beside
// pressing its buttons and typing into its edits, in one place: the host finds this on the
// form that VOpLoadDllW hands over, never the module's objects by their names, and sets no
// process-wide hook.
#include <QWidget>

namespace rpt { class Report; }

class BatchSeam {
public:
    // The seam of the form a module's entry handed over, or nullptr when it offers none.
    static BatchSeam* of(QWidget* form);

    // The report that the form's preview and print buttons run.
    virtual rpt::Report& batchReport() = 0;
    // Whether the code the user typed named a record the form found (and now shows).
    virtual bool batchCodeFound() const = 0;
    // The query by example as a user runs it who confirms its dialog without conditions.
    virtual void batchQueryAll() = 0;

protected:
    virtual ~BatchSeam();
};
