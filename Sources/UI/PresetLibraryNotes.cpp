// What the user is told of the bank library's merges (each message names
// the cause that happened), and the list text of a preset.

#include "UI/PresetLibrary.h"

#include "Audio/CAudioParamRegistry.h"
#include "UI/AppDataReport.h"
#include "UI/CView.h"

#include <vector>

namespace tmb {

namespace {

// Without a bank list (the routing presets) the bank goes unnamed.
constexpr CErrorLocation kLocMerged{"/libtmb/Sources/UI/CPresetManager", 440};
// In the texts for presets with a bank, '%1' is the preset's former name (n.was), '%2' its bank,
// and '%3' and '%4' the names that presetMessage() gets as a and b. A reworded text must keep
// these numbers, since the arguments are matched to them by position.
const char* const kMsgPresetChangedOnBoth =
    "@tmbstr_CPresetManager_presetChangedOnBoth The preset '%1' of the bank '%2' was changed both here and by "
    "another host while this host could not save the library. Both are kept: this host's as '%3', the other "
    "host's as '%4'.";
// Without a bank the later arguments move down one place: here '%2' is this host's version and
// '%3' the other host's, which are '%3' and '%4' in the text above. Each NoBank text is renumbered
// like this, so it can't be made by just cutting the bank out of its twin.
const char* const kMsgPresetChangedOnBothNoBank =
    "@tmbstr_CPresetManager_presetChangedOnBothNoBank The preset '%1' was changed both here and by another host "
    "while this host could not save the presets. Both are kept: this host's as '%2', the other host's as '%3'.";
// The "Apart" texts differ from the "OnBoth" ones in cause only: there this host could not save,
// here the other host wrote without having seen this host's version. The arguments are the same.
const char* const kMsgPresetChangedApart =
    "@tmbstr_CPresetManager_presetChangedApart The preset '%1' of the bank '%2' was changed by another host that "
    "had not seen the version of it held here (that host could not save the library at the time, or the "
    "library's file was removed or replaced meanwhile). Both are kept: the version held here as '%3', the other "
    "host's as '%4'.";
const char* const kMsgPresetChangedApartNoBank =
    "@tmbstr_CPresetManager_presetChangedApartNoBank The preset '%1' was changed by another host that had not "
    "seen the version of it held here (that host could not save the presets at the time, or their file was "
    "removed or replaced meanwhile). Both are kept: the version held here as '%2', the other host's as '%3'.";
// Only one version survives here, so a single name follows the bank: '%3' is the other host's.
const char* const kMsgPresetChangedOnBothDeletedHere =
    "@tmbstr_CPresetManager_presetChangedOnBothDeletedHere The preset '%1' of the bank '%2' was changed both here "
    "and by another host while this host could not save the library. This host's version is deleted as asked; the "
    "other host's is kept as '%3'.";
const char* const kMsgPresetChangedOnBothDeletedHereNoBank =
    "@tmbstr_CPresetManager_presetChangedOnBothDeletedHereNoBank The preset '%1' was changed both here and by "
    "another host while this host could not save the presets. This host's version is deleted as asked; the other "
    "host's is kept as '%2'.";
const char* const kMsgPresetChangedApartDeletedHere =
    "@tmbstr_CPresetManager_presetChangedApartDeletedHere The preset '%1' of the bank '%2' was changed by another "
    "host that had not seen the version of it held here (that host could not save the library at the time, or the "
    "library's file was removed or replaced meanwhile). The version held here is deleted as asked; the other "
    "host's is kept as '%3'.";
const char* const kMsgPresetChangedApartDeletedHereNoBank =
    "@tmbstr_CPresetManager_presetChangedApartDeletedHereNoBank The preset '%1' was changed by another host that "
    "had not seen the version of it held here (that host could not save the presets at the time, or their file "
    "was removed or replaced meanwhile). The version held here is deleted as asked; the other host's is kept as "
    "'%2'.";
// The deletion made here gives way to the other host's change, so the surviving name '%3' comes
// from n.there.
const char* const kMsgPresetChangedThere =
    "@tmbstr_CPresetManager_presetChangedThere The preset '%1' of the bank '%2', deleted here while this host "
    "could not save the library, was changed by another host meanwhile. It is kept as '%3', as that host changed "
    "it.";
const char* const kMsgPresetChangedThereNoBank =
    "@tmbstr_CPresetManager_presetChangedThereNoBank The preset '%1', deleted here while this host could not save "
    "the presets, was changed by another host meanwhile. It is kept as '%2', as that host changed it.";
// Both hosts end with one name, so this text takes four values: the old name, the one given here,
// the one given there, and the one kept.
const char* const kMsgBankRenamedOnBoth =
    "@tmbstr_CPresetManager_bankRenamedOnBoth The bank '%1' was renamed both here ('%2') and by another host "
    "('%3') while this host could not save the library. It keeps the name '%4', in every host.";
// The text mentions '%3' before '%2', but the numbers mean the same as in kMsgBankRenamedOnBoth.
// That lets one makeError() call serve both texts.
const char* const kMsgBankRenamedApart =
    "@tmbstr_CPresetManager_bankRenamedApart The bank '%1' was renamed by another host ('%3') that had not seen "
    "the name it has here ('%2') (that host could not save the library at the time, or the library's file was "
    "removed or replaced meanwhile). It keeps the name '%4', in every host.";
const char* const kMsgBankChangedThere =
    "@tmbstr_CPresetManager_bankChangedThere The bank '%1', deleted here while this host could not save the "
    "library, was changed by another host meanwhile. It is kept as '%2', as that host changed it.";
// The reverse of kMsgPresetChangedThere: the change was made here and the deletion there, so the
// name kept is this host's, n.here.
const char* const kMsgPresetDeletedThere =
    "@tmbstr_CPresetManager_presetDeletedThere The preset '%1' of the bank '%2', changed here while this host "
    "could not save the library, was deleted by another host meanwhile. It is kept as '%3', as changed here.";
const char* const kMsgPresetDeletedThereNoBank =
    "@tmbstr_CPresetManager_presetDeletedThereNoBank The preset '%1', changed here while this host could not save "
    "the presets, was deleted by another host meanwhile. It is kept as '%2', as changed here.";
const char* const kMsgBankDeletedThere =
    "@tmbstr_CPresetManager_bankDeletedThere The bank '%1', changed here while this host could not save the "
    "library, was deleted by another host meanwhile. It is kept as '%2', as changed here.";
const char* const kMsgPresetDeletedApart =
    "@tmbstr_CPresetManager_presetDeletedApart The preset '%1' of the bank '%2' was deleted by another host that "
    "had not seen the version of it held here (that host could not save the library at the time, or the "
    "library's file was removed or replaced meanwhile). It is kept as '%3', as held here.";
const char* const kMsgPresetDeletedApartNoBank =
    "@tmbstr_CPresetManager_presetDeletedApartNoBank The preset '%1' was deleted by another host that had not "
    "seen the version of it held here (that host could not save the presets at the time, or their file was "
    "removed or replaced meanwhile). It is kept as '%2', as held here.";
const char* const kMsgBankDeletedApart =
    "@tmbstr_CPresetManager_bankDeletedApart The bank '%1' was deleted by another host that had not seen it as "
    "it is held here (that host could not save the library at the time, or the library's file was removed or "
    "replaced meanwhile). It is kept as '%2', as held here.";
// The deletion was made here and the other host's version won, so '%3' is the name that host kept,
// n.there.
const char* const kMsgPresetBack =
    "@tmbstr_CPresetManager_presetBack The preset '%1' of the bank '%2', deleted here, had been changed by "
    "another host that had not seen the deletion (that host could not save the library at the time, or the "
    "library's file was removed or replaced meanwhile). That host kept it: it is back as '%3'.";
const char* const kMsgPresetBackNoBank =
    "@tmbstr_CPresetManager_presetBackNoBank The preset '%1', deleted here, had been changed by another host "
    "that had not seen the deletion (that host could not save the presets at the time, or their file was "
    "removed or replaced meanwhile). That host kept it: it is back as '%2'.";
const char* const kMsgBankBack =
    "@tmbstr_CPresetManager_bankBack The bank '%1', deleted here, had been changed by another host that had not "
    "seen the deletion (that host could not save the library at the time, or the library's file was removed or "
    "replaced meanwhile). That host kept it: it is back as '%2'.";
// Unlike the other preset texts, '%1' here is the name the preset has in the other host's version
// (n.there), and no former name is given.
const char* const kMsgPresetTakenForDeleted =
    "@tmbstr_CPresetManager_presetTakenForDeleted The preset '%1' of the bank '%2' is in the library again: "
    "another host took it, by its settings, from a library read without ids (stored by another program or an "
    "earlier version of the plug-in, or damaged) for a preset deleted here, and kept it.";
const char* const kMsgPresetTakenForDeletedNoBank =
    "@tmbstr_CPresetManager_presetTakenForDeletedNoBank The preset '%1' is in the presets again: another host took "
    "it, by its settings, from presets read without ids (stored by another program or an earlier version of the "
    "plug-in, or damaged) for a preset deleted here, and kept it.";
// '%1' and '%3' each appear twice: the old name held here, and the name found in the stored
// library with the same settings.
const char* const kMsgPresetTakenForRenamed =
    "@tmbstr_CPresetManager_presetTakenForRenamed The preset '%1' of the bank '%2', held here, is now '%3': the "
    "library was stored without ids (by another program or an earlier version of the plug-in), lacking '%1' and "
    "holding '%3' with the same settings, which is taken for it renamed.";
const char* const kMsgPresetTakenForRenamedNoBank =
    "@tmbstr_CPresetManager_presetTakenForRenamedNoBank The preset '%1', held here, is now '%2': the presets were "
    "stored without ids (by another program or an earlier version of the plug-in), lacking '%1' and holding '%2' "
    "with the same settings, which is taken for it renamed.";
// '%1' is a whole list made by listOfLacked(), not one name. It stands without quotes because the
// list already quotes each name in it.
const char* const kMsgLackedThere =
    "@tmbstr_CPresetManager_lackedThere The library on disk lacks %1, held here, and holds no record of a "
    "deletion: whoever wrote it last had not seen them (the library's file was removed or replaced meanwhile, or "
    "an earlier version of the plug-in stored it). What it lacks is kept.";
const char* const kMsgLackedThereNoBank =
    "@tmbstr_CPresetManager_lackedThereNoBank The presets on disk lack %1, held here, and hold no record of a "
    "deletion: whoever wrote them last had not seen them (their file was removed or replaced meanwhile, or an earlier "
    "version of the plug-in stored it). What they lack is kept.";

// Needed only for names put into a list; the other messages carry the quotes in their own text.
CString quoted(const CString& name)
{
    CString out("'");
    out.append(name);
    out.append(CString("'"));
    return out;
}

// "the bank 'A', the preset 'p' of the bank 'B' and the bank 'C'".
CString listOfLacked(const CLibraryMergeNotes& notes, bool hasBanks)
{
    // The parts are gathered before they are joined, because the last separator differs and the
    // number of parts is known only after all the notes have been looked at.
    std::vector<CString> parts;
    for (const CLibraryMergeNote& n : notes) {
        CString part;
        if (n.kind == CLibraryMergeNote::kBankLackedThere) {
            part = CString("the bank ");
            part.append(quoted(n.here));
        } else if (n.kind == CLibraryMergeNote::kPresetLackedThere) {
            part = CString("the preset ");
            part.append(quoted(n.here));
            // Without banks n.bank is left out, in line with the NoBank text that the list is then
            // put into.
            if (hasBanks) {
                part.append(CString(" of the bank "));
                part.append(quoted(n.bank));
            }
        } else {
            // Other kinds get a message of their own in tellLibraryNotes(). If no note is of a
            // lacked kind, the list stays empty, and the caller takes that as nothing to tell.
            continue;
        }
        parts.push_back(part);
    }
    CString out;
    // With three parts, i = 1 gives ", " (2 is not 3) and i = 2 gives " and " (3 is 3): "A, B and
    // C". Two parts are joined by " and " alone, and a single part gets no separator.
    for (size_t i = 0; i < parts.size(); ++i) {
        if (i > 0)
            out.append(CString(i + 1 == parts.size() ? " and " : ", "));
        out.append(parts[i]);
    }
    return out;
}

} // namespace

// Tells first, in one message, everything the stored library lacked, then gives one message for
// each remaining note, in the order of the notes. With no notes nothing is shown. hasBanks must
// fit the library the notes came from, since it picks between the texts with and without a bank.
void tellLibraryNotes(CView& view, const CLibraryMergeNotes& notes, bool hasBanks)
{
    auto tell = [&](CError* message) { tellNotice(view, message); }; // no error: titled so
    // A preset's message names its bank where there are banks.
    auto presetMessage = [&](const char* withBank, const char* withoutBank, const CLibraryMergeNote& n,
                             const CString& a, const CString& b = emptyString) {
        // For a preset 'Lead' of the bank 'Keys', kept as 'Lead 1' and 'Lead 2', the arguments are
        // Lead, Keys, Lead 1, Lead 2 with banks, and Lead, Lead 1, Lead 2 without. The two texts
        // passed in must therefore be a matching pair. Where one version survives, b stays empty
        // and its text has no place for it.
        return hasBanks ? makeError(nullptr, kLocMerged, emptyString, withBank, n.was, n.bank, a, b)
                        : makeError(nullptr, kLocMerged, emptyString, withoutBank, n.was, a, b);
    };
    // Lacked banks and presets are put together, so that a replaced file missing many of them
    // brings one notice and not one for each.
    const CString lacked = listOfLacked(notes, hasBanks);
    if (!lacked.isEmpty())
        tell(makeError(nullptr, kLocMerged, emptyString, hasBanks ? kMsgLackedThere : kMsgLackedThereNoBank,
                       lacked));
    for (const CLibraryMergeNote& n : notes) {
        // There is no default branch: a kind added to CLibraryMergeNote without a case here would
        // pass without any message.
        switch (n.kind) {
        case CLibraryMergeNote::kPresetChangedOnBoth:
            // The order matters: this host's name goes first and the other host's second, as the
            // text says whose version is whose.
            tell(presetMessage(kMsgPresetChangedOnBoth, kMsgPresetChangedOnBothNoBank, n, n.here, n.there));
            break;
        case CLibraryMergeNote::kPresetChangedApart:
            tell(presetMessage(kMsgPresetChangedApart, kMsgPresetChangedApartNoBank, n, n.here, n.there));
            break;
        case CLibraryMergeNote::kPresetChangedOnBothDeletedHere:
            // n.here is not passed, as this host's version was deleted and only the other host's
            // has a name to tell.
            tell(presetMessage(kMsgPresetChangedOnBothDeletedHere, kMsgPresetChangedOnBothDeletedHereNoBank, n,
                               n.there));
            break;
        case CLibraryMergeNote::kPresetChangedApartDeletedHere:
            tell(presetMessage(kMsgPresetChangedApartDeletedHere, kMsgPresetChangedApartDeletedHereNoBank, n,
                               n.there));
            break;
        case CLibraryMergeNote::kPresetChangedThere:
            tell(presetMessage(kMsgPresetChangedThere, kMsgPresetChangedThereNoBank, n, n.there));
            break;
        case CLibraryMergeNote::kBankRenamedOnBoth:
        case CLibraryMergeNote::kBankRenamedApart:
            // The only messages that use n.kept, the name the bank has in the end, whichever host
            // gave it.
            tell(makeError(nullptr, kLocMerged, emptyString,
                           n.kind == CLibraryMergeNote::kBankRenamedOnBoth ? kMsgBankRenamedOnBoth
                                                                           : kMsgBankRenamedApart,
                           n.was, n.here, n.there, n.kept));
            break;
        case CLibraryMergeNote::kBankChangedThere:
            tell(makeError(nullptr, kLocMerged, emptyString, kMsgBankChangedThere, n.was, n.there));
            break;
        case CLibraryMergeNote::kPresetDeletedThere:
            // The version held here is the one that survives a deletion by another host, hence
            // n.here in this case and the next.
            tell(presetMessage(kMsgPresetDeletedThere, kMsgPresetDeletedThereNoBank, n, n.here));
            break;
        case CLibraryMergeNote::kPresetDeletedApart:
            tell(presetMessage(kMsgPresetDeletedApart, kMsgPresetDeletedApartNoBank, n, n.here));
            break;
        case CLibraryMergeNote::kBankDeletedThere:
        case CLibraryMergeNote::kBankDeletedApart:
            tell(makeError(nullptr, kLocMerged, emptyString,
                           n.kind == CLibraryMergeNote::kBankDeletedThere ? kMsgBankDeletedThere : kMsgBankDeletedApart,
                           n.was, n.here));
            break;
        case CLibraryMergeNote::kPresetBack:
            tell(presetMessage(kMsgPresetBack, kMsgPresetBackNoBank, n, n.there));
            break;
        case CLibraryMergeNote::kBankBack:
            tell(makeError(nullptr, kLocMerged, emptyString, kMsgBankBack, n.was, n.there));
            break;
        case CLibraryMergeNote::kPresetTakenForDeleted:
            // presetMessage() can't be used, as it always puts n.was first, while these texts
            // begin with n.there.
            tell(hasBanks ? makeError(nullptr, kLocMerged, emptyString, kMsgPresetTakenForDeleted, n.there, n.bank)
                          : makeError(nullptr, kLocMerged, emptyString, kMsgPresetTakenForDeletedNoBank, n.there));
            break;
        case CLibraryMergeNote::kPresetTakenForRenamed:
            tell(presetMessage(kMsgPresetTakenForRenamed, kMsgPresetTakenForRenamedNoBank, n, n.there));
            break;
        // Already told through listOfLacked() before the loop. The cases are kept so that the
        // switch names these kinds as dealt with.
        case CLibraryMergeNote::kPresetLackedThere:
        case CLibraryMergeNote::kBankLackedThere:
            break;
        }
    }
}

// Returns the text to show for a preset in a list and sets notAvailable on every call, whatever it
// held before. The caller thus gets the state both as a flag and as a mark in the text.
CString presetListText(const CAudioPreset& preset, bool checkRouting, bool midSide, bool sidechain,
                       bool& notAvailable)
{
    CString prefix;
    CString display;
    // Only the display part goes into the list; the prefix split off from the name is not used
    // further here.
    splitPresetName(preset.name, prefix, display);
    // With checkRouting false the preset is not asked at all and counts as available, so midSide
    // and sidechain have no effect then.
    notAvailable = checkRouting && !preset.isRoutingCompatible(midSide, sidechain);
    if (!notAvailable)
        return display;
    // A preset named "Bass" after the split is listed as "(n/a) Bass" when it doesn't fit the
    // routing. The mark is for display only: preset.name stays as it was, and the returned text
    // should not be used to look the preset up.
    CString marked("(n/a) ");
    marked.append(display);
    return marked;
}

} // namespace tmb
