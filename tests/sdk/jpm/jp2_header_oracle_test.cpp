// A JP2 header built with the setters, wrapped with a codestream of the balloon file into a
// JP2 file: OpenJPEG accepts its header against the codestream and decodes the same pixels
// as from the bare codestream.
#include <gtest/gtest.h>

#include "jpm_fixture.h"
#include "sdk/jpm/box_access.h"
#include "sdk/jpm/file_index.h"
#include "sdk/jpm/file_layer.h"
#include "sdk/jpm/image_header_boxes.h"
#include "support/tools.h"

namespace sbtest {
namespace {

// Reads four bytes from at on without a bounds check, so the caller must ensure them. The casts
// come before the shifts because a byte of 0x80 or more shifted by 24 would not fit a signed int.
uint32_t Be32(const std::vector<uint8_t> &b, size_t at) {
    return uint32_t(b[at]) << 24 | uint32_t(b[at + 1]) << 16 | uint32_t(b[at + 2]) << 8 | b[at + 3];
}

// A jp2h for the codestream's size and component count, 8-bit sRGB, as the library writes it.
std::vector<uint8_t> BuildJp2h(JpmEnv &env, uint32_t width, uint32_t height, uint16_t nc) {
    JPM_Memory_Context *c = env.context;
    JPM_Box *jp2h = nullptr, *ihdr = nullptr, *colr = nullptr;
    EXPECT_EQ(JPM_Box_Create(&jp2h, c, JPM_Fourcc("jp2h")), 0);
    // JP2 wants ihdr as the first child of jp2h, hence index 0 for it and 1 for colr.
    EXPECT_EQ(JPM_Box_Add_Child(jp2h, c, nullptr, nullptr, 0, JPM_Fourcc("ihdr"), &ihdr), 0);
    EXPECT_EQ(JPM_Box_Add_Child(jp2h, c, nullptr, nullptr, 1, JPM_Fourcc("colr"), &colr), 0);
    EXPECT_EQ(JPM_Ihdr_Set_Height(ihdr, c, nullptr, height), 0);
    EXPECT_EQ(JPM_Ihdr_Set_Width(ihdr, c, nullptr, width), 0);
    EXPECT_EQ(JPM_Ihdr_Set_Component_Count(ihdr, c, nullptr, nc), 0);
    // Depth byte 7 stands for unsigned 8 bits, and compression type 7 is the one JP2 defines.
    EXPECT_EQ(JPM_Ihdr_Set_Bits(ihdr, c, nullptr, 7), 0);
    EXPECT_EQ(JPM_Ihdr_Set_Compression(ihdr, c, nullptr, 7), 0);
    EXPECT_EQ(JPM_Ihdr_Set_UnkC(ihdr, c, nullptr, 0), 0);
    EXPECT_EQ(JPM_Ihdr_Set_IPR(ihdr, c, nullptr, 0), 0);
    EXPECT_EQ(JPM_Colr_Set_Precedence(colr, c, nullptr, 0), 0);
    EXPECT_EQ(JPM_Colr_Set_Approximation(colr, c, nullptr, 0), 0);
    EXPECT_EQ(JPM_Colr_Set_Method(colr, c, nullptr, JPM_COLR_ENUMERATED), 0);
    EXPECT_EQ(JPM_Colr_Set_EnumCS(colr, c, nullptr, 16), 0);
    // The colr setters change the record; this call puts it into the box data, which the check and
    // DataOf below read. The ihdr needs no such call here.
    EXPECT_EQ(JPM_Box_Write_Contents(colr, c, nullptr), 0);
    EXPECT_EQ(JPM_Ihdr_Check(ihdr, c, nullptr), 0);
    EXPECT_EQ(JPM_Colr_Check(colr, c, nullptr), 0);
    int type = 0;
    EXPECT_EQ(JPM_Jp2h_Get_Pixel_Type(jp2h, c, nullptr, &type), 0);
    EXPECT_EQ(type, JPM_COLOR_SRGB);
    // The bytes are copied out before the release, which frees both children along with jp2h. The
    // sizes are 8 + 14 = 22 for ihdr and 8 + 7 = 15 for colr, so the finished jp2h has 8 + 37 = 45
    // bytes.
    std::vector<uint8_t> data = Box("ihdr", DataOf(env, ihdr, nullptr));
    Append(data, Box("colr", DataOf(env, colr, nullptr)));
    JPM_Box_Release(&jp2h, c);
    return Box("jp2h", data);
}

TEST(Jp2HeaderOracle, OpenJpegDecodesTheWrappedCodestream) {
    SB_REQUIRE_TESTDATA();
    SB_REQUIRE_TOOL("opj_decompress");
    JpmEnv env;
    // env.read serves this buffer, so it has to be filled before the file is loaded.
    env.Source() = ReadFileBytes(TestDataPath("jpm/formatcorpus-balloon.jpm"));
    JPM_File *file = nullptr;
    JPM_Box *root = nullptr, *jp2c = nullptr;
    ASSERT_EQ(JPM_File_Create(&file, env.context), 0);
    ASSERT_EQ(JPM_File_Load(file, env.context, env.read, &root), 0);
    ASSERT_EQ(JPM_File_Index_Get_Codestream(root, env.context, env.read, 0, &jp2c), 0);
    // cs is a copy of its own, so it stays valid after the file is released.
    const std::vector<uint8_t> cs = DataOf(env, jp2c, env.read);
    EXPECT_EQ(JPM_File_Release(&file, env.context), 0);
    // SIZ: Xsiz, Ysiz, XOsiz, YOsiz at 8, 12, 16, 20; Csiz at 40
    ASSERT_GT(cs.size(), 42u);
    // SIZ has to follow the two-byte start marker directly, or the fixed offsets would read other
    // fields. The size test above covers them: the last byte read is 41.
    ASSERT_EQ(cs[2], 0xFF);
    ASSERT_EQ(cs[3], 0x51);
    // The image size is the grid extent minus the image offset, and it must match the ihdr.
    const uint32_t width = Be32(cs, 8) - Be32(cs, 16), height = Be32(cs, 12) - Be32(cs, 20);
    const uint16_t nc = uint16_t(cs[40] << 8 | cs[41]);

    TempDir dir;
    ASSERT_TRUE(WriteFileBytes(dir.File("bare.j2k"), cs));
    ToolResult bare = RunTool("opj_decompress -i " + ShellQuote(dir.File("bare.j2k")) + " -o " +
                              ShellQuote(dir.File("bare.ppm")));
    // An ASSERT, because without this reference picture the comparison below would mean nothing.
    ASSERT_EQ(bare.exit_code, 0) << bare.output;
    const std::vector<uint8_t> want = ReadFileBytes(dir.File("bare.ppm"));

    const std::vector<uint8_t> ftyp =
        Box("ftyp", {'j', 'p', '2', ' ', 0, 0, 0, 0, 'j', 'p', '2', ' '});
    const std::vector<uint8_t> jp = Box("jP  ", {0x0D, 0x0A, 0x87, 0x0A});
    // The order matters: signature first, then ftyp, and jp2h ahead of the codestream it
    // describes.
    std::vector<uint8_t> jp2 = jp;
    Append(jp2, ftyp);
    Append(jp2, BuildJp2h(env, width, height, nc));
    Append(jp2, Box("jp2c", cs));
    ASSERT_TRUE(WriteFileBytes(dir.File("wrapped.jp2"), jp2));
    ToolResult wrapped = RunTool("opj_decompress -i " + ShellQuote(dir.File("wrapped.jp2")) +
                                 " -o " + ShellQuote(dir.File("wrapped.ppm")));
    ASSERT_EQ(wrapped.exit_code, 0) << wrapped.output;
    // The whole output files are compared, so the picture's size and its samples both have to
    // agree.
    EXPECT_EQ(ReadFileBytes(dir.File("wrapped.ppm")), want);

    // The check can fail: a header whose height disagrees with the codestream is refused.
    std::vector<uint8_t> wrong = jp;
    // The same boxes as before except for the height, so a refusal can come from that mismatch
    // alone. It shows that the decoder really compares the ihdr with the codestream.
    Append(wrong, ftyp);
    Append(wrong, BuildJp2h(env, width, height + 1, nc));
    Append(wrong, Box("jp2c", cs));
    ASSERT_TRUE(WriteFileBytes(dir.File("wrong.jp2"), wrong));
    ToolResult refused = RunTool("opj_decompress -i " + ShellQuote(dir.File("wrong.jp2")) + " -o " +
                                 ShellQuote(dir.File("wrong.ppm")));
    EXPECT_NE(refused.exit_code, 0) << refused.output;
}

}  // namespace
}  // namespace sbtest
