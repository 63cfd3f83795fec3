// main() of the application tests: the product's own application object, created only when
// tests run (listing them for CTest needs no display).
#include <array>
#include <memory>

#include <gtest/gtest.h>

#include "app/GuardedApplication.h"

namespace {

class ApplicationEnvironment : public ::testing::Environment {
  public:
    void SetUp() override {
        application_ = std::make_unique<lumenfold::app::GuardedApplication>(argc_, argv_.data());
    }
    void TearDown() override { application_.reset(); }

  private:
    int argc_ = 1;
    char name_[16] = "app_tests";
    std::array<char*, 2> argv_{name_, nullptr};
    std::unique_ptr<lumenfold::app::GuardedApplication> application_;
};

}  // namespace

int main(int argc, char** argv) {
    // CTest sets the offscreen platform; running the binary by hand should not need a display.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new ApplicationEnvironment);
    return RUN_ALL_TESTS();
}
