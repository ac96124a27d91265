// Test entry point for the client's tests against the real web server: an offscreen Qt
// application whose boxes close themselves at once, with no proxy in the way.
#include <QApplication>

#include <gtest/gtest.h>

#include <cstdlib>

int main(int argc, char** argv)
{
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    setenv("TAMOVOX_UNATTENDED", "0", 1);
    setenv("NO_PROXY", "*", 1);
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
