/*
 * Tests the two zlib adapters: COutputZipStream compresses what is written and hands it to a
 * target stream, and CInputZipStream pulls compressed bytes from a source and inflates them on
 * read. Both work through a buffer of fixed size, so many checks concern when the other stream is
 * called and with how many bytes. Calls return null on success or an error, whose lines are
 * compared as the message, the place that raised it, then the place that passed it on. The tests
 * also cover what state a failed open, read, write or close leaves behind.
 */
#include "Core/CInputZipStream.h"
#include "Core/CMemoryReader.h"
#include "Core/COutputZipStream.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <zlib.h>

#include <string>
#include <vector>

using namespace tmb;
using namespace tmbtest;

namespace {

// Appears in the expected error lines as "Test/Stream( 7 )", which tells errors raised by the test
// streams from those raised by the adapters.
const CErrorLocation kTestLoc{"Test/Stream", 7};

// A memory source that records what readStreamed is asked for and can fail
// the call with the given (1-based) number.
class CountingSource : public CInputStream {
public:
    // The bytes are copied into storage because callers pass temporaries such as
    // zlibCompress(data); inner must read from the member, not from the argument. With failAt at 0
    // no call fails, since the first request already has number 1.
    CountingSource(const Bytes& bytes, int failAt = 0) : storage(bytes), failAt(failAt)
    {
        inner.setData(storage.data(), (int32_t)storage.size());
    }
    CError* consume(int32_t count) override { return inner.consume(count); }
    CError* read(void* destination, int32_t count) override { return inner.read(destination, count); }
    CError* readStreamed(void* destination, int32_t& count) override
    {
        // Recorded before the read, as count is passed by reference and the size asked for is what
        // the tests check. Pushing first also makes the vector's size the 1-based number of this
        // call.
        requests.push_back(count);
        // Equality limits the failure to one call; later requests reach the data again.
        if ((int)requests.size() == failAt)
            return makeError(nullptr, kTestLoc, emptyString, "@tmbstr_Test_read Device gone.");
        return inner.readStreamed(destination, count);
    }
    Bytes storage;
    CMemoryReader inner;
    int failAt;
    std::vector<int32_t> requests;
};

} // namespace

TEST(COutputZipStream, EmptyStream)
{
    RecordingStream target;
    COutputZipStream zip;
    ASSERT_EQ(zip.open(target, -1), nullptr);
    // A null pointer is acceptable with a zero count, and such a write sends nothing to the
    // target.
    ASSERT_EQ(zip.write(nullptr, 0), nullptr);
    EXPECT_TRUE(target.writes.empty());
    ASSERT_EQ(zip.close(), nullptr);
    EXPECT_EQ(target.bytes, kEmptyZlib);
    // Header and trailer leave together: the complete empty zlib stream arrives in one write, at
    // close.
    EXPECT_EQ(target.writes.size(), 1u);

    // A second close succeeds and writes nothing.
    ASSERT_EQ(zip.close(), nullptr);
    EXPECT_EQ(target.calls, 1);
}

// Until close, compressed bytes reach the target only as whole buffers.
TEST(COutputZipStream, WholeBuffersThenTheRest)
{
    Bytes data = randomBytes(200000, 3);
    RecordingStream target;
    COutputZipStream zip;
    ASSERT_EQ(zip.open(target, -1), nullptr);
    // Writes of 7001 bytes do not line up with the buffer: 28 full ones cover 196028 bytes and the
    // 29th brings the remaining 3972.
    for (size_t at = 0; at < data.size(); at += 7001)
        ASSERT_EQ(zip.write(data.data() + at, (int32_t)std::min<size_t>(7001, data.size() - at)), nullptr);
    // A snapshot, because close appends to target.writes and the two phases are judged by
    // different rules.
    std::vector<int32_t> beforeClose = target.writes;
    ASSERT_EQ(zip.close(), nullptr);

    // Keeps the loop below from passing on an empty or nearly empty record.
    ASSERT_GE(beforeClose.size(), 5u);
    for (int32_t n : beforeClose)
        EXPECT_EQ(n, COutputZipStream::kBufferSize);
    // Close adds exactly one write, the part-filled buffer, which may have any size from one byte
    // up to a whole buffer.
    ASSERT_EQ(target.writes.size(), beforeClose.size() + 1);
    EXPECT_GT(target.writes.back(), 0);
    EXPECT_LE(target.writes.back(), COutputZipStream::kBufferSize);
    EXPECT_EQ(zlibUncompress(target.bytes, data.size()), data);
}

