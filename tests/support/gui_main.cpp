#include "cli/ThreadsAtExit.h"
#include "XTestDriver.h"
#include "engine/Fonts.h"
#include <gtest/gtest.h>
#include <QApplication>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

namespace {
// libxkbcommon-x11, which Qt's xcb platform loads, hands strndup a buffer without a final
// zero; AddressSanitizer's strict string checks report that read inside the library. The
// GUI tests run again with the strict checks off and every other check as asked.
void withoutStrictStringChecks(char** argv)
{
    const char* options = std::getenv("ASAN_OPTIONS");
    if (!options) return;
    std::string s = options;
    const std::string strict = "strict_string_checks=1";
    const auto at = s.find(strict);
    if (at == std::string::npos) return;
    s.replace(at, strict.size(), "strict_string_checks=0");
    setenv("ASAN_OPTIONS", s.c_str(), 1);
    execv("/proc/self/exe", argv);
}
}  // namespace

// GUI tests run on a private X server of their own, whatever display the caller has; under a
// window manager when VELMORA_TEST_WM is set (the "wm." runs of the same tests).
int main(int argc, char** argv)
{
    cli::endAfterQtThreads();
    withoutStrictStringChecks(argv);
    setenv("VELMORA_SOURCE_DIR", VELMORA_SOURCE_DIR, 0);
    setenv("VELMORA_BUILD_DIR", VELMORA_BUILD_DIR, 0);
    ::testing::InitGoogleTest(&argc, argv);
    if (const QString error = rpt::loadFontConfiguration(); !error.isEmpty()) {
        std::fprintf(stderr, "%s\n", error.toLocal8Bit().constData());
        return 1;
    }
    // Test discovery only lists the tests: no server needed.
    if (::testing::GTEST_FLAG(list_tests)) {
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        QApplication app(argc, argv);
        return RUN_ALL_TESTS();
    }
    QString error;
    if (!xtest::startServer(&error)) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 1;
    }
    if (!qEnvironmentVariableIsEmpty("VELMORA_TEST_WM") && !xtest::startWindowManager(&error)) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        xtest::stopServer();
        return 1;
    }
    int rc = 0;
    {
        QApplication app(argc, argv);
        rc = RUN_ALL_TESTS();
    }
    xtest::stopServer();
    return rc;
}
