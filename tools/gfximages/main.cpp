// gfximages: draws the editor's image sets from their description and writes
// them with the module's own image-set writer.
//
//   usage: gfximages Imagesets.txt output-folder [set-name ...]
//
// Every set of the description is written to "<output-folder>/<name>.is",
// each layer with its renderings at the interface scales 0.8, 1.0 and 1.25;
// set names given after the folder must be exactly the described sets. The description (Gfx/Imagesets/
// Imagesets.txt) holds the numbering, ranges, sizes, origins, colour slots
// and the shape parameters; the shapes themselves are drawn here with cairo.
//
// Description statements, one per line ('#' starts a comment):
//
//   set NAME [bpp 4]                 starts a set (2 bytes per pixel unless
//                                    bpp 4: the pixels' own colours)
//   include SET                      the ranges and images of an earlier set
//                                    (images declared later replace them)
//   range NAME FIRST LAST            a named range ("" is the default range)
//   image N size W H [origin X Y] [stored SW SH]
//                                    one image: nominal size at scale 1.0,
//                                    origin of the stored pixels (default 0 0)
//                                    and stored size (default the nominal
//                                    size grown by the margin -X, -Y on both
//                                    sides)
//   strip FIRST COUNT size W H [origin X Y] [stored SW SH]
//                                    COUNT images FIRST.. of one shape; the
//                                    shape is told its position t = 0..1
//   frame FIRST corner CW CH edge EW EH
//                                    the eight nine-slice images FIRST + 0..7
//                                    (bottom, left, right and top edge, then
//                                    the bottom-left, bottom-right, top-left
//                                    and top-right corner) cut from one box
//   layer SLOT SHAPE [key=value ...] a layer of the images just declared, in
//                                    colour slot SLOT, drawn by SHAPE with its
//                                    parameters (lengths in pixels at 1.0,
//                                    levels 0..255, opacities 0..1)
//
// Each layer is a coverage mask with ramp levels: the palette colours it
// when it is drawn. Sizes scale by rounding half away from zero; strokes of
// whole-pixel widths are placed on the pixel grid of each scale.

#include "Core/CError.h"
#include "Core/CFileWriter.h"
#include "Core/CMemoryWriteBuffer.h"
#include "Core/CString.h"
#include "Core/EmbeddedResource.h"
#include "Core/NumberText.h"
#include "Other/CImageSet.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

using namespace tmb;

// The tool makes resources and embeds none: an empty directory.
namespace tmb {
const EmbeddedResourceEntry embeddedResources[] = {{nullptr, ""}};
}

namespace {

constexpr double kScales[] = {0.8, 1.0, 1.25};
constexpr double kPi = 3.14159265358979323846;

struct ToolError {
    std::string message;
};

[[noreturn]] void fail(const std::string& message)
{
    throw ToolError{message};
}

int scaled(double v, double s)
{
    return (int)roundHalfAway(v * s);
}

// ---------------------------------------------------------------------------
// The description

double number(const std::string& text);

struct Params {
    std::map<std::string, std::string> values;

    double num(const std::string& key, double fallback) const
    {
        auto it = values.find(key);
        return it == values.end() ? fallback : number(it->second);
    }
    std::string text(const std::string& key, const std::string& fallback) const
    {
        auto it = values.find(key);
        return it == values.end() ? fallback : it->second;
    }
};

struct LayerDesc {
    int slot = 0;
    std::string shape;
    Params params;
    int line = 0;
};

enum class Kind { Single, Strip, Frame };

struct ImageGroup {
    Kind kind = Kind::Single;
    int first = 0;
    int count = 1;
    double w = 0, h = 0;     // nominal (image, strip) or corner size (frame)
    double ew = 0, eh = 0;   // frame edge lengths
    double ox = 0, oy = 0;   // origin
    double sw = -1, sh = -1; // stored size; -1: nominal grown by the margin
    std::vector<LayerDesc> layers;
    int line = 0;
};

struct SetDesc {
    std::string name;
    int bpp = 2;
    std::vector<std::pair<std::string, std::pair<int, int>>> ranges;
    std::vector<ImageGroup> groups;
};

std::vector<std::string> tokenize(const std::string& line)
{
    std::vector<std::string> tokens;
    size_t i = 0;
    while (i < line.size()) {
        if (line[i] == '#')
            break;
        if (isspace((unsigned char)line[i])) {
            ++i;
            continue;
        }
        std::string token;
        if (line[i] == '"') {
            size_t end = line.find('"', i + 1);
            if (end == std::string::npos)
                fail("unterminated quote");
            token = line.substr(i + 1, end - i - 1);
            i = end + 1;
        } else {
            while (i < line.size() && !isspace((unsigned char)line[i]) && line[i] != '#')
                token += line[i++];
        }
        tokens.push_back(token);
    }
    return tokens;
}

double number(const std::string& text)
{
    double v = 0;
    if (!parseNumber(text, v))
        fail("not a number: '" + text + "'");
    return v;
}

// Reads "size W H [origin X Y] [stored SW SH]" from position i.
void readGeometry(const std::vector<std::string>& t, size_t i, ImageGroup& g)
{
    while (i < t.size()) {
        if (t[i] == "size" && i + 2 < t.size()) {
            g.w = number(t[i + 1]);
            g.h = number(t[i + 2]);
        } else if (t[i] == "origin" && i + 2 < t.size()) {
            g.ox = number(t[i + 1]);
            g.oy = number(t[i + 2]);
        } else if (t[i] == "stored" && i + 2 < t.size()) {
            g.sw = number(t[i + 1]);
            g.sh = number(t[i + 2]);
        } else {
            fail("unexpected '" + t[i] + "'");
        }
        i += 3;
    }
    if (g.w <= 0 || g.h <= 0)
        fail("an image needs a size");
}

std::vector<SetDesc> readDescription(const std::string& path)
{
    std::ifstream in(path);
    if (!in)
        fail("cannot open " + path);
    std::vector<SetDesc> sets;
    std::string line;
    int lineNumber = 0;
    while (std::getline(in, line)) {
        ++lineNumber;
        try {
            auto t = tokenize(line);
            if (t.empty())
                continue;
            const std::string& word = t[0];
            if (word == "set") {
                if (t.size() != 2 && !(t.size() == 4 && t[2] == "bpp"))
                    fail("set NAME [bpp N]");
                SetDesc set;
                set.name = t[1];
                if (t.size() == 4)
                    set.bpp = (int)number(t[3]);
                if (set.bpp != 2 && set.bpp != 4)
                    fail("bpp is 2 or 4");
                sets.push_back(set);
                continue;
            }
            if (sets.empty())
                fail("'" + word + "' before the first set");
            SetDesc& set = sets.back();
            if (word == "include") {
                if (t.size() != 2)
                    fail("include SET");
                auto it = std::find_if(sets.begin(), sets.end() - 1, [&](const SetDesc& d) { return d.name == t[1]; });
                if (it == sets.end() - 1)
                    fail("no earlier set named " + t[1]);
                SetDesc copy = *it;
                set.ranges.insert(set.ranges.end(), copy.ranges.begin(), copy.ranges.end());
                set.groups.insert(set.groups.end(), copy.groups.begin(), copy.groups.end());
            } else if (word == "range") {
                if (t.size() != 4)
                    fail("range NAME FIRST LAST");
                set.ranges.push_back({t[1], {(int)number(t[2]), (int)number(t[3])}});
            } else if (word == "image") {
                if (t.size() < 5)
                    fail("image N size W H ...");
                ImageGroup g;
                g.first = (int)number(t[1]);
                g.line = lineNumber;
                readGeometry(t, 2, g);
                set.groups.push_back(g);
            } else if (word == "strip") {
                if (t.size() < 6)
                    fail("strip FIRST COUNT size W H ...");
                ImageGroup g;
                g.kind = Kind::Strip;
                g.first = (int)number(t[1]);
                g.count = (int)number(t[2]);
                g.line = lineNumber;
                if (g.count < 2)
                    fail("a strip has at least two images");
                readGeometry(t, 3, g);
                set.groups.push_back(g);
            } else if (word == "frame") {
                if (t.size() != 8 || t[2] != "corner" || t[5] != "edge")
                    fail("frame FIRST corner CW CH edge EW EH");
                ImageGroup g;
                g.kind = Kind::Frame;
                g.first = (int)number(t[1]);
                g.count = 8;
                g.w = number(t[3]);
                g.h = number(t[4]);
                g.ew = number(t[6]);
                g.eh = number(t[7]);
                g.line = lineNumber;
                set.groups.push_back(g);
            } else if (word == "layer") {
                if (t.size() < 3)
                    fail("layer SLOT SHAPE ...");
                if (set.groups.empty())
                    fail("a layer before its image");
                LayerDesc layer;
                layer.slot = (int)number(t[1]);
                layer.shape = t[2];
                layer.line = lineNumber;
                if (layer.slot < 0 || layer.slot > 3)
                    fail("colour slots are 0 to 3");
                for (size_t i = 3; i < t.size(); ++i) {
                    size_t eq = t[i].find('=');
                    if (eq == std::string::npos)
                        fail("parameter '" + t[i] + "' is not key=value");
                    layer.params.values[t[i].substr(0, eq)] = t[i].substr(eq + 1);
                }
                set.groups.back().layers.push_back(layer);
            } else {
                fail("unknown statement '" + word + "'");
            }
        } catch (const ToolError& e) {
            fail(path + ":" + std::to_string(lineNumber) + ": " + e.message);
        } catch (const std::exception& e) {
            fail(path + ":" + std::to_string(lineNumber) + ": " + e.what());
        }
    }
    return sets;
}

// ---------------------------------------------------------------------------
// Drawing

// What a shape draws into: a cairo context whose origin is the top-left of
// the nominal box, in device pixels at the scale.
struct Canvas {
    cairo_t* cr = nullptr;
    double s = 1.0;
    int w = 0, h = 0;       // nominal size at the scale
    int sw = 0, sh = 0;     // stored size at the scale
    int ox = 0, oy = 0;     // origin at the scale (stored top-left)
    double t = 0.0;         // position in a strip
    int part = -1;          // frame part, or -1
    const Params* p = nullptr;