TEST(COutputZipStream, Levels)
{
    Bytes data(50000, 'x');
    // Level 0 stores without compressing, 1 is the fastest and 9 the strongest; the other tests
    // pass -1, zlib's default.
    for (int32_t level : {0, 1, 9}) {
        SCOPED_TRACE(level);
        RecordingStream target;
        COutputZipStream zip;
        ASSERT_EQ(zip.open(target, level), nullptr);
        ASSERT_EQ(zip.write(data.data(), (int32_t)data.size()), nullptr);
        ASSERT_EQ(zip.close(), nullptr);
        EXPECT_EQ(zlibUncompress(target.bytes, data.size()), data);
    }

    RecordingStream target;
    COutputZipStream zip;
    // zlib accepts levels from -1 to 9 and answers 10 with -2, its stream error. The brackets are
    // empty because zlib supplied no message text.
    EXPECT_EQ(take(zip.open(target, 10)),
              (Lines{"zlib deflateInit error -2 ().", "/libtmb/Sources/Core/COutputZipStream( 54 )"}));
    // Open failed after taking the target: writes fail, close just lets go.
    EXPECT_EQ(take(zip.write("a", 1)),
              (Lines{"zlib deflate error -2 ().", "/libtmb/Sources/Core/COutputZipStream( 74 )"}));
    EXPECT_EQ(zip.close(), nullptr);
    EXPECT_EQ(target.calls, 0);
}

TEST(COutputZipStream, Errors)
{
    COutputZipStream closed;
    // An adapter that was not opened reports the missing target itself, unlike the one above whose
    // failed open kept the target and got as far as deflate.
    EXPECT_EQ(take(closed.write("a", 1)),
              (Lines{"Output stream not specified.", "/libtmb/Sources/Core/COutputZipStream( 67 )"}));
    EXPECT_EQ(closed.close(), nullptr);

    Bytes data = randomBytes(100000, 4);
    // The first call to this target fails. With 100000 random bytes that call comes from inside
    // write, when the first buffer is full.
    RecordingStream failsOnBuffer(1, kTestLoc);
    COutputZipStream zip;
    ASSERT_EQ(zip.open(failsOnBuffer, -1), nullptr);
    EXPECT_EQ(take(zip.write(data.data(), (int32_t)data.size())),
              (Lines{"Disk full.", "Test/Stream( 7 )", "/libtmb/Sources/Core/COutputZipStream( 91 )"}));
    EXPECT_EQ(zip.close(), nullptr); // the rest still goes out
    EXPECT_GT(failsOnBuffer.writes.size(), 0u);

    RecordingStream failsOnClose(1, kTestLoc);
    // The same adapter can be opened again after an earlier failure. Ten bytes stay in its buffer,
    // so here the first, failing call to the target comes from close.
    ASSERT_EQ(zip.open(failsOnClose, -1), nullptr);
    ASSERT_EQ(zip.write(data.data(), 10), nullptr);
    EXPECT_EQ(take(zip.close()), (Lines{"Disk full.", "Test/Stream( 7 )", "/libtmb/Sources/Core/COutputZipStream( 132 )"}));
    // A close that fails still lets the target go, so the next close has nothing to do and
    // succeeds.
    EXPECT_FALSE(zip.isOpen());
    EXPECT_EQ(zip.close(), nullptr);
}

TEST(COutputZipStream, ReopenFinishesTheOpenStream)
{
    RecordingStream first, second;
    COutputZipStream zip;
    ASSERT_EQ(zip.open(first, -1), nullptr);
    ASSERT_EQ(zip.open(second, -1), nullptr);
    // Opening on the second target must first complete the stream on the first; otherwise its end
    // would be missing and it could not be inflated.
    EXPECT_EQ(first.bytes, kEmptyZlib);
    ASSERT_EQ(zip.close(), nullptr);
    EXPECT_EQ(second.bytes, kEmptyZlib);
}

