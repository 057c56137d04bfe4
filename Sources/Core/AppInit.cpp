#include "Core/AppInit.h"

#include "Core/CApplication.h"
#include "Core/CErrorWindow.h"
#include "Core/CLocalData.h"
#include "Core/CObject.h"
#include "Core/CSystem.h"
#include "Core/CTimer.h"
#include "Core/EmbeddedResource.h"
#include "Core/ModuleLayers.h"
#include "Platform/CFPGuard.h"
#include "Platform/ModuleUse.h"

#include <cpuid.h>
#include <cstdlib>
#include <mutex>

namespace tmb {

namespace {

constexpr CErrorLocation kLocNoSSE2{"/libtmb/Sources/Core/Application", 86};
constexpr CErrorLocation kLocWindowClasses{"/libtmb/Sources/Core/Application", 95};

bool (*processorCheck)() = nullptr;
CApplicationData* uiScaleStore = nullptr;

enum class StartState { NotStarted, Started, Refused };

std::mutex startLock;
StartState startState = StartState::NotStarted;
bool unloadHookArranged = false;

void releaseLocked()
{
    if (startState == StartState::NotStarted)
        return;
    AppDone();
    startState = StartState::NotStarted;
}

// Registered with atexit by the first start, after every static of the module
// is constructed, so that it runs before any of them is destroyed (at unload
// of the module, or at exit of a program that links it). The module stays
// loaded once started, so this runs as the process exits, while the host's
// other threads still run: with an instance open (its audio thread may be
// processing it) the application stays as it is (ModuleUse.h), and a start
// under way (on the thread that exits from inside it, or on a thread that
// may never let go) is not waited for.
void releaseAtUnload()
{
    if (isPlatformModuleInUse())
        return;
    std::unique_lock<std::mutex> hold(startLock, std::try_to_lock);
    if (hold.owns_lock())
        releaseLocked();
}

} // namespace

CApplication* applicationObject = nullptr;
double UIScale = 0.0;

const char* const timerClassPrefix = "Tembric Pelmora vst ";
const char* const editorClassPrefix = "Tembric Pelmora ";
const char* const fileDialogClassPrefix = "Tembric Pelmora vst ";

const CByteBlock emptyRawByteBlock{};
CCriticalSection audioVizSlotManagerLock{4000};
CAudioVizSlotManager* audioVizSlotManager = nullptr;

bool processorHasSSE2()
{
    if (processorCheck)
        return processorCheck();
    unsigned int eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx))
        return false;
    return (edx & (1u << 26)) != 0;
}

void setProcessorCheck(bool (*check)())
{
    processorCheck = check;
}

void readUIScaleSetting(double& scale)
{
    scale = readUIScale(uiScaleStore ? *uiScaleStore : localData);
}

void setUIScaleStore(CApplicationData* store)
{
    uiScaleStore = store;
}

CError* initApplication(CApplication* application, const ObjectFactoryEntry* factoryTable)
{
    if (CError* err = registerApplicationTables(embeddedResources, factoryTable))
        return err;
    if (CError* err = application->initSharedObject(CString("SharedData.xml"))) {
        logError(err);
        err->destroyAndDelete();
    }
    return nullptr;
}

void finalizeApplication(CApplication* application)
{
    writeLogLine(CString("Finalizing application..."));
    delete application;
}

CError* AppInit(const ObjectFactoryEntry* factoryTable)
{
    if (!processorHasSSE2())
        return makeError(nullptr, kLocNoSSE2, emptyString,
                         "@tmbstr_AppInit_NoSSE2 SSE2 instruction set is required, but is not available on this "
                         "computer.");

    CFPGuard guard;
    initModulePath();
    // The signal-processing code selects its processor path by itself; there
    // is no dispatch to initialise here.
    readUIScaleSetting(UIScale);

    // The timer's window class, then what the layers above register (the
    // editor's window classes and the file dialog).
    CError* err = timerClass.init(CString(timerClassPrefix));
    for (const ModuleLayer& layer : moduleLayers())
        if (!err && layer.start)
            err = layer.start();
    if (err)
        return passError(err, kLocWindowClasses);

    applicationObject = new CApplication();
    if (CError* initErr = initApplication(applicationObject, factoryTable)) {
        finalizeApplication(applicationObject);
        applicationObject = nullptr;
        return initErr;
    }
    return nullptr;
}

void AppDone()
{
    CFPGuard guard;
    if (applicationObject) {
        finalizeApplication(applicationObject);
        applicationObject = nullptr;
    }
    // The shared tree goes before the tables: its objects still find their
    // bridges to the application-data stores while they are released.
    CApplication::releaseSharedObject();
    if (isApplicationTablesRegistered())
        releaseApplicationTables();
    std::span<const ModuleLayer> layers = moduleLayers();
    for (auto layer = layers.rbegin(); layer != layers.rend(); ++layer)
        if (layer->done)
            layer->done();
    timerClass.done();
}

bool ensureAppInit()
{
    std::lock_guard<std::mutex> hold(startLock);
    if (startState == StartState::NotStarted) {
        if (CError* err = AppInit()) {
            showErrorWindow(err);
            startState = StartState::Refused;
        } else {
            startState = StartState::Started;
        }
        if (!unloadHookArranged) {
            unloadHookArranged = true;
            std::atexit(&releaseAtUnload);
        }
    }
    return startState == StartState::Started;
}

void releaseAppInit()
{
    std::lock_guard<std::mutex> hold(startLock);
    releaseLocked();
}

} // namespace tmb
