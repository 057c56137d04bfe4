// banktool: compiles a preset bank written as text into a bank file, and
// dumps a bank, bank library or preset file back to the same text.
//
//   usage: banktool compile input.txt output.cbf
//          banktool dump file.cbf            (the text goes to standard output)
//
// The text form, one statement per line (dump writes exactly this form, so a
// dumped text compiles back to the same bytes):
//
//   # a comment: from '#' outside quotes to the end of the line
//   library                          first line of a bank library: the text
//                                    holds any number of banks, each started
//                                    by its bank line, and compiles into a
//                                    library section ("alst": the bank count,
//                                    then the banks in order), the form of an
//                                    application-data item of banks
//   bank "Bank"                      the bank's name; when the text has no
//                                    bank line it holds exactly one preset and
//                                    compiles into a preset file ("aprs")
//                                    instead of a bank file ("abnk")
//   preset "TMBV:Default"            starts a preset: the presets follow in
//                                    bank order
//   entry "oversampling" "audio.modMain.oversampling" float 1
//                                    starts an entry of the preset: its key,
//                                    the parameter definition's name written
//                                    at the entry's start, the data type
//                                    (float, text or raw) and the element
//                                    size (values per element; 1 for text and
//                                    raw)
//   group 1                          one line per channel group, in group
//   group 0.5 -3 inf nan             order, with the group's values: numbers
//   group                            for float (element after element, so a
//                                    multiple of the element size; shortest
//                                    exact decimal form, "inf", "-inf",
//                                    "nan"), quoted texts for text, <hex> byte
//                                    blocks for raw (<> is an empty block); a
//                                    bare "group" is a group of no elements
//   bytes "key" <0102ab>             an entry given as its raw bytes; dump
//                                    writes it for an entry that is no name
//                                    and value-storage record, or whose bytes
//                                    the form above would not reproduce
//
// Quoted texts are UTF-8 with the escapes \" \\ \n \r \t and \xHH (any byte
// below 0x20 and 0x7F is written as \xHH). Entries may be written in any
// order; a preset stores them in key order, as dump writes them. A key given
// twice in one preset is an error. Entry values go through the module's own
// value storage and preset and bank writers.

#include "Audio/CAudioParamChange.h"
#include "Audio/CAudioParamData.h"
#include "Audio/CAudioParamStorage.h"
#include "Audio/CAudioPreset.h"
#include "Audio/CAudioPresetBank.h"
#include "Core/CByteBlock.h"
#include "Core/CError.h"
#include "Core/CFileReader.h"
#include "Core/CFileWriter.h"
#include "Core/CInputStream.h"
#include "Core/CMemoryReader.h"
#include "Core/CMemoryWriteBuffer.h"
#include "Core/CString.h"
#include "Core/CStringUtf8.h"
#include "Core/NumberText.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

using namespace tmb;

