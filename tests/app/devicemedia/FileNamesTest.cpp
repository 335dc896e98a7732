/*
 * Checks how names and paths on a memory card are judged and how its folders are read. The first
 * tests work on text: they take an extension, sort a name into a MediaKind or clean it up, with
 * tables that pin odd edges as well as plain cases. Others need real files in a TempDir: save
 * folders known by their contents, group files of one byte per character, and listings bounded by
 * the drive roots. The roots set through SetDriveRoots outlast a test, so the test that sets them
 * clears them at its end.
 */
#include "app/devicemedia/FileNames.h"

#include <filesystem>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "app/devicemedia/Folders.h"
#include "app/devicemedia/MediaKinds.h"
#include "app/devicemedia/SfiFile.h"
#include "tests/app/devicemedia/Fixture.h"
#include "tests/support/TempDir.h"

namespace
{

namespace fs = std::filesystem;
using devicemediatest::Touch;
using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;

TEST(FileNames, ExtensionAndFolderNames)
{
    struct Case
    {
        const char* name;
        const char* extension;
        bool folder;
    };
    // The extension is whatever follows the last dot, even across a backslash, as "b\\c" shows. In
    // these rows a name passes for a file when its extension has two to four characters; none, one
    // as in "x.y", or six as in "movie.backup" makes it a folder name. Only the text decides, so a
    // folder called "a.qt" would count as a file.
    const Case cases[] = {
        {"song.MP3", "MP3", false},
        {"archive.tar.gz", "gz", false},
        {"readme", "", true},
        {"clip.mpeg", "mpeg", false},
        {"a.qt", "qt", false},
        {"Album", "", true},
        {"x.y", "y", true},
        {"movie.backup", "backup", true},
        {"ab", "", true},
        {".ab", "ab", false},
        {"C:\\a.b\\c", "b\\c", false},
        {"", "", true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.extension, GetExtension(c.name));
        EXPECT_EQ(c.folder, IsFolderName(c.name));
    }
}

TEST(FileNames, ExtensionTestsCompareAsManyCharactersAsAsked)
{
    struct Case
    {
        const char* path;
        const char* extension;
        bool (*test)(std::string_view, std::string_view);
        bool expected;
    };
    // The digit counts the characters compared at the end of the path, dot included, and letter
    // case is ignored. MatchExtension4 sees only "jpeg" of "photo.jpeg", which cannot equal the
    // five characters of ".jpeg". "ts" is shorter than three characters and has to fail cleanly,
    // while ".ts" is just long enough.
    const Case cases[] = {
        {"clip.MP4", ".mp4", MatchExtension4, true},    {"photo.jpeg", ".jpeg", MatchExtension4, false},
        {"photo.JPEG", ".jpeg", MatchExtension5, true}, {"movie.ts", ".ts", MatchExtension3, true},
        {"ts", ".ts", MatchExtension3, false},          {".ts", ".ts", MatchExtension3, true},
        {"clip.mp4", ".mp3", MatchExtension4, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(c.expected, c.test(c.path, c.extension));
    }
}

TEST(FileNames, FileCategories)
{
    struct Case
    {
        const char* name;
        bool lenient, videoView, noVideo;
        MediaKind expected;
    };
    // The same name can change kind with the flags. "song.MP3" is Music, turns to Video when
    // videoView is set, and is Music again when lenient is set too; "clip.mp4" is Music with no
    // flags and Video with those two. noVideo turns what would be Video into None, but save data
    // keeps its kind under all three flags. "set.qd3" and "set.qdx" are near misses that must not
    // pass for save data.
    const Case cases[] = {
        {"song.MP3", false, false, false, MediaKind::Music},
        {"song.MP3", false, true, false, MediaKind::Video},
        {"song.MP3", true, true, false, MediaKind::Music},
        {"clip.mp4", true, true, false, MediaKind::Video},
        {"clip.mp4", true, true, true, MediaKind::None},
        {"clip.mp4", false, false, false, MediaKind::Music},
        {"README", false, false, false, MediaKind::None},
        {"save.qdw", false, false, false, MediaKind::SaveData},
        {"save.QDW", true, true, true, MediaKind::SaveData},
        {"save.qdp", false, false, false, MediaKind::SaveData},
        {"film.qt", false, false, false, MediaKind::Video},
        {"film.ts", false, false, false, MediaKind::Video},
        {"film.ts", false, false, true, MediaKind::None},
        {"set.qd3", false, false, false, MediaKind::None},
        {"set.qdx", false, false, false, MediaKind::None},
        {"cover.png", false, false, false, MediaKind::Photo},
        {"cover.tiff", false, true, false, MediaKind::Photo},
        {"clip.mpeg", false, false, false, MediaKind::Video},
        {"", true, false, false, MediaKind::None},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.expected, GetFileCategory(c.name, c.lenient, c.videoView, c.noVideo));
    }
}

TEST(FileNames, AcceptedFileTypes)
{
    struct Case
    {
        const char* name;
        bool accepted;
    };
    // This list is narrower than the categories above: "cover.png" is a Photo and "save.qdp" is
    // SaveData there, yet neither is accepted here. Only the last extension counts, so
    // "clip.mov.txt" fails, and the dot is required, so "ts" fails where ".ts" passes.
    const Case cases[] = {
        {"CLIP.MOV", true}, {"clip.mov.txt", false}, {"movie.ts", true},     {"ts", false},
        {".ts", true},      {"cover.png", false},    {"save.qdp", false},    {"save.qdw", true},
        {"pic.JPEG", true}, {"song.wma", false},     {"Version 1.2", false}, {"x.m2p", true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.accepted, IsAcceptedFileType(c.name));
    }
}

TEST(FileNames, GroupTypesAndMoves)
{
    TempDir dir;
    // The upper-case name also checks that the search for a .bin file ignores case.
    Touch(dir / "save" / "DATA.BIN");
    fs::create_directories(dir / "nosave");
    Touch(dir / "nosave" / "banner.bmp");
    struct Case
    {
        const char* name;
        MediaKind kind;
        std::string path;
        bool full;
        bool expected;
    };
    // Save data is judged by what the folder holds, the other kinds by the extension of the path.
    // For video, `full` chooses between two lists: "film.avi" passes only with the full one,
    // "film.mp4" with the short one too. A missing or empty extension fails even with the full
    // list. None matches nothing and Other matches without looking at the name.
    const Case cases[] = {
        {"no type", MediaKind::None, "a.mp3", false, false},
        {"save folder", MediaKind::SaveData, (dir / "save").string(), false, true},
        {"folder without .bin", MediaKind::SaveData, (dir / "nosave").string(), false, false},
        {"music", MediaKind::Music, "a.M4A", false, true},
        {"photo", MediaKind::Photo, "a.jpeg", false, true},
        {"video in full", MediaKind::Video, "film.avi", true, true},
        {"trailing dot", MediaKind::Video, "film.", true, false},
        {"no dot", MediaKind::Video, "film", true, false},
        {"video short list", MediaKind::Video, "film.avi", false, false},
        {"video short list mp4", MediaKind::Video, "film.mp4", false, true},
        {"another language's text", MediaKind::Other, "anything", false, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.expected, MatchesGroupType(c.kind, c.path, c.full));
    }
    // KindAcceptsFile goes by the file name for save data as well, so "s.QDP" passes although no
    // folder is looked at.
    EXPECT_FALSE(KindAcceptsFile(MediaKind::Video, "clip.m4v"));
    EXPECT_TRUE(KindAcceptsFile(MediaKind::Video, "clip.mip"));
    EXPECT_TRUE(KindAcceptsFile(MediaKind::SaveData, "s.QDP"));
    EXPECT_FALSE(KindAcceptsFile(MediaKind::SaveData, "s.mp3"));
    EXPECT_TRUE(KindAcceptsFile(MediaKind::Other, "s.txt"));
}

TEST(FileNames, SafeNamesAndParents)
{
    EXPECT_EQ("a b c", MakeSafeFileName("a:b?c"));
    // Nine characters not allowed in Windows file names and one space go in, and ten spaces come
    // out: each is replaced one for one, with nothing trimmed or merged.
    EXPECT_EQ("          ", MakeSafeFileName("\\/:*?\"<>| "));
    EXPECT_EQ("plain name", MakeSafeFileName("plain name"));
    EXPECT_EQ("B", GetParentFolderName("C:\\A\\B\\c.mp3"));
    EXPECT_EQ("B", GetParentFolderName("/A/B/c.mp3"));
    // With no separator in the path there is no parent to name, so the result is empty. Both slash
    // and backslash count as separators above.
    EXPECT_EQ("", GetParentFolderName("c.mp3"));
}

TEST(GroupFile, FirstLineAndBytes)
{
    TempDir dir;
    struct Case
    {
        const char* name;
        std::string bytes;
        std::string line;
    };
    // The line ends at the first line feed, and a carriage return is dropped only directly before
    // it. A byte above 127 is read as the character with that code: 0xDC becomes the UTF-8 pair
    // 0xC3 0x9C.
    const Case cases[] = {
        {"line end", "MUSIC\r\n", "MUSIC"},
        {"more lines", "PHOTO\nVIDEO\n", "PHOTO"},
        {"empty", "", ""},
        {"lone carriage return kept", "MU\rSIC", "MU\rSIC"},
        {"one byte per character", "M\xDCSIK", "M\xC3\x9CSIK"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        WriteFile(dir / "g.sfi", c.bytes);
        // An empty file still yields a value, the empty text, while the missing file below yields
        // none; callers can tell the two apart.
        EXPECT_EQ(c.line, ReadSfiFile(dir / "g.sfi"));
    }
    EXPECT_FALSE(ReadSfiFile(dir / "missing.sfi"));

    // Writing is the reverse of reading: the two UTF-8 bytes go back into one, and no line end is
    // added.
    ASSERT_TRUE(WriteSfiFile(dir / "w.sfi", "M\xC3\x9CSIK"));
    EXPECT_EQ("M\xDCSIK", ReadFile(dir / "w.sfi"));
    // Above code 255 a character cannot be stored in one byte.
    ASSERT_TRUE(WriteSfiFile(dir / "w.sfi", "\xE9\x9F\xB3\xE6\xA5\xBD"));
    // The six bytes written are two UTF-8 characters of three bytes each, so there is one question
    // mark per character, not per byte, and the write still succeeds.
    EXPECT_EQ("??", ReadFile(dir / "w.sfi"));
}

TEST(GroupFile, KindTextsOfEveryLanguage)
{
    TempDir dir;
    WriteFile(dir / "Language.xml", R"(<Languages>
  <Language id="EN">Wii<WarningMessages><PSPMessages><PSPSaveData>SAVEDATA</PSPSaveData><PSPMusic>MUSIC</PSPMusic><PSPPhoto>PHOTO</PSPPhoto><PSPVideo>VIDEO</PSPVideo></PSPMessages></WarningMessages></Language>
  <Language id="FR">Wii<WarningMessages><PSPMessages><PSPSaveData>SAUVEGARDES</PSPSaveData><PSPMusic>MUSIQUE</PSPMusic><PSPPhoto>PHOTOS</PSPPhoto><PSPVideo>VID&#201;O</PSPVideo></PSPMessages></WarningMessages></Language>
</Languages>)");
    CMediaKinds kinds;
    ASSERT_TRUE(kinds.LoadLanguageFile(dir / "Language.xml"));
    // Loading the file makes the texts of both languages known; this call only chooses the
    // language used for writing.
    kinds.SetCurrent(*devicemediatest::ShippedTexts());
    struct Case
    {
        const char* text;
        MediaKind kind;
    };
    // Texts of any loaded language are recognised. Case is ignored for ASCII letters only:
    // "sauvegardes" matches, but the small accented letter in the "vid" row differs in bytes from
    // the capital that &#201; stands for, so that text is Other. Unknown text is Other too, and
    // only empty text is None.
    const Case cases[] = {
        {"MUSIC", MediaKind::Music},          {"music", MediaKind::Music},
        {"Musique", MediaKind::Music},        {"PHOTOS", MediaKind::Photo},
        {"VID\xC3\x89O", MediaKind::Video},   {"vid\xC3\xA9o", MediaKind::Other},
        {"sauvegardes", MediaKind::SaveData}, {"", MediaKind::None},
        {"KARAOKE", MediaKind::Other},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(c.kind, kinds.KindOf(c.text));
    }
    // New group files are written in the current language.
    EXPECT_EQ("MUSIC", kinds.Text(MediaKind::Music));
    // Two texts are the same when they name one kind, whatever the language. Those of no known
    // kind are compared as text without regard to case, as the last line shows.
    EXPECT_TRUE(kinds.Same("MUSIQUE", "music"));
    EXPECT_FALSE(kinds.Same("KARAOKE", "music"));
    EXPECT_TRUE(kinds.Same("karaoke", "KARAOKE"));
}

TEST(Folders, ListingKeepsToTheCard)
{
    TempDir dir;
    const fs::path card = dir / "card";
    const fs::path outside = dir / "outside";
    Touch(outside / "secret.mp3");
    Touch(card / "MUSIC" / "song.mp3");
    Touch(card / "MUSIC" / "Album" / "a.mp3");
    Touch(card / "MUSIC" / "back\\slash.mp3");
    Touch(card / "MUSIC" / "bell\x07.mp3");
    fs::create_directory_symlink(outside, card / "MUSIC" / "Escape");
    fs::create_symlink(outside / "secret.mp3", card / "MUSIC" / "secret.mp3");
    fs::create_directory_symlink(card / "MUSIC" / "Album", card / "MUSIC" / "Inside");
    ASSERT_EQ(0, mkfifo((card / "MUSIC" / "pipe.mp3").c_str(), 0600));
    fs::create_directory_symlink(outside, card / "LINKED");
    // Only `card` is a drive root, so `outside`, though in the same temporary folder, is off the
    // card.
    platform::fs::SetDriveRoots(
        std::vector<platform::fs::DriveRoot>{{card, platform::fs::DriveKind::Removable}});

    std::error_code ec;
    std::vector<std::string> names;
    // The folder is MUSIC on disk and asked for as "music", since lookup ignores case. Links that
    // lead off the card, the pipe and the name with a backslash are left out. The link "Inside"
    // stays on the card and shows as an ordinary folder.
    for (const platform::fs::Entry& e : platform::fs::ListFolder(card / "music", ec))
        names.push_back(e.name + (e.isFolder ? "/" : ""));
    EXPECT_FALSE(ec);
    std::sort(names.begin(), names.end());
    // Sorting goes by byte value, so the names with capitals come first.
    EXPECT_EQ((std::vector<std::string>{"Album/", "Inside/", "bell\x07.mp3", "song.mp3"}), names);

    // Removing what the card holds: a link is removed as itself.
    names.clear();
    // A link has to show as a link here even when its target is off the card, because deleting
    // through it would reach files elsewhere. The pipe and the backslash name stay out in this
    // mode too.
    for (const platform::fs::Entry& e :
         platform::fs::ListFolder(card / "MUSIC", ec, platform::fs::LinkHandling::AsThemselves))
        names.push_back(e.name + (e.isLink ? "@" : e.isFolder ? "/" : ""));
    std::sort(names.begin(), names.end());
    EXPECT_EQ(
        (std::vector<std::string>{"Album/", "Escape@", "Inside@", "bell\x07.mp3", "secret.mp3@", "song.mp3"}),
        names);

    // A folder reached through a link off the card is not listed.
    EXPECT_TRUE(platform::fs::ListFolder(card / "LINKED", ec).empty());
    // The error matters because an empty list alone would look like an empty folder.
    EXPECT_TRUE(ec);
    EXPECT_EQ(0u, GetFolderSize(card / "LINKED"));
    platform::fs::SetDriveRoots(std::vector<platform::fs::DriveRoot>{});
}

TEST(Folders, SmallOperations)
{
    TempDir dir;
    fs::create_directories(dir / "empty");
    Touch(dir / "clip.mp4");
    Touch(dir / "clip.THM");
    Touch(dir / "clip..THM");
    Touch(dir / "ro.txt");
    fs::permissions(dir / "ro.txt", fs::perms::owner_read);

    // True for a folder created empty a few lines above, so callers must not take it to mean that
    // files are present; a missing folder gives false.
    EXPECT_TRUE(FolderHasEntries(dir / "empty"));
    EXPECT_FALSE(FolderHasEntries(dir / "missing"));
    EXPECT_TRUE(FolderExists(dir / "EMPTY"));
    EXPECT_FALSE(FolderExists(dir / "clip.mp4"));
    EXPECT_TRUE(PathExists(dir / "CLIP.mp4"));
    EXPECT_FALSE(PathExists(dir / "none"));
    EXPECT_TRUE(IsFolderPath(dir.Path().string() + "/", "Empty"));
    EXPECT_FALSE(IsFolderPath(dir.Path().string() + "/", "clip.mp4"));
    EXPECT_TRUE(HasSubfolder(dir.Path().string() + "/", "EMPTY"));
    // The parent link counts as a subfolder, so code that walks subfolders cannot rely on this
    // call to leave it out.
    EXPECT_TRUE(HasSubfolder(dir.Path().string() + "/", ".."));
    EXPECT_FALSE(HasSubfolder(dir.Path().string() + "/", "clip.mp4"));

    // The last four characters are replaced by ".THM", whatever the extension's length. "clip.mp4"
    // gives "clip.THM", but "clip.mpeg" loses only "mpeg" and gives "clip..THM". The result is
    // empty when no such file exists.
    EXPECT_EQ((dir / "clip.THM").string(), GetThumbnailPath((dir / "clip.mp4").string()));
    EXPECT_EQ((dir / "clip..THM").string(), GetThumbnailPath((dir / "clip.mpeg").string()));
    EXPECT_EQ("", GetThumbnailPath((dir / "other.mp4").string()));

    EXPECT_FALSE(ClearReadOnly(dir / "missing.txt"));
    // A file that was writable already counts as success; only the missing one fails.
    EXPECT_TRUE(ClearReadOnly(dir / "clip.mp4"));
    EXPECT_TRUE(ClearReadOnly(dir / "ro.txt"));
    EXPECT_EQ(false, platform::fs::IsReadOnly(dir / "ro.txt"));
}

TEST(Folders, SizesAreSixtyFourBit)
{
    TempDir dir;
    fs::create_directories(dir / "only folders" / "sub");
    EXPECT_EQ(0u, GetFolderSize(dir / "only folders"));
    Touch(dir / "big" / "small.bin", "12345");
    // Extends the five-byte file to 5 GiB, normally without taking that space on disk. With
    // "more.bin" the sum is 5,368,709,123; a 32-bit total would wrap to 1,073,741,827.
    std::filesystem::resize_file(dir / "big" / "small.bin", 5ull << 30);
    Touch(dir / "big" / "more.bin", "abc");
    EXPECT_EQ((5ull << 30) + 3, GetFolderSize(dir / "big"));
}

} // namespace
