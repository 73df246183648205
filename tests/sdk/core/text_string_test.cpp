// The growable string of location names.
#include <gtest/gtest.h>

#include <string>

#include "core_fixture.h"
#include "sdk/core/text_string.h"

namespace sbtest {
namespace {

// Drives one string record through create, set, get and free, checking its text pointer, capacity
// and length between calls. Each test has its own CoreEnv, whose allocator can be told to fail a
// chosen allocation or free, counted from those already made. A failed set leaves the record
// itself in place, so the tests go on to set or free the same one.
TEST(TextString, GrowsOnlyAndReusesItsBlock) {
    CoreEnv env;
    JPM_String *s = nullptr;
    ASSERT_EQ(JPM_String_Create(&s, env.context, "abc"), 0);
    // Capacity includes the terminator: "abc" takes 3 + 1 = 4 bytes, while the length stays 3.
    EXPECT_EQ(s->capacity, 4u);
    EXPECT_EQ(JPM_String_Get_Length(s), 3u);
    EXPECT_STREQ(JPM_String_Get(s), "abc");
    char *block = s->text;

    ASSERT_EQ(JPM_String_Set(s, env.context, "x"), 0);
    EXPECT_EQ(s->capacity, 4u);
    EXPECT_EQ(s->length, 1u);
    EXPECT_EQ(s->text, block) << "a shorter text reuses the block";
    EXPECT_STREQ(JPM_String_Get(s), "x");

    ASSERT_EQ(JPM_String_Set(s, env.context, ""), 0);
    EXPECT_EQ(JPM_String_Get(s), nullptr) << "an empty text reads as none";
    EXPECT_EQ(JPM_String_Get_Length(s), 0u);

    ASSERT_EQ(JPM_String_Set(s, env.context, "longer text"), 0);
    EXPECT_EQ(s->capacity, 12u);
    EXPECT_STREQ(JPM_String_Get(s), "longer text");
    // The generic accessors, typed for this record.
    EXPECT_EQ(JPM_Record_Get_First_Field(s), s->text);
    EXPECT_EQ(JPM_Record_Get_Second_Field(s), 12u);
    EXPECT_EQ(JPM_Record_Get_Third_Field(s), 11u);
    EXPECT_EQ(JPM_Record_Free_With_Buffer(&s, env.context), 0);
    EXPECT_EQ(s, nullptr);

    const JPM_String *none = nullptr;
    EXPECT_EQ(JPM_String_Get(none), nullptr);
    EXPECT_EQ(JPM_String_Get_Length(none), 0u);
    EXPECT_EQ(JPM_Record_Get_Third_Field(none), 0u);
}

TEST(TextString, FailedGrowthEmptiesTheString) {
    CoreEnv env;
    JPM_String *s = nullptr;
    ASSERT_EQ(JPM_String_Create(&s, env.context, "ab"), 0);
    // Growing from 3 bytes to the 7 that "abcdef" needs takes a new block, and that next
    // allocation fails. The old "ab" is not kept: text, capacity and length all go back to empty.
    env.alloc.FailAt(env.alloc.allocations() + 1);
    EXPECT_EQ(JPM_String_Set(s, env.context, "abcdef"), JPM_ERR_NO_MEMORY);
    EXPECT_EQ(s->text, nullptr);
    EXPECT_EQ(s->capacity, 0u);
    EXPECT_EQ(s->length, 0u);
    ASSERT_EQ(JPM_String_Set(s, env.context, "abcdef"), 0);
    EXPECT_STREQ(JPM_String_Get(s), "abcdef");

    // A failing free of the old text is returned at once.
    env.alloc.FailFreeAt(env.alloc.frees() + 1, -5);
    // Forty characters do not fit the capacity of 7, so the old block has to go and its free
    // reports -5.
    EXPECT_EQ(JPM_String_Set(s, env.context, std::string(40, 'q').c_str()), -5);
    EXPECT_EQ(JPM_String_Free(&s, env.context), 0);
}

TEST(TextString, FreeStopsAtAFailingFree) {
    CoreEnv env;
    JPM_String *s = nullptr;
    ASSERT_EQ(JPM_String_Create(&s, env.context, "name"), 0);
    // The text is freed before the record, so the next free is the one for the text. Its pointer
    // is cleared even on failure, which lets the second call go on to the record.
    env.alloc.FailFreeAt(env.alloc.frees() + 1, -6);
    EXPECT_EQ(JPM_String_Free(&s, env.context), -6);
    ASSERT_NE(s, nullptr) << "the record stays when freeing its text failed";
    EXPECT_EQ(s->text, nullptr);
    EXPECT_EQ(JPM_String_Free(&s, env.context), 0);
    EXPECT_EQ(s, nullptr);
}

}  // namespace
}  // namespace sbtest
