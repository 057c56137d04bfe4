/*
 * Shows open, save and folder dialogs through the XDG desktop portal over a private session bus
 * connection. A start call subscribes to the answer signal of a request object whose path it works
 * out beforehand, sends the method call and records the request under its id. Each poll then takes
 * the waiting messages off the connection, marks the requests they answer, and turns the file URIs
 * of an accepted one into result texts. The running map owns the records, and all requests share
 * the one connection, which is opened on first need and kept until destruction.
 */
#include "UI/CFileDialogPortal.h"

#include <dbus/dbus.h>

#include <cstdio>
#include <unistd.h>

namespace tmb {

namespace {

const char* const kPortalService = "org.freedesktop.portal.Desktop";
const char* const kPortalPath = "/org/freedesktop/portal/desktop";
const char* const kChooser = "org.freedesktop.portal.FileChooser";
// Used both in the match rule text and in the test of incoming signals, so the two have to agree.
const char* const kRequest = "org.freedesktop.portal.Request";

// Adds one {sv} entry with a string value. libdbus takes basic values by address, hence the
// pointers to the char pointers. Containers are closed innermost first, and the parent must not be
// appended to while a child is open.
void appendVariantString(DBusMessageIter* dict, const char* key, const char* value)
{
    DBusMessageIter entry, variant;
    dbus_message_iter_open_container(dict, DBUS_TYPE_DICT_ENTRY, nullptr, &entry);
    dbus_message_iter_append_basic(&entry, DBUS_TYPE_STRING, &key);
    dbus_message_iter_open_container(&entry, DBUS_TYPE_VARIANT, "s", &variant);
    dbus_message_iter_append_basic(&variant, DBUS_TYPE_STRING, &value);
    dbus_message_iter_close_container(&entry, &variant);
    dbus_message_iter_close_container(dict, &entry);
}

void appendVariantBool(DBusMessageIter* dict, const char* key, bool value)
{
    DBusMessageIter entry, variant;
    // libdbus reads a boolean as a four-byte dbus_bool_t, so the address of the C++ bool must not
    // be passed.
    dbus_bool_t b = value ? TRUE : FALSE;
    dbus_message_iter_open_container(dict, DBUS_TYPE_DICT_ENTRY, nullptr, &entry);
    dbus_message_iter_append_basic(&entry, DBUS_TYPE_STRING, &key);
    dbus_message_iter_open_container(&entry, DBUS_TYPE_VARIANT, "b", &variant);
    dbus_message_iter_append_basic(&variant, DBUS_TYPE_BOOLEAN, &b);
    dbus_message_iter_close_container(&entry, &variant);
    dbus_message_iter_close_container(dict, &entry);
}

// A folder as the portal takes it: bytes ending in a zero.
void appendVariantBytes(DBusMessageIter* dict, const char* key, const std::string& bytes)
{
    DBusMessageIter entry, variant, array;
    dbus_message_iter_open_container(dict, DBUS_TYPE_DICT_ENTRY, nullptr, &entry);
    dbus_message_iter_append_basic(&entry, DBUS_TYPE_STRING, &key);
    dbus_message_iter_open_container(&entry, DBUS_TYPE_VARIANT, "ay", &variant);
    dbus_message_iter_open_container(&variant, DBUS_TYPE_ARRAY, "y", &array);
    const char* data = bytes.c_str();
    // The added 1 sends the terminator that c_str guarantees: "/tmp" goes out as five bytes.
    dbus_message_iter_append_fixed_array(&array, DBUS_TYPE_BYTE, &data, (int)bytes.size() + 1);
    dbus_message_iter_close_container(&variant, &array);
    dbus_message_iter_close_container(&entry, &variant);
    dbus_message_iter_close_container(dict, &entry);
}

// One filter: (description, [(0, "*.ext")]).
void appendFilter(DBusMessageIter* container, const std::string& description, const std::string& pattern)
{
    // The strings behind d and p belong to the caller and are copied into the message by the
    // append calls, so temporaries that live until this function returns are enough.
    DBusMessageIter filter, list, item;
    const char* d = description.c_str();
    const char* p = pattern.c_str();
    dbus_uint32_t glob = 0;
    dbus_message_iter_open_container(container, DBUS_TYPE_STRUCT, nullptr, &filter);
    dbus_message_iter_append_basic(&filter, DBUS_TYPE_STRING, &d);
    dbus_message_iter_open_container(&filter, DBUS_TYPE_ARRAY, "(us)", &list);
    dbus_message_iter_open_container(&list, DBUS_TYPE_STRUCT, nullptr, &item);
    dbus_message_iter_append_basic(&item, DBUS_TYPE_UINT32, &glob);
    dbus_message_iter_append_basic(&item, DBUS_TYPE_STRING, &p);
    dbus_message_iter_close_container(&list, &item);
    dbus_message_iter_close_container(&filter, &list);
    dbus_message_iter_close_container(container, &filter);
}

// Adds the "filters" entry and, where one matches, "current_filter". Extension "png" described as
// "Image" becomes the label "Image (*.png)" with the pattern "*.png". With no filters, neither
// entry is sent.
void appendFilters(DBusMessageIter* dict, const CFileDialogRequest& request)
{
    if (request.filters.isEmpty())
        return;
    DBusMessageIter entry, variant, array;
    const char* key = "filters";
    dbus_message_iter_open_container(dict, DBUS_TYPE_DICT_ENTRY, nullptr, &entry);
    dbus_message_iter_append_basic(&entry, DBUS_TYPE_STRING, &key);
    dbus_message_iter_open_container(&entry, DBUS_TYPE_VARIANT, "a(sa(us))", &variant);
    dbus_message_iter_open_container(&variant, DBUS_TYPE_ARRAY, "(sa(us))", &array);
    for (auto it = request.filters.begin(); it != request.filters.end(); ++it)
        appendFilter(&array, it->value.toUtf8() + " (*." + it->key.toUtf8() + ")", "*." + it->key.toUtf8());
    dbus_message_iter_close_container(&variant, &array);
    dbus_message_iter_close_container(&entry, &variant);
    dbus_message_iter_close_container(dict, &entry);
    // The default extension's filter is the one selected.
    for (auto it = request.filters.begin(); it != request.filters.end(); ++it) {
        // When no filter's key equals the default extension, the loop runs out and no selection is
        // sent.
        if (it->key != request.defaultExtension)
            continue;
        const char* current = "current_filter";
        dbus_message_iter_open_container(dict, DBUS_TYPE_DICT_ENTRY, nullptr, &entry);
        dbus_message_iter_append_basic(&entry, DBUS_TYPE_STRING, &current);
        dbus_message_iter_open_container(&entry, DBUS_TYPE_VARIANT, "(sa(us))", &variant);
        // Built with the same expressions as the list above, so that the portal can recognise it
        // as one of the offered filters. Change both together.
        appendFilter(&variant, it->value.toUtf8() + " (*." + it->key.toUtf8() + ")", "*." + it->key.toUtf8());
        dbus_message_iter_close_container(&entry, &variant);
        dbus_message_iter_close_container(dict, &entry);
        break;
    }
}

// Gives 0 to 15 for a hex digit of either case, or -1, which lets pathOfFileUri leave a malformed
// escape as it is.
int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// The "uris" of a Response's results (a{sv}).
void readUris(DBusMessageIter* results, std::vector<std::string>& uris)
{
    // Every level is checked for its type before it is entered, because the message comes from
    // another process and libdbus requires the caller to read by the right type. An unexpected
    // shape adds nothing.
    if (dbus_message_iter_get_arg_type(results) != DBUS_TYPE_ARRAY)
        return;
    DBusMessageIter dict;
    dbus_message_iter_recurse(results, &dict);
    while (dbus_message_iter_get_arg_type(&dict) == DBUS_TYPE_DICT_ENTRY) {
        DBusMessageIter entry, variant, array;
        dbus_message_iter_recurse(&dict, &entry);
        const char* key = nullptr;
        if (dbus_message_iter_get_arg_type(&entry) == DBUS_TYPE_STRING)
            dbus_message_iter_get_basic(&entry, &key);
        if (key && std::string(key) == "uris" && dbus_message_iter_next(&entry) &&
            dbus_message_iter_get_arg_type(&entry) == DBUS_TYPE_VARIANT) {
            dbus_message_iter_recurse(&entry, &variant);
            if (dbus_message_iter_get_arg_type(&variant) == DBUS_TYPE_ARRAY) {
                dbus_message_iter_recurse(&variant, &array);
                while (dbus_message_iter_get_arg_type(&array) == DBUS_TYPE_STRING) {
                    // The text belongs to the message, which readAnswers releases later; push_back
                    // makes the copy that outlasts it.
                    const char* uri = nullptr;
                    dbus_message_iter_get_basic(&array, &uri);
                    if (uri)
                        uris.push_back(uri);
                    dbus_message_iter_next(&array);
                }
            }
        }
        dbus_message_iter_next(&dict);
    }
}

} // namespace

// Frees the records without removing their match rules one by one, since the bus drops a
// connection's rules when it closes. A private connection has to be closed explicitly before its
// last reference is given up.
CPortalFileDialogBackend::~CPortalFileDialogBackend()
{
    for (auto it = running.begin(); it != running.end(); ++it)
        delete it->value;
    running.clear();
    if (connection) {
        dbus_connection_close(connection);
        dbus_connection_unref(connection);
    }
}

std::string CPortalFileDialogBackend::pathOfFileUri(const std::string& uri)
{
    static const std::string scheme = "file://";
    if (uri.compare(0, scheme.size(), scheme) != 0)
        return {};
    std::string rest = uri.substr(scheme.size());
    // "file://host/path": only the local host's paths are files here.
    size_t slash = rest.find('/');
    if (slash == std::string::npos)
        return {};
    std::string host = rest.substr(0, slash);
    if (!host.empty() && host != "localhost")
        return {};
    std::string path;
    for (size_t i = slash; i < rest.size(); ++i) {
        int hi = 0, lo = 0;
        // The bound is tested before the two digits are read. An escape that is cut short or has a
        // non-hex digit fails the condition and its percent sign is copied literally.
        if (rest[i] == '%' && i + 2 < rest.size() && (hi = hexValue(rest[i + 1])) >= 0 &&
            (lo = hexValue(rest[i + 2])) >= 0) {
            // For "%41" this is 4 * 16 + 1 = 65, the letter A. The extra step of 2 together with
            // the loop's own increment passes all three characters.
            char c = (char)(hi * 16 + lo);
            if (c == 0)
                return {}; // a path cannot hold a zero byte
            path += c;
            i += 2;
        } else {
            path += rest[i];
        }
    }
    return path;
}

bool CPortalFileDialogBackend::connect()
{
    // A bus that was not there may be there at the next request.
    if (connection)
        return true;
    // Without an address libdbus may try to launch a bus of its own, so a missing variable counts
    // as no bus.
    if (!std::getenv("DBUS_SESSION_BUS_ADDRESS"))
        return false;
    DBusError error;
    dbus_error_init(&error);
    // Being private, the connection shares its incoming queue with no other code in the process,
    // so readAnswers may pop and discard whatever arrives. The call also registers with the bus,
    // which provides the unique name that start needs.
    connection = dbus_bus_get_private(DBUS_BUS_SESSION, &error);
    dbus_error_free(&error);
    if (!connection)
        return false;
    // The host process keeps running when the bus goes away.
    dbus_connection_set_exit_on_disconnect(connection, FALSE);
    return true;
}

// Asks the bus to start the portal service, and waits for the reply. A service that already runs
// also counts as success, so the reply code is not looked at.
bool CPortalFileDialogBackend::isOffered()
{
    if (!connect())
        return false;
    DBusError error;
    dbus_error_init(&error);
    dbus_uint32_t reply = 0;
    bool offered = dbus_bus_start_service_by_name(connection, kPortalService, 0, &reply, &error);
    dbus_error_free(&error);
    return offered;
}

bool CPortalFileDialogBackend::isRunning(int32_t id) const
{
    return running.find(id) != nullptr;
}

// Sends the request and records it; true means that the portal took the call and poll has to be
// asked for the outcome. False means that no record was made for the id.
bool CPortalFileDialogBackend::start(int32_t id, const CFileDialogEntry& entry)
{
    const CFileDialogRequest& request = entry.request;
    if (!connect())
        return false;
    // The request object's path is known before the call, so that no answer
    // can come before its match rule.
    std::string token = "tmb" + std::to_string(::getpid()) + "_" + std::to_string(++tokenCounter);
    // Object path elements allow only letters, digits and underscores, so ":1.42" becomes "1_42".
    // With process 1234 and count 1, the handle ends in "/request/1_42/tmb1234_1". The counter
    // keeps the handles of one process apart.
    std::string sender = dbus_bus_get_unique_name(connection);
    if (!sender.empty() && sender[0] == ':')
        sender.erase(0, 1);
    for (char& c : sender)
        if (c == '.')
            c = '_';
    std::string handle = std::string(kPortalPath) + "/request/" + sender + "/" + token;
    std::string rule = "type='signal',interface='" + std::string(kRequest) + "',member='Response',path='" + handle + "'";
    // With no error argument this does not wait for the bus. Messages of one connection keep their
    // order, so the rule is still in force before the call sent below is handled.
    dbus_bus_add_match(connection, rule.c_str(), nullptr);

    // Folder mode also uses OpenFile; the "directory" option below makes the difference.
    DBusMessage* call = dbus_message_new_method_call(kPortalService, kPortalPath, kChooser,
                                                     request.mode == 1 ? "SaveFile" : "OpenFile");
    if (!call)
        return false;
    DBusMessageIter args, dict;
    dbus_message_iter_init_append(call, &args);
    // The editor's top-level window as the dialog's parent window.
    char parentText[32] = "";
    // The window id is written in hex, so 0x3a00007 gives "x11:3a00007". Without an owner the text
    // stays empty, which stands for no parent.
    if (entry.ownerWindow)
        std::snprintf(parentText, sizeof parentText, "x11:%lx", (unsigned long)entry.ownerWindow);
    const char* parent = parentText;
    const char* title = request.mode == 2 ? "Choose a folder" : request.mode == 1 ? "Save" : "Open";
    dbus_message_iter_append_basic(&args, DBUS_TYPE_STRING, &parent);
    dbus_message_iter_append_basic(&args, DBUS_TYPE_STRING, &title);
    dbus_message_iter_open_container(&args, DBUS_TYPE_ARRAY, "{sv}", &dict);
    // The portal builds the request object's path from this token, so it must be the one used in
    // the handle above.
    appendVariantString(&dict, "handle_token", token.c_str());
    appendVariantBool(&dict, "modal", true);
    if (request.mode == 0)
        appendVariantBool(&dict, "multiple", request.isMultiSelect);
    if (request.mode == 2)
        appendVariantBool(&dict, "directory", true);
    if (request.mode != 2)
        appendFilters(&dict, request);
    std::string folder = request.folder.toUtf8();
    if (!folder.empty() && folder != ".")
        appendVariantBytes(&dict, "current_folder", folder);
    if (request.mode == 1 && !request.fileName.isEmpty())
        appendVariantString(&dict, "current_name", request.fileName.toUtf8().c_str());
    dbus_message_iter_close_container(&args, &dict);

    // The call returns at once with the request object; the dialog's answer
    // comes as its signal.
    DBusError error;
    dbus_error_init(&error);
    // Blocks the calling thread for at most 5000 ms. A Response signal that arrives during the
    // wait stays in the connection's queue until readAnswers pops it.
    DBusMessage* reply = dbus_connection_send_with_reply_and_block(connection, call, 5000, &error);
    dbus_message_unref(call);
    bool ok = reply != nullptr && !dbus_error_is_set(&error);
    dbus_error_free(&error);
    if (reply)
        dbus_message_unref(reply);
    if (!ok) {
        // No record is made on this path, so cancel would never find the rule to remove it.
        dbus_bus_remove_match(connection, rule.c_str(), nullptr);
        return false;
    }
    auto* r = new Running();
    r->handle = handle;
    // The map owns the record from here on; cancel or the destructor deletes it.
    running.findOrInsert(id)->value = r;
    return true;
}

// Drains the queue for all requests at once, so polling one id may mark another as answered. That
// one keeps its answer in its record until its own poll.
void CPortalFileDialogBackend::readAnswers()
{
    if (!connection)
        return;
    // The zero timeout moves only what is ready on the socket, so the polling thread does not
    // wait.
    dbus_connection_read_write(connection, 0);
    while (DBusMessage* message = dbus_connection_pop_message(connection)) {
        if (dbus_message_is_signal(message, kRequest, "Response")) {
            const char* path = dbus_message_get_path(message);
            for (auto it = running.begin(); it != running.end(); ++it) {
                Running* r = it->value;
                // The first answer counts; a repeated signal for the same handle changes nothing.
                if (!path || r->handle != path || r->answered)
                    continue;
                r->answered = true;
                DBusMessageIter args;
                // Starts as a value other than 0, the only one treated as acceptance.
                dbus_uint32_t response = 2;
                if (dbus_message_iter_init(message, &args) &&
                    dbus_message_iter_get_arg_type(&args) == DBUS_TYPE_UINT32) {
                    dbus_message_iter_get_basic(&args, &response);
                    dbus_message_iter_next(&args);
                    std::vector<std::string> uris;
                    if (response == 0)
                        readUris(&args, uris);
                    for (const std::string& uri : uris) {
                        std::string p = pathOfFileUri(uri);
                        if (!p.empty())
                            r->paths.push_back(p);
                    }
                    // An accepted dialog whose URIs give no usable local path ends like a
                    // cancelled one.
                    r->accepted = response == 0 && !r->paths.empty();
                }
            }
        }
        dbus_message_unref(message);
    }
}

// Returns true once the dialog has ended, also for an id that is not recorded. Results are filled
// only for an accepted answer, so a cancel leaves them as they were.
bool CPortalFileDialogBackend::poll(int32_t id, CStringArray& results)
{
    auto* node = running.find(id);
    if (!node)
        return true;
    readAnswers();
    Running* r = node->value;
    if (!r->answered)
        return false;
    if (r->accepted) {
        std::string answer;
        // Joins the paths in the line-feed form that parseAnswer reads from the dialog programs,
        // so both backends produce the same result texts.
        for (const std::string& p : r->paths)
            answer += p + "\n";
        CProcessFileDialogBackend::parseAnswer(answer, results);
    }
    // Deletes the record, so r and node must not be used after this.
    cancel(id);
    return true;
}

// Stops listening for a request's answer and frees its record; an unknown id is ignored. It also
// serves poll as the clean-up after a finished dialog.
void CPortalFileDialogBackend::cancel(int32_t id)
{
    auto* node = running.find(id);
    if (!node)
        return;
    Running* r = node->value;
    if (connection) {
        // The bus removes a rule by comparing it with the one added, so this text has to stay the
        // same as the one in start.
        std::string rule = "type='signal',interface='" + std::string(kRequest) + "',member='Response',path='" +
                           r->handle + "'";
        dbus_bus_remove_match(connection, rule.c_str(), nullptr);
    }
    running.erase(node);
    delete r;
}

} // namespace tmb
