// libFuzzer target: a host that sends arbitrary opcodes, indexes, values,
// texts, chunks and blocks to a plug-in built on the VST bases (the test
// module's code, linked in). Nothing may crash, read or write out of bounds,
// and a chunk the plug-in refuses must leave its state exactly as it was.

#include "Audio/VST/AudioEffectX.h"

#include "FuzzSupport.h"

#include <cstdint>
#include <cstring>
#include <vector>

using namespace tmb;

using tmbfuzz::check;

extern "C" AEffect* VSTPluginMain(audioMasterCallback host);

namespace {

VstTimeInfo gTime{};

intptr_t host(AEffect*, int32_t opcode, int32_t, intptr_t, void* ptr, float)
{
    if (opcode == audioMasterVersion)
        return kVstVersion;
    if (opcode == audioMasterGetTime)
        return reinterpret_cast<intptr_t>(&gTime);
    if ((opcode == audioMasterGetVendorString || opcode == audioMasterGetProductString) && ptr) {
        std::strcpy(static_cast<char*>(ptr), "fuzz");
        return 1;
    }
    return 0;
}

std::vector<uint8_t> chunkOf(AEffect* e, bool isPreset)
{
    void* data = nullptr;
    intptr_t size = e->dispatcher(e, effGetChunk, isPreset, 0, &data, 0);
    if (size <= 0 || !data)
        return {};
    return std::vector<uint8_t>(static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + size);
}

struct Reader {
    const uint8_t* data;
    size_t size, pos = 0;
    template <typename T>
    T take()
    {
        T v{};
        size_t n = std::min(sizeof v, size - pos);
        std::memcpy(&v, data + pos, n);
        pos += n;
        return v;
    }
    bool more() const { return pos < size; }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    AEffect* e = VSTPluginMain(host);
    check(e != nullptr);
    // Every buffer handed over is large enough for any record the interface
    // defines (speaker arrangements up to the bases' channel limit included).
    static std::vector<uint8_t> buffer(AudioEffectX::arrangementSize(AudioEffectX::kMaxArrangementChannels) + 64);
    static std::vector<float> samples(8 * 4096);
    static std::vector<double> doubles(8 * 4096);
    float* channels[8];
    double* dchannels[8];
    for (int c = 0; c < 8; ++c) {
        channels[c] = samples.data() + c * 4096;
        dchannels[c] = doubles.data() + c * 4096;
    }

    Reader in{data, size};
    while (in.more()) {
        uint8_t op = in.take<uint8_t>();
        int32_t index = in.take<int8_t>();
        if (op & 0x80)
            index = in.take<int32_t>();
        intptr_t value = in.take<int16_t>();
        float opt = in.take<float>();
        uint8_t fill = in.take<uint8_t>();
        std::fill(buffer.begin(), buffer.end(), 0);
        // Texts and chunks from the host: the next bytes of the input.
        size_t payload = std::min<size_t>(fill, size - in.pos);
        std::memcpy(buffer.data(), data + in.pos, payload);
        in.pos += payload;
        int32_t opcode = op % 84;
        switch (opcode) {
        case effClose:
        case effProcessEvents: // a host's event list holds pointers; not fuzzed here
            continue;
        case effSetSpeakerArrangement:
        case effGetSpeakerArrangement:
            value = reinterpret_cast<intptr_t>(buffer.data());
            break;
        case effSetChunk: {
            std::vector<uint8_t> before = chunkOf(e, false);
            intptr_t taken = e->dispatcher(e, effSetChunk, index & 1, (intptr_t)payload, buffer.data(), opt);
            if (!taken)
                check(chunkOf(e, false) == before);
            continue;
        }
        case 80: // a block of either sample type
        case 81: {
            int32_t frames = (int32_t)((uint16_t)value % 4097);
            if (opcode == 80)
                e->processReplacing(e, (index & 1) ? channels : nullptr, channels, frames);
            else
                e->processDoubleReplacing(e, dchannels, (index & 1) ? dchannels : nullptr, frames);
            continue;
        }
        case 82:
            e->setParameter(e, index, opt);
            check(!(e->getParameter(e, index) < 0.0f) && !(e->getParameter(e, index) > 1.0f));
            continue;
        case 83:
            continue;
        default:
            break;
        }
        e->dispatcher(e, opcode, index, value, (fill & 1) ? buffer.data() : nullptr, opt);
    }
    e->dispatcher(e, effClose, 0, 0, nullptr, 0);
    return 0;
}
