// A GoogleTest fixture for suites that must give the same results in every
// locale: with $VX_TEST_LOCALE set (a decimal-comma locale, as the CTest
// entries named *.locale_de_DE set it) each test runs under that locale.
#pragma once
#include <gtest/gtest.h>

#include <clocale>
#include <string>

#include "tests/support/test_util.h"

namespace vxtest {

class LocaleTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string loc;
        ASSERT_TRUE(set_test_locale(&loc)) << "locale " << loc << " is not installed";
        if (!loc.empty()) {
            ASSERT_STREQ(localeconv()->decimal_point, ",");
        }
    }
};

}  // namespace vxtest
