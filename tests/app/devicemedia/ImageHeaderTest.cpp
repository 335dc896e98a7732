/*
 * Checks that a picture's size can be taken from its header and that this size decides whether a
 * preview may decode it. Ordinary pictures come from ffmpeg and the awkward ones are written byte
 * by byte; both kinds go through ReadImageHeaderSize and PreviewMayDecode.
 */
#include "app/devicemedia/ImageHeader.h"

#include <gtest/gtest.h>

#include "tests/media/encoder/MediaProbe.h"
#include "tests/support/TempDir.h"

namespace
{

namespace fs = std::filesystem;

TEST(ImageHeader, SizesAreReadWithoutDecoding)
{
    testsupport::TempDir dir;
    for (const char* name : {"p.png", "p.jpg", "p.gif", "p.bmp", "p.tif"})
    {
        SCOPED_TRACE(name);
        const fs::path file = dir.Path() / name;
        ASSERT_EQ(testsupport::Run({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=37x21",
                                    "-frames:v", "1", file.string()})
                      .exitCode,
                  0);
        const std::optional<ImageSize> size = ReadImageHeaderSize(file);
        ASSERT_TRUE(size);
        EXPECT_EQ(size->width, 37);
        EXPECT_EQ(size->height, 21);
        EXPECT_TRUE(PreviewMayDecode(file));
    }

    // A small PNG whose header claims 100000 x 100000 pixels is never decoded.
    std::string png("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR\0\x01\x86\xa0\0\x01\x86\xa0\x08\x02\0\0\0", 29);
    // The 29 bytes end with the IHDR fields, so no pixel data follows; 0x000186A0 is 100000. The
    // length is passed explicitly because the literal holds zero bytes.
    testsupport::WriteFile(dir.Path() / "huge.png", png);
    ASSERT_TRUE(ReadImageHeaderSize(dir.Path() / "huge.png"));
    EXPECT_EQ(ReadImageHeaderSize(dir.Path() / "huge.png")->width, 100000);
    EXPECT_FALSE(PreviewMayDecode(dir.Path() / "huge.png"));

    // Text, a cut JPEG and a missing file state no size.
    testsupport::WriteFile(dir.Path() / "text.jpg", "not a picture");
    // This file ends inside its first segment, before any frame header that could hold a width and
    // height.
    testsupport::WriteFile(dir.Path() / "cut.jpg", std::string("\xFF\xD8\xFF\xE0\x00\x10JFIF", 10));
    for (const char* name : {"text.jpg", "cut.jpg", "missing.png"})
    {
        EXPECT_FALSE(ReadImageHeaderSize(dir.Path() / name)) << name;
        EXPECT_FALSE(PreviewMayDecode(dir.Path() / name)) << name;
    }
}

} // namespace
