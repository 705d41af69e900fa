#pragma once
// One run of a report: walks the template's pages and the rows of their master bands, starts
// groups where their values change, and has each band evaluated (Evaluator), laid out
// (BandLayout) and put on pages (Pagination). Internal to the engine; Report::prepareReport is
// its front door.

#include "engine/BandLayout.h"
#include "engine/Evaluator.h"
#include "engine/ImageCache.h"
#include "engine/Pagination.h"
#include "engine/RunInput.h"

namespace rpt {

class Runtime : private Pagination::Bands
{
public:
    // Appends the run's pages to out.
    Runtime(const RunInput& input, PreparedReport& out);
    ~Runtime() override;

    void run();

private:
    void runMaster(const Band& band, const QList<Band*>& headers, const QList<Band*>& groups);
    void beforePrint(const Band& band) override;
    BandOutput render(const Band& band) override;
    void step() override;
    void pageDone() override;

    const RunInput& m_in;
    PreparedReport& m_out;
    int m_firstPage = 0;
    Evaluator m_eval;
    ImageCache m_images;
    BandLayout m_layout;
    Pagination m_pages;
    std::vector<ViewValue> m_values;    // reused from band to band
};

} // namespace rpt
