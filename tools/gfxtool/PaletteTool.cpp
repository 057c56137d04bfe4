// The palettes: one colour scheme per table in Gfx/Palettes (the table's
// header comment describes its form). Every colour becomes a ramp from its
// dark end at level 0 to its full colour at level 255, straight in each
// component; a gradient of n steps becomes the n colours "name|0" ..
// "name|n-1", spread over its stops.

#include "GfxTool.h"

#include "Core/CString.h"
#include "Other/CPalette.h"

#include <cmath>
#include <filesystem>
#include <map>
#include <set>

namespace gfxtool {
namespace {

// Components run from 0 to 255 but are kept as doubles, so that mixing between gradient stops
// loses no fraction before the rounding.
struct Rgb {
    double r = 0, g = 0, b = 0;
};

// The defaults are what a row gets when it leaves the fields out: a ramp that starts at black,
// fully opaque.
struct ColourRow {
    Rgb full;
    Rgb dark;
    double opacity = 1.0;
};

struct GradientRow {
    int steps = 0;
    std::vector<std::pair<double, Rgb>> stops;
};

// One scheme collects a table and the tables it is based on. The maps are walked in name order, so
// the order of rows doesn't change the order in which the palette is filled.
struct Scheme {
    std::map<std::string, ColourRow> colours;
    std::map<std::string, GradientRow> gradients;
};

// The length and digit checks come first, so stoul can neither throw nor stop early. For "#FF8000"
// the shifts give 255, 128 and 0.
Rgb parseColour(const std::string& path, const TableLine& line, const std::string& text)
{
    if (text.size() != 7 || text[0] != '#' || text.find_first_not_of("0123456789abcdefABCDEF", 1) != std::string::npos)
        failAt(path, line, "'" + text + "' is no colour #RRGGBB");
    unsigned long v = std::stoul(text.substr(1), nullptr, 16);
    return Rgb{(double)((v >> 16) & 255), (double)((v >> 8) & 255), (double)(v & 255)};
}

// Rows go into the shared scheme as they are read, and a later row replaces an earlier one of the
// same name whole: a colour given again without "dark" or "opacity" falls back to the defaults,
// not to the base's values.
void readScheme(const std::string& path, Scheme& scheme, int depth)
{
    // The first table has depth 0, so a chain may go eight bases deep; a table that leads back to
    // itself ends here instead of recursing without end.
    if (depth > 8)
        fail(path + ": tables based on each other in a circle");
    for (const TableLine& line : readTable(path)) {
        const auto& f = line.fields;
        if (f[0] == "base") {
            if (f.size() != 2)
                failAt(path, line, "base takes one table name");
            // The base is looked up beside the table that names it and read at this very point, so
            // only rows below the "base" line override it.
            readScheme((std::filesystem::path(path).parent_path() / f[1]).string(), scheme, depth + 1);
        } else if (f[0] == "gradient") {
            // Two stops make the shortest row: three leading fields and two pairs, seven in all.
            // After the first three, fields must come in pairs.
            if (f.size() < 7 || (f.size() - 3) % 2 != 0)
                failAt(path, line, "a gradient has a name, a step count and at least two stops (position, colour)");
            GradientRow gradient;
            gradient.steps = parseInt(path, line, f[2]);
            if (gradient.steps < 1 || gradient.steps > 1024)
                failAt(path, line, "a gradient has 1 to 1024 steps");
            for (size_t i = 3; i < f.size(); i += 2) {
                double position = parseNumber(path, line, f[i]);
                // Written as a negation so that a NaN is refused too. Equal neighbouring positions
                // are allowed and make a hard edge; gradientAt relies on the rising order.
                if (!(position >= 0 && position <= 1) ||
                    (!gradient.stops.empty() && position < gradient.stops.back().first))
                    failAt(path, line, "stop positions run from 0 to 1 in order");
                gradient.stops.emplace_back(position, parseColour(path, line, f[i + 1]));
            }
            scheme.gradients[f[1]] = gradient;
        } else {
            if (f.size() < 2 || f[0].find('|') != std::string::npos)
                failAt(path, line, "a colour row has a name (without '|') and a colour");
            ColourRow row;
            row.full = parseColour(path, line, f[1]);
            for (size_t i = 2; i < f.size(); i += 2) {
                if (i + 1 >= f.size())
                    failAt(path, line, "'" + f[i] + "' needs a value");
                if (f[i] == "dark")
                    row.dark = parseColour(path, line, f[i + 1]);
                else if (f[i] == "opacity")
                    row.opacity = parseNumber(path, line, f[i + 1]);
                else
                    failAt(path, line, "unknown field '" + f[i] + "'");
            }
            if (!(row.opacity >= 0 && row.opacity <= 1))
                failAt(path, line, "an opacity is 0 to 1");
            scheme.colours[f[0]] = row;
        }
    }
}

uint8_t component(double dark, double full, int level)
{
    return (uint8_t)std::floor(dark + (full - dark) * level / 255.0 + 0.5);
}

void setColour(tmb::CPalette& palette, const std::string& name, const Rgb& dark, const Rgb& full, double opacity)
{
    tmb::CColor colour;
    colour.opacity = opacity;
    uint8_t* ramp = colour.makeOwnedRamp();
    // The ramp holds three runs of 256 bytes, red, green, then blue, so green at level 10 is byte
    // 266.
    for (int level = 0; level < 256; ++level) {
        ramp[level] = component(dark.r, full.r, level);
        ramp[256 + level] = component(dark.g, full.g, level);
        ramp[512 + level] = component(dark.b, full.b, level);
    }
    palette.setColor(tmb::CString::fromUtf8(name), colour);
}

// The colour of a gradient at position t (0..1), straight between stops.
Rgb gradientAt(const GradientRow& gradient, double t)
{
    const auto& stops = gradient.stops;
    if (t <= stops.front().first)
        return stops.front().second;
    // The first stop at or after t closes the segment. With stops at 0, 0.5, 0.5 and 1, t = 0.5
    // takes the earlier of the two middle colours, and anything above it mixes from the later one.
    for (size_t i = 1; i < stops.size(); ++i)
        if (t <= stops[i].first) {
            double span = stops[i].first - stops[i - 1].first;
            double u = span > 0 ? (t - stops[i - 1].first) / span : 1.0;
            const Rgb& a = stops[i - 1].second;
            const Rgb& b = stops[i].second;
            return Rgb{a.r + (b.r - a.r) * u, a.g + (b.g - a.g) * u, a.b + (b.b - a.b) * u};
        }
    return stops.back().second;
}

} // namespace

int makePalette(const std::string& tablePath, const std::string& outputPath)
{
    Scheme scheme;
    readScheme(tablePath, scheme, 0);
    if (!scheme.colours.count("Default"))
        fail(tablePath + ": the scheme has no colour \"Default\" (the colour of every name it lacks)");
    tmb::CPalette palette;
    for (const auto& [name, row] : scheme.colours) {
        // Both maps write into one palette, so a name may stand in only one of them, even when one
        // row comes from a base table.
        if (scheme.gradients.count(name))
            fail(tablePath + ": \"" + name + "\" is both a colour and a gradient");
        setColour(palette, name, row.dark, row.full, row.opacity);
    }
    for (const auto& [name, gradient] : scheme.gradients) {
        for (int k = 0; k < gradient.steps; ++k) {
            // Dividing by steps - 1 puts the first colour at 0 and the last at 1: five steps give
            // 0, 0.25, 0.5, 0.75 and 1. A single step takes position 0, which avoids dividing by
            // zero.
            double t = gradient.steps > 1 ? (double)k / (gradient.steps - 1) : 0.0;
            Rgb full = gradientAt(gradient, t);
            // Rounded first, so the ramp is built from a whole-number colour, just as a table
            // colour's ramp is.
            full = Rgb{std::round(full.r), std::round(full.g), std::round(full.b)};
            setColour(palette, name + "|" + std::to_string(k), Rgb{}, full, 1.0);
        }
        palette.setGradient(tmb::CString::fromUtf8(name), gradient.steps);
    }
    palette.updateFallback();
    writeDataSet(palette, outputPath);
    return 0;
}

} // namespace gfxtool
