// GUI tests: a private X server, Qt on its xcb platform, and real input through the server.
#include "XDisplay.h"

#include <QApplication>
#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <memory>

int main(int argc, char** argv)
{
    setenv("VELMORA_SOURCE_DIR", VELMORA_SOURCE_DIR, 0);
    setenv("VELMORA_BUILD_DIR", VELMORA_BUILD_DIR, 0);
    ::testing::InitGoogleTest(&argc, argv);
    if (::testing::GTEST_FLAG(list_tests))
        return RUN_ALL_TESTS();
    guitest::XServer server;
    if (!server.running()) {
        std::fprintf(stderr, "no se pudo iniciar Xvfb\n");
        return 1;
    }
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    unsetenv("WAYLAND_DISPLAY");
    QApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
