/*
 * Holds a colour scheme as two name tables, owned colour objects and gradient step counts, and
 * resolves a name plus a position to one colour. getColor() tries the colour table first, then
 * turns a gradient name into the name of one of its steps and tries again, ending at the fallback
 * colour when nothing matches. read() fills the colours, derives the fallback from them and then
 * takes the gradients; write() emits the same layout without the fallback, which is rebuilt on
 * reading.
 */
#include "Other/CPalette.h"
#include "Other/ResourceName.h"

#include <cmath>

namespace tmb {

namespace {

constexpr CErrorLocation kLocReadVersion{"/libtmb/Sources/Other/CPalette", 96};
constexpr CErrorLocation kLocReadColorCount{"/libtmb/Sources/Other/CPalette", 101};
constexpr CErrorLocation kLocReadColorName{"/libtmb/Sources/Other/CPalette", 106};
constexpr CErrorLocation kLocReadColor{"/libtmb/Sources/Other/CPalette", 108};
constexpr CErrorLocation kLocReadGradientCount{"/libtmb/Sources/Other/CPalette", 124};
constexpr CErrorLocation kLocReadGradientName{"/libtmb/Sources/Other/CPalette", 129};
constexpr CErrorLocation kLocReadGradientSteps{"/libtmb/Sources/Other/CPalette", 131};
constexpr CErrorLocation kLocBadName{"/libtmb/Sources/Other/CPalette", 110};
const char* const kMsgBadName = "@tmbstr_CPalette_read_InvalidName Invalid palette entry name.";
constexpr CErrorLocation kLocWriteVersion{"/libtmb/Sources/Other/CPalette", 142};
constexpr CErrorLocation kLocWriteColorCount{"/libtmb/Sources/Other/CPalette", 144};
constexpr CErrorLocation kLocWriteColorName{"/libtmb/Sources/Other/CPalette", 147};
constexpr CErrorLocation kLocWriteColor{"/libtmb/Sources/Other/CPalette", 149};
constexpr CErrorLocation kLocWriteGradientCount{"/libtmb/Sources/Other/CPalette", 152};
constexpr CErrorLocation kLocWriteGradientName{"/libtmb/Sources/Other/CPalette", 155};
constexpr CErrorLocation kLocWriteGradientSteps{"/libtmb/Sources/Other/CPalette", 157};

// Stands in while a palette has no fallback of its own. It is shared by the palettes and must not
// be deleted through the pointer getFallback() returns.
const CColor& opaqueBlack()
{
    static const CColor black;
    return black;
}

} // namespace

CPalette::~CPalette()
{
    clear();
    gradients.clear();
    delete fallback;
}

void CPalette::clear()
{
    // The map stores plain pointers, so the colours are deleted before the nodes go. Pointers
    // handed out by getColor() or findColor() for table entries end here.
    colors.forEach([](const CString&, CColor*& color) { delete color; });
    colors.clear();
}

// The result is not null, even before read() or updateFallback() has run.
const CColor* CPalette::getFallback() const
{
    return fallback ? fallback : &opaqueBlack();
}

void CPalette::setColor(const CString& name, const CColor& color)
{
    auto* node = colors.findOrInsert(name);
    // Copied before the old colour is deleted, so the argument may be the very colour this name
    // holds now. A new node has to start with a null value for the delete to do nothing.
    CColor* fresh = new CColor(color);
    delete node->value;
    node->value = fresh;
}

void CPalette::setGradient(const CString& name, int32_t steps)
{
    gradients.findOrInsert(name)->value = steps;
}

void CPalette::updateFallback()
{
    delete fallback;
    // Cleared before the lookup, because a missing "Default" leads getColor() to getFallback(),
    // which would otherwise return the colour just deleted.
    fallback = nullptr;
    // Without a "Default" the lookup logs it and gives opaque black.
    const CColor* source = getColor(CString("Default"), 0.0);
    // A copy, since the source may be a table entry that a later clear() or setColor() deletes.
    CColor* fresh = new CColor();
    fresh->opacity = source->opacity;
    fresh->setRamp(source->getRamp());
    fallback = fresh;
}

CError* CPalette::read(CInputStream& stream)
{
    clear();
    int32_t version = 0;
    if (CError* error = stream.readInt32(version))
        return passError(error, kLocReadVersion);
    // Another version ends the read without an error, with the colour table already emptied but
    // the gradients and the fallback as they were.
    if (version != 1)
        return nullptr;

    int32_t count = 0;
    if (CError* error = stream.readInt32(count))
        return passError(error, kLocReadColorCount);
    CString name;
    // One object serves the whole loop, as setColor() makes its own copy for the table.
    CColor color;
    for (int32_t i = 0; i < count; ++i) {
        if (CError* error = stream.readString(name))
            return passError(error, kLocReadColorName);
        if (CError* error = color.read(stream))
            return passError(error, kLocReadColor);
        if (!isWritableResourceName(name))
            return makeError(nullptr, kLocBadName, emptyString, kMsgBadName);
        setColor(name, color);
    }
    // Needs the finished colour table, and comes before the gradients so that the fallback matches
    // the new colours even when the gradient part fails to read.
    updateFallback();

    if (CError* error = stream.readInt32(count))
        return passError(error, kLocReadGradientCount);
    for (int32_t i = 0; i < count; ++i) {
        int32_t steps = 0;
        if (CError* error = stream.readString(name))
            return passError(error, kLocReadGradientName);
        if (CError* error = stream.readInt32(steps))
            return passError(error, kLocReadGradientSteps);
        if (!isWritableResourceName(name))
            return makeError(nullptr, kLocBadName, emptyString, kMsgBadName);
        setGradient(name, steps);
    }
    return nullptr;
}

CError* CPalette::write(COutputStream& stream)
{
    if (CError* error = stream.writeInt32(1))
        return passError(error, kLocWriteVersion);
    // Steps of gradients are ordinary entries of this table, so they are counted and written here.
    // The gradient table below adds just the step counts.
    if (CError* error = stream.writeInt32(colors.getCount()))
        return passError(error, kLocWriteColorCount);
    for (auto* node = colors.firstNode(); node; node = colors.next(node)) {
        if (CError* error = stream.writeString(node->key))
            return passError(error, kLocWriteColorName);
        if (CError* error = node->value->write(stream))
            return passError(error, kLocWriteColor);
    }
    if (CError* error = stream.writeInt32(gradients.getCount()))
        return passError(error, kLocWriteGradientCount);
    for (auto* node = gradients.firstNode(); node; node = gradients.next(node)) {
        if (CError* error = stream.writeString(node->key))
            return passError(error, kLocWriteGradientName);
        if (CError* error = stream.writeInt32(node->value))
            return passError(error, kLocWriteGradientSteps);
    }
    return nullptr;
}

const CColor* CPalette::findColor(const CString& name) const
{
    auto* node = colors.find(name);
    return node ? node->value : nullptr;
}

// A count of 0 can also be a gradient stored with 0 steps; the two cases look the same to the
// caller.
int32_t CPalette::getGradientSteps(const CString& name) const
{
    auto* node = gradients.find(name);
    return node ? node->value : 0;
}

const CColor* CPalette::getColor(const CString& name, double position) const
{
    // A gradient step may itself name a gradient. Each step name is longer
    // than the last, so an honest chain is never longer than the gradient
    // table; a longer one can only come from a name that compares equal to
    // its own steps (one whose first character is a 0 unit, which a UTF-8
    // character above U+FFFF can give), and ends as a name not found.
    CString current(name);
    // The position applies to the first gradient alone. If the step it picks is itself a gradient,
    // that one is resolved at position 0, its first step.
    double currentPosition = position;
    for (int32_t hops = 0; hops <= gradients.getCount(); ++hops) {
        // Looked up before the gradients, so a colour wins over a gradient of the same name.
        if (const CColor* color = findColor(current))
            return color;
        auto* gradient = gradients.find(current);
        if (!gradient)
            break;
        // The step nearest to the position, halves away from zero; a step
        // that is not a number or lies far outside names no colour.
        double x = currentPosition * ((double)gradient->value - 1.0);
        // With 5 steps, position 0.3 gives x = 1.2 and k = 1, so "Sky" becomes "Sky|1". Position
        // 0.625 gives x = 2.5 and k = 3.
        double k = x >= 0 ? std::floor(x + 0.5) : -std::floor(0.5 - x);
        // Has to come before the cast below, as converting a double outside the int32 range is
        // undefined.
        if (!std::isfinite(k) || std::fabs(k) >= 2147483647.0)
            break;
        current.append(CString("|"));
        current.append(CString::fromInt((int32_t)k));
        currentPosition = 0.0;
    }
    // Logs the name as it stood at the last lookup, such as "Sky|3" for a missing step, which can
    // differ from the name asked for.
    logMessage(emptyString, "Color not found: '%s'", logArg(current));
    return getFallback();
}

} // namespace tmb