    double num(const char* key, double fallback) const { return p->num(key, fallback); }
    // A length parameter in device pixels.
    double len(const char* key, double fallback) const { return p->num(key, fallback) * s; }
    // A stroke width in whole device pixels (at least one).
    double px(const char* key, double fallback) const
    {
        return std::max(1.0, (double)scaled(p->num(key, fallback), s));
    }
    void level(double lv, double alpha = 1.0) const
    {
        double g = std::clamp(lv, 0.0, 255.0) / 255.0;
        cairo_set_source_rgba(cr, g, g, g, alpha);
    }
    // The centre of a stroke of width lw placed at a grid position: on a
    // pixel centre for odd widths, on a pixel edge for even ones.
    static double snap(double v, double lw)
    {
        int iw = (int)std::lround(lw);
        return iw % 2 ? std::floor(v) + 0.5 : std::round(v);
    }
};

using Shape = std::function<void(Canvas&)>;

void roundedRect(cairo_t* cr, double x, double y, double w, double h, double r)
{
    r = std::max(0.0, std::min(r, std::min(w, h) / 2));
    cairo_new_sub_path(cr);
    cairo_arc(cr, x + w - r, y + r, r, -kPi / 2, 0);
    cairo_arc(cr, x + w - r, y + h - r, r, 0, kPi / 2);
    cairo_arc(cr, x + r, y + h - r, r, kPi / 2, kPi);
    cairo_arc(cr, x + r, y + r, r, kPi, 3 * kPi / 2);
    cairo_close_path(cr);
}

// A soft shape drawn per pixel: alpha from the signed distance d (negative
// inside) of a rounded rectangle, fading over blur pixels.
void softRoundedRect(Canvas& c, double x, double y, double w, double h, double r, double blur, double level,
                     double alpha)
{
    cairo_surface_t* surface = cairo_get_target(c.cr);
    cairo_surface_flush(surface);
    uint8_t* data = cairo_image_surface_get_data(surface);
    int stride = cairo_image_surface_get_stride(surface);
    double cx = x + w / 2, cy = y + h / 2;
    double hx = w / 2 - r, hy = h / 2 - r;
    blur = std::max(blur, 0.5);
    for (int j = 0; j < c.sh; ++j)
        for (int i = 0; i < c.sw; ++i) {
            double px = i + c.ox + 0.5, py = j + c.oy + 0.5;
            double qx = std::fabs(px - cx) - hx, qy = std::fabs(py - cy) - hy;
            double outside = std::hypot(std::max(qx, 0.0), std::max(qy, 0.0));
            double d = outside + std::min(std::max(qx, qy), 0.0) - r;
            double u = std::clamp(0.5 - d / blur, 0.0, 1.0);
            double a = alpha * u * u * (3 - 2 * u);
            if (a <= 0)
                continue;
            uint8_t* o = data + j * stride + i * 4;
            // Over what is there (premultiplied).
            double g = level / 255.0;
            for (int k = 0; k < 3; ++k)
                o[k] = (uint8_t)std::lround(g * a * 255 + o[k] * (1 - a));
            o[3] = (uint8_t)std::lround(a * 255 + o[3] * (1 - a));
        }
    cairo_surface_mark_dirty(surface);
}

// Frames: a rounded box of the frame's full size; the parts are cut from it.
//   r radius, line outline width, face/edge levels, hi/lo the level of the
//   top highlight and bottom shade rows (0: none), inset the distance of the
//   shape from the box edge, alpha the face opacity, style solid, field
//   (a recessed field: a shade inside the top edge), shadow (a soft box,
//   blur pixels wide) or tab (square bottom).
void shapeFrame(Canvas& c)
{
    cairo_t* cr = c.cr;
    std::string style = c.p->text("style", "solid");
    double inset = c.len("inset", 0);
    double x = std::round(inset), y = std::round(inset);
    double w = c.w - 2 * x, h = c.h - 2 * y;
    double r = c.len("r", 3);
    if (style == "shadow") {
        double blur = c.len("blur", 6);
        softRoundedRect(c, x + blur / 2, y + blur / 2 + c.len("dy", 0), w - blur, h - blur, r, blur,
                        c.num("face", 0), c.num("alpha", 0.5));
        return;
    }
    double line = c.num("line", 1) > 0 ? c.px("line", 1) : 0;
    double alpha = c.num("alpha", 1);
    double bottomExtra = style == "tab" ? r : 0;
    // Outline, then the face inside it.
    if (line > 0) {
        roundedRect(cr, x, y, w, h + bottomExtra, r);
        c.level(c.num("edge", 40), alpha);
        cairo_fill(cr);
    }
    roundedRect(cr, x + line, y + line, w - 2 * line, h + bottomExtra - 2 * line, std::max(0.0, r - line));
    c.level(c.num("face", 200), alpha);
    cairo_fill_preserve(cr);
    cairo_save(cr);
    cairo_clip(cr);
    double band = std::max(1.0, (double)scaled(c.num("band", 1), c.s));
    if (c.num("hi", 0) > 0) {
        c.level(c.num("hi", 0), alpha);
        cairo_rectangle(cr, x, y + line, w, band);
        cairo_fill(cr);
    }
    if (c.num("lo", 0) > 0 && style != "tab") {
        c.level(c.num("lo", 0), alpha);
        cairo_rectangle(cr, x, y + h - line - band, w, band);
        cairo_fill(cr);
    }
    if (style == "field") {
        // A recessed field: a soft shade below the top edge.
        cairo_pattern_t* shade = cairo_pattern_create_linear(0, y + line, 0, y + line + 3 * band);
        cairo_pattern_add_color_stop_rgba(shade, 0, 0, 0, 0, 0.45 * alpha);
        cairo_pattern_add_color_stop_rgba(shade, 1, 0, 0, 0, 0);
        cairo_set_source(cr, shade);
        cairo_rectangle(cr, x, y + line, w, 3 * band);
        cairo_fill(cr);
        cairo_pattern_destroy(shade);
    }
    cairo_restore(cr);
}

// A filled triangle pointing in a direction, centred in the box.
void shapeArrow(Canvas& c)
{
    cairo_t* cr = c.cr;
    std::string dir = c.p->text("dir", "right");
    double aw = c.len("w", 5), ah = c.len("h", 8);
    double cx = c.w / 2.0 + c.len("dx", 0), cy = c.h / 2.0 + c.len("dy", 0);
    c.level(c.num("level", 255));
    if (dir == "right" || dir == "left") {
        double sign = dir == "right" ? 1 : -1;
        cairo_move_to(cr, cx - sign * aw / 2, cy - ah / 2);
        cairo_line_to(cr, cx + sign * aw / 2, cy);
        cairo_line_to(cr, cx - sign * aw / 2, cy + ah / 2);
    } else {
        double sign = dir == "down" ? 1 : -1;
        cairo_move_to(cr, cx - ah / 2, cy - sign * aw / 2);
        cairo_line_to(cr, cx, cy + sign * aw / 2);
        cairo_line_to(cr, cx + ah / 2, cy - sign * aw / 2);
    }
    cairo_close_path(cr);
    cairo_fill(cr);
}

// A chevron (two strokes) pointing in a direction.
void shapeChevron(Canvas& c)
{
    cairo_t* cr = c.cr;
    std::string dir = c.p->text("dir", "right");
    double aw = c.len("w", 4), ah = c.len("h", 8);
    double lw = c.num("line", 1.5) * c.s;
    double cx = c.w / 2.0, cy = c.h / 2.0;
    double sign = (dir == "right" || dir == "down") ? 1 : -1;
    if (dir == "right" || dir == "left") {
        cairo_move_to(cr, cx - sign * aw / 2, cy - ah / 2);
        cairo_line_to(cr, cx + sign * aw / 2, cy);
        cairo_line_to(cr, cx - sign * aw / 2, cy + ah / 2);
    } else {
        cairo_move_to(cr, cx - ah / 2, cy - sign * aw / 2);
        cairo_line_to(cr, cx, cy + sign * aw / 2);
        cairo_line_to(cr, cx + ah / 2, cy - sign * aw / 2);
    }
    cairo_set_line_width(cr, lw);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
    c.level(c.num("level", 255));
    cairo_stroke(cr);
}

// An arrow: a shaft with a head, pointing right or left.
void shapeShaftArrow(Canvas& c)
{
    cairo_t* cr = c.cr;
    double lw = c.px("line", 1);
    double cy = Canvas::snap(c.h / 2.0, lw);
    double x0 = c.len("x0", 1), x1 = c.w - c.len("x1", 1);
    double head = c.len("head", 3);
    bool left = c.p->text("dir", "right") == "left";
    c.level(c.num("level", 255));
    cairo_set_line_width(cr, lw);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_BUTT);
    double tip = left ? x0 : x1, tail = left ? x1 : x0, sign = left ? -1 : 1;
    cairo_move_to(cr, tail, cy);
    cairo_line_to(cr, tip - sign * head * 0.8, cy);
    cairo_stroke(cr);
    cairo_move_to(cr, tip, cy);
    cairo_line_to(cr, tip - sign * head * 1.3, cy - head);
    cairo_line_to(cr, tip - sign * head * 1.3, cy + head);
    cairo_close_path(cr);
    cairo_fill(cr);
}

