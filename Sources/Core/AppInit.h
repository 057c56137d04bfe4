#pragma once

#include "Core/CByteBlock.h"
#include "Core/CError.h"
#include "Core/CObjectFactory.h"
#include "Platform/CCriticalSection.h"

namespace tmb {

class CApplication;
class CAudioVizSlotManager;

// Module start-up and shut-down.
//
// Nothing of the start runs from a library constructor: the static state of
// the module is constructed empty, and the first call of the plug-in entry
// point runs ensureAppInit, which starts the application once for the whole
// process. The release runs at unload (or when a test asks for it).

// The application object: none before the start, after a refused start and
// after the shut-down.
extern CApplication* applicationObject;

// The user-interface scale: 0 until the start reads it, then fixed.
extern double UIScale;

// The class-name prefixes of the module's window classes.
extern const char* const timerClassPrefix;      // "Tembric Pelmora vst "
extern const char* const editorClassPrefix;     // "Tembric Pelmora "
extern const char* const fileDialogClassPrefix; // "Tembric Pelmora vst "

// The empty raw byte block of the parameter data: every new raw item starts
// as a copy of it.
extern const CByteBlock emptyRawByteBlock;

// The creation lock of the visualisation slot manager and its instance (none
// until the first plug-in instance that needs it creates it under the lock).
extern CCriticalSection audioVizSlotManagerLock;
extern CAudioVizSlotManager* audioVizSlotManager;

// Reads the local item "ui-scale" into scale (1.0 for an absent, unreadable,
// non-numeric or out-of-range value).
void readUIScaleSetting(double& scale);

// The store the scale is read from: the local store; tests give a store of
// their own (null restores the local store).
class CApplicationData;
void setUIScaleStore(CApplicationData* store);

// The registration part of the start and the shared object: registers the
// factory table and the embedded resources, then builds the shared root from
// "SharedData.xml". A failing registration is returned; an error of the
// shared root is only logged (the module runs with a partial shared tree and
// the instances that need its content fail when they are created).
CError* initApplication(CApplication* application, const ObjectFactoryEntry* factoryTable = moduleFactoryTable());

// Logs "Finalizing application..." and deletes the application object.
void finalizeApplication(CApplication* application);

// The application start: checks the processor for SSE2, then, under the
// floating-point guard, records the module path, reads the user-interface
// scale, registers the timer's window class, runs the layers' start (the
// editor and file-dialog window classes; ModuleLayers.h) and runs
// initApplication with a new application object. Returns the error that
// refuses the start; what was built before it stays until AppDone.
CError* AppInit(const ObjectFactoryEntry* factoryTable = moduleFactoryTable());

// The shut-down, in the reverse order of the start: finalises the application
// object when it exists, releases the shared root, the factory's tables and
// the resources, then undoes the layers' start in reverse order (file dialog,
// editor) and unregisters the timer's window class. Safe after a refused or
// partial start and when called again.
void AppDone();

// Starts the application once per process, on first use: the first caller
// runs AppInit (a refusing error is shown in the error window), every later
// caller gets the same answer. True when the application is started. Thread
// safe. The first successful or refused start also arranges releaseAppInit to
// run when the module is unloaded.
bool ensureAppInit();

// Runs AppDone when a start was made (started or refused); afterwards
// ensureAppInit starts anew. Thread safe.
void releaseAppInit();

// The processor check (CPUID leaf 1, EDX bit 26); tests replace it (null
// restores the processor's own answer).
bool processorHasSSE2();
void setProcessorCheck(bool (*check)());

} // namespace tmb
