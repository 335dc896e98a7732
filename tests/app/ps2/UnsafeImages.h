#pragma once

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "app/ps2/ByteOrder.h"
#include "app/ps2/SaveImage.h"

// Save images whose every file lies inside them (CPS2SaveImage::IsWhole holds) but whose entries would have
// the console's unpacker write outside the save's folder, or not as one folder.
namespace ps2test
{

struct UnsafeImage
{
    const char* name;
    std::vector<uint8_t> bytes;
};

// A template save with a main file named as its folder, as games name them, then the given entries.
inline std::vector<uint8_t> SaveWithEntries(const std::string& folder, const std::string& title,
                                            const std::vector<std::pair<std::string, uint16_t>>& entries = {})
{
    CPS2SaveImage image;
    image.CreateFromTemplate(folder, title);
    const std::vector<uint8_t> data(64, 0x42);
    image.AddEntry(folder, data.data(), static_cast<uint32_t>(data.size()),
                   PS2SaveImageEntry::FILE_ATTRIBUTES);
    for (const auto& [name, attributes] : entries)
        image.AddEntry(name, data.data(), static_cast<uint32_t>(data.size()), attributes);
    image.Pack();
    return {image.Data(), image.Data() + image.GetImageSize()};
}

inline uint8_t* EntryAt(std::vector<uint8_t>& image, uint32_t i)
{
    return image.data() + CPS2SaveImage::HEADER_SIZE + size_t{i} * PS2SaveImageEntry::SIZE;
}

// Entry i's 32 name bytes set to `field`, which may fill them without a terminator.
inline std::vector<uint8_t> WithName(std::vector<uint8_t> image, uint32_t i, const std::string& field)
{
    uint8_t* name = EntryAt(image, i) + 32;
    std::memset(name, 0, 32);
    std::memcpy(name, field.data(), std::min<size_t>(field.size(), 32));
    return image;
}

inline std::vector<UnsafeImage> UnsafeImages(const std::string& folder, const std::string& title)
{
    constexpr uint16_t FILE = PS2SaveImageEntry::FILE_ATTRIBUTES;
    constexpr uint16_t FOLDER = PS2SaveImageEntry::FOLDER_ATTRIBUTES;
    const auto with = [&](std::string name) {
        return SaveWithEntries(folder, title, {{std::move(name), FILE}});
    };
    const std::vector<uint8_t> plain = SaveWithEntries(folder, title);
    const uint32_t last = ps2bytes::Get32(plain.data()) - 1;

    // The folder entry made a file of no data, at the start of the data so that the image stays whole.
    std::vector<uint8_t> fileFirst = plain;
    ps2bytes::Put16(EntryAt(fileFirst, 0) + 20, FILE);
    ps2bytes::Put32(EntryAt(fileFirst, 0) + 64,
                    CPS2SaveImage::HEADER_SIZE + (last + 1) * PS2SaveImageEntry::SIZE);
    ps2bytes::Put32(EntryAt(fileFirst, 0) + 68, 0);

    return {
        {"no entry", std::vector<uint8_t>(CPS2SaveImage::HEADER_SIZE, 0)},
        {"the first entry a file", fileFirst},
        {"a later entry a folder", SaveWithEntries(folder, title, {{"SUB", FOLDER}})},
        {"a file named ../../evil.dat", with("../../evil.dat")},
        {"a file named a/b", with("a/b")},
        {"a file named ..", with("..")},
        {"a file named .", with(".")},
        {"a file of no name", with("")},
        {"a file name with no terminator in its 32 bytes", WithName(plain, last, std::string(32, 'N'))},
        {"the folder named ../ and the folder", WithName(plain, 0, "../" + folder)},
        {"the folder named a/ and the folder", WithName(plain, 0, "a/" + folder)},
        {"the folder named ..", WithName(plain, 0, "..")},
        {"the folder named .", WithName(plain, 0, ".")},
        {"the folder of no name", WithName(plain, 0, "")},
        {"the folder name with no terminator in its 32 bytes", WithName(plain, 0, std::string(32, 'F'))},
        {"two files of one name", SaveWithEntries(folder, title, {{"data.bin", FILE}, {"data.bin", FILE}})},
        {"two files of one name but for case", with("ICON.SYS")},
    };
}

} // namespace ps2test