// A horizontal rule: a hairline across the box, fading out at the right.
void shapeRule(Canvas& c)
{
    cairo_t* cr = c.cr;
    double lw = c.px("line", 1);
    double y = std::floor(c.h / 2.0 - lw / 2);
    cairo_pattern_t* fade = cairo_pattern_create_linear(0, 0, c.w, 0);
    double g = c.num("level", 200) / 255.0;
    cairo_pattern_add_color_stop_rgba(fade, 0, g, g, g, 1);
    cairo_pattern_add_color_stop_rgba(fade, c.num("fade", 0.7), g, g, g, 1);
    cairo_pattern_add_color_stop_rgba(fade, 1, g, g, g, 0);
    cairo_set_source(cr, fade);
    cairo_rectangle(cr, 0, y, c.w, lw);
    cairo_fill(cr);
    cairo_pattern_destroy(fade);
}

// A disc (r radius; ring: outline width, hole: inner radius of an annulus),
// centred in the box or at cx, cy, shifted by shiftx, shifty device pixels.
void shapeDisc(Canvas& c)
{
    cairo_t* cr = c.cr;
    double cx = c.p->values.count("cx") ? c.len("cx", 0) : c.w / 2.0;
    double cy = c.p->values.count("cy") ? c.len("cy", 0) : c.h / 2.0;
    cx += c.num("shiftx", 0);
    cy += c.num("shifty", 0);
    double r = c.len("r", 4);
    double ring = c.num("ring", 0);
    if (c.num("blur", 0) > 0) {
        double blur = c.len("blur", 0);
        softRoundedRect(c, cx - r, cy - r, 2 * r, 2 * r, r, blur, c.num("level", 0), c.num("alpha", 0.5));
        return;
    }
    c.level(c.num("level", 255), c.num("alpha", 1));
    if (ring > 0) {
        double lw = c.num("ring", 1) * c.s;
        cairo_set_line_width(cr, lw);
        cairo_arc(cr, cx, cy, r - lw / 2, 0, 2 * kPi);
        cairo_stroke(cr);
    } else {
        cairo_arc(cr, cx, cy, r, 0, 2 * kPi);
        if (c.num("hole", 0) > 0) {
            cairo_new_sub_path(cr);
            cairo_arc_negative(cr, cx, cy, c.len("hole", 0), 2 * kPi, 0);
        }
        cairo_fill(cr);
    }
    if (c.num("spot", 0) > 0) {
        // A highlight on the upper left.
        cairo_pattern_t* spot = cairo_pattern_create_radial(cx - r * 0.35, cy - r * 0.4, 0, cx, cy, r);
        double g = c.num("spot", 255) / 255.0;
        cairo_pattern_add_color_stop_rgba(spot, 0, g, g, g, 0.9);
        cairo_pattern_add_color_stop_rgba(spot, 1, g, g, g, 0);
        cairo_set_source(cr, spot);
        cairo_arc(cr, cx, cy, r - (ring > 0 ? 0 : 0.5), 0, 2 * kPi);
        cairo_fill(cr);
        cairo_pattern_destroy(spot);
    }
}

// A soft elliptical light: opacity falling from the centre to the edge.
void shapeGlow(Canvas& c)
{
    cairo_t* cr = c.cr;
    double g = c.num("level", 255) / 255.0, a = c.num("alpha", 0.4);
    cairo_save(cr);
    cairo_translate(cr, c.w / 2.0, c.h / 2.0);
    cairo_scale(cr, c.w / 2.0, c.h / 2.0);
    cairo_pattern_t* glow = cairo_pattern_create_radial(0, 0, 0, 0, 0, 1);
    for (int i = 0; i <= 8; ++i) {
        double u = i / 8.0;
        double v = 1 - u;
        cairo_pattern_add_color_stop_rgba(glow, u, g, g, g, a * v * v * (3 - 2 * v));
    }
    cairo_set_source(cr, glow);
    cairo_arc(cr, 0, 0, 1, 0, 2 * kPi);
    cairo_fill(cr);
    cairo_pattern_destroy(glow);
    cairo_restore(cr);
}

