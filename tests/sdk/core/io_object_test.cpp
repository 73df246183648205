// Callback objects: reference counts, the location passed for a stream, and the clamping of
// callback results that keeps an error from passing as a full transfer.
#include <gtest/gtest.h>

#include "core_fixture.h"

namespace sbtest {
namespace {

// A null callback is a caller's bug (callers report it first): assertion builds stop on it,
// others make nothing and clear the out-pointer.
TEST(IoObject, CreateWithoutCallbackIsACallerBugAndReleaseCountsDown) {
    CoreEnv env;
    JPM_IO_Object *object = reinterpret_cast<JPM_IO_Object *>(uintptr_t(0x10));
    int rc = -1;
    EXPECT_DEBUG_DEATH(rc = JPM_IO_Create_Write_Object(&object, env.context, nullptr, nullptr), "");
    if (kDebugChecksOff) {
        EXPECT_EQ(rc, 0);
        EXPECT_EQ(object, nullptr);
    }

    ASSERT_EQ(JPM_IO_Create_Write_Object(&object, env.context, MemoryFiles::JpmWrite, &env.store),
              0);
    EXPECT_EQ(object->ref_count, 1);
    EXPECT_EQ(JPM_IO_AddRef_Object(object), 0);
    EXPECT_EQ(JPM_IO_Release_Object(&object, env.context), 0);
    ASSERT_NE(object, nullptr);
    env.alloc.FailFreeAt(env.alloc.frees() + 1, -4);
    EXPECT_EQ(JPM_IO_Release_Object(&object, env.context), -4);
    EXPECT_EQ(object, nullptr);
}

TEST(IoObject, TransferNamesTheStreamsLocation) {
    CoreEnv env;
    env.source.File() = {1, 2, 3};
    env.source.File("ext.jpm") = {4, 5, 6};
    JPM_String *name = nullptr, *empty = nullptr;
    ASSERT_EQ(JPM_String_Create(&name, env.context, "ext.jpm"), 0);
    ASSERT_EQ(JPM_String_Create(&empty, env.context, ""), 0);
    JPM_Url_Record url{0, 0, name}, blank{0, 0, empty}, unnamed{0, 0, nullptr};
    JPM_Data_Stream external{&url, nullptr, 1}, own{&blank, nullptr, 2},
        nameless{&unnamed, nullptr, 3}, bare{nullptr, nullptr, 4};

    struct Case {
        const JPM_Data_Stream *stream;
        const char *location;
        uint8_t first;
    } cases[] = {
        {nullptr, "<null>", 1},     // the document's own file
        {&external, "ext.jpm", 4},  // a box reached through a data reference
        {&own, "<null>", 1},        // an empty name is the document's own file
        {&nameless, "<null>", 1},  {&bare, "<null>", 1},
    };
    for (const Case &c : cases) {
        env.source.ClearTrace();
        uint8_t byte = 0;
        EXPECT_EQ(JPM_IO_Transfer(env.source_io, &byte, 0, 1, c.stream), 1);
        EXPECT_EQ(byte, c.first);
        ASSERT_EQ(env.source.trace().size(), 1u);
        EXPECT_EQ(env.source.trace()[0].location, c.location);
    }
    EXPECT_EQ(JPM_String_Free(&name, env.context), 0);
    EXPECT_EQ(JPM_String_Free(&empty, env.context), 0);
}

TEST(IoObject, TransferResultsAreClampedToTheSizeAskedFor) {
    CoreEnv env;
    env.source.File() = Pattern(100);
    struct Case {
        MemoryFiles::Fault fault;
        uint32_t size;
        int moved;
    } cases[] = {
        {MemoryFiles::Fault::None, 10, 10},
        {MemoryFiles::Fault::Short, 10, 5},
        {MemoryFiles::Fault::Zero, 10, 0},
        {MemoryFiles::Fault::Negative, 10, 0},  // never -1, which would pass as 0xFFFFFFFF
        {MemoryFiles::Fault::Oversize, 10, 10},
    };
    for (const Case &c : cases) {
        env.source.FailRead(c.fault, env.source.reads() + 1);
        uint8_t buffer[16];
        EXPECT_EQ(JPM_IO_Transfer(env.source_io, buffer, 0, c.size, nullptr), c.moved)
            << int(c.fault);
    }
    JPM_IO_Object empty{nullptr, nullptr, 1};
    uint8_t byte;
    EXPECT_EQ(JPM_IO_Transfer(&empty, &byte, 0, 1, nullptr), 0);
    EXPECT_EQ(JPM_IO_Transfer(nullptr, &byte, 0, 1, nullptr), 0);
}

TEST(IoObject, ReadUInt32IsBigEndianAndAllOrNothing) {
    CoreEnv env;
    env.source.File() = {0x00, 0x00, 0x01, 0x02, 0xFF};
    uint32_t value = 0;
    EXPECT_EQ(JPM_IO_Read_UInt32(env.source_io, &value, 0, nullptr), 4);
    EXPECT_EQ(value, 258u);
    value = 77;
    EXPECT_EQ(JPM_IO_Read_UInt32(env.source_io, &value, 2, nullptr), 0) << "3 bytes left";
    EXPECT_EQ(value, 77u);
    env.source.FailRead(MemoryFiles::Fault::Negative, env.source.reads() + 1);
    EXPECT_EQ(JPM_IO_Read_UInt32(env.source_io, &value, 0, nullptr), 0);
    env.source.FailRead(MemoryFiles::Fault::Oversize, env.source.reads() + 1);
    EXPECT_EQ(JPM_IO_Read_UInt32(env.source_io, &value, 1, nullptr), 4);
    EXPECT_EQ(value, 0x000102FFu);
}

}  // namespace
}  // namespace sbtest
