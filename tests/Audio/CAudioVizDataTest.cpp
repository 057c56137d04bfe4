/*
 * Checks the byte format of the visualisation records: what write produces, what read and
 * readRecord accept, and that clone keeps the contents. The helpers put integers and doubles
 * together byte by byte, and framed wraps a record's body in the type and size header that
 * readRecord expects. Damaged input is made by patching or cutting such bytes. Those tests then
 * check both the error lines and the state that the failed read leaves behind.
 */
#include "Audio/CAudioVizData.h"
#include "Core/CMemoryReader.h"
#include "Core/CMemoryWriteBuffer.h"

#include "TestSupport.h"

#include <cstring>

using namespace tmb;
using tmbtest::Bytes;
using tmbtest::Lines;
using tmbtest::take;

namespace {

Bytes bodyOf(const CAudioVizData& record)
{
    CMemoryWriteBuffer buffer;
    EXPECT_EQ(record.write(buffer), nullptr);
    CByteBlock block;
    buffer.takeData(block, true);
    return tmbtest::bytesOf(block);
}

// Writes the lowest byte first, whatever the host's byte order. The unsigned cast keeps negative
// values well defined: -1 gives FF FF FF FF.
void putInt(Bytes& b, int32_t v)
{
    for (int i = 0; i < 4; ++i)
        b.push_back((uint8_t)((uint32_t)v >> (8 * i)));
}

void putDouble(Bytes& b, double v)
{
    // memcpy gets at the bits without breaking the aliasing rules. 2.5 is 0x4004000000000000, so
    // it is written as six zero bytes, then 04 and 40.
    uint64_t bits;
    std::memcpy(&bits, &v, 8);
    for (int i = 0; i < 8; ++i)
        b.push_back((uint8_t)(bits >> (8 * i)));
}

// write puts out the body alone, so the int32 type and the int32 body size are added in front
// here.
Bytes framed(const CAudioVizData& record)
{
    Bytes body = bodyOf(record);
    Bytes out;
    putInt(out, record.type);
    putInt(out, (int32_t)body.size());
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

} // namespace

TEST(CAudioVizDataTest, MeterBodyIsFortyBytesInFieldOrder)
{
    CAudioVizDataMeter m;
    m.channel = 1;
    m.group = 0;
    m.band = 1;
    m.time = 2.5;
    m.exportSlot = -1;
    m.value1 = 0.5;
    m.value2 = 0.25;
    Bytes expected;
    putInt(expected, 1);
    putInt(expected, 0);
    putInt(expected, 1);
    putDouble(expected, 2.5);
    putInt(expected, -1);
    putDouble(expected, 0.5);
    putDouble(expected, 0.25);
    EXPECT_EQ(bodyOf(m), expected);
    // Three int32 fields (12), the time (8), the slot (4) and two doubles (16) make 40; the time
    // therefore lies at offsets 12 to 19.
    EXPECT_EQ(expected.size(), 40u);
    EXPECT_EQ(Bytes(expected.begin() + 12, expected.begin() + 20),
              (Bytes{0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x04, 0x40}));
    Bytes frame = framed(m);
    EXPECT_EQ(Bytes(frame.begin(), frame.begin() + 8), (Bytes{0, 0, 0, 0, 40, 0, 0, 0}));
}

// The shared fields take 24 bytes. RGB adds three doubles, 24 + 24 = 48; a spectrum adds 28 bytes
// and 8 for each value, so five values give 52 + 40 = 92; three narrow characters add 3 bytes to
// an info record.
TEST(CAudioVizDataTest, BodySizesOfEveryClass)
{
    CAudioVizData plain;
    EXPECT_EQ(bodyOf(plain).size(), 24u);
    CAudioVizDataInfo info;
    EXPECT_EQ(bodyOf(info).size(), 32u);
    info.text = CString("abc");
    EXPECT_EQ(bodyOf(info).size(), 35u);
    CAudioVizDataSpectrum spectrum;
    EXPECT_EQ(bodyOf(spectrum).size(), 52u);
    ASSERT_TRUE(spectrum.resizeValues(5));
    EXPECT_EQ(bodyOf(spectrum).size(), 92u);
    CAudioVizDataRGB rgb;
    EXPECT_EQ(bodyOf(rgb).size(), 48u);
}

TEST(CAudioVizDataTest, SpectrumValuesMoveBetweenInlineAndSeparateStorage)
{
    CAudioVizDataSpectrum five;
    ASSERT_TRUE(five.resizeValues(5));
    for (int i = 0; i < 5; ++i)
        five.values[i] = i + 0.5;
    five.param1 = 1.5;
    five.param2 = 7;
    five.param3 = -3;
    five.param4 = 9.25;
    CAudioVizDataSpectrum three;
    ASSERT_TRUE(three.resizeValues(3));
    three.values[0] = 4.0;
    three.values[1] = 5.0;
    three.values[2] = 6.0;

    // One target reads 5 values and then 3, so the second read has to go back from separate to
    // inline storage. Two fresh targets would miss that step.
    CAudioVizDataSpectrum target;
    Bytes b5 = bodyOf(five);
    CMemoryReader r5(b5.data(), (int32_t)b5.size());
    ASSERT_EQ(target.read(r5), nullptr);
    EXPECT_FALSE(target.usesInlineValues());
    EXPECT_EQ(target.count, 5);
    EXPECT_EQ(target.values[4], 4.5);
    EXPECT_EQ(target.param3, -3);
    EXPECT_EQ(target.param4, 9.25);
    Bytes b3 = bodyOf(three);
    CMemoryReader r3(b3.data(), (int32_t)b3.size());
    ASSERT_EQ(target.read(r3), nullptr);
    EXPECT_TRUE(target.usesInlineValues());
    EXPECT_EQ(target.count, 3);
    EXPECT_EQ(target.values[2], 6.0);
}

TEST(CAudioVizDataTest, ASpectrumCountBeyondTheStreamFailsWithoutAllocating)
{
    for (int32_t count : {-1, 1000000, 0x7FFFFFFF}) {
        CAudioVizDataSpectrum s;
        Bytes b = bodyOf(s);
        // The count follows the 24 bytes of shared fields. Only 24 bytes come after it, room for
        // three doubles at most, so a negative count and the two huge ones must all fail and leave
        // the target's count at 0.
        std::memcpy(b.data() + 24, &count, 4);
        CMemoryReader r(b.data(), (int32_t)b.size());
        Lines lines = take(s.read(r));
        ASSERT_FALSE(lines.empty()) << count;
        EXPECT_EQ(lines.back(), "/libtmb/Sources/Audio/CAudioVizData( 274 )") << count;
        EXPECT_EQ(s.count, 0);
    }
}

TEST(CAudioVizDataTest, ReadRecordSkipsUnknownTypesByTheirSize)
{
    CAudioVizDataMeter m;
    m.value1 = 0.75;
    Bytes stream;
    // Frames of type 2 and type 9 carry filler bodies of 24 and 12 bytes. readRecord has to step
    // over each by its size, report success and give null.
    putInt(stream, 2);
    putInt(stream, 24);
    stream.insert(stream.end(), 24, 0xAA);
    putInt(stream, 9);
    putInt(stream, 12);
    stream.insert(stream.end(), 12, 0xBB);
    Bytes frame = framed(m);
    // A meter frame whose size says 100 still consumes exactly its 40 bytes.
    frame[4] = 100;
    stream.insert(stream.end(), frame.begin(), frame.end());
    putInt(stream, 0x7777);

    CMemoryReader r(stream.data(), (int32_t)stream.size());
    // Starts non-null, so that the null found after the first frame must have been written by
    // readRecord.
    CAudioVizData* out = new CAudioVizDataRGB();
    ASSERT_EQ(CAudioVizData::readRecord(r, out), nullptr);
    EXPECT_EQ(out, nullptr);
    ASSERT_EQ(CAudioVizData::readRecord(r, out), nullptr);
    EXPECT_EQ(out, nullptr);
    ASSERT_EQ(CAudioVizData::readRecord(r, out), nullptr);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(out->type, CAudioVizData::TypeMeter);
    EXPECT_EQ(static_cast<CAudioVizDataMeter*>(out)->value1, 0.75);
    int32_t tail = 0;
    ASSERT_EQ(r.readInt32(tail), nullptr);
    // The marker behind the last frame reads back intact only if each frame consumed exactly its
    // own bytes.
    EXPECT_EQ(tail, 0x7777);
    delete out;
}

TEST(CAudioVizDataTest, AShortBodyLeavesTheOutputAsItWas)
{
    CAudioVizDataMeter m;
    Bytes frame = framed(m);
    // The frame shrinks from 48 to 45 bytes: the header is whole, but the last double lacks 3
    // bytes.
    frame.resize(frame.size() - 3);
    CMemoryReader r(frame.data(), (int32_t)frame.size());
    CAudioVizData* keep = new CAudioVizDataInfo();
    CAudioVizData* out = keep;
    Lines lines = take(CAudioVizData::readRecord(r, out));
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[lines.size() - 2], "/libtmb/Sources/Audio/CAudioVizData( 173 )");
    EXPECT_EQ(lines.back(), "/libtmb/Sources/Audio/CAudioVizData( 96 )");
    // The failed read left the caller's pointer alone, so the test still owns the record and
    // deletes it.
    EXPECT_EQ(out, keep);
    delete keep;