// A tiling grain: light and dark specks with a faint horizontal brush.
void shapeGrain(Canvas& c)
{
    cairo_surface_t* surface = cairo_get_target(c.cr);
    cairo_surface_flush(surface);
    uint8_t* data = cairo_image_surface_get_data(surface);
    int stride = cairo_image_surface_get_stride(surface);
    uint32_t seed = (uint32_t)c.num("seed", 1);
    double amin = c.num("amin", 0.03), amax = c.num("amax", 0.12);
    // A brush streak value per row keeps the grain tileable.
    std::vector<double> streak(c.sh);
    for (int j = 0; j < c.sh; ++j) {
        seed = seed * 1664525u + 1013904223u;
        streak[j] = (seed >> 8) / 16777216.0;
    }
    for (int j = 0; j < c.sh; ++j)
        for (int i = 0; i < c.sw; ++i) {
            seed = seed * 1664525u + 1013904223u;
            double n = (seed >> 8) / 16777216.0;
            double bright = 0.5 * n + 0.5 * streak[j];
            double level = bright > 0.5 ? 255 : 0;
            double a = amin + (amax - amin) * std::fabs(bright - 0.5) * 2;
            uint8_t* o = data + j * stride + i * 4;
            uint8_t A = (uint8_t)std::lround(a * 255);
            uint8_t G = (uint8_t)std::lround(level / 255 * A);
            o[0] = o[1] = o[2] = G;
            o[3] = A;
        }
    cairo_surface_mark_dirty(surface);
}

// The knob of the film strip. Angles in the knob's measure: 0 left, 0.25 up,
// 0.5 right, 0.75 down; frame t points at zone0 + span * t.
struct KnobGeometry {
    double cx, cy, s;
    double zone0, span;
    explicit KnobGeometry(const Canvas& c)
        : cx(c.len("cx", 35)), cy(c.len("cy", 33.3)), s(c.s), zone0(c.num("zone0", 0.89)),
          span(c.num("span", 0.71))
    {
    }
    static double screenAngle(double turn) { return 2 * kPi * turn + kPi; }
};

void shapeKnobBody(Canvas& c)
{
    cairo_t* cr = c.cr;
    KnobGeometry k(c);
    double track = c.len("track", 27.5), trackWidth = c.len("trackwidth", 3.5);
    // The groove of the value arc.
    cairo_set_line_width(cr, trackWidth);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    c.level(c.num("groove", 70));
    cairo_arc(cr, k.cx, k.cy, track, KnobGeometry::screenAngle(k.zone0),
              KnobGeometry::screenAngle(k.zone0 + k.span));
    cairo_stroke(cr);
    // Scale marks at the ends and the middle of the zone.
    double outer = c.len("marks", 32.5);
    cairo_set_line_width(cr, std::max(1.0, c.s * 1.2));
    c.level(c.num("marklevel", 150));
    for (double u : {0.0, 0.5, 1.0}) {
        double a = KnobGeometry::screenAngle(k.zone0 + k.span * u);
        cairo_move_to(cr, k.cx + std::cos(a) * (track + trackWidth / 2 + c.s), k.cy + std::sin(a) * (track + trackWidth / 2 + c.s));
        cairo_line_to(cr, k.cx + std::cos(a) * outer, k.cy + std::sin(a) * outer);
        cairo_stroke(cr);
    }
    // The cap: a dark rim, a bevel lit from above, the face.
    double r = c.len("r", 20);
    c.level(c.num("rim", 25));
    cairo_arc(cr, k.cx, k.cy, r, 0, 2 * kPi);
    cairo_fill(cr);
    double bevel = r - std::max(1.0, c.s);
    cairo_pattern_t* lit = cairo_pattern_create_linear(0, k.cy - bevel, 0, k.cy + bevel);
    double hi = c.num("bevelhi", 240) / 255.0, lo = c.num("bevello", 110) / 255.0;
    cairo_pattern_add_color_stop_rgb(lit, 0, hi, hi, hi);
    cairo_pattern_add_color_stop_rgb(lit, 1, lo, lo, lo);
    cairo_set_source(cr, lit);
    cairo_arc(cr, k.cx, k.cy, bevel, 0, 2 * kPi);
    cairo_fill(cr);
    cairo_pattern_destroy(lit);
    double face = bevel - c.len("bevel", 2.2);
    cairo_pattern_t* shade = cairo_pattern_create_radial(k.cx - face * 0.3, k.cy - face * 0.45, face * 0.1, k.cx,
                                                         k.cy, face * 1.1);
    double f0 = c.num("facehi", 215) / 255.0, f1 = c.num("face", 175) / 255.0;
    cairo_pattern_add_color_stop_rgb(shade, 0, f0, f0, f0);
    cairo_pattern_add_color_stop_rgb(shade, 1, f1, f1, f1);
    cairo_set_source(cr, shade);
    cairo_arc(cr, k.cx, k.cy, face, 0, 2 * kPi);
    cairo_fill(cr);
    cairo_pattern_destroy(shade);
}

// The knob's value: an arc on the groove from the start of the zone to the
// value (arc=0 leaves it out), and the pointer on the cap. At the zone's start
// (t = 0) the arc is empty: a knob at its zero shows the pointer alone.
void shapeKnobValue(Canvas& c)
{
    cairo_t* cr = c.cr;
    KnobGeometry k(c);
    const double a0 = KnobGeometry::screenAngle(k.zone0);
    const double a1 = KnobGeometry::screenAngle(k.zone0 + k.span * c.t);
    c.level(c.num("level", 255));
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    if (c.t > 0 && c.num("arc", 1) != 0) {
        cairo_set_line_width(cr, c.len("width", 3.5));
        cairo_arc(cr, k.cx, k.cy, c.len("track", 27.5), a0, a1);
        cairo_stroke(cr);
    }
    const double r0 = c.len("r0", 7), r1 = c.len("r1", 16.5);
    cairo_set_line_width(cr, c.len("pointerwidth", 2.6));
    cairo_move_to(cr, k.cx + std::cos(a1) * r0, k.cy + std::sin(a1) * r0);
    cairo_line_to(cr, k.cx + std::cos(a1) * r1, k.cy + std::sin(a1) * r1);
    cairo_stroke(cr);
}

// One piece of the knob's value arc: the groove between frame steps i and
// i + 1 of steps (i = t * (steps - 1) in a strip of steps pieces). The pieces
// are cut by wedges without smoothing, so that each pixel belongs to exactly
// one piece and the laid pieces join without a seam.
void shapeKnobArcPiece(Canvas& c)
{
    cairo_t* cr = c.cr;
    KnobGeometry k(c);
    const double steps = c.num("steps", 84);
    const double i = std::round(c.t * (steps - 1));
    const double a0 = KnobGeometry::screenAngle(k.zone0 + k.span * i / steps);
    const double a1 = KnobGeometry::screenAngle(k.zone0 + k.span * (i + 1) / steps);
    const double far = (c.w + c.h) * 2.0;
    cairo_save(cr);
    cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);
    cairo_move_to(cr, k.cx, k.cy);
    cairo_line_to(cr, k.cx + std::cos(a0) * far, k.cy + std::sin(a0) * far);
    cairo_arc(cr, k.cx, k.cy, far, a0, a1);
    cairo_close_path(cr);
    cairo_clip(cr);
    cairo_set_antialias(cr, CAIRO_ANTIALIAS_DEFAULT);
    c.level(c.num("level", 255));
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_BUTT);
    cairo_set_line_width(cr, c.len("width", 3.5));
    // A little beyond the wedge on both sides: the clip makes the cut.
    const double pad = k.span / steps;
    cairo_arc(cr, k.cx, k.cy, c.len("track", 27.5), a0 - 2 * kPi * pad, a1 + 2 * kPi * pad);
    cairo_stroke(cr);
    cairo_restore(cr);
}

