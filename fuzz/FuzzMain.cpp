// libFuzzer driver for one entry of FuzzEntries.h, chosen at build time by VELMORA_FUZZ_TARGET.
#include "FuzzEntries.h"

#include "engine/Fonts.h"
#include <QGuiApplication>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Null until LLVMFuzzerInitialize has matched the target name.
fuzz::Entry gEntry = nullptr;

void quiet(QtMsgType type, const QMessageLogContext&, const QString& message)
{
    if (type == QtFatalMsg) {
        std::fprintf(stderr, "qFatal: %s\n", qPrintable(message));
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    for (const fuzz::Target& t : fuzz::kTargets)
        if (std::strcmp(t.name, VELMORA_FUZZ_TARGET) == 0)
            gEntry = t.entry;
    // A name that matches no target stops here, before the first input would be called through a
    // null pointer.
    if (!gEntry)
        std::abort();
    // Qt picks its platform plugin while the application object is constructed, so this must come
    // first.
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    qInstallMessageHandler(quiet);
    // QGuiApplication keeps references to argc and argv, so they must live as long as it does.
    static int argc = 1;
    static char name[] = "velmora-fuzz";
    static char* argv[] = {name, nullptr};
    rpt::loadFontConfiguration();
    static QGuiApplication app(argc, argv);  // fonts and images need one
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    try {
        // Exceptions other than FuzzFinding leave uncaught and end the process too.
        gEntry(data, size);
    } catch (const fuzz::FuzzFinding& f) {
        std::fprintf(stderr, "finding: %s\n", f.what());
        std::abort();
    }
    return 0;
}
