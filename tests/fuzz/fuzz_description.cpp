// libFuzzer target: arbitrary bytes read as a parameter description record,
// either as they are or behind a valid head (float or text data, converter
// "c"), so that the default groups and data items are reached often. A failed
// read must leave the target exactly as it was; a record that reads must
// write, and what it writes must read and write to the same bytes again.

#include "Audio/CAudioParamInfo.h"
#include "Audio/Converters/CAudioParamConverter.h"
#include "Core/CByteBlock.h"
#include "Core/CMemoryReader.h"
#include "Core/CMemoryWriteBuffer.h"
#include "Core/CObject.h"
#include "Core/CObjectFactory.h"

#include "FuzzSupport.h"

#include <cstdint>
#include <cstring>
#include <vector>

using namespace tmb;

using tmbfuzz::check;
using tmbfuzz::drop;

namespace {

using Bytes = std::vector<uint8_t>;

// A converter that accepts every text; the record reader only needs to find it.
class CFuzzConverter : public CAudioParamConverter {
public:
    double parseValue(const CAudioParamInfo&, int32_t, const CString&, bool* ok) const override
    {
        if (ok)
            *ok = true;
        return 0.0;
    }
    double textToValue(const CAudioParamInfo& i, int32_t k, const CString& t, bool* ok) const override
    {
        return parseValue(i, k, t, ok);
    }
    CString valueToText(const CAudioParamInfo&, int32_t, double, const CAudioParamData*,
                        ConverterDisplayMode) const override
    {
        return CString();
    }
    double normalizedToValue(const CAudioParamInfo&, int32_t, double x) const override { return x; }
    double valueToNormalized(const CAudioParamInfo&, int32_t, double v) const override { return v; }
};

const ObjectFactoryEntry kFuzzTable[] = {
    {"core:object", &CObject::create, &CObject::registerAttrs},
    {"fuzz:cvt", &createObjectOf<CFuzzConverter>, &CObject::registerAttrs},
    {nullptr, nullptr, nullptr},
};

// A shared root holding the converter "c".
void setUpOnce()
{
    static bool ready = false;
    if (ready)
        return;
    ready = true;
    drop(registerApplicationTables(nullptr, kFuzzTable));
    CObject* root = new CObject();
    root->resetLinks();
    sharedRootObject = root;
    CObject* child = nullptr;
    drop(root->addChild(&child, CString("fuzz:cvt"), CString("c"), false));
    check(dynamic_cast<CAudioParamConverter*>(root->findObject(CString("c"))) != nullptr);
}

void put32(Bytes& b, int32_t v)
{
    for (int i = 0; i < 4; ++i)
        b.push_back((uint8_t)((uint32_t)v >> (8 * i)));
}

// Marker, flags, three names, E = 1, the data type, single flags, version 1,
// converter name "c".
Bytes head(int32_t dataType)
{
    Bytes b;
    put32(b, 1);
    for (int i = 0; i < 5; ++i)
        put32(b, i & 1);
    put32(b, 0);
    put32(b, 3);
    b.insert(b.end(), {'a', '.', 'b'});
    put32(b, 0);
    put32(b, 1);
    put32(b, dataType);
    put32(b, 0);
    put32(b, 0);
    put32(b, 1);
    put32(b, 1);
    b.push_back('c');
    return b;
}

Bytes savedOf(const CAudioParamInfo& info)
{
    CMemoryWriteBuffer buffer;
    check(info.save(buffer) == nullptr);
    CByteBlock block;
    buffer.takeData(block, false);
    return Bytes(block.getData(), block.getData() + block.getSize());
}

CError* loadFrom(CAudioParamInfo& info, const Bytes& bytes)
{
    CMemoryReader reader(bytes.data(), (int32_t)bytes.size());
    return info.load(reader);
}

// A defined text record with two groups, to see that a failed read keeps it.
void fill(CAudioParamInfo& info)
{
    info.defined = true;
    info.elementSize = 1;
    info.dataType = CAudioParamInfo::kTypeString;
    info.fullName = "before";
    info.converterNames.append(CString("c"));
    drop(info.parseConverterNames());
    drop(info.convertMinMaxValues(emptyString, emptyString));
    drop(info.parseDefValues(CString("L,R;M")));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    setUpOnce();
    if (size == 0 || size > (1 << 20))
        return 0;
    Bytes input;
    switch (data[0] % 3) {
    case 1:
        input = head(CAudioParamInfo::kTypeFloat);
        break;
    case 2:
        input = head(CAudioParamInfo::kTypeString);
        break;
    default:
        break;
    }
    input.insert(input.end(), data + 1, data + size);

    CAudioParamInfo target;
    fill(target);
    const Bytes before = savedOf(target);
    if (CError* error = loadFrom(target, input)) {
        drop(error);
        check(savedOf(target) == before);
        return 0;
    }
    if (!target.defined) {
        check(savedOf(target) == Bytes({0, 0, 0, 0}));
        return 0;
    }
    const Bytes once = savedOf(target);
    CAudioParamInfo again;
    check(loadFrom(again, once) == nullptr);
    check(again.defined);
    check(savedOf(again) == once);

    CAudioParamInfo copy;
    copy.assign(again);
    check(savedOf(copy) == once);
    return 0;
}
