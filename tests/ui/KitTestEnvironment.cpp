// The Qt application of the test program, on the offscreen platform, with the
// kit's main-thread pump, as the tavrin executable has them.

#include <gtest/gtest.h>

#include <QtWidgets/QApplication>

#include <memory>

#include "ui/kit/KitMainThread.h"

namespace {

class KitEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        static int argc = 1;
        static char name[] = "tests_ui";
        static char* argv[] = {name, nullptr};
        m_application = std::make_unique<QApplication>(argc, argv);
        m_pump = std::make_unique<KitMainThreadPump>();
    }

    void TearDown() override
    {
        m_pump.reset();
        m_application.reset();
    }

private:
    std::unique_ptr<QApplication> m_application;
    std::unique_ptr<KitMainThreadPump> m_pump;
};

const auto* const g_environment = ::testing::AddGlobalTestEnvironment(new KitEnvironment());

}  // namespace
