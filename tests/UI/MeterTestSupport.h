#pragma once

// Editor trees for the visualisation exchange and the level meters: an
// interface client whose connector records every message it is asked to
// send (decoded to text), a listener probe, and "viz-data" payloads written
// field by field as the audio side writes them.

#include "Audio/CAudioInterfaceClient.h"
#include "Audio/CAudioVizData.h"
#include "Core/CMemoryReader.h"
#include "Core/CMemoryWriteBuffer.h"
#include "Other/CParamInterface.h"
#include "UI/CLevelMeterBase.h"
#include "UI/CValueList.h"
#include "UI/CVizExchange.h"
#include "ViewTestSupport.h"

#include <string>
#include <vector>

namespace tmbtest {

// Messages the client sent, decoded: "listen-viz -1 plugin.m 1".
inline std::vector<std::string> sent;

// A client connector with no base behind it: each message is decoded by its
// command's known layout and recorded.
class CRecordingConnector : public CParamInterfaceClientConnector {
public:
    static CObject* create(CClassInfo* info) { return createObjectOf<CRecordingConnector>(info); }
    bool sendToBase(CByteBlock& message) override
    {
        // A read past the end gives an error to drop (the payload's end).
        auto read = [](CError* error) {
            if (!error)
                return true;
            error->destroyAndDelete();
            return false;
        };
        CMemoryReader reader(message.getData(), message.getSize());
        CString command;
        if (!read(reader.readString(command)))
            return false;
        std::string line = command.toUtf8();
        int32_t a = 0;
        CString text;
        if (line == "listen-viz") {
            read(reader.readInt32(a));
            line += " " + std::to_string(a);
            read(reader.readString(text));
            line += " " + text.toUtf8();
            read(reader.readInt32(a));
            line += " " + std::to_string(a);
        } else {
            while (read(reader.readInt32(a)))
                line += " " + std::to_string(a);
        }
        sent.push_back(line);
        return true;
    }
};

inline const ObjectFactoryEntry* meterTestTable()
{
    static std::vector<ObjectFactoryEntry> table = [] {
        std::vector<ObjectFactoryEntry> t;
        for (const ObjectFactoryEntry* row = viewTestTable(); row->typeName; ++row)
            t.push_back(*row);
        t.push_back({"test:recording-connector", &CRecordingConnector::create, &CObject::registerAttrs});
        t.push_back({nullptr, nullptr, nullptr});
        return t;
    }();
    return table.data();
}

// A listener that records its calls: "timeout", "data <source> c<channel>
// g<group> b<band> v<level> p<peak>".
class VizProbe : public CVizListener {
public:
    explicit VizProbe(std::vector<std::string>* out) : out(out) {}
    void onVizTimeout() override { out->push_back(name + " timeout"); }
    void onVizData(const CString& source, CAudioVizData* record) override
    {
        std::string line = name + " " + source.toUtf8() + " c" + std::to_string(record->channel) + " g" +
                           std::to_string(record->group) + " b" + std::to_string(record->band);
        if (record->type == CAudioVizData::TypeMeter) {
            char text[64];
            std::snprintf(text, sizeof text, " t%g v%g", record->time,
                          static_cast<CAudioVizDataMeter*>(record)->value1);
            line += text;
        }
        out->push_back(line);
    }
    std::vector<std::string>* out;
    std::string name = "L";
};

// One meter record of a payload.
struct MeterRec {
    double time;
    double level;
    double peak = 0.0;
    int32_t channel = 0;
    int32_t group = 0;
    int32_t band = 0;
    int32_t exportSlot = -1;
};

// Writes a "viz-data" payload: position, then blocks of (count, source,
// records), ended by a count of 0.
class VizPacket {
public:
    explicit VizPacket(double position) { buffer.writeDouble(position); }
    VizPacket& block(const std::string& source, const std::vector<MeterRec>& records)
    {
        buffer.writeInt32((int32_t)records.size());
        buffer.writeString(CString(source.c_str()));
        for (const MeterRec& r : records)
            meter(r);
        return *this;
    }
    // A block header whose count is written as given (records follow by hand).
    VizPacket& header(int32_t count, const std::string& source)
    {
        buffer.writeInt32(count);
        if (count != 0)
            buffer.writeString(CString(source.c_str()));
        return *this;
    }
    VizPacket& meter(const MeterRec& r)
    {
        // Body: channel, group, band, time, export slot, level, peak.
        buffer.writeInt32(CAudioVizData::TypeMeter);
        buffer.writeInt32(4 + 4 + 4 + 8 + 4 + 8 + 8);
        buffer.writeInt32(r.channel);
        buffer.writeInt32(r.group);
        buffer.writeInt32(r.band);
        buffer.writeDouble(r.time);
        buffer.writeInt32(r.exportSlot);
        buffer.writeDouble(r.level);
        buffer.writeDouble(r.peak);
        return *this;
    }
    // A record of a type the reader does not know, skipped by its size.
    VizPacket& unknown(int32_t type, int32_t size)
    {
        buffer.writeInt32(type);
        buffer.writeInt32(size);
        for (int32_t i = 0; i < size; ++i)
            buffer.write("\x5a", 1);
        return *this;
    }
    std::vector<uint8_t> bytes(bool terminated = true)
    {
        if (terminated)
            buffer.writeInt32(0);
        CByteBlock block;
        buffer.takeData(block, true);
        return std::vector<uint8_t>(block.getData(), block.getData() + block.getSize());
    }

private:
    CMemoryWriteBuffer buffer;
};

// The editor's services for the exchange: "ui" with the recording connector,
// the interface client, a plain timer template and the exchange.
inline std::vector<Node> vizServices(const std::string& fps = "30.0")
{
    Node timer{"core:object", "test:timer", {}, {}};
    timer.isTemplate = true;
    std::vector<std::pair<std::string, std::string>> exchange = {{"timer-tag", "test:timer"},
                                                                 {"interface-client", "^interface-client"}};
    if (!fps.empty())
        exchange.push_back({"viz-fps", fps});
    return {timer,
            Node{"test:recording-connector", "connector", {}, {}},
            Node{"audio:interface-client", "interface-client", {{"client-connector", "^connector"}}, {}},
            Node{"ui:viz-exchange", "viz-exchange", exchange, {}}};
}

class MeterTreeTest : public ViewTreeTest {
protected:
    MeterTreeTest() : ViewTreeTest(meterTestTable()) {}
    void SetUp() override
    {
        ViewTreeTest::SetUp();
        sent.clear();
    }
    void TearDown() override
    {
        ViewTreeTest::TearDown();
        sent.clear();
    }
    CVizExchange* exchange() { return dynamic_cast<CVizExchange*>(object("ui.viz-exchange")); }
    // Hands a payload to the exchange as the interface client does.
    Lines feed(std::vector<uint8_t> bytes)
    {
        CMemoryReader reader(bytes.data(), (int32_t)bytes.size());
        return take(exchange()->onVizData(reader));
    }
    Lines tick(int n = 1)
    {
        Lines all;
        for (int i = 0; i < n; ++i)
            for (auto& l : take(exchange()->runEvent(CString("on-timer"))))
                all.push_back(l);
        return all;
    }
    std::vector<std::string> takeSent()
    {
        std::vector<std::string> out;
        out.swap(sent);
        return out;
    }
};

} // namespace tmbtest

