// CValueListAudio::buildRoutingLabels: texts that describe which host inputs
// feed which internal channel and which channel groups are in use.

#include "Core/CStringArray.h"
#include "UI/CParamGroupSelector.h"
#include "UI/CTextWrapper.h"
#include "UI/CUIParam.h"
#include "UI/CValueListAudio.h"

#include <algorithm>

namespace tmb {

namespace {

// Builds the routing labels in two stages. RoutingTables first gathers, per internal channel, its
// inputs, mute state, pair role and side-chain source; then the channels of the grouping parameter
// are walked and turned into entries according to routingLabelMode. The pair and side-chain steps
// ask which channels have inputs, so the input routing has to be read before them. The two group
// modes add a further pass, collecting groups during the walk and writing one label per group
// afterwards. The tables live for one call, so each rebuild starts from the sources' current
// values.
constexpr CErrorLocation kLocColorSwatch{"/libtmb/Sources/UI/CValueListAudio", 512};

// What one call knows of an internal channel.
struct ChannelRouting : CCheckedObject {
    CSmallArray<int32_t, 4> inputs; // host inputs, in input order
    bool muted = false;
    // Stays 0 unless the pair has exactly two channels with inputs.
    int32_t role = 0;               // 0 none, 1 mid, 2 side of a pair
    // Both members store the same two channels, so either can write the pair's full label without
    // looking up the other.
    int32_t pairFirst = -1;         // the pair's two channels
    int32_t pairSecond = -1;
    // -1 for none; a channel naming itself as source is also left at -1.
    int32_t sidechain = -1;         // source channel of the side-chain
};

// Sparse tables: a channel has a record once something is known about it, and no record means
// unmuted and without inputs. The records are held by raw pointer and deleted with the tables, so
// references from channel() and pair() may not outlive them.
class RoutingTables {
public:
    ~RoutingTables()
    {
        for (auto* node = channels.firstNode(); node; node = channels.next(node))
            delete node->value;
        for (auto* node = pairs.firstNode(); node; node = pairs.next(node))
            delete node->value;
    }
    // Creates the record on first use, relying on a new map node holding null. It is for writing;
    // lookups go through find(), so that asking about a channel does not add it.
    ChannelRouting& channel(int32_t c)
    {
        auto* node = channels.findOrInsert(c);
        if (!node->value)
            node->value = new ChannelRouting();
        return *node->value;
    }
    // False for a channel without a record and for one recorded just because it is muted. The
    // value needs no null test, since channel() is what adds nodes and it fills them at once.
    bool hasInputs(int32_t c) const
    {
        auto* node = channels.find(c);
        return node && node->value->inputs.getCount() > 0;
    }
    CSmallArray<int32_t, 4>& pair(int32_t p)
    {
        auto* node = pairs.findOrInsert(p);
        if (!node->value)
            node->value = new PairChannels();
        return node->value->channels;
    }

    CStringArray inputNames;
    CTreeMap<int32_t, ChannelRouting*> channels;
    struct PairChannels : CCheckedObject {
        CSmallArray<int32_t, 4> channels;
    };
    CTreeMap<int32_t, PairChannels*> pairs;