    // A frame cut inside the header.
    Bytes header{0, 0, 0};
    CMemoryReader h(header.data(), 3);
    out = nullptr;
    lines = take(CAudioVizData::readRecord(h, out));
    EXPECT_EQ(lines.back(), "/libtmb/Sources/Audio/CAudioVizData( 52 )");
}

TEST(CAudioVizDataTest, CloneCopiesEveryFieldOfEveryClass)
{
    auto base = [](CAudioVizData& r) {
        r.channel = 3;
        r.group = 2;
        r.band = 1;
        r.time = 4.25;
        r.exportSlot = 7;
    };
    CAudioVizDataMeter m;
    base(m);
    m.value1 = 0.1;
    m.value2 = 0.2;
    CAudioVizDataInfo narrow;
    base(narrow);
    narrow.text = CString("level");
    narrow.value = 42;
    CAudioVizDataInfo wide;
    base(wide);
    wide.text = CString::fromUtf8("w\xC3\xA9");
    wide.text.makeWide();
    // Five values lie in separate storage, which clone has to fill for the copy as well.
    CAudioVizDataSpectrum four, five;
    base(four);
    base(five);
    ASSERT_TRUE(four.resizeValues(4));
    ASSERT_TRUE(five.resizeValues(5));
    for (int i = 0; i < 5; ++i) {
        if (i < 4)
            four.values[i] = i;
        five.values[i] = 10 + i;
    }
    five.param2 = 11;
    CAudioVizDataRGB rgb;
    base(rgb);
    rgb.red = 0.3;
    rgb.green = 0.6;
    rgb.blue = 0.9;
    for (const CAudioVizData* r : std::initializer_list<const CAudioVizData*>{&m, &narrow, &wide, &four, &five, &rgb}) {
        CAudioVizData* copy = r->clone();
        ASSERT_NE(copy, nullptr);
        EXPECT_EQ(copy->type, r->type);
        // Comparing the written bytes covers the fields of each class without naming them one by
        // one.
        EXPECT_EQ(framed(*copy), framed(*r));
        delete copy;
    }
    const auto* wideCopy = static_cast<CAudioVizDataInfo*>(wide.clone());
    EXPECT_TRUE(wideCopy->text.isWide());
    delete wideCopy;

    CAudioVizData odd;
    base(odd);
    // A type that no class here uses: clone gives a plain record with the same shared fields. The
    // type differs from the original, so the bodies are compared and not the frames.
    odd.type = 7;
    CAudioVizData* plain = odd.clone();
    EXPECT_EQ(plain->type, CAudioVizData::TypePlain);
    EXPECT_EQ(bodyOf(*plain), bodyOf(odd));
    delete plain;
}

TEST(CAudioVizDataTest, AHugeSpectrumCountFromAStreamOfUnknownSizeFailsAtItsEnd)
{
    // A stream that cannot tell how much it still holds.
    class Unsized : public CInputStream {
    public:
        Unsized(const uint8_t* data, int32_t size) : reader(data, size) {}
        CError* consume(int32_t count) override { return reader.consume(count); }
        CError* read(void* destination, int32_t count) override { return reader.read(destination, count); }
        CMemoryReader reader;
    };
    CAudioVizDataSpectrum s;
    Bytes b = bodyOf(s);
    int32_t count = 200000000; // 1.6 GB of values announced
    std::memcpy(b.data() + 24, &count, 4);
    // 24 + 4000 bytes now follow the count, enough for 503 values. The read meets the end of the
    // stream long before the announced number.
    b.insert(b.end(), 4000, 0);
    Unsized stream(b.data(), (int32_t)b.size());
    Lines lines = take(s.read(stream));
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "/libtmb/Sources/Audio/CAudioVizData( 274 )");
    // Nothing of the partial read may remain: the record is back to no values and inline storage.
    EXPECT_EQ(s.count, 0);
    EXPECT_TRUE(s.usesInlineValues());
}
