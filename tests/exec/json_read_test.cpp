/*
 * Checks the JSON record reader from both sides: text written by exec::json_string must parse back
 * byte for byte, each form of value must come out through its typed getter, and malformed input
 * must fail with a message that gives a column.
 */
#include "exec/json_read.h"

#include <gtest/gtest.h>

#include <string>

#include "exec/json_report.h"

namespace {

TEST(JsonRecord, ReadsBackWhatTheProgramWrites) {
    // Control bytes below 0x20 may not stand raw in a JSON string, so they come back only if
    // writer and reader agree on the escapes.
    const std::string texts[] = {"plain",
                                 "",
                                 "quote \" and \\ back",
                                 "tab\tline\nend\r",
                                 "\x01\x1f\x7f",
                                 "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80"};
    for (const std::string& text : texts) {
        exec::JsonRecord record;
        std::string error;
        ASSERT_TRUE(record.parse("{\"t\":" + exec::json_string(text) + "}", error)) << error;
        EXPECT_EQ(record.text("t"), text);
    }
}

TEST(JsonRecord, ValuesOfEveryForm) {
    exec::JsonRecord record;
    std::string error;
    ASSERT_TRUE(
        record.parse(" {\"n\": 42, \"neg\":-7, \"yes\":true, \"no\":false, \"none\":null, "
                     "\"u\":\"\\u00e9\\ud83d\\ude00\\/\"} ",
                     error))
        << error;
    EXPECT_EQ(record.integer("n"), 42);
    EXPECT_EQ(record.integer("neg"), -7);
    EXPECT_TRUE(record.flag("yes"));
    EXPECT_FALSE(record.flag("no"));
    // A null member counts as present, unlike a missing one, yet reads as empty text.
    EXPECT_TRUE(record.has("none"));
    EXPECT_EQ(record.text("none"), "");
    // The surrogate pair d83d de00 joins into the single code point U+1F600, four bytes in UTF-8.
    EXPECT_EQ(record.text("u"), "\xc3\xa9\xf0\x9f\x98\x80/");
    EXPECT_FALSE(record.has("missing"));
    EXPECT_EQ(record.integer("yes"), 0);  // no number
}

TEST(JsonRecord, WhatIsNoObjectIsRefusedWithWhere) {
    const char* lines[] = {"",
                           "[]",
                           "{\"a\":}",
                           "{\"a\":1",
                           "{\"a\" 1}",
                           "{\"a\":1} x",
                           "{\"a\":\"open}",
                           "{\"a\":\"\\q\"}",
                           "{\"a\":\"\\u12\"}",
                           "{a:1}"};
    for (const char* line : lines) {
        exec::JsonRecord record;
        std::string error;
        EXPECT_FALSE(record.parse(line, error)) << line;
        // Even the empty line must yield a column.
        EXPECT_NE(error.find("at column"), std::string::npos) << line << ": " << error;
    }
}

}  // namespace
