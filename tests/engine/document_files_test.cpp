// The stdio-backed read and write callbacks of output documents.
#include "engine/document_files.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>

namespace {

TEST(DocumentFiles, PositionedWritesAndReadsOnTheStream) {
    FILE *f = std::tmpfile();
    ASSERT_NE(f, nullptr);
    char head[] = "head";
    char tail[] = "tail";
    EXPECT_EQ(FileWriteCallback(tail, 8, 4, nullptr, f), 4);
    EXPECT_EQ(FileWriteCallback(head, 0, 4, nullptr, f), 4);
    char got[16] = {};
    // A read past the end returns what is there.
    EXPECT_EQ(FileReadCallback(got, 6, 10, nullptr, f), 6);
    EXPECT_EQ(std::memcmp(got, "\0\0tail", 6), 0);
    EXPECT_EQ(FileReadCallback(got, 0, 4, nullptr, f), 4);
    EXPECT_EQ(std::memcmp(got, "head", 4), 0);
    EXPECT_EQ(FileReadCallback(got, 100, 4, nullptr, f), 0);
    std::fclose(f);
}

TEST(DocumentFiles, RefusedRequests) {
    FILE *f = std::tmpfile();
    ASSERT_NE(f, nullptr);
    char data[] = "data";
    ASSERT_EQ(FileWriteCallback(data, 0, 4, nullptr, f), 4);
    char got[4] = {};
    // A location name comes from a document and could name any file: never opened.
    EXPECT_EQ(FileReadCallback(got, 0, 4, "/etc/passwd", f), 0);
    EXPECT_EQ(FileReadCallback(got, 0, 4, "", f), 0);
    EXPECT_EQ(FileWriteCallback(data, 0, 4, "other.jpm", f), 0);
    EXPECT_EQ(FileReadCallback(nullptr, 0, 4, nullptr, f), 0);
    EXPECT_EQ(FileWriteCallback(nullptr, 0, 4, nullptr, f), 0);
    EXPECT_EQ(FileReadCallback(got, 0, 4, nullptr, nullptr), 0);
    EXPECT_EQ(FileWriteCallback(data, 0, 4, nullptr, nullptr), 0);
    // Counts that an int cannot return.
    EXPECT_EQ(FileReadCallback(got, 0, 0x80000000u, nullptr, f), 0);
    std::fclose(f);
}

}  // namespace