// Destructors never report: an error of their close goes to the log.
TEST(CZipStream, DestructorLogsCloseError)
{
    CollectingSink sink;
    setLogSink(&sink);
    {
        // Declared before the adapter, so it is destroyed after it and can still receive the write
        // made by the adapter's destructor.
        RecordingStream target(1, kTestLoc);
        COutputZipStream zip;
        ASSERT_EQ(zip.open(target, -1), nullptr);
        ASSERT_EQ(zip.write("abc", 3), nullptr);
    }
    // Detaches the sink before it goes out of scope, so later log lines are not sent to a
    // destroyed object.
    setLogSink(nullptr);
    EXPECT_EQ(sink.lines, (Lines{"Disk full.", "Test/Stream( 7 )", "/libtmb/Sources/Core/COutputZipStream( 132 )"}));
}

TEST(CInputZipStream, ReadsInPiecesOfTheBuffer)
{
    Bytes data = randomBytes(150000, 5);
    Bytes compressed = zlibCompress(data);
    compressed.insert(compressed.end(), 100, 0xEE); // trailing bytes are left alone
    CountingSource source(compressed);
    CInputZipStream zip;
    ASSERT_EQ(zip.open(source), nullptr);
    Bytes out(data.size());
    // Odd request sizes, across the source's buffer boundaries.
    for (size_t at = 0; at < out.size(); at += 999)
        ASSERT_EQ(zip.read(out.data() + at, (int32_t)std::min<size_t>(999, out.size() - at)), nullptr);
    EXPECT_EQ(out, data);
    ASSERT_EQ(zip.close(), nullptr);
    ASSERT_GE(source.requests.size(), 5u);
    // The size of a read does not affect the request to the source: even a 999-byte read leads to
    // a request for a whole buffer.
    for (int32_t n : source.requests)
        EXPECT_EQ(n, CInputZipStream::kBufferSize);
}

TEST(CInputZipStream, ZeroAndShortReads)
{
    Bytes data = randomBytes(1000, 6);
    CountingSource source(zlibCompress(data));
    CInputZipStream zip;
    ASSERT_EQ(zip.open(source), nullptr);
    // Open already fetches the first buffer, so a source that cannot be read shows up there and
    // not at the first read.
    EXPECT_EQ(source.requests.size(), 1u); // primed at open
    ASSERT_EQ(zip.read(nullptr, 0), nullptr);
    EXPECT_EQ(source.requests.size(), 1u);

    // A request smaller than the data: the rest is never produced.
    Bytes out(10);
    ASSERT_EQ(zip.read(out.data(), 10), nullptr);
    EXPECT_EQ(out, Bytes(data.begin(), data.begin() + 10));
    // Closing with 990 bytes unread is no error.
    EXPECT_EQ(zip.close(), nullptr);
    EXPECT_EQ(zip.close(), nullptr);
}