namespace {

using Bytes = std::vector<uint8_t>;

struct ToolError {
    std::string message;
};

[[noreturn]] void fail(const std::string& message)
{
    throw ToolError{message};
}

// Turns an error of the framework into a tool error, its lines joined.
void check(CError* error, const std::string& what)
{
    if (!error)
        return;
    std::string text = what;
    for (int32_t i = 0; i < error->getLineCount(); ++i)
        text += "\n  " + error->getLine(i).toUtf8();
    error->destroyAndDelete();
    fail(text);
}

Bytes takeBytes(CMemoryWriteBuffer& buffer)
{
    CByteBlock block;
    buffer.takeData(block, false);
    return Bytes(block.getData(), block.getData() + block.getSize());
}

// ---------------------------------------------------------------------------
// The values of one entry, as the text shows them.

enum class DataType { Float = 0, Text = 1, Raw = 2 };

struct GroupValues {
    std::vector<double> numbers;    // float
    std::vector<std::string> texts; // text (UTF-8) and raw (bytes)
};

struct EntryValues {
    std::string name; // the definition's name, UTF-8
    DataType type = DataType::Float;
    int32_t elementSize = 1;
    std::vector<GroupValues> groups;
};

// The entry bytes of the values: the name, then the value storage record of
// every group, written by the storage itself.
Bytes encodeEntry(const EntryValues& values)
{
    CAudioParamFormat format;
    format.elementSize = values.elementSize;
    format.dataType = (int32_t)values.type;
    CAudioParamStorage storage;
    storage.reset(format);
    storage.setGroupCount((int32_t)values.groups.size());
    for (size_t g = 0; g < values.groups.size(); ++g) {
        const GroupValues& group = values.groups[g];
        CAudioParamData items;
        std::vector<double> ids;
        CAudioParamChange change;
        change.group = (int32_t)g;
        change.firstElement = 0;
        change.isReplacing = true;
        change.format = format;
        if (values.type == DataType::Float) {
            change.count = (int32_t)(group.numbers.size() / (size_t)values.elementSize);
            change.values = group.numbers.data();
        } else {
            for (const std::string& t : group.texts) {
                int32_t id;
                if (values.type == DataType::Text) {
                    id = items.addString(CString::fromUtf8(t));
                } else {
                    id = items.addRaw();
                    items.getRaw(id)->setBytes(t.data(), (int32_t)t.size());
                }
                ids.push_back((double)id);
            }
            change.count = (int32_t)ids.size();
            change.values = ids.data();
            change.data = &items;
        }
        storage.setValues(change);
        if (storage.getElementCount((int32_t)g) != change.count)
            fail("the storage refused the values of group " + std::to_string(g) + " of '" + values.name + "'");
    }
    if (storage.getGroupCount() != (int32_t)values.groups.size())
        fail("the storage refused the group count of '" + values.name + "'");
    CMemoryWriteBuffer buffer;
    check(buffer.writeString(CString::fromUtf8(values.name)), "cannot write the name '" + values.name + "'");
    check(storage.save(buffer, -1), "cannot write the values of '" + values.name + "'");
    return takeBytes(buffer);
}

// Reads entry bytes as a name and a value storage record; false when they
// are not one, hold more bytes, or would not be written back the same.
bool decodeEntry(const CByteBlock& block, EntryValues& out)
{
    CMemoryReader reader(block.getData(), block.getSize());
    CString name;
    int32_t head[3] = {0, 0, 0};
    CError* error = reader.readString(name);
    uint64_t start = 0;
    if (!error)
        error = reader.getPosition(start);
    for (int i = 0; i < 3 && !error; ++i)
        error = reader.readInt32(head[i]);
    if (error) {
        error->destroyAndDelete();
        return false;
    }
    if (head[0] != 1 || head[1] < 1 || head[1] > CAudioParamFormat::kMaxElementSize || head[2] < 0 || head[2] > 2 ||
        (head[2] != 0 && head[1] != 1))
        return false;
    CAudioParamFormat format;
    format.elementSize = head[1];
    format.dataType = head[2];
    CAudioParamStorage storage;
    storage.reset(format);
    CError* seek = reader.setPosition(start);
    if (seek) {
        seek->destroyAndDelete();
        return false;
    }
    if (CError* e = storage.load(reader)) {
        e->destroyAndDelete();
        return false;
    }
    uint64_t end = 0;
    if (CError* e = reader.getPosition(end)) {
        e->destroyAndDelete();
        return false;
    }
    if (end != (uint64_t)block.getSize())
        return false;

    out.name = name.toUtf8();
    out.type = (DataType)format.dataType;
    out.elementSize = format.elementSize;
    out.groups.clear();
    for (int32_t g = 0; g < storage.getGroupCount(); ++g) {
        GroupValues group;
        int32_t n = storage.getElementCount(g);
        const double* v = storage.getGroupValues(g);
        if (out.type == DataType::Float) {
            group.numbers.assign(v, v + (size_t)n * (size_t)format.elementSize);
        } else {
            for (int32_t e = 0; e < n; ++e) {
                int32_t id = CAudioParamData::idFromValue(v[e]);
                if (out.type == DataType::Text) {
                    group.texts.push_back(storage.data.getString(id).toUtf8());
                } else {
                    const CAudioParamDataItemRaw* raw = storage.data.getRaw(id);
                    if (!raw)
                        return false;
                    group.texts.emplace_back((const char*)raw->getBytes(), (size_t)raw->getSize());
                }
            }
        }
        out.groups.push_back(group);
    }
    Bytes again;
    try {
        again = encodeEntry(out);
    } catch (const ToolError&) {
        return false;
    }
    return again.size() == (size_t)block.getSize() &&
           (again.empty() || std::memcmp(again.data(), block.getData(), again.size()) == 0);
}

// ---------------------------------------------------------------------------
// Writing the text.

std::string quoted(const std::string& text)
{
    static const char* const hex = "0123456789abcdef";
    std::string out = "\"";
    for (unsigned char c : text) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (c < 0x20 || c == 0x7F) {
                out += "\\x";
                out += hex[c >> 4];
                out += hex[c & 15];
            } else {
                out += (char)c;
            }
        }
    }
    return out + "\"";
}

