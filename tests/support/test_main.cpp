#include "ThreadsAtExit.h"
#include <gtest/gtest.h>
#include <QApplication>
#include <QThreadPool>
#include <cstdlib>

int main(int argc, char** argv)
{
    testsupport::EndAfterQtThreads();
    if (!std::getenv("QT_QPA_PLATFORM"))
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    setenv("VELMORA_SOURCE_DIR", VELMORA_SOURCE_DIR, 0);
    setenv("VELMORA_BUILD_DIR", VELMORA_BUILD_DIR, 0);
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    const int rc = RUN_ALL_TESTS();
    // The painter's image pool (Qt's global thread pool) ends its threads before the process
    // does: a pool thread still going away at exit leaves the leak checker its QThreadData.
    QThreadPool::globalInstance()->waitForDone();
    return rc;
}