TEST(CInputZipStream, Errors)
{
    Bytes data = randomBytes(300, 7);
    Bytes compressed = zlibCompress(data);
    Bytes withTail = compressed;
    withTail.insert(withTail.end(), 50, 0x11);
    // A zlib header is valid if its first two bytes, read as one big-endian number, are a multiple
    // of 31. Here "he" gives 26725, which leaves 3.
    Bytes notZlib = {'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd'};
    // Two ways to run short, told apart by location: here the zlib stream is complete but held
    // fewer bytes than asked for, while eofOfSource means the source had no more input.
    const Lines eofAtEnd = {"Premature end of file.", "/libtmb/Sources/Core/CInputZipStream( 104 )"};
    const Lines eofOfSource = {"Premature end of file.", "/libtmb/Sources/Core/CInputZipStream( 93 )"};

    struct Case {
        const char* name;
        Bytes source;
        int32_t count;
        Lines lines;
    };
    // The data is 300 bytes long, so 301 asks for one too many. Cutting five bytes from the
    // compressed form removes the four-byte checksum and also the last byte of the deflate data.
    const Case cases[] = {
        {"empty source", {}, 1, eofOfSource},
        {"data ends before the count", compressed, 301, eofAtEnd},
        {"data ends before the count, more bytes follow", withTail, 301, eofAtEnd},
        {"source ends inside the data", Bytes(compressed.begin(), compressed.end() - 5), 300, eofOfSource},
        {"not zlib data", notZlib, 1, {"zlib inflate error -3 (incorrect header check).",
                                       "/libtmb/Sources/Core/CInputZipStream( 106 )"}},
        {"negative count", compressed, -1, {"Invalid byte count -1 when reading a zip stream.",
                                            "/libtmb/Sources/Core/CInputZipStream( 77 )"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CountingSource source(c.source);
        CInputZipStream zip;
        // Opening succeeds even for the empty source and the text that is not zlib data; the
        // faults are reported by the first read.
        ASSERT_EQ(zip.open(source), nullptr);
        // Larger than the biggest count in the table, 301.
        Bytes out(512);
        EXPECT_EQ(take(zip.read(out.data(), c.count)), c.lines);
        EXPECT_TRUE(zip.isOpen()); // a failed read leaves the stream open
    }
}

TEST(CInputZipStream, SourceAndStateErrors)
{
    CInputZipStream closed;
    uint8_t byte;
    EXPECT_EQ(take(closed.read(&byte, 1)),
              (Lines{"Input stream not specified.", "/libtmb/Sources/Core/CInputZipStream( 74 )"}));
    EXPECT_EQ(take(closed.consume(1)),
              (Lines{"Consuming is not supported in zip streams.", "/libtmb/Sources/Core/CInputZipStream( 132 )"}));

    Bytes compressed = zlibCompress(randomBytes(100000, 8));
    // Request 1 is the one open makes to fill its buffer.
    CountingSource failsAtOpen(compressed, 1);
    CInputZipStream zip;
    EXPECT_EQ(take(zip.open(failsAtOpen)),
              (Lines{"Device gone.", "Test/Stream( 7 )", "/libtmb/Sources/Core/CInputZipStream( 56 )"}));
    // Half open: the stream holds the source but reads fail cleanly.
    EXPECT_TRUE(zip.isOpen());
    // The inflater is not ready after the failed open, so zlib returns its stream error, -2,
    // before any data is touched.
    EXPECT_EQ(take(zip.read(&byte, 1)),
              (Lines{"zlib inflate error -2 ().", "/libtmb/Sources/Core/CInputZipStream( 82 )"}));
    EXPECT_EQ(zip.close(), nullptr);

    // Open uses up request 1 successfully, so the failure hits the refill during read. The
    // compressed data must therefore be longer than one buffer.
    CountingSource failsOnRefill(compressed, 2);
    ASSERT_EQ(zip.open(failsOnRefill), nullptr);
    Bytes out(100000);
    EXPECT_EQ(take(zip.read(out.data(), (int32_t)out.size())),
              (Lines{"Device gone.", "Test/Stream( 7 )", "/libtmb/Sources/Core/CInputZipStream( 91 )"}));

    // Opening again closes the open stream first and starts over.
    CountingSource again(zlibCompress(Bytes{1, 2, 3}));
    ASSERT_EQ(zip.open(again), nullptr);
    uint8_t three[3];
    // Three correct bytes show that neither the old source's input nor the inflater's earlier
    // state carried over.
    ASSERT_EQ(zip.read(three, 3), nullptr);
    EXPECT_EQ(Bytes(three, three + 3), (Bytes{1, 2, 3}));
}

TEST(CZipStream, RoundTripThroughBothAdapters)
{
    Bytes data = randomBytes(70000, 9);
    // Joins data that hardly compresses to a long run that compresses very well, so the adapters
    // meet both many input bytes per output byte and very few.
    data.insert(data.end(), 70000, 'q');
    RecordingStream target;
    {
        COutputZipStream out;
        ASSERT_EQ(out.open(target, -1), nullptr);
        ASSERT_EQ(out.write(data.data(), (int32_t)data.size()), nullptr);
        ASSERT_EQ(out.close(), nullptr);
    }
    CMemoryReader reader(target.bytes.data(), (int32_t)target.bytes.size());
    CInputZipStream in;
    ASSERT_EQ(in.open(reader), nullptr);
    Bytes back(data.size());
    // One read asks for all 140000 bytes, so the adapter has to loop over refills by itself until
    // the count is met.
    ASSERT_EQ(in.read(back.data(), (int32_t)back.size()), nullptr);
    EXPECT_EQ(back, data);
}
