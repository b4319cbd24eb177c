// Test names for table-driven tests: a row's name with every character that
// a test name cannot hold turned into '_'.
#ifndef TOKSWAP_TESTS_ROW_NAME_H
#define TOKSWAP_TESTS_ROW_NAME_H

#include <gtest/gtest.h>

#include <cctype>
#include <string>

template <class Row>
std::string row_name(const testing::TestParamInfo<Row> &info)
{
    std::string name;
    for (const char *p = info.param.name; *p; p++)
        name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
    return name;
}

#endif