// The backdrop of the knob's value labels: a dark ring behind the labels,
// faded at its rims; with open, only the arc the labels stand on.
void shapeLabelRing(Canvas& c)
{
    double cx = c.w / 2.0, cy = c.len("cy", 46);
    double r0 = c.len("r0", 31), r1 = c.len("r1", 47);
    cairo_t* cr = c.cr;
    cairo_pattern_t* ring = cairo_pattern_create_radial(cx, cy, r0 - c.s * 3, cx, cy, r1);
    double g = c.num("level", 40) / 255.0, a = c.num("alpha", 0.85);
    cairo_pattern_add_color_stop_rgba(ring, 0, g, g, g, 0);
    cairo_pattern_add_color_stop_rgba(ring, 0.15, g, g, g, a);
    cairo_pattern_add_color_stop_rgba(ring, 0.85, g, g, g, a);
    cairo_pattern_add_color_stop_rgba(ring, 1, g, g, g, 0);
    cairo_set_source(cr, ring);
    const double open = c.num("open", 0);
    if (open > 0) {
        // An arc over the top with round ends, open at the bottom by `open`
        // of a turn: the labels' arc, leaving free what lies below the
        // centre (a knob's caption and value).
        const double from = kPi / 2 + open * kPi, to = kPi / 2 + (2 - open) * kPi;
        const double inner = r0 - c.s * 3;
        cairo_set_line_width(cr, r1 - inner);
        cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
        cairo_arc(cr, cx, cy, (inner + r1) / 2, from, to);
        cairo_stroke(cr);
    } else {
        cairo_arc(cr, cx, cy, r1, 0, 2 * kPi);
        cairo_fill(cr);
    }
    cairo_pattern_destroy(ring);
}

// Line icons drawn on the box: "check", "plus", "minus", "cross", "menu",
// "list", "undo", "redo", "mouse" (left or right button), "lamp"; with face
// a level, on a rounded face of that level (r its radius, rim its edge).
void shapeIcon(Canvas& c)
{
    cairo_t* cr = c.cr;
    std::string icon = c.p->text("icon", "check");
    double lw = c.num("line", 1.5) * c.s;
    double W = c.w, H = c.h;
    double m = c.len("margin", 3);
    if (c.num("face", 0) > 0) {
        // A face behind the icon: a rounded square with a dark rim.
        double rim = std::max(1.0, (double)scaled(1, c.s));
        roundedRect(cr, 0, 0, W, H, c.len("r", 3));
        c.level(c.num("rim", 20));
        cairo_fill(cr);
        roundedRect(cr, rim, rim, W - 2 * rim, H - 2 * rim, std::max(0.0, c.len("r", 3) - rim));
        c.level(c.num("face", 0));
        cairo_fill(cr);
        c.level(c.num("face", 0) + 30);
        cairo_rectangle(cr, rim, rim, W - 2 * rim, rim);
        cairo_fill(cr);
    }
    cairo_set_line_width(cr, lw);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
    c.level(c.num("level", 255), c.num("alpha", 1));
    if (icon == "check") {
        cairo_move_to(cr, m, H * 0.55);
        cairo_line_to(cr, W * 0.42, H - m);
        cairo_line_to(cr, W - m, m);
        cairo_stroke(cr);
    } else if (icon == "plus" || icon == "minus") {
        double px = c.px("line", 1.5);
        double y = Canvas::snap(H / 2.0, px), x = Canvas::snap(W / 2.0, px);
        cairo_set_line_width(cr, px);
        cairo_set_line_cap(cr, CAIRO_LINE_CAP_BUTT);
        cairo_move_to(cr, std::round(m), y);
        cairo_line_to(cr, W - std::round(m), y);
        if (icon == "plus") {
            cairo_move_to(cr, x, std::round(m));
            cairo_line_to(cr, x, H - std::round(m));
        }
        cairo_stroke(cr);
    } else if (icon == "cross") {
        cairo_move_to(cr, m, m);
        cairo_line_to(cr, W - m, H - m);
        cairo_move_to(cr, W - m, m);
        cairo_line_to(cr, m, H - m);
        cairo_stroke(cr);
    } else if (icon == "menu" || icon == "list") {
        double px = c.px("line", 1);
        cairo_set_line_width(cr, px);
        cairo_set_line_cap(cr, CAIRO_LINE_CAP_BUTT);
        int rows = 3;
        double gap = std::round((H - 2 * m) / (rows - 1));
        double top = std::round((H - gap * (rows - 1)) / 2);
        for (int i = 0; i < rows; ++i) {
            double y = Canvas::snap(top + i * gap, px);
            double x0 = std::round(m) + (icon == "list" ? std::round(3 * c.s) : 0);
            cairo_move_to(cr, x0, y);
            cairo_line_to(cr, W - std::round(m), y);
            cairo_stroke(cr);
            if (icon == "list") {
                cairo_rectangle(cr, std::round(m), y - px / 2, px, px);
                cairo_fill(cr);
            }
        }
    } else if (icon == "undo" || icon == "redo") {
        double sign = icon == "undo" ? 1 : -1;
        double cx = W / 2.0, cy = H / 2.0 + c.s;
        double r = std::min(W, H) / 2.0 - m;
        cairo_save(cr);
        cairo_translate(cr, cx, cy);
        cairo_scale(cr, sign, 1);
        cairo_arc(cr, 0, 0, r, -kPi * 0.95, kPi * 0.45);
        cairo_stroke(cr);
        // The head at the start of the arc, pointing down-left.
        double hx = -r, hy = 0;
        double hs = c.len("head", 3.5);
        cairo_move_to(cr, hx - hs, hy - hs * 0.9);
        cairo_line_to(cr, hx + hs * 0.1, hy + hs * 0.9);
        cairo_line_to(cr, hx + hs, hy - hs * 0.9);
        cairo_close_path(cr);
        cairo_fill(cr);
        cairo_restore(cr);
    } else if (icon == "mouse") {
        double bw = W - 2 * m, bh = H - 2 * m;
        double x = Canvas::snap(m, lw), y = Canvas::snap(m, lw);
        roundedRect(cr, x, y, bw, bh, bw / 2);
        cairo_stroke(cr);
        bool left = c.p->text("button", "left") == "left";
        cairo_save(cr);
        roundedRect(cr, x, y, bw, bh, bw / 2);
        cairo_clip(cr);
        cairo_rectangle(cr, left ? x : x + bw / 2, y, bw / 2, bh * 0.42);
        cairo_fill(cr);
        cairo_restore(cr);
    } else if (icon == "lamp") {
        double r = std::min(W, H) / 2.0 - m;
        if (c.num("on", 0) > 0) {
            softRoundedRect(c, W / 2.0 - r - m / 2, H / 2.0 - r - m / 2, 2 * r + m, 2 * r + m, r + m / 2, m * 1.5,
                            255, 0.5);
            c.level(255);
        } else {
            c.level(c.num("offlevel", 90));
        }
        cairo_arc(cr, W / 2.0, H / 2.0, r, 0, 2 * kPi);
        cairo_fill(cr);
        c.level(c.num("rim", 30));
        cairo_set_line_width(cr, std::max(1.0, c.s));
        cairo_arc(cr, W / 2.0, H / 2.0, r, 0, 2 * kPi);
        cairo_stroke(cr);
    } else {
        fail("unknown icon " + icon);
    }
}

// The window close button: a cross in a ring, with a soft glow around it in
// the stored margin; pushed: darker and one pixel lower.
void shapeClose(Canvas& c)
{
    cairo_t* cr = c.cr;
    bool pushed = c.num("pushed", 0) > 0;
    double cx = c.w / 2.0, cy = c.h / 2.0 + (pushed ? std::max(1.0, std::round(c.s)) : 0);
    double r = c.len("r", 9);
    softRoundedRect(c, cx - r - 2 * c.s, cy - r - 2 * c.s, 2 * r + 4 * c.s, 2 * r + 4 * c.s, r + 2 * c.s,
                    c.len("glow", 8), 0, pushed ? 0.25 : 0.45);
    c.level(pushed ? c.num("pushedface", 120) : c.num("face", 170));
    cairo_arc(cr, cx, cy, r, 0, 2 * kPi);
    cairo_fill(cr);
    c.level(c.num("rimlevel", 40));
    cairo_set_line_width(cr, std::max(1.0, c.s));
    cairo_arc(cr, cx, cy, r - 0.5 * std::max(1.0, c.s), 0, 2 * kPi);
    cairo_stroke(cr);
    double a = r * 0.42;
    cairo_set_line_width(cr, c.len("line", 2));
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    c.level(c.num("mark", 255));
    cairo_move_to(cr, cx - a, cy - a);
    cairo_line_to(cr, cx + a, cy + a);
    cairo_move_to(cr, cx + a, cy - a);
    cairo_line_to(cr, cx - a, cy + a);
    cairo_stroke(cr);
}