    // The names of a channel's inputs joined by "+" ("?" past the names).
    CString inputList(int32_t c) const
    {
        // For inputs named "L" and "R" the result is "L+R". Unnamed inputs were stored as "?", so
        // an empty result means a channel without inputs, and the label loop uses it that way.
        CString text;
        auto* node = channels.find(c);
        if (!node)
            return text;
        for (int32_t i = 0; i < node->value->inputs.getCount(); ++i) {
            int32_t input = node->value->inputs[i];
            if (i > 0)
                text.append(CString("+"));
            text.append(input < inputNames.getCount() ? inputNames.get(input) : CString("?"));
        }
        return text;
    }
    int32_t inputCount(int32_t c) const
    {
        auto* node = channels.find(c);
        return node ? node->value->inputs.getCount() : 0;
    }
};

CString channelLetter(int32_t c)
{
    CString letter(" ");
    letter.setCharAt(0, (uint32_t)(65 + c) & 0xFF);
    return letter;
}

// The text with "[N/A]" in front, unless it begins with it.
CString markNotAvailable(const CString& text)
{
    static const CString mark("[N/A]");
    // The length is compared first so that a text shorter than the mark is not cut beyond its end.
    if (text.getLength() >= mark.getLength() && text.substring(0, mark.getLength()) == mark)
        return text;
    CString marked = mark;
    marked.append(text);
    return marked;
}

} // namespace

CError* CValueListAudio::buildRoutingLabels(CStringArray& list)
{
    RoutingTables tables;
    const CString unknown("?");
    CAudioInterfaceClient* client = interfaceClient.owner ? interfaceClient.resolve() : nullptr;

    // Muted channels.
    if (isSourceActive(SourceChannelMute)) {
        // Non-null here because isSourceActive() has checked it. Values of 0.5 and above count as
        // muted; unmuted channels get no record.
        CUIParam* mute = source(SourceChannelMute);
        for (int32_t c = 0; c < sourceRows(SourceChannelMute); ++c)
            if (mute->getValue(c, -1)[0] >= 0.5)
                tables.channel(c).muted = true;
    }
    // Input names and the inputs of every channel. The names the user gave
    // (inputs, and groups below) go into the labels' markup as typed.
    for (int32_t i = 0; client && i < client->inputChannelCount; ++i) {
        CString name = sourceText(SourceInChannelNames, i);
        tables.inputNames.append(name.isEmpty() ? unknown : CTextWrapper::literal(name));
    }
    // Inputs beyond either the names or the routing rows are left out, so each stored input number
    // has a name. Without a client there are no names, hence no inputs in use.
    const int32_t routed = std::min(tables.inputNames.getCount(), sourceRows(SourceInRouting));
    for (int32_t i = 0; i < routed; ++i) {
        // The routing value is the channel number counted from 1, with 0 for an input that goes
        // nowhere: 3 feeds channel 2, and 0 becomes -1 and is skipped. If inputs 0 and 1 both hold
        // 1, channel 0 gets both, in that order.
        int32_t k = sourceNumber(SourceInRouting, i) - 1;
        if (k >= 0)
            tables.channel(k).inputs.append(i);
    }
    // Mid/side pairs of exactly two channels with inputs.
    if (isSourceActive(SourceMSPairs)) {
        for (int32_t c = 0; c < sourceRows(SourceMSPairs); ++c) {
            // Pair numbers also count from 1, with 0 for no pair. Channels without inputs are not
            // added, so a pair with one unfed channel has a single member and is passed over
            // below.
            int32_t p = sourceNumber(SourceMSPairs, c) - 1;
            if (p >= 0 && tables.hasInputs(c))
                tables.pair(p).append(c);
        }
        for (auto* node = tables.pairs.firstNode(); node; node = tables.pairs.next(node)) {
            const CSmallArray<int32_t, 4>& members = node->value->channels;
            if (members.getCount() != 2)
                continue;
            for (int32_t m = 0; m < 2; ++m) {
                ChannelRouting& channel = tables.channel(members[m]);
                // Channels were added in ascending order, so the lower one is mid and the higher
                // one is side.
                channel.role = m == 0 ? 1 : 2;
                channel.pairFirst = members[0];
                channel.pairSecond = members[1];
            }
        }
    }
    // Side-chain sources.
    if (isSourceActive(SourceSidechain)) {
        for (int32_t c = 0; c < sourceRows(SourceSidechain); ++c) {
            // Unlike the routing and pair numbers this one counts from 0 and is not reduced: a 0
            // held by channel 2 means channel 0 is its source. Negative means none.
            int32_t s = sourceNumber(SourceSidechain, c);
            if (s >= 0 && s != c && tables.hasInputs(c))
                tables.channel(c).sidechain = s;
        }
    }

    const int32_t n = sourceRows(SourceGrouping);
    auto isMuted = [&](int32_t c) {
        auto* node = tables.channels.find(c);
        return node && node->value->muted;
    };
    // Chooses the channels that count for this list: those of the selected group, or all of them
    // when "routing-label-show-all-groups" is set. The group modes do not apply it.
    auto followed = [&](int32_t group) { return group == currentGroup || showAllGroups; };

    // One entry per channel, with "-1" for those not shown, so the position stays the channel
    // number. For groups 0, 0, 1 with group 0 selected and all channels fed and unmuted, the
    // entries are "0", "0", "-1".
    if (routingLabelMode == LabelsGroupPerChannel) {
        for (int32_t c = 0; c < n; ++c) {
            int32_t group = sourceNumber(SourceGrouping, c);
            bool shown = !isMuted(c) && followed(group) && tables.hasInputs(c);
            list.append(shown ? CString::fromInt(group) : CString("-1"));
        }
        return nullptr;
    }

    const bool groupLabels =
        routingLabelMode == LabelsActiveGroups || routingLabelMode == LabelsActiveGroupsWithChannels;
    // Key is the group, value the number of its channels with inputs. The increment below relies
    // on a new entry starting at 0.
    CTreeMap<int32_t, int32_t> usedGroups;
    for (int32_t c = 0; c < n; ++c) {
        if (isMuted(c))
            continue;
        int32_t group = sourceNumber(SourceGrouping, c);
        // Recorded before the test for inputs, so "active-groups" lists a group with an unmuted
        // channel even if nothing feeds it; "active-groups-with-channels" looks at the count as
        // well.
        if (groupLabels)
            usedGroups.findOrInsert(group);
        else if (!followed(group))
            continue;
        auto* node = tables.channels.find(c);
        const ChannelRouting* routing = node ? node->value : nullptr;
        CString label;
        // For a pair fed by "L" and "R" the mid channel reads "m(L & R)" and the side channel "s(L
        // & R)".
        if (routing && routing->role != 0) {
            label = CString(routing->role == 1 ? "m(" : "s(");
            label.append(tables.inputList(routing->pairFirst));
            label.append(CString(" & "));
            label.append(tables.inputList(routing->pairSecond));
            label.append(CString(")"));
        } else {
            label = tables.inputList(c);
            // Entries here are per input, not per channel: a channel fed by "L" and "R" adds two
            // items instead of "L+R".
            if (routingLabelMode == LabelsActiveChannelNames && routing)
                for (int32_t i = 0; i < routing->inputs.getCount(); ++i) {
                    int32_t input = routing->inputs[i];
                    list.append(input < tables.inputNames.getCount() ? tables.inputNames.get(input) : unknown);
                }
        }
        // No inputs means the channel is not in use and gets no label or count.
        if (label.isEmpty())
            continue;
        if (routingLabelMode == LabelsActiveChannels) {
            list.append(channelLetter(c));
        } else if (routingLabelMode == LabelsActiveGroupsWithChannels) {
            ++usedGroups.findOrInsert(group)->value;
        } else if (routingLabelMode == LabelsFull) {
            // Several inputs are bracketed so that what follows applies to their sum; a pair's
            // label already has its own parentheses.
            if ((!routing || routing->role == 0) && tables.inputCount(c) >= 2) {
                CString enclosed("(");
                enclosed.append(label);
                enclosed.append(CString(")"));
                label = enclosed;
            }
            // A source channel without inputs is not mentioned. For channel 0 fed by "L" and "R",
            // with a side-chain source fed by "K", the finished label is
            // "(L+R):sc(K)[SUP]A[/SUP]".
            if (routing && routing->sidechain >= 0 && tables.hasInputs(routing->sidechain)) {
                label.append(CString(":sc("));
                label.append(tables.inputList(routing->sidechain));
                label.append(CString(")"));
            }
            label.append(CString("[SUP]"));
            label.append(channelLetter(c));
            label.append(CString("[/SUP]"));
            list.append(label);
        }
    }
    if (!groupLabels)
        return nullptr;

    // init() does not bind the selector in the group modes. Binding it here sets currentGroup for
    // the comparison below and connects later group changes; once it resolves, further rebuilds
    // skip this.
    if (getAttrBool(CString("routing-label-disable-current")) && !groupSelector.resolve())
        bindGroupSelector();
    const CStringArray* colours = nullptr;
    if (isSourceActive(SourceGroupColor)) {
        // Colour texts come from a value list: one text per colour index.
        CValueList* swatch = nullptr;
        if (CError* e = findObjectByAttr<CValueList>(&swatch, CString("group-color-swatch"), true))
            return passError(e, kLocColorSwatch, getFullName());
        // Borrowed from the swatch list and read during this call alone, as that list may replace
        // its texts later.
        colours = &swatch->values;
    }
    for (auto* node = usedGroups.firstNode(); node; node = usedGroups.next(node)) {
        const int32_t g = node->key;
        if (routingLabelMode == LabelsActiveGroupsWithChannels && node->value <= 0)
            continue;
        CString label = CTextWrapper::literal(sourceText(SourceGroupNames, g));
        if (label.isEmpty())
            label = unknown;
        if (colours) {
            int32_t index = roundToInt(source(SourceGroupColor)->getValue(0, g)[0]);
            // A colour number outside the swatch leaves the label without a colour text instead of
            // failing.
            if (index >= 0 && index < colours->getCount()) {
                CString coloured = colours->get(index);
                coloured.append(CString(" "));
                coloured.append(label);
                label = coloured;
            }
        }
        // The group number follows the name, counted from 1: group 1 named "Drums" gives
        // "Drums;2". With ";" as separator-char the list shows "Drums", and a ";" within the name
        // does no harm, because the cut is at the last one.
        label.append(CString(";"));
        label.append(CString::fromInt(g + 1));
        // Done last so the mark stands in front of the colour text too, for example "[N/A]Drums;2"
        // for the selected group without a colour.
        if (g == currentGroup)
            label = markNotAvailable(label);
        list.append(label);
    }
    return nullptr;
}

} // namespace tmb
