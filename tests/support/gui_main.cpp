#include "XTestDriver.h"
#include <gtest/gtest.h>
#include <QApplication>
#include <cstdio>
#include <cstdlib>

// GUI tests run on a private X server of their own, whatever display the caller has.
int main(int argc, char** argv)
{
    setenv("VELMORA_SOURCE_DIR", VELMORA_SOURCE_DIR, 0);
    setenv("VELMORA_BUILD_DIR", VELMORA_BUILD_DIR, 0);
    ::testing::InitGoogleTest(&argc, argv);
    // Test discovery only lists the tests: no server needed.
    if (::testing::GTEST_FLAG(list_tests)) {
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        QApplication app(argc, argv);
        return RUN_ALL_TESTS();
    }
    QString error;
    if (!xtest::StartServer(&error)) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 1;
    }
    int rc = 0;
    {
        QApplication app(argc, argv);
        rc = RUN_ALL_TESTS();
    }
    xtest::StopServer();
    return rc;
}
