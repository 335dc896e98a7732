// Draws the library's built-in save pictures as PNG files and writes them out as a C++ source of byte
// arrays. Runs at build time; the output depends on nothing but this file.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include <zlib.h>

namespace
{

struct Rgb
{
    double r, g, b;
};

struct Style
{
    Rgb top, bottom, card, ring, stripe;
    bool stripes;
};

Rgb Mix(Rgb a, Rgb b, double t)
{
    return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t};
}

// Signed distance to a rounded rectangle centred at (cx, cy).
double RoundedBox(double x, double y, double cx, double cy, double hw, double hh, double radius)
{
    const double qx = std::fabs(x - cx) - hw + radius;
    const double qy = std::fabs(y - cy) - hh + radius;
    const double ox = std::fmax(qx, 0.0), oy = std::fmax(qy, 0.0);
    return std::sqrt(ox * ox + oy * oy) + std::fmin(std::fmax(qx, qy), 0.0) - radius;
}

Rgb Shade(double x, double y, int w, int h, const Style& s)
{
    const double u = x / w, v = y / h;
    Rgb c = Mix(s.top, s.bottom, v);
    if (s.stripes && std::fmod(x + y * 0.6, 28.0) < 6.0)
        c = Mix(c, s.stripe, 0.35);
    const double unit = std::fmin(w, h);
    // A memory card: a rounded body with a cut corner and contact strips.
    const double cx = w * 0.34, cy = h * 0.52, hw = unit * 0.22, hh = unit * 0.30;
    const double corner = unit * 0.12;
    const double a = x - (cx + hw - corner), b = y - (cy - hh);
    const bool cut = a > 0 && b < corner && a > b;
    if (RoundedBox(x, y, cx, cy, hw, hh, unit * 0.04) < 0 && !cut)
    {
        c = Mix(s.card, Rgb{1, 1, 1}, 0.15 * (1 - v));
        const double stripTop = cy - hh + unit * 0.06;
        for (int i = 0; i < 4; ++i)
        {
            const double sx = cx - hw + unit * 0.05 + i * unit * 0.085;
            if (x > sx && x < sx + unit * 0.05 && y > stripTop && y < stripTop + unit * 0.14)
                c = Mix(s.ring, Rgb{0, 0, 0}, 0.2);
        }
        if (RoundedBox(x, y, cx, cy + hh * 0.35, hw * 0.7, hh * 0.28, unit * 0.02) < 0)
            c = Mix(c, s.top, 0.5);
    }
    // A ring for the round trip of a save.
    const double rx = w * 0.72, ry = h * 0.5, d = std::hypot(x - rx, y - ry);
    if (d > unit * 0.18 && d < unit * 0.26)
    {
        const double angle = std::atan2(y - ry, x - rx);
        if (std::fmod(angle + 7 * M_PI, M_PI) > 0.35)
            c = Mix(s.ring, Rgb{1, 1, 1}, 0.25 * u);
    }
    return c;
}

void PutBe32(std::vector<uint8_t>& out, uint32_t v)
{
    for (int i = 3; i >= 0; --i)
        out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

void Chunk(std::vector<uint8_t>& png, const char* type, const std::vector<uint8_t>& data)
{
    PutBe32(png, static_cast<uint32_t>(data.size()));
    const size_t start = png.size();
    png.insert(png.end(), type, type + 4);
    png.insert(png.end(), data.begin(), data.end());
    PutBe32(png, static_cast<uint32_t>(crc32(0, png.data() + start, static_cast<uInt>(png.size() - start))));
}

std::vector<uint8_t> DrawPng(int w, int h, const Style& style)
{
    std::vector<uint8_t> raw;
    raw.reserve(static_cast<size_t>(h) * (1 + 3 * w));
    for (int y = 0; y < h; ++y)
    {
        raw.push_back(0); // no filter
        for (int x = 0; x < w; ++x)
        {
            Rgb sum{0, 0, 0};
            for (int sy = 0; sy < 2; ++sy) // 2 x 2 samples smooth the edges
                for (int sx = 0; sx < 2; ++sx)
                {
                    const Rgb c = Shade(x + 0.25 + 0.5 * sx, y + 0.25 + 0.5 * sy, w, h, style);
                    sum = {sum.r + c.r / 4, sum.g + c.g / 4, sum.b + c.b / 4};
                }
            for (double ch : {sum.r, sum.g, sum.b})
                raw.push_back(static_cast<uint8_t>(std::lround(std::fmin(std::fmax(ch, 0.0), 1.0) * 255)));
        }
    }
    uLongf packedSize = compressBound(static_cast<uLong>(raw.size()));
    std::vector<uint8_t> packed(packedSize);
    compress2(packed.data(), &packedSize, raw.data(), static_cast<uLong>(raw.size()), 9);
    packed.resize(packedSize);

    std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    std::vector<uint8_t> ihdr;
    PutBe32(ihdr, static_cast<uint32_t>(w));
    PutBe32(ihdr, static_cast<uint32_t>(h));
    ihdr.insert(ihdr.end(), {8, 2, 0, 0, 0}); // 8-bit RGB, deflate, adaptive filtering, no interlace
    Chunk(png, "IHDR", ihdr);
    Chunk(png, "IDAT", packed);
    Chunk(png, "IEND", {});
    return png;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf(stderr, "usage: %s output.cpp\n", argv[0]);
        return 2;
    }
    const Style plain{{0.10, 0.18, 0.36}, {0.02, 0.05, 0.14}, {0.82, 0.86, 0.92},
                      {0.95, 0.72, 0.20}, {0, 0, 0},          false};
    const Style brand{{0.06, 0.34, 0.26}, {0.01, 0.10, 0.08}, {0.93, 0.93, 0.86},
                      {0.90, 0.30, 0.22}, {0.4, 0.8, 0.6},    true};
    struct Picture
    {
        int id, w, h;
        const Style& style;
    };
    const Picture pictures[] = {
        {207, 144, 80, plain}, {208, 480, 272, plain}, {217, 480, 272, brand},
        {218, 144, 80, brand}, {220, 320, 176, plain}, {221, 320, 176, brand},
    };
    std::string out = "// Generated by DrawPictures at build time; do not edit.\n"
                      "#include \"GdrDbClientApp/containers/Pictures.h\"\n\nnamespace\n{\n\n";
    for (const auto& p : pictures)
    {
        const auto png = DrawPng(p.w, p.h, p.style);
        out += "const unsigned char PICTURE_" + std::to_string(p.id) + "[] = {";
        for (size_t i = 0; i < png.size(); ++i)
        {
            if (i % 20 == 0)
                out += "\n    ";
            out += std::to_string(png[i]) + ",";
        }
        out += "\n};\n\n";
    }
    out += "} // namespace\n\nconst BuiltInPicture BUILT_IN_PICTURES[] = {\n";
    for (const auto& p : pictures)
        out += "    {" + std::to_string(p.id) + ", PICTURE_" + std::to_string(p.id) + ", sizeof PICTURE_" +
               std::to_string(p.id) + "},\n";
    out += "};\nconst unsigned BUILT_IN_PICTURE_COUNT = sizeof BUILT_IN_PICTURES / sizeof "
           "BUILT_IN_PICTURES[0];\n";
    std::ofstream file(argv[1], std::ios::binary | std::ios::trunc);
    file << out;
    return file ? 0 : 1;
}
