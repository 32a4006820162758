#include "codes/sign_set.h"

#include <gtest/gtest.h>

namespace codes {
namespace {

TEST(SignSetTest, AlphabetHasNoIOrO) {
  EXPECT_EQ(SignIndex('I'), -1);
  EXPECT_EQ(SignIndex('O'), -1);
  EXPECT_EQ(SignIndex('o'), -1);
  EXPECT_EQ(SignIndex('h'), SignIndex('H'));
}

}  // namespace
}  // namespace codes