std::string hexBlock(const uint8_t* bytes, size_t size)
{
    static const char* const hex = "0123456789abcdef";
    std::string out = "<";
    for (size_t i = 0; i < size; ++i) {
        out += hex[bytes[i] >> 4];
        out += hex[bytes[i] & 15];
    }
    return out + ">";
}

std::string number(double v)
{
    if (std::isnan(v))
        return "nan";
    char buffer[64];
    auto result = std::to_chars(buffer, buffer + sizeof buffer, v);
    return std::string(buffer, result.ptr);
}

const char* typeName(DataType type)
{
    return type == DataType::Float ? "float" : type == DataType::Text ? "text" : "raw";
}

void dumpPreset(std::ostream& out, const CAudioPreset& preset)
{
    out << "preset " << quoted(preset.name.toUtf8()) << "\n";
    for (auto* node = preset.entries.firstNode(); node; node = preset.entries.next(node)) {
        const CByteBlock& block = node->value.block;
        EntryValues values;
        if (!decodeEntry(block, values)) {
            out << "  bytes " << quoted(node->key.toUtf8()) << " " << hexBlock(block.getData(), (size_t)block.getSize())
                << "\n";
            continue;
        }
        out << "  entry " << quoted(node->key.toUtf8()) << " " << quoted(values.name) << " " << typeName(values.type)
            << " " << values.elementSize << "\n";
        for (const GroupValues& group : values.groups) {
            out << "    group";
            if (values.type == DataType::Float) {
                for (double v : group.numbers)
                    out << " " << number(v);
            } else {
                for (const std::string& t : group.texts)
                    out << " "
                        << (values.type == DataType::Text ? quoted(t)
                                                          : hexBlock((const uint8_t*)t.data(), t.size()));
            }
            out << "\n";
        }
    }
}

// ---------------------------------------------------------------------------
// Reading the text.

struct Token {
    enum Kind { Word, Text, Block } kind;
    std::string value; // the word, the unescaped text, or the block's bytes
};

int hexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

