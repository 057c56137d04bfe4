#pragma once

#include "Core/CError.h"
#include "Core/CString.h"
#include "Core/Memory.h"

#include <cstdint>

namespace tmb {

class CInputStream;
class COutputStream;

// A visualisation record: one measurement carried from the audio side to the
// editor. The body holds the base fields (channel, group, band, time, export
// slot) and the fields of the record's class; inside a stream a record is
// framed by its type code and the byte count of its body.
class CAudioVizData : public CCheckedObject {
public:
    // Type codes.
    static constexpr int32_t TypeMeter = 0;
    static constexpr int32_t TypeInfo = 1;
    static constexpr int32_t TypePlain = 2;
    static constexpr int32_t TypeSpectrum = 3;
    static constexpr int32_t TypeRGB = 4;
    // The export slot of a record of the instance that sends it.
    static constexpr int32_t OwnInstanceSlot = -1;

    // Fields, in body order (the type is not part of the body).
    int32_t type = TypePlain;
    int32_t channel = 0;
    int32_t group = 0;
    int32_t band = 0;
    double time = 0.0;
    int32_t exportSlot = OwnInstanceSlot;

    CAudioVizData() = default;
    CAudioVizData(const CAudioVizData&) = delete;
    CAudioVizData& operator=(const CAudioVizData&) = delete;
    virtual ~CAudioVizData() = default;

    // Writes / reads the body; the caller writes the framing.
    virtual CError* write(COutputStream& stream) const;
    virtual CError* read(CInputStream& stream);

    // A new record of the same class with every field copied; a record of an
    // unknown type code is copied as a plain record.
    CAudioVizData* clone() const;
    // Copies the base fields (type excluded).
    void copyBaseFrom(const CAudioVizData& other);

    // Reads one framed record. Known types replace the caller's record on
    // success (the old one is destroyed); other types are skipped by their
    // announced size and leave the output empty. On failure the output is
    // left as it was.
    static CError* readRecord(CInputStream& stream, CAudioVizData*& out);

    static void* operator new(std::size_t size) { return allocMemory(size); }
    static void operator delete(void* block) noexcept { freeMemory(block); }
};

// The level meter's record: two linear levels.
class CAudioVizDataMeter : public CAudioVizData {
public:
    double value1 = 0.0;
    double value2 = 0.0;

    CAudioVizDataMeter() { type = TypeMeter; }
    CError* write(COutputStream& stream) const override;
    CError* read(CInputStream& stream) override;
};

// A text and a number.
class CAudioVizDataInfo : public CAudioVizData {
public:
    CString text;
    int32_t value = 0;

    CAudioVizDataInfo() { type = TypeInfo; }
    CError* write(COutputStream& stream) const override;
    CError* read(CInputStream& stream) override;
};

// A list of values and four parameters. Up to four values live inside the
// record; longer lists are allocated separately.
class CAudioVizDataSpectrum : public CAudioVizData {
public:
    static constexpr int32_t kInlineValues = 4;

    int32_t count = 0;
    double* values = inlineValues;
    double param1 = 0.0;
    int32_t param2 = 0;
    int32_t param3 = 0;
    double param4 = 0.0;

    CAudioVizDataSpectrum() { type = TypeSpectrum; }
    ~CAudioVizDataSpectrum() override { freeValues(); }
    CError* write(COutputStream& stream) const override;
    CError* read(CInputStream& stream) override;

    // Makes room for n values (contents undefined); false when memory is short.
    bool resizeValues(int32_t n);
    bool usesInlineValues() const { return values == inlineValues; }

private:
    void freeValues();
    double inlineValues[kInlineValues] = {};
};

// A colour.
class CAudioVizDataRGB : public CAudioVizData {
public:
    double red = 0.0;
    double green = 0.0;
    double blue = 0.0;

    CAudioVizDataRGB() { type = TypeRGB; }
    CError* write(COutputStream& stream) const override;
    CError* read(CInputStream& stream) override;
};

} // namespace tmb
