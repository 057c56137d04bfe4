// The module's layers, named once here: the user interface is the one layer
// that sees every other. Their order is the order of the factory table.

#include "Core/ModuleLayers.h"

#include "Audio/AudioFactoryRows.h"
#include "Core/AppInit.h"
#include "Core/CoreFactoryRows.h"
#include "Other/OtherFactoryRows.h"
#include "UI/CFileDialog.h"
#include "UI/CWindowClass.h"
#include "UI/Resources/ResourceFactoryRows.h"
#include "UI/UIFactoryRows.h"

namespace tmb {

namespace {

// The editor's window classes (with the event bridges' hidden windows) and
// the file dialog's.
CError* startUserInterface()
{
    CError* err = editorWindowClass.init(CString(editorClassPrefix));
    if (!err)
        err = fileDialog.init(CString(fileDialogClassPrefix));
    return err;
}

void finishUserInterface()
{
    fileDialog.finalize();
    editorWindowClass.done();
}

constexpr ModuleLayer kLayers[] = {
    {&audioFactoryRows, nullptr, nullptr},
    {&resourceFactoryRows, nullptr, nullptr},
    {&coreFactoryRows, nullptr, nullptr},
    {&otherFactoryRows, nullptr, nullptr},
    {&uiFactoryRows, &startUserInterface, &finishUserInterface},
};

} // namespace

std::span<const ModuleLayer> moduleLayers()
{
    return kLayers;
}

} // namespace tmb
