/*
 * Connects the framework's strings to the platform: clipboard text in both directions, the
 * module's path, and messages posted to windows. Clipboard reads go through a UTF-16 buffer and
 * one helper that cuts the text at the first zero unit. A read that cannot be answered at once
 * leaves the caller with a ticket, which is later redeemed with takeClipboardAnswer or dropped
 * with forgetClipboardAsk.
 */
#include "Core/CSystem.h"

#include "Core/CStringUtf8.h"
#include "Platform/Clipboard.h"
#include "Platform/ModulePath.h"

#include <string>

namespace tmb {

namespace {

constexpr CErrorLocation kLocSendEvent{"/libtmb/Sources/Core/CSystem", 1171};

} // namespace

CString modulePath;
CString moduleFolder;

namespace {

// The clipboard's units up to the first zero unit.
void setFromClipboardUnits(CString& text, const std::u16string& units)
{
    text = emptyString;
    size_t length = units.find(u'\0');
    if (length == std::u16string::npos)
        length = units.size();
    if (length == 0)
        return;
    // String lengths are int32_t, so a text too long for that leaves the string empty instead of
    // being cut.
    if (length > (size_t)INT32_MAX - 1)
        return;
    // Widening comes before the units are stored, so those above 255 fit; even plain ASCII text
    // ends up wide.
    text.makeWide();
    text.resize((int32_t)length, false);
    for (size_t i = 0; i < length; ++i)
        text.setCharAt((int32_t)i, units[i]);
}

} // namespace

void getClipboardText(CString& text)
{
    text = emptyString;
    std::u16string units;
    if (clipboardBackend().getText(units))
        setFromClipboardUnits(text, units);
}

bool askClipboardText(CString& text, PlatformWindow window, uint32_t message, uint64_t& ticket, size_t maxChars)
{
    text = emptyString;
    std::u16string units;
    switch (clipboardBackend().askText(units, window, message, ticket, maxChars)) {
    case ClipboardBackend::Ask::Text:
        setFromClipboardUnits(text, units);
        return true;
    // An empty clipboard is a finished answer too: the caller gets true and has no message to wait
    // for.
    case ClipboardBackend::Ask::None:
        return true;
    case ClipboardBackend::Ask::Later:
        break;
    }
    return false;
}

void takeClipboardAnswer(uint64_t ticket, CString& text)
{
    text = emptyString;
    std::u16string units;
    if (clipboardBackend().takeAnswer(ticket, units))
        setFromClipboardUnits(text, units);
}

void forgetClipboardAsk(uint64_t ticket)
{
    clipboardBackend().forgetAsk(ticket);
}

void setClipboardText(const CString& text)
{
    std::u16string units;
    units.resize((size_t)text.getLength());
    for (int32_t i = 0; i < text.getLength(); ++i)
        units[(size_t)i] = (char16_t)text.charAt(i);
    clipboardBackend().setText(units);
}

void initModulePath()
{
    std::string path;
    if (getModuleFilePath(path)) {
        // The system's bytes as they are: a backslash is part of a name.
        CString wide = fromSystemPath(path);
        wide.makeWide();
        modulePath = wide;
    }
    if (modulePath.isEmpty())
        return;
    // "/opt/app/lib.so" has its last slash at index 8, so the folder becomes "/opt/app/". A path
    // without a slash leaves moduleFolder as it was.
    for (int32_t i = modulePath.getLength() - 1; i >= 0; --i) {
        if (modulePath.charAt(i) == '/') {
            moduleFolder = modulePath.substring(0, i + 1);
            return;
        }
    }
}

CError* CSystem::sendEvent(PlatformWindow window, uint32_t message, int32_t value)
{
    int32_t code = postPlatformMessage(window, message, 0, (intptr_t)value);
    // Zero means the message was posted; another code becomes %1 of the error text.
    if (code == 0)
        return nullptr;
    return makeError(nullptr, kLocSendEvent, emptyString, "@tmbstr_CSystem_sendEvent_PostMessage Post message error %1.",
                     CString::fromInt(code));
}

} // namespace tmb