// The A/B switch: a pill in two halves, the selected half lit; part=lamp
// draws only the lamp under the selected half's letter.
void shapeAB(Canvas& c)
{
    cairo_t* cr = c.cr;
    double lw = std::max(1.0, (double)scaled(1, c.s));
    double r = c.len("r", 4);
    bool b = c.p->text("lit", "a") == "b";
    if (c.p->text("part", "face") == "lamp") {
        const double half = std::round(c.w / 2.0), inset = std::round(c.len("inset", 5));
        const double height = std::max(1.0, (double)scaled(c.num("height", 2), c.s));
        const double y = c.h - lw - std::round(c.len("bottom", 2)) - height;
        const double x0 = (b ? half : 0.0) + inset, x1 = (b ? c.w : half) - inset;
        c.level(c.num("level", 255));
        roundedRect(cr, x0, y, x1 - x0, height, height / 2);
        cairo_fill(cr);
        return;
    }
    roundedRect(cr, 0, 0, c.w, c.h, r);
    c.level(c.num("edge", 30));
    cairo_fill(cr);
    double half = std::round(c.w / 2.0);
    cairo_save(cr);
    roundedRect(cr, lw, lw, c.w - 2 * lw, c.h - 2 * lw, r - lw);
    cairo_clip(cr);
    c.level(b ? c.num("off", 110) : c.num("on", 235));
    cairo_rectangle(cr, 0, 0, half, c.h);
    cairo_fill(cr);
    c.level(b ? c.num("on", 235) : c.num("off", 110));
    cairo_rectangle(cr, half, 0, c.w - half, c.h);
    cairo_fill(cr);
    c.level(c.num("edge", 30));
    cairo_rectangle(cr, half - std::floor(lw / 2), 0, lw, c.h);
    cairo_fill(cr);
    c.level(255, 0.35);
    cairo_rectangle(cr, 0, lw, c.w, lw);
    cairo_fill(cr);
    cairo_restore(cr);
}

// The swatch of a colour scheme: slot layers "base" (a shadow), "outer" (a
// rounded square), "inner" (a disc), "text" (a tick).
void shapePalIcon(Canvas& c)
{
    cairo_t* cr = c.cr;
    std::string part = c.p->text("part", "outer");
    double lw = std::max(1.0, (double)scaled(1, c.s));
    double m = std::round(c.len("margin", 2));
    double size = std::min(c.w, c.h) - 2 * m;
    double x = std::round((c.w - size) / 2), y = std::round((c.h - size) / 2);
    if (part == "base") {
        softRoundedRect(c, x, y + lw, size, size, c.len("r", 4), c.len("blur", 3), 0, 0.6);
    } else if (part == "outer") {
        roundedRect(cr, x, y, size, size, c.len("r", 4));
        roundedRect(cr, x + 2 * lw, y + 2 * lw, size - 4 * lw, size - 4 * lw, std::max(0.0, c.len("r", 4) - 2 * lw));
        cairo_set_fill_rule(cr, CAIRO_FILL_RULE_EVEN_ODD);
        c.level(255);
        cairo_fill(cr);
        cairo_set_fill_rule(cr, CAIRO_FILL_RULE_WINDING);
    } else if (part == "inner") {
        roundedRect(cr, x + 3 * lw, y + 3 * lw, size - 6 * lw, size - 6 * lw, std::max(0.0, c.len("r", 4) - 3 * lw));
        cairo_pattern_t* lit = cairo_pattern_create_linear(0, y, 0, y + size);
        cairo_pattern_add_color_stop_rgb(lit, 0, 1, 1, 1);
        cairo_pattern_add_color_stop_rgb(lit, 1, 0.7, 0.7, 0.7);
        cairo_set_source(cr, lit);
        cairo_fill(cr);
        cairo_pattern_destroy(lit);
    } else if (part == "none") {
        // an empty layer: the swatch at rest has no tick
    } else {
        double cx = c.w / 2.0, cy = c.h / 2.0, a = size * 0.2;
        cairo_set_line_width(cr, c.len("line", 1.6));
        cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
        cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
        c.level(255);
        cairo_move_to(cr, cx - a, cy);
        cairo_line_to(cr, cx - a * 0.25, cy + a * 0.75);
        cairo_line_to(cr, cx + a, cy - a * 0.7);
        cairo_stroke(cr);
    }
}

// Scroll-bar thumb pieces; orient h or v, piece body, endcap, startcap,
// endhandle, starthandle; part fill (slot 0) or edge (slot 1).
void shapeThumb(Canvas& c)
{
    cairo_t* cr = c.cr;
    bool vertical = c.p->text("orient", "h") == "v";
    std::string piece = c.p->text("piece", "body");
    bool edge = c.p->text("part", "fill") == "edge";
    if (vertical) {
        // Draw the horizontal piece transposed.
        cairo_matrix_t m = {0, 1, 1, 0, 0, 0};
        cairo_transform(cr, &m);
    }
    double L = vertical ? c.h : c.w, T = vertical ? c.w : c.h;
    double lw = std::max(1.0, (double)scaled(1, c.s));
    double r = T / 2;
    // The thumb runs along x; the piece shows its part of a long pill.
    double x0, x1;
    if (piece == "startcap" || piece == "starthandle") {
        x0 = 0;
        x1 = L + 4 * T;
    } else if (piece == "endcap" || piece == "endhandle") {
        x0 = -4 * T;
        x1 = L;
    } else {
        x0 = -4 * T;
        x1 = L + 4 * T;
    }
    if (edge) {
        roundedRect(cr, x0, 0, x1 - x0, T, r);
        roundedRect(cr, x0 + lw, lw, x1 - x0 - 2 * lw, T - 2 * lw, r - lw);
        cairo_set_fill_rule(cr, CAIRO_FILL_RULE_EVEN_ODD);
        c.level(c.num("level", 255));
        cairo_fill(cr);
        cairo_set_fill_rule(cr, CAIRO_FILL_RULE_WINDING);
    } else {
        roundedRect(cr, x0 + lw, lw, x1 - x0 - 2 * lw, T - 2 * lw, r - lw);
        c.level(c.num("level", 255));
        cairo_fill(cr);
        if (piece == "starthandle" || piece == "endhandle") {
            c.level(c.num("grip", 120));
            for (int i = -1; i <= 1; ++i) {
                double x = std::round(L / 2 + i * 2 * lw);
                cairo_rectangle(cr, x, std::round(T * 0.3), lw, std::round(T * 0.4));
                cairo_fill(cr);
            }
        }
    }
}

// A ruler tick centred on its anchor: side top, bottom, left or right of the
// ruled view, pointing inward (into the view) or outward.
void shapeTick(Canvas& c)
{
    std::string side = c.p->text("side", "top");
    bool inward = c.num("inward", 1) > 0;
    double length = std::max(1.0, (double)scaled(c.num("length", 4), c.s));
    double lw = 1; // a hairline at every scale
    // The anchor is the centre of the box (the origin centres the box on it).
    double ax = -c.ox, ay = -c.oy;
    double dirx = 0, diry = 0;
    if (side == "top")
        diry = inward ? 1 : -1;
    else if (side == "bottom")
        diry = inward ? -1 : 1;
    else if (side == "left")
        dirx = inward ? 1 : -1;
    else
        dirx = inward ? -1 : 1;
    c.level(c.num("level", 200));
    if (diry != 0)
        cairo_rectangle(c.cr, ax + c.ox, diry > 0 ? ay + c.oy : ay + c.oy - length + lw, lw, length);
    else
        cairo_rectangle(c.cr, dirx > 0 ? ax + c.ox : ax + c.ox - length + lw, ay + c.oy, length, lw);
    cairo_fill(c.cr);
}

