/*
 * Runs the Google Test suite inside a QApplication, on Qt's offscreen platform unless the caller
 * chose another.
 */
#include "cli/ThreadsAtExit.h"
#include <gtest/gtest.h>
#include <QApplication>
#include <cstdlib>

int main(int argc, char** argv)
{
    cli::EndAfterQtThreads();
    if (!std::getenv("QT_QPA_PLATFORM"))
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // The final 0 keeps a value the caller already set.
    setenv("VELMORA_SOURCE_DIR", VELMORA_SOURCE_DIR, 0);
    setenv("VELMORA_BUILD_DIR", VELMORA_BUILD_DIR, 0);
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