std::vector<Token> tokenize(const std::string& line)
{
    std::vector<Token> tokens;
    size_t i = 0;
    while (i < line.size()) {
        char c = line[i];
        if (c == ' ' || c == '\t' || c == '\r') {
            ++i;
        } else if (c == '#') {
            break;
        } else if (c == '"') {
            std::string value;
            ++i;
            for (;;) {
                if (i >= line.size())
                    fail("unterminated text");
                char d = line[i++];
                if (d == '"')
                    break;
                if (d != '\\') {
                    value += d;
                    continue;
                }
                if (i >= line.size())
                    fail("unterminated text");
                char e = line[i++];
                switch (e) {
                case '"': value += '"'; break;
                case '\\': value += '\\'; break;
                case 'n': value += '\n'; break;
                case 'r': value += '\r'; break;
                case 't': value += '\t'; break;
                case 'x': {
                    int h = i < line.size() ? hexDigit(line[i]) : -1;
                    int l = i + 1 < line.size() ? hexDigit(line[i + 1]) : -1;
                    if (h < 0 || l < 0)
                        fail("bad \\x escape");
                    value += (char)(h * 16 + l);
                    i += 2;
                    break;
                }
                default: fail(std::string("unknown escape \\") + e);
                }
            }
            tokens.push_back({Token::Text, value});
        } else if (c == '<') {
            size_t end = line.find('>', i);
            if (end == std::string::npos)
                fail("unterminated byte block");
            std::string digits = line.substr(i + 1, end - i - 1);
            if (digits.size() % 2 != 0)
                fail("a byte block needs two hex digits per byte");
            std::string value;
            for (size_t k = 0; k < digits.size(); k += 2) {
                int h = hexDigit(digits[k]);
                int l = hexDigit(digits[k + 1]);
                if (h < 0 || l < 0)
                    fail("bad hex digit in a byte block");
                value += (char)(h * 16 + l);
            }
            tokens.push_back({Token::Block, value});
            i = end + 1;
        } else {
            size_t end = line.find_first_of(" \t\r\"<#", i);
            if (end == std::string::npos)
                end = line.size();
            tokens.push_back({Token::Word, line.substr(i, end - i)});
            i = end;
        }
    }
    return tokens;
}

// A text that the framework string holds exactly: UTF-8 of characters up to
// U+FFFF, no zero character.
CString frameworkText(const std::string& text, const char* what)
{
    if (text.find('\0') != std::string::npos)
        fail(std::string(what) + " holds a zero character");
    CString s = CString::fromUtf8(text);
    if (s.toUtf8() != text)
        fail(std::string(what) + " is not UTF-8 of characters up to U+FFFF: " + quoted(text));
    return s;
}

double parseNumber(const std::string& word)
{
    double v = 0;
    if (word == "nan")
        return std::nan("");
    if (word == "-nan")
        return -std::nan("");
    if (!tmb::parseNumber(word, v))
        fail("not a number: '" + word + "'");
    return v;
}

int32_t parseCount(const std::string& word)
{
    int32_t v = 0;
    auto result = std::from_chars(word.data(), word.data() + word.size(), v);
    if (result.ec != std::errc() || result.ptr != word.data() + word.size())
        fail("not a whole number: '" + word + "'");
    return v;
}

struct Compiler {
    bool hasBank = false;
    bool sawPreset = false;
    bool isLibrary = false;
    CAudioPresetBank bank;
    // A library's banks; the first is `bank` itself.
    std::vector<std::unique_ptr<CAudioPresetBank>> moreBanks;
    CAudioPresetBank* current = &bank;
    CAudioPreset* preset = nullptr;
    // The entry being collected and its key.
    bool inEntry = false;
    CString entryKey;
    EntryValues entry;

    void finishEntry()
    {
        if (!inEntry)
            return;
        Bytes bytes = encodeEntry(entry);
        preset->findOrAddEntry(entryKey).assign(bytes.data(), (int32_t)bytes.size());
        inEntry = false;
    }

    CByteBlock& newEntry(const std::string& key)
    {
        if (!preset)
            fail("an entry outside a preset");
        CString k = frameworkText(key, "a key");
        if (preset->findEntry(k))
            fail("the key " + quoted(key) + " is given twice");
        entryKey = k;
        return preset->findOrAddEntry(k);
    }

