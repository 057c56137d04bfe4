#pragma once

// The editor's look for one run of the host: the interface scale and the
// colour scheme, which the module reads from its per-product settings
// ("ui-scale" when it starts, "ui-color-scheme" when the editor opens). They
// are written into a settings folder of this run alone, so that the user's
// own settings stay as they are; the module then sees the defaults of every
// other setting. The folder goes with the object.

#include <string>

namespace pelmorahost {

class EditorLook {
public:
    EditorLook() = default;
    EditorLook(const EditorLook&) = delete;
    EditorLook& operator=(const EditorLook&) = delete;
    ~EditorLook();

    // Before the module is loaded: points the application-data folders of
    // this process (and of the modules it loads) at a new temporary folder
    // and stores the scale and the scheme there; an empty text leaves that
    // setting at its default. False, with the reason in error, when the
    // folder or a setting cannot be written.
    bool apply(const std::string& scale, const std::string& scheme, std::string& error);

private:
    std::string folder;
};

} // namespace pelmorahost
