#include "cli/ThreadsAtExit.h"
#include "engine/Fonts.h"
#include <gtest/gtest.h>
#include <QApplication>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace testbackends {
void listTests();
void filterForThisRun();
}

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    // CTest's registration asks for the tests with their databases (tests/support/Backends.h).
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--velmora_list_tests") == 0) {
            testbackends::listTests();
            return 0;
        }
    testbackends::filterForThisRun();
    cli::endAfterQtThreads();
    if (!std::getenv("QT_QPA_PLATFORM"))
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    setenv("VELMORA_SOURCE_DIR", VELMORA_SOURCE_DIR, 0);
    setenv("VELMORA_BUILD_DIR", VELMORA_BUILD_DIR, 0);
    // Pages and layouts are measured with the project's fonts, never the machine's others.
    if (const QString error = rpt::loadFontConfiguration(); !error.isEmpty()) {
        std::fprintf(stderr, "%s\n", error.toLocal8Bit().constData());
        return 1;
    }
    QApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