    void line(const std::vector<Token>& t)
    {
        if (t.empty())
            return;
        if (t[0].kind != Token::Word)
            fail("a line starts with a keyword");
        const std::string& word = t[0].value;
        if (word == "library") {
            if (isLibrary || hasBank || sawPreset)
                fail("the library line must come first, once");
            if (t.size() != 1)
                fail("usage: library");
            isLibrary = true;
        } else if (word == "bank") {
            if (t.size() != 2 || t[1].kind != Token::Text)
                fail("usage: bank \"name\"");
            if (isLibrary) {
                finishEntry();
                if (hasBank) {
                    moreBanks.push_back(std::make_unique<CAudioPresetBank>());
                    current = moreBanks.back().get();
                }
                preset = nullptr;
            } else if (hasBank || sawPreset) {
                fail("the bank line must come first, once");
            }
            hasBank = true;
            current->name = frameworkText(t[1].value, "the bank name");
        } else if (word == "preset") {
            if (t.size() != 2 || t[1].kind != Token::Text)
                fail("usage: preset \"name\"");
            finishEntry();
            if (!hasBank && sawPreset)
                fail("a text without a bank line holds one preset");
            if (isLibrary && !hasBank)
                fail("a library's presets follow a bank line");
            sawPreset = true;
            preset = current->addPreset();
            preset->name = frameworkText(t[1].value, "a preset name");
        } else if (word == "entry") {
            if (t.size() != 5 || t[1].kind != Token::Text || t[2].kind != Token::Text || t[3].kind != Token::Word ||
                t[4].kind != Token::Word)
                fail("usage: entry \"key\" \"definition name\" float|text|raw element-size");
            finishEntry();
            newEntry(t[1].value);
            frameworkText(t[2].value, "a definition name");
            entry = EntryValues();
            entry.name = t[2].value;
            if (t[3].value == "float")
                entry.type = DataType::Float;
            else if (t[3].value == "text")
                entry.type = DataType::Text;
            else if (t[3].value == "raw")
                entry.type = DataType::Raw;
            else
                fail("unknown data type '" + t[3].value + "'");
            entry.elementSize = parseCount(t[4].value);
            if (entry.elementSize < 1 || entry.elementSize > CAudioParamFormat::kMaxElementSize)
                fail("bad element size " + t[4].value);
            if (entry.type != DataType::Float && entry.elementSize != 1)
                fail("text and raw entries have element size 1");
            inEntry = true;
        } else if (word == "group") {
            if (!inEntry)
                fail("a group outside an entry");
            GroupValues group;
            for (size_t i = 1; i < t.size(); ++i) {
                if (entry.type == DataType::Float) {
                    if (t[i].kind != Token::Word)
                        fail("float groups hold numbers");
                    group.numbers.push_back(parseNumber(t[i].value));
                } else if (entry.type == DataType::Text) {
                    if (t[i].kind != Token::Text)
                        fail("text groups hold quoted texts");
                    frameworkText(t[i].value, "a text value");
                    group.texts.push_back(t[i].value);
                } else {
                    if (t[i].kind != Token::Block)
                        fail("raw groups hold <hex> blocks");
                    group.texts.push_back(t[i].value);
                }
            }
            if (group.numbers.size() % (size_t)entry.elementSize != 0)
                fail("the value count is not a multiple of the element size");
            entry.groups.push_back(group);
        } else if (word == "bytes") {
            if (t.size() != 3 || t[1].kind != Token::Text || t[2].kind != Token::Block)
                fail("usage: bytes \"key\" <hex>");
            finishEntry();
            CByteBlock& block = newEntry(t[1].value);
            block.assign(t[2].value.data(), (int32_t)t[2].value.size());
        } else {
            fail("unknown keyword '" + word + "'");
        }
    }
};

// Through the framework's reader, which refuses what is not a regular file
// (a FIFO would block, a folder reads as an error) and says why in words.
Bytes readFile(const std::string& path)
{
    CFileReader reader;
    const std::string what = "cannot read '" + path + "'";
    check(reader.open(fromSystemPath(path), 0), what);
    uint64_t length = 0;
    check(reader.getSize(length), what);
    if (length > (uint64_t)INT32_MAX)
        fail(what + ": too large for a bank");
    Bytes bytes((size_t)length);
    check(reader.read(bytes.data(), (int32_t)length), what);
    return bytes;
}