namespace tmbtest {

// A level-meter-base view "ui.meter" with one listener of kOutSource (and
// optionally a routing list "ui.meter.routing"), the group selector
// "ui.groupsel" and the exported list "ui.out-list".
inline const std::string kOutSource = "plugin.modMain.modMeterOut";

// Replaces the node's attributes of the same names, appends the others.
inline void overrideAttrs(Node& n, const std::vector<std::pair<std::string, std::string>>& attrs)
{
    for (auto& a : attrs) {
        bool replaced = false;
        for (auto& b : n.attrs)
            if (b.first == a.first) {
                b.second = a.second;
                replaced = true;
            }
        if (!replaced)
            n.attrs.push_back(a);
    }
}

inline Node meterListener(const std::string& name = "listener", const std::string& source = kOutSource,
                          std::vector<std::pair<std::string, std::string>> extra = {})
{
    Node n{"ui:level-meter-listener",
           name,
           {{"timer-tag", "test:timer"},
            {"inactive-timeout", "0.250"},
            {"init-band-count", "1"},
            {"group-selector", "ui.groupsel"},
            {"viz-name", source}},
           {Node{"ui:value-list-manual", "group-per-channel-values", {}, {}}}};
    overrideAttrs(n, extra);
    return n;
}

inline std::vector<Node> meterBaseServices()
{
    std::vector<Node> nodes = vizServices();
    nodes.push_back(Node{"ui:param-group-selector", "groupsel", {{"interface-client", "ui.interface-client"}}, {}});
    nodes.push_back(Node{"ui:value-list-manual", "out-list", {}, {}});
    return nodes;
}

inline Node meterBase(std::vector<std::pair<std::string, std::string>> attrs, std::vector<Node> kids)
{
    Node n{"ui:level-meter-base",
           "meter",
           {{"group-selector", "ui.groupsel"},
            {"combo-mode", "sum"},
            {"accept-single-band", "-1"},
            {"out-format", "%0.1f"},
            {"out-value-list", "ui.out-list"},
            {"sum-peak", "-inf"},
            {"sum-value", "-inf"}},
           std::move(kids)};
    overrideAttrs(n, attrs);
    return n;
}

inline void setListValues(CObject* list, const std::vector<std::string>& values)
{
    CStringArray texts;
    for (const std::string& v : values)
        texts.append(CString(v.c_str()));
    Lines err = take(dynamic_cast<CValueList*>(list)->setValues(texts));
    EXPECT_TRUE(err.empty()) << err[0];
}

} // namespace tmbtest