// A dashed line along the box (rubber band edges).
void shapeDash(Canvas& c)
{
    bool vertical = c.h > c.w;
    double on = std::max(1.0, (double)scaled(c.num("on", 4), c.s));
    double off = std::max(1.0, (double)scaled(c.num("off", 3), c.s));
    double thick = vertical ? c.w : c.h;
    double length = vertical ? c.h : c.w;
    c.level(c.num("level", 255));
    for (double u = 0; u < length; u += on + off) {
        double run = std::min(on, length - u);
        if (vertical)
            cairo_rectangle(c.cr, 0, u, thick, run);
        else
            cairo_rectangle(c.cr, u, 0, run, thick);
    }
    cairo_fill(c.cr);
}

// The precision slider's pieces in their 40 x 40 cell (centre at the cell's
// middle): knob, pressed knob, start and end cap of the groove, the groove's
// body and the knob's shadow; orient h or v.
void shapeSlider(Canvas& c)
{
    cairo_t* cr = c.cr;
    bool vertical = c.p->text("orient", "h") == "v";
    std::string piece = c.p->text("piece", "knob");
    // The cell centre relative to the nominal box: the origin is (-20, -20)
    // at 1.0, so the centre sits at the anchor.
    double ax = 0, ay = 0;
    if (vertical) {
        cairo_matrix_t m = {0, 1, 1, 0, 0, 0};
        cairo_transform(cr, &m);
    }
    double groove = std::max(2.0, 2 * std::round(c.num("groove", 3) * c.s));
    double lw = std::max(1.0, (double)scaled(1, c.s));
    double along = vertical ? c.sh : c.sw;
    if (piece == "body" || piece == "startcap" || piece == "endcap") {
        double y = ay - groove / 2;
        double x0, x1;
        if (piece == "body") {
            x0 = 0;
            x1 = along;
        } else if (piece == "startcap") {
            x0 = ax - groove / 2;
            x1 = ax + c.s * 24;
        } else {
            x0 = ax - c.s * 24;
            x1 = ax + groove / 2;
        }
        cairo_save(cr);
        if (piece != "body") {
            double cx0 = piece == "startcap" ? ax - groove : ax - c.s * 20;
            cairo_rectangle(cr, cx0, y - lw, piece == "startcap" ? c.s * 20 + groove : c.s * 20 + groove, groove + 2 * lw);
            cairo_clip(cr);
        }
        roundedRect(cr, x0 - (piece == "body" ? groove : 0), y - lw, x1 - x0 + (piece == "body" ? 2 * groove : 0),
                    groove + 2 * lw, piece == "body" ? 0 : groove / 2 + lw);
        c.level(c.num("edge", 30));
        cairo_fill(cr);
        roundedRect(cr, x0 - (piece == "body" ? groove : 0) + lw, y, x1 - x0 + (piece == "body" ? 2 * groove : 0) - 2 * lw,
                    groove, piece == "body" ? 0 : groove / 2);
        c.level(c.num("level", 255));
        cairo_fill(cr);
        cairo_restore(cr);
        return;
    }
    double kw = 2 * std::round(c.num("kw", 7) * c.s), kh = 2 * std::round(c.num("kh", 9) * c.s);
    double r = c.len("r", 3);
    if (piece == "shadow") {
        // Drawn with cairo so that the transposition applies.
        for (int i = 4; i >= 1; --i) {
            double grow = i * c.s;
            roundedRect(cr, ax - kw / 2 - grow, ay - kh / 2 - grow + 2 * c.s, kw + 2 * grow, kh + 2 * grow, r + grow);
            c.level(0, 0.16);
            cairo_fill(cr);
        }
        return;
    }
    bool pressed = piece == "pressed";
    roundedRect(cr, ax - kw / 2, ay - kh / 2, kw, kh, r);
    c.level(c.num("edge", 30));
    cairo_fill(cr);
    roundedRect(cr, ax - kw / 2 + lw, ay - kh / 2 + lw, kw - 2 * lw, kh - 2 * lw, std::max(0.0, r - lw));
    cairo_pattern_t* lit = cairo_pattern_create_linear(0, ay - kh / 2, 0, ay + kh / 2);
    double hi = (pressed ? c.num("presshi", 200) : c.num("hi", 255)) / 255.0;
    double lo = (pressed ? c.num("presslo", 170) : c.num("lo", 185)) / 255.0;
    cairo_pattern_add_color_stop_rgb(lit, 0, hi, hi, hi);
    cairo_pattern_add_color_stop_rgb(lit, 1, lo, lo, lo);
    cairo_set_source(cr, lit);
    cairo_fill(cr);
    cairo_pattern_destroy(lit);
    // The grip line.
    c.level(c.num("edge", 30), 0.8);
    double gx = std::floor(ax - lw / 2);
    cairo_rectangle(cr, gx, std::round(ay - kh / 4), lw, std::round(kh / 2));
    cairo_fill(cr);
}

// The maker's mark, in its own colours (4 bytes per pixel): a hexagon with
// three rising bars.
void shapeLogo(Canvas& c)
{
    cairo_t* cr = c.cr;
    double H = c.h, cx = H / 2, cy = H / 2, r = H / 2 - c.s;
    cairo_new_path(cr);
    for (int i = 0; i < 6; ++i) {
        double a = kPi / 6 + i * kPi / 3;
        cairo_line_to(cr, cx + r * std::cos(a), cy + r * std::sin(a));
    }
    cairo_close_path(cr);
    cairo_pattern_t* warm = cairo_pattern_create_linear(0, 0, 0, H);
    cairo_pattern_add_color_stop_rgb(warm, 0, 1.0, 0.72, 0.25);
    cairo_pattern_add_color_stop_rgb(warm, 1, 0.85, 0.38, 0.08);
    cairo_set_source(cr, warm);
    cairo_fill(cr);
    cairo_pattern_destroy(warm);
    // Three bars cut out of the hexagon in a dark tone.
    double bw = std::round(H * 0.12), gap = std::round(H * 0.08);
    double total = 3 * bw + 2 * gap;
    double x = std::round(cx - total / 2);
    cairo_set_source_rgb(cr, 0.12, 0.1, 0.09);
    for (int i = 0; i < 3; ++i) {
        double bh = std::round(H * (0.22 + 0.14 * i));
        double bottom = std::round(cy + H * 0.22);
        cairo_rectangle(cr, x + i * (bw + gap), bottom - bh, bw, bh);
    }
    cairo_fill(cr);
    // The bar to the right: a thin rule that leads into the name the editor
    // writes beside it.
    cairo_set_source_rgb(cr, 0.86, 0.82, 0.76);
    double lw = std::max(1.0, (double)scaled(2, c.s));
    cairo_rectangle(cr, std::round(H + 3 * c.s), std::round(cy - lw / 2), c.w - std::round(H + 3 * c.s), lw);
    cairo_fill(cr);
}

const std::map<std::string, Shape>& shapes()
{
    static const std::map<std::string, Shape> table = {
        {"frame", shapeFrame},         {"arrow", shapeArrow},         {"chevron", shapeChevron},
        {"shaftarrow", shapeShaftArrow}, {"rule", shapeRule},         {"disc", shapeDisc},
        {"glow", shapeGlow},           {"grain", shapeGrain},         {"knobbody", shapeKnobBody},
        {"knobvalue", shapeKnobValue}, {"knobarcpiece", shapeKnobArcPiece}, {"labelring", shapeLabelRing},
        {"icon", shapeIcon},           {"close", shapeClose},         {"ab", shapeAB},
        {"palicon", shapePalIcon},     {"thumb", shapeThumb},         {"tick", shapeTick},
        {"dash", shapeDash},           {"slider", shapeSlider},       {"logo", shapeLogo},
    };
    return table;
}

// ---------------------------------------------------------------------------
// Rendering and encoding

struct Box {
    int w, h, ox, oy, sw, sh;
};

Box scaledBox(double w, double h, double ox, double oy, double sw, double sh, double s)
{
    Box b;
    b.w = std::max(1, scaled(w, s));
    b.h = std::max(1, scaled(h, s));
    b.ox = scaled(ox, s);
    b.oy = scaled(oy, s);
    b.sw = sw < 0 ? b.w - 2 * b.ox : std::max(1, scaled(sw, s));
    b.sh = sh < 0 ? b.h - 2 * b.oy : std::max(1, scaled(sh, s));
    return b;
}

