// How the tools quote texts that come from input files: bounded, cut between UTF-8
// characters, with control characters and bytes that are not UTF-8 escaped.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

extern "C" {
#include "tools/path_text.h"
}

namespace {

std::string Quoted(const std::string &text) {
    FILE *f = std::tmpfile();
    EXPECT_NE(f, nullptr);
    if (!f) return "";
    path_text_quote(f, text.c_str());
    std::string out(size_t(std::ftell(f)), '\0');
    std::rewind(f);
    EXPECT_EQ(std::fread(out.data(), 1, out.size(), f), out.size());
    std::fclose(f);
    return out;
}

TEST(PathText, QuotesBoundedAndEscaped) {
    constexpr size_t kMax = PATH_TEXT_QUOTED_MAX;
    const std::string e_acute = "\xC3\xA9", clef = "\xF0\x9D\x84\x9E";
    const struct {
        std::string text, quoted;
    } cases[] = {
        {"pages/p1.jpm", "pages/p1.jpm"},
        {std::string(kMax, 'a'), std::string(kMax, 'a')},
        {std::string(kMax + 1, 'a'), std::string(kMax, 'a') + "..."},
        {std::string(kMax - 1, 'a') + e_acute, std::string(kMax - 1, 'a') + "..."},
        {std::string(kMax - 4, 'a') + clef + "b", std::string(kMax - 4, 'a') + clef + "..."},
        {std::string(kMax - 2, 'a') + "\x01", std::string(kMax - 2, 'a') + "..."},
        {"caf" + e_acute + " " + clef, "caf" + e_acute + " " + clef},
        {"\x1B[2J\r\n\x7F", "\\x1B[2J\\x0D\\x0A\\x7F"},
        {"\xC2\x9B"
         "1m",
         "\\xC2\\x9B1m"},                                // C1 control character
        {"\xC0\xAF \xED\xA0\x80 \xF4\x90\x80\x80 \xC3",  // overlong, surrogate, too large, cut
         "\\xC0\\xAF \\xED\\xA0\\x80 \\xF4\\x90\\x80\\x80 \\xC3"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text.substr(0, 24));
        EXPECT_EQ(Quoted(c.text), c.quoted);
    }
}

}  // namespace
