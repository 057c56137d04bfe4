#include "Platform/Clipboard.h"

#include <atomic>
#include <mutex>

namespace tmb {

namespace {

class InProcessClipboard final : public ClipboardBackend {
public:
    bool getText(std::u16string& out) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (!hasText)
            return false;
        out = text;
        return true;
    }

    bool setText(const std::u16string& newText) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        text = newText;
        hasText = true;
        return true;
    }

    void clear() override
    {
        std::lock_guard<std::mutex> lock(mutex);
        text.clear();
        hasText = false;
    }

private:
    std::mutex mutex;
    std::u16string text;
    bool hasText = false;
};

InProcessClipboard& inProcessClipboard()
{
    // Never destroyed: usable during the process's static destruction.
    static InProcessClipboard* clipboard = new InProcessClipboard;
    return *clipboard;
}

std::atomic<ClipboardBackend*> installedBackend{nullptr};

} // namespace

ClipboardBackend& clipboardBackend()
{
    ClipboardBackend* backend = installedBackend.load(std::memory_order_acquire);
    return backend ? *backend : inProcessClipboard();
}

void setClipboardBackend(ClipboardBackend* backend)
{
    installedBackend.store(backend, std::memory_order_release);
}

} // namespace tmb