// Draws one layer into a fresh premultiplied surface of the stored size.
cairo_surface_t* drawLayer(const LayerDesc& layer, const Box& box, int boxW, int boxH, int shiftX, int shiftY,
                           double s, double t, int part)
{
    auto it = shapes().find(layer.shape);
    if (it == shapes().end())
        fail("line " + std::to_string(layer.line) + ": unknown shape '" + layer.shape + "'");
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, box.sw, box.sh);
    cairo_t* cr = cairo_create(surface);
    // The nominal box's top-left is at -origin; a frame part is cut from a
    // larger box, shifted by the part's position in it.
    cairo_translate(cr, -box.ox - shiftX, -box.oy - shiftY);
    Canvas canvas;
    canvas.cr = cr;
    canvas.s = s;
    canvas.w = boxW;
    canvas.h = boxH;
    canvas.sw = box.sw;
    canvas.sh = box.sh;
    canvas.ox = box.ox + shiftX;
    canvas.oy = box.oy + shiftY;
    canvas.t = t;
    canvas.part = part;
    canvas.p = &layer.params;
    try {
        it->second(canvas);
    } catch (const std::exception& e) {
        cairo_destroy(cr);
        cairo_surface_destroy(surface);
        fail("line " + std::to_string(layer.line) + ": " + e.what());
    }
    cairo_destroy(cr);
    cairo_surface_flush(surface);
    return surface;
}

// Turns a premultiplied surface into the encoder's 32-bit source: (level,
// level, level, alpha) for ramp layers, (blue, green, red, alpha) for colour.
std::vector<uint8_t> sourcePixels(cairo_surface_t* surface, int bpp)
{
    int w = cairo_image_surface_get_width(surface), h = cairo_image_surface_get_height(surface);
    int stride = cairo_image_surface_get_stride(surface);
    const uint8_t* data = cairo_image_surface_get_data(surface);
    std::vector<uint8_t> out((size_t)w * h * 4);
    for (int j = 0; j < h; ++j)
        for (int i = 0; i < w; ++i) {
            const uint8_t* p = data + (size_t)j * stride + (size_t)i * 4;
            uint8_t* o = out.data() + ((size_t)j * w + i) * 4;
            int a = p[3];
            auto un = [a](int v) { return a == 0 ? 0 : std::min(255, (v * 255 + a / 2) / a); };
            if (bpp == 2) {
                // Grey: the three channels agree; take green.
                int level = un(p[1]);
                o[0] = o[1] = o[2] = (uint8_t)level;
            } else {
                o[0] = (uint8_t)un(p[0]);
                o[1] = (uint8_t)un(p[1]);
                o[2] = (uint8_t)un(p[2]);
            }
            o[3] = (uint8_t)a;
        }
    return out;
}

void check(CError* error, const std::string& what)
{
    if (!error)
        return;
    std::string text = what + ":";
    for (int32_t i = 0; i < error->getLineCount(); ++i)
        text += " " + error->getLine(i).toUtf8();
    error->destroyAndDelete();
    fail(text);
}

// The position of frame part k in the box of the whole frame.
void framePart(int k, int cw, int ch, int ew, int eh, int& x, int& y, int& w, int& h)
{
    int W = 2 * cw + ew, H = 2 * ch + eh;
    switch (k) {
    case 0: x = cw, y = H - ch, w = ew, h = ch; break;     // bottom edge
    case 1: x = 0, y = ch, w = cw, h = eh; break;          // left edge
    case 2: x = W - cw, y = ch, w = cw, h = eh; break;     // right edge
    case 3: x = cw, y = 0, w = ew, h = ch; break;          // top edge
    case 4: x = 0, y = H - ch, w = cw, h = ch; break;      // bottom-left corner
    case 5: x = W - cw, y = H - ch, w = cw, h = ch; break; // bottom-right corner
    case 6: x = 0, y = 0, w = cw, h = ch; break;           // top-left corner
    default: x = W - cw, y = 0, w = cw, h = ch; break;     // top-right corner
    }
}

void buildSet(const SetDesc& desc, CImageSet& set)
{
    for (const auto& range : desc.ranges)
        set.findOrAddRange(CString::fromUtf8(range.first)) = CImageRange{range.second.first, range.second.second};
    for (const ImageGroup& g : desc.groups) {
        if (g.layers.empty())
            fail(desc.name + ": image " + std::to_string(g.first) + " has no layer");
        for (int k = 0; k < g.count; ++k) {
            auto image = std::make_unique<CImage>();
            for (const LayerDesc& layer : g.layers) {
                auto out = std::make_unique<CImageLayer>();
                for (double s : kScales) {
                    Box box;
                    int boxW, boxH, shiftX = 0, shiftY = 0;
                    if (g.kind == Kind::Frame) {
                        int cw = std::max(1, scaled(g.w, s)), ch = std::max(1, scaled(g.h, s));
                        int ew = std::max(1, scaled(g.ew, s)), eh = std::max(1, scaled(g.eh, s));
                        int x, y, w, h;
                        framePart(k, cw, ch, ew, eh, x, y, w, h);
                        box = Box{w, h, 0, 0, w, h};
                        boxW = 2 * cw + ew;
                        boxH = 2 * ch + eh;
                        shiftX = x;
                        shiftY = y;
                    } else {
                        box = scaledBox(g.w, g.h, g.ox, g.oy, g.sw, g.sh, s);
                        boxW = box.w;
                        boxH = box.h;
                    }
                    double t = g.kind == Kind::Strip ? (double)k / (g.count - 1) : 0.0;
                    cairo_surface_t* surface =
                        drawLayer(layer, box, boxW, boxH, shiftX, shiftY, s, t, g.kind == Kind::Frame ? k : -1);
                    std::vector<uint8_t> pixels = sourcePixels(surface, desc.bpp);
                    cairo_surface_destroy(surface);
                    check(out->encode(s, layer.slot, pixels.data(), box.sw, box.sh, 32, box.ox, box.oy,
                                      box.w - box.sw, box.h - box.sh, 0.0, desc.bpp, true),
                          desc.name + " image " + std::to_string(g.first + k));
                }
                out->colorSlot = layer.slot;
                out->bytesPerPixel = desc.bpp;
                image->layers.append(out.release());
            }
            if (!set.setImage(g.first + k, image.release()))
                fail(desc.name + ": image number " + std::to_string(g.first + k) + " is out of range");
        }
    }
}

void writeSet(const SetDesc& desc, const std::string& folder)
{
    CImageSet set;
    buildSet(desc, set);
    CMemoryWriteBuffer buffer;
    check(set.write(buffer), desc.name);
    CByteBlock block;
    buffer.takeData(block, false);
    std::string path = folder + "/" + desc.name + ".is";
    check(CFileWriter::writeFileAtomically(CString::fromUtf8(path), block.getData(), block.getSize()), path);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: gfximages Imagesets.txt output-folder [set-name ...]\n");
        return 2;
    }
    try {
        std::vector<SetDesc> sets = readDescription(argv[1]);
        // Named sets (the resource rows) and the described ones must agree,
        // so that none is left out of the module or drawn for nothing.
        std::vector<std::string> wanted(argv + 3, argv + argc);
        for (const std::string& name : wanted)
            if (std::none_of(sets.begin(), sets.end(), [&](const SetDesc& d) { return d.name == name; }))
                fail("no set named " + name + " in " + argv[1]);
        for (const SetDesc& desc : sets)
            if (!wanted.empty() && std::find(wanted.begin(), wanted.end(), desc.name) == wanted.end())
                fail("set " + desc.name + " is not among the named sets");
        for (const SetDesc& desc : sets)
            writeSet(desc, argv[2]);
    } catch (const ToolError& e) {
        std::fprintf(stderr, "gfximages: %s\n", e.message.c_str());
        return 1;
    }
    return 0;
}
