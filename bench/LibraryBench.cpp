// The shared bank library at sizes users reach: reading it, writing it,
// taking in another host's edit while this host holds one (the merge), and
// checking a file against what the process knew (what every read and edit
// of a changed file does). Each reports the library's bytes per second; the
// counter "MB" is the library's size.

#include "UI/PresetLibrary.h"

#include "Core/CByteBlock.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

using namespace tmb;

namespace {

// A library of banks of presets like the plug-in's own: each preset with
// 120 parameter entries (a key below the registry, its definition's name and
// value), about 8 KB a preset.
void makeLibrary(int32_t bankCount, int32_t presetCount, int32_t salt, COwnedArray<CAudioPresetBank, 4>& banks)
{
    for (int32_t b = 0; b < bankCount; ++b) {
        auto* bank = new CAudioPresetBank();
        char name[64];
        std::snprintf(name, sizeof name, "Bank %d", b);
        bank->name = CString(name);
        for (int32_t p = 0; p < presetCount; ++p) {
            CAudioPreset* preset = bank->addPreset();
            std::snprintf(name, sizeof name, "TMBV:Preset %d.%d", b, p);
            preset->name = CString(name);
            for (int32_t e = 0; e < 120; ++e) {
                char key[64];
                std::snprintf(key, sizeof key, "section-%d.parameter-%d", e / 10, e);
                uint8_t value[40];
                for (int i = 0; i < 40; ++i)
                    value[i] = (uint8_t)(b * 31 + p * 7 + e + i + salt);
                preset->findOrAddEntry(CString(key)).assign(value, 40);
            }
        }
        banks.append(bank);
    }
}

void libraryBytes(int32_t bankCount, int32_t presetCount, int32_t salt, CByteBlock& out)
{
    COwnedArray<CAudioPresetBank, 4> banks;
    makeLibrary(bankCount, presetCount, salt, banks);
    CLibraryState none;
    logAndDropError(writePresetLibrary(banks, none, out));
}

void report(benchmark::State& state, const CByteBlock& library)
{
    state.SetBytesProcessed((int64_t)state.iterations() * library.getSize());
    state.counters["MB"] = library.getSize() / 1e6;
}

// range(0): banks of 30 presets.
void BM_LibraryRead(benchmark::State& state)
{
    CByteBlock library;
    libraryBytes((int32_t)state.range(0), 30, 0, library);
    for (auto _ : state) {
        COwnedArray<CAudioPresetBank, 4> banks;
        logAndDropError(readPresetLibrary(library, banks));
        benchmark::DoNotOptimize(banks.getCount());
    }
    report(state, library);
}

void BM_LibraryWrite(benchmark::State& state)
{
    COwnedArray<CAudioPresetBank, 4> banks;
    makeLibrary((int32_t)state.range(0), 30, 0, banks);
    CByteBlock library;
    CLibraryState stamps;
    logAndDropError(writePresetLibrary(banks, stamps, library));
    for (auto _ : state)
        logAndDropError(writePresetLibrary(banks, stamps, library));
    report(state, library);
}

// The library stored after an edit of a library of count banks: change
// alters the banks as read (with their stamps), and the bytes go to out.
template <class Change>
void editedLibrary(const CByteBlock& library, Change change, CByteBlock& out)
{
    COwnedArray<CAudioPresetBank, 4> banks;
    CLibraryState stamps;
    logAndDropError(readPresetLibrary(library, banks, &stamps));
    change(banks);
    logAndDropError(writePresetLibrary(banks, stamps, out));
}

// This host added a bank, another host changed a preset in every tenth bank
// and added one: both edits of the same library merged.
void BM_LibraryMerge(benchmark::State& state)
{
    const int32_t count = (int32_t)state.range(0);
    CByteBlock base;
    libraryBytes(count, 30, 0, base);
    CByteBlock theirs, ours;
    editedLibrary(base, [&](COwnedArray<CAudioPresetBank, 4>& banks) {
        for (int32_t b = 0; b < count; b += 10)
            banks[b]->getPreset(0)->name = CString("TMBV:Changed there");
        banks.append(new CAudioPresetBank());
    }, theirs);
    editedLibrary(base, [](COwnedArray<CAudioPresetBank, 4>& banks) { banks.append(new CAudioPresetBank()); }, ours);
    for (auto _ : state) {
        CByteBlock merged;
        merged.copyFrom(ours);
        CLibraryMergeNotes notes;
        logAndDropError(mergePresetLibraries(base, theirs, merged, notes));
        benchmark::DoNotOptimize(merged.getSize());
    }
    report(state, base);
}

// Another host added a bank: the file is checked against what the process
// knew (nothing of it is lacking).
void BM_LibraryCheckAgainstKnown(benchmark::State& state)
{
    CByteBlock known;
    libraryBytes((int32_t)state.range(0), 30, 0, known);
    CByteBlock file;
    editedLibrary(known, [](COwnedArray<CAudioPresetBank, 4>& banks) { banks.append(new CAudioPresetBank()); }, file);
    for (auto _ : state) {
        CByteBlock kept;
        CLibraryMergeNotes notes;
        benchmark::DoNotOptimize(keepWhatTheFileLacks(known, file, kept, notes));
    }
    report(state, known);
}

// 4 banks (about 1 MB) and 40 banks (about 10 MB).
BENCHMARK(BM_LibraryRead)->Arg(4)->Arg(40)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LibraryWrite)->Arg(4)->Arg(40)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LibraryMerge)->Arg(4)->Arg(40)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LibraryCheckAgainstKnown)->Arg(4)->Arg(40)->Unit(benchmark::kMillisecond);

} // namespace
