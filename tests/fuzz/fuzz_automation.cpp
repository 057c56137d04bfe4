// libFuzzer target: arbitrary text as an automation script of the
// command-line host. Parsing fails with a located message or gives events
// in time order, each naming an existing parameter with a value from 0 to 1.

#include "Automation.h"

#include "FuzzSupport.h"

#include <cstdint>
#include <string>

using tmbfuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string text(reinterpret_cast<const char*>(data), size);
    auto resolve = [](const std::string& name) { return name == "Gain" ? 0 : name == "Out Sat" ? 20 : -1; };
    std::vector<pelmorahost::AutomationEvent> events;
    std::string error;
    if (!pelmorahost::parseAutomation(text, "fuzz", 44100.0, 21, resolve, events, error)) {
        check(error.rfind("fuzz:", 0) == 0);
        return 0;
    }
    for (size_t i = 0; i < events.size(); ++i) {
        check(events[i].frame >= 0 && (i == 0 || events[i - 1].frame <= events[i].frame));
        check(events[i].param >= 0 && events[i].param < 21);
        check(events[i].value >= 0.0f && events[i].value <= 1.0f);
    }
    return 0;
}
