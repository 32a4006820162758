#pragma once

// A private world for each widget test: registry files, program directory and a runtime with a
// scripted dialog port in a temporary folder (the services' fixture), plus the options store and
// languages set up as the program's start does.

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QWidget>
#include <string>

#include "../services/services_fixture.h"
#include "services/options.h"
#include "services/startup.h"

namespace ui::testing {

class UiTest : public services::testing::ServicesTest {
 protected:
  void SetUp() override {
    ServicesTest::SetUp();
    ASSERT_TRUE(services::InitServices());
    services::SetMsgDetails(false);
  }
  void TearDown() override {
    services::DoneServices();
    ServicesTest::TearDown();
  }

  services::Options& Opts() { return *services::OptionsStore(); }

  // The child of a window with this object name and type; fails the test when there is none.
  template <typename T>
  static T* Find(QWidget& window, const char* name) {
    T* child = window.findChild<T*>(QString::fromLatin1(name));
    EXPECT_NE(child, nullptr) << "no " << name << " in " << window.objectName().toStdString();
    return child;
  }
};

}  // namespace ui::testing
