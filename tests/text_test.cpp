/*
 * Checks the platform text helpers: trimming of Unicode white space from both ends, and UTF-8
 * validation that reports where the first bad sequence starts.
 */
#include "platform/text.hpp"

#include <gtest/gtest.h>

namespace {

TEST(TrimWhiteSpace, RemovesEveryWhiteSpaceCharacterOnBothSides) {
    const char* spaces[] = {"\t",     "\n",     "\v",     "\f",     "\r",     " ",
                            "\u0085", "\u00a0", "\u1680", "\u2000", "\u2005", "\u200a",
                            "\u2028", "\u2029", "\u202f", "\u205f", "\u3000"};
    for (const char* space : spaces) {
        // Each character comes before, inside and twice after the text, so the trim must remove
        // runs of multi-byte spaces at both ends yet keep the one between a and b; with a plain
        // space, ' a b  ' becomes 'a b'.
        std::string text = std::string(space) + "a" + space + "b" + space + space;
        EXPECT_EQ(platform::trim_white_space(text), std::string("a") + space + "b") << text;
    }
}

TEST(TrimWhiteSpace, KeepsCharactersWithoutTheProperty) {
    // Each of these characters sits at an end of its text, so it would be removed if it counted as
    // white space; the text must come back unchanged.
    for (const char* text : {"\u180ex", "x\u180e", "\u200bx", "x\u200b", "\ufeffx", "\uff11"}) {
        EXPECT_EQ(platform::trim_white_space(text), text);
    }
}

TEST(TrimWhiteSpace, AllSpaceOrEmptyGivesEmpty) {
    EXPECT_EQ(platform::trim_white_space(""), "");
    // One-byte and multi-byte spaces with nothing else between them trim down to nothing.
    EXPECT_EQ(platform::trim_white_space(" \r\n\u3000"), "");
}

TEST(Utf8Error, AcceptsValidText) {
    for (const char* text :
         {"", "plain", "\u00e9\u3000\U0001F600", "\xed\x9f\xbf", "\xf4\x8f\xbf\xbf"}) {
        // Empty text, plain text and sequences of several bytes all give no error.
        EXPECT_EQ(platform::utf8_error(text), std::nullopt) << text;
    }
}

TEST(Utf8Error, NamesTheIndexOfTheFirstBadSequence) {
    struct Case {
        std::string bytes;
        std::string error;
    } cases[] = {
        {"ab\xff", "invalid utf-8 sequence from index 2"},
        {"\xc0\xaf", "invalid utf-8 sequence from index 0"},         // overlong
        {"a\xed\xa0\x80", "invalid utf-8 sequence from index 1"},    // surrogate
        {"\xf4\x90\x80\x80", "invalid utf-8 sequence from index 0"}, // above U+10FFFF
        {"\x80", "invalid utf-8 sequence from index 0"},
        {"ok\xe2\x82", "incomplete utf-8 byte sequence from index 2"},
    };
    for (const auto& c : cases) {
        // The index is that of the bad sequence's first byte, not of the byte where decoding
        // fails; a sequence cut off by the end of the text gets its own message.
        EXPECT_EQ(platform::utf8_error(c.bytes), c.error);
    }
}

} // namespace