int compile(const std::string& inputPath, const std::string& outputPath)
{
    Bytes source = readFile(inputPath);
    std::istringstream text(std::string(source.begin(), source.end()));
    Compiler compiler;
    std::string line;
    long lineNumber = 0;
    try {
        while (std::getline(text, line)) {
            ++lineNumber;
            compiler.line(tokenize(line));
        }
        compiler.finishEntry();
    } catch (const ToolError& e) {
        fail(inputPath + ":" + std::to_string(lineNumber) + ": " + e.message);
    }
    if (!compiler.hasBank && !compiler.sawPreset && !compiler.isLibrary)
        fail(inputPath + ": neither a bank nor a preset");

    CMemoryWriteBuffer record;
    int32_t id;
    if (compiler.isLibrary) {
        const int32_t count = compiler.hasBank ? 1 + (int32_t)compiler.moreBanks.size() : 0;
        check(record.writeInt32(count), "cannot write the library");
        if (compiler.hasBank)
            check(compiler.bank.save(record), "cannot write a bank");
        for (const auto& more : compiler.moreBanks)
            check(more->save(record), "cannot write a bank");
        id = kSectionList;
    } else if (compiler.hasBank) {
        check(compiler.bank.save(record), "cannot write the bank");
        id = kSectionBank;
    } else {
        check(compiler.bank.getPreset(0)->save(record), "cannot write the preset");
        id = kSectionPreset;
    }
    CByteBlock recordBytes;
    record.takeData(recordBytes, false);
    CMemoryWriteBuffer section;
    check(section.writeCompressedData(recordBytes, id), "cannot compress the record");
    Bytes file = takeBytes(section);
    check(CFileWriter::writeFileAtomically(fromSystemPath(outputPath), file.data(), (int32_t)file.size()),
          "cannot write '" + outputPath + "'");
    return 0;
}

int dump(const std::string& path)
{
    Bytes file = readFile(path);
    int32_t id = 0;
    if (file.size() >= 4)
        std::memcpy(&id, file.data(), 4);
    if (id != kSectionBank && id != kSectionPreset && id != kSectionList)
        fail(path + ": neither a bank file (\"abnk\"), a bank library (\"alst\") nor a preset file (\"aprs\")");
    CMemoryReader reader(file.data(), (int32_t)file.size());
    CByteBlock record;
    check(reader.readCompressedData(record, id), path + ": cannot read the section");
    CMemoryReader recordReader(record.getData(), record.getSize());
    std::ostringstream out;
    if (id == kSectionList) {
        int32_t count = 0;
        check(recordReader.readInt32(count), path + ": cannot read the library");
        if (count < 0)
            fail(path + ": the library holds a negative bank count");
        out << "library\n";
        for (int32_t b = 0; b < count; ++b) {
            CAudioPresetBank bank;
            check(bank.load(recordReader), path + ": cannot read bank " + std::to_string(b));
            out << "bank " << quoted(bank.name.toUtf8()) << "\n";
            for (int32_t i = 0; i < bank.getPresetCount(); ++i)
                dumpPreset(out, *bank.getPreset(i));
        }
    } else if (id == kSectionBank) {
        CAudioPresetBank bank;
        check(bank.load(recordReader), path + ": cannot read the bank");
        out << "bank " << quoted(bank.name.toUtf8()) << "\n";
        for (int32_t i = 0; i < bank.getPresetCount(); ++i)
            dumpPreset(out, *bank.getPreset(i));
    } else {
        CAudioPreset preset;
        check(preset.load(recordReader), path + ": cannot read the preset");
        dumpPreset(out, preset);
    }
    std::string text = out.str();
    std::fwrite(text.data(), 1, text.size(), stdout);
    return std::fflush(stdout) == 0 ? 0 : 1;
}

} // namespace

int main(int argc, char** argv)
{
    try {
        std::string command = argc > 1 ? argv[1] : "";
        if (command == "compile" && argc == 4)
            return compile(argv[2], argv[3]);
        if (command == "dump" && argc == 3)
            return dump(argv[2]);
        std::fprintf(stderr, "usage: banktool compile input.txt output\n       banktool dump file\n");
        return 2;
    } catch (const ToolError& e) {
        std::fprintf(stderr, "banktool: %s\n", e.message.c_str());
        return 1;
    }
}
