#include "Core/CResourceReader.h"

#include "Core/CFileReader.h"
#include "Core/CMemoryReader.h"
#include "Core/CResourceMap.h"

namespace tmb {

namespace {

constexpr CErrorLocation kLocNotEmbedded{"/libtmb/Sources/Core/CResourceReader", 24};
constexpr CErrorLocation kLocOpen{"/libtmb/Sources/Core/CResourceReader", 28};
constexpr CErrorLocation kLocConsume{"/libtmb/Sources/Audio/../Core/CResourceReader", 48};
constexpr CErrorLocation kLocRead{"/libtmb/Sources/Audio/../Core/CResourceReader", 57};
constexpr CErrorLocation kLocReadStreamed{"/libtmb/Sources/Audio/../Core/CResourceReader", 66};
constexpr CErrorLocation kLocGetPosition{"/libtmb/Sources/Audio/../Core/CResourceReader", 75};
constexpr CErrorLocation kLocSetPosition{"/libtmb/Sources/Audio/../Core/CResourceReader", 84};
constexpr CErrorLocation kLocGetSize{"/libtmb/Sources/Audio/../Core/CResourceReader", 93};

const char* const kMsgNotEmbedded =
    "@tmbstr_CResourceReader_open_NotEmbedded Resource '%1' is not embedded in the module.";
const char* const kMsgNotOpen = "@tmbstr_CResourceReader_NotOpen No resource has been opened.";

bool startsWith(const CString& text, const char* prefix)
{
    int32_t i = 0;
    for (; prefix[i]; ++i)
        if (i >= text.getLength() || text.charAt(i) != (uint8_t)prefix[i])
            return false;
    return true;
}

bool endsWith(const CString& text, const char* suffix)
{
    int32_t n = 0;
    while (suffix[n])
        ++n;
    if (n > text.getLength())
        return false;
    int32_t start = text.getLength() - n;
    for (int32_t i = 0; i < n; ++i)
        if (text.charAt(start + i) != (uint8_t)suffix[i])
            return false;
    return true;
}

} // namespace

CResourceReader::~CResourceReader()
{
    dropInner();
}

void CResourceReader::dropInner()
{
    delete inner;
    inner = nullptr;
}

bool CResourceReader::isEmbeddedOnlyName(const CString& name)
{
    // The graphic data sets (brushes, fonts, image sets, palettes) carry the
    // folder they were built from in their names; a same-named file relative
    // to the host's current folder is never theirs.
    if (startsWith(name, "AppDataGlobal_") || startsWith(name, "AppDataLocal_") ||
        startsWith(name, "../../../Gfx/"))
        return true;
    for (int32_t i = 0; i < name.getLength(); ++i)
        if (name.charAt(i) == '/')
            return false;
    return endsWith(name, ".xml") || endsWith(name, ".cbf");
}

CError* CResourceReader::openEmbedded(const CString& name)
{
    dropInner();
    CResourceData resource;
    if (!resourceMap.find(name, resource))
        return makeError(nullptr, kLocNotEmbedded, emptyString, kMsgNotEmbedded, name);
    inner = new CMemoryReader(resource.data, resource.size);
    return nullptr;
}

CError* CResourceReader::open(const CString& name)
{
    dropInner();
    CResourceData resource;
    if (resourceMap.find(name, resource)) {
        inner = new CMemoryReader(resource.data, resource.size);
        return nullptr;
    }
    if (isEmbeddedOnlyName(name))
        return makeError(nullptr, kLocNotEmbedded, emptyString, kMsgNotEmbedded, name);
    CFileReader* file = new CFileReader();
    inner = file;
    return passError(file->open(name, 0), kLocOpen);
}

const uint8_t* CResourceReader::getDataPointer()
{
    return inner ? inner->getDataPointer() : nullptr;
}

CError* CResourceReader::consume(int32_t count)
{
    if (!inner)
        return makeError(nullptr, kLocConsume, emptyString, kMsgNotOpen);
    return passError(inner->consume(count), kLocConsume);
}

CError* CResourceReader::read(void* destination, int32_t count)
{
    if (!inner)
        return makeError(nullptr, kLocRead, emptyString, kMsgNotOpen);
    return passError(inner->read(destination, count), kLocRead);
}

CError* CResourceReader::readStreamed(void* destination, int32_t& count)
{
    if (!inner)
        return makeError(nullptr, kLocReadStreamed, emptyString, kMsgNotOpen);
    return passError(inner->readStreamed(destination, count), kLocReadStreamed);
}

CError* CResourceReader::getPosition(uint64_t& position)
{
    if (!inner)
        return makeError(nullptr, kLocGetPosition, emptyString, kMsgNotOpen);
    return passError(inner->getPosition(position), kLocGetPosition);
}

CError* CResourceReader::setPosition(uint64_t position)
{
    if (!inner)
        return makeError(nullptr, kLocSetPosition, emptyString, kMsgNotOpen);
    return passError(inner->setPosition(position), kLocSetPosition);
}

CError* CResourceReader::getSize(uint64_t& size)
{
    if (!inner)
        return makeError(nullptr, kLocGetSize, emptyString, kMsgNotOpen);
    return passError(inner->getSize(size), kLocGetSize);
}

} // namespace tmb
