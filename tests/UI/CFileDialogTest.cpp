/*
 * Checks the route of a file dialog from request to result event, and the programs and desktop
 * portal that show it. A request is queued with its requester; when the message queue runs, it is
 * completed, handed to a backend, and the returned texts become parameters of an event sent by the
 * requester. The fixture tests put a scripted backend at the end of that route. The later tests
 * call the real backend directly, against a fake dialog program and a fake portal on a private
 * bus.
 */
#include "UI/CFileDialog.h"
#include "UI/CFileDialogPortal.h"

#include "AppDataTestSupport.h"
#include "ViewTestSupport.h"

#include "Core/CMemoryReader.h"
#include "Platform/ChildProcess.h"
#include "Platform/MessageQueue.h"

#include <gtest/gtest.h>

#include <sstream>
#include <atomic>
#include <csignal>
#include <dbus/dbus.h>
#include <sys/wait.h>
#include <unistd.h>
#include <sys/stat.h>
#include <thread>

using namespace tmb;
using namespace tmbtest;

namespace {

// A backend that answers every dialog at once with the next scripted texts
// (none: cancelled) and records the requests it was given.
class ScriptedBackend : public CFileDialogBackend {
public:
    // The front entry is used up by each started dialog. An entry without texts and an exhausted
    // list both leave the results empty, which counts as cancelled.
    std::vector<std::vector<std::string>> answers;
    // Copies taken when the dialog starts, so they show the request after its folder, name and
    // extension have been filled in.
    std::vector<CFileDialogRequest> seen;
    std::vector<int32_t> ids;

    bool start(int32_t id, const CFileDialogEntry& entry, CStringArray& results) override
    {
        seen.push_back(entry.request);
        ids.push_back(id);
        if (!answers.empty()) {
            for (const std::string& text : answers.front())
                results.append(CString::fromUtf8(text));
            answers.erase(answers.begin());
        }
        // True means the dialog is already finished and its results are in place, so there is
        // nothing left to poll for or cancel.
        return true;
    }
    bool poll(int32_t, CStringArray&) override { return true; }
    void cancel(int32_t) override {}
};

// Installs the scripted backend and a sink object that listens to the picker's \"on-pick\" event.
// Since events arrive through the sink, a test sees exactly what a listener of the requester would
// get.
class FileDialogTest : public ViewTreeTest {
protected:
    void SetUp() override
    {
        ViewTreeTest::SetUp();
        fileDialog.setBackend(&backend);
        load({window("main", 200, 100, {v("picker", {})})}, {Node{"test:target", "sink", {}, {}}});
        picker = view("ui.main.picker");
        ASSERT_NE(picker, nullptr);
        object("ui.sink")->listenObject(picker->getFullName(), CString("on-pick"), CString("ping"));
    }
    void TearDown() override
    {
        // The global dialog service holds a pointer to a member of this fixture, so it has to be
        // taken back before the fixture is destroyed.
        fileDialog.setBackend(nullptr);
        ViewTreeTest::TearDown();
    }

    // Queues the request, runs the queue and returns what the sink received.
    std::vector<std::string> run(const CFileDialogRequest& request)
    {
        received.clear();
        // Creating a dialog only queues it. The dialog itself and its event come from the message
        // rounds below, so nothing is received before they run.
        Lines err = take(CFileDialog::createDialog(picker, request));
        EXPECT_TRUE(err.empty()) << err[0];
        for (int i = 0; i < 4; ++i)
            pumpPlatformMessages();
        return received;
    }

    static CFileDialogRequest request(int32_t mode, const char* folderKey = "")
    {
        CFileDialogRequest r;
        r.mode = mode;
        r.eventName = CString("on-pick");
        r.folderKey = CString(folderKey);
        return r;
    }

    // Reads the stored bytes back as a serialized string, the form in which the folder is
    // remembered. The text \"(unreadable)\" keeps a failed read distinct from an empty folder.
    std::string storedFolder(const char* key)
    {
        CByteBlock bytes;
        localData.getData(CString(key), bytes, kAppDataBytes, false);
        CMemoryReader reader(bytes.getData(), bytes.getSize());
        CString text;
        Lines err = take(reader.readString(text));
        return err.empty() ? text.toUtf8() : "(unreadable)";
    }

    ScopedAppDataFolder appData;
    ScriptedBackend backend;
    CView* picker = nullptr;
};

// The result texts are either one full path or a folder followed by bare names. A single choice
// reports filename and extension; a multiple choice reports a count and numbered names, even for
// one file.
TEST_F(FileDialogTest, ResultEventsCarryTheChosenFolderAndNames)
{
    struct Case {
        const char* what;
        int32_t mode;
        bool multi;
        const char* defaultExtension;
        std::vector<std::string> answer;
        std::string expected; // the sink's line after "ui.sink ping"
    };
    // For \"/x/Bank.\" in save mode the folder is \"/x/\", the name ends in a full stop without an
    // extension, and the default \"cbf\" completes it to \"Bank.cbf\". In the case of several
    // files the empty text is skipped, so the count is 3 and the numbering has no gap; \"t\\wo\"
    // has an empty extension. A chosen folder is passed whole, without an added slash.
    const Case cases[] = {
        {"open one file", 0, false, "", {"/home/u/Presets/a.txt"},
         " event-name=on-pick extension=txt filename=a.txt path=/home/u/Presets/ sender=ui.main.picker"},
        // Only the slash separates: a backslash is a character of a name,
        // in the folder as in the file's name, and is kept byte for byte.
        {"a backslash in the name", 1, false, "cpf", {"/home/u/AC\\DC.cpf"},
         " event-name=on-pick extension=cpf filename=AC\\DC.cpf path=/home/u/ sender=ui.main.picker"},
        {"a backslash name gets the default extension", 1, false, "cpf", {"/x\\y/AC\\DC"},
         " event-name=on-pick extension=cpf filename=AC\\DC.cpf path=/x\\y/ sender=ui.main.picker"},
        {"the extension follows the last full stop of the name", 0, false, "", {"/x/v1.2\\mix"},
         " event-name=on-pick extension=2\\mix filename=v1.2\\mix path=/x/ sender=ui.main.picker"},
        {"a name of backslashes alone has no folder", 0, false, "", {"D:\\Presets\\a.txt"},
         " event-name=on-pick extension=txt filename=D:\\Presets\\a.txt path= sender=ui.main.picker"},
        {"save without extension gets the default", 1, false, "cpf", {"/home/u/MyPreset"},
         " event-name=on-pick extension=cpf filename=MyPreset.cpf path=/home/u/ sender=ui.main.picker"},
        {"a name ending in a full stop", 1, false, "cbf", {"/x/Bank."},
         " event-name=on-pick extension=cbf filename=Bank.cbf path=/x/ sender=ui.main.picker"},
        {"a bare name has an empty folder", 0, false, "", {"plain.cpf"},
         " event-name=on-pick extension=cpf filename=plain.cpf path= sender=ui.main.picker"},
        {"several files", 0, true, "", {"/data/se\\ts", "one.csv", "", "t\\wo", "three.txt"},
         " event-name=on-pick extension1=csv extension2= extension3=txt filecount=3 filename1=one.csv "
         "filename2=t\\wo filename3=three.txt path=/data/se\\ts/ sender=ui.main.picker"},
        {"one file of a multiple choice", 0, true, "", {"/data/one.csv"},
         " event-name=on-pick extension1=csv filecount=1 filename1=one.csv path=/data/ sender=ui.main.picker"},
        {"a folder", 2, false, "", {"/home/u/Samples\\Drums"},
         " event-name=on-pick extension= filename= path=/home/u/Samples\\Drums sender=ui.main.picker"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CFileDialogRequest r = request(c.mode);
        r.isMultiSelect = c.multi;
        r.defaultExtension = CString(c.defaultExtension);
        // Stands for a parameter the requester added itself; it has to come through next to those
        // the dialog sets.
        r.eventParams.at(CString("extra")).setText(CString("kept"));
        backend.answers = {c.answer};
        std::vector<std::string> got = run(r);
        ASSERT_EQ(got.size(), 1u);
        // The request's own parameter is kept; the event bridge's
        // "listener*" parameters are not the dialog's.
        std::string line;
        bool hasExtra = false;
        std::istringstream words(got[0]);
        // Parameters are compared as words, so the bridge's own can be left out without depending
        // on their values.
        for (std::string word; words >> word;) {
            if (word == "extra=kept")
                hasExtra = true;
            else if (word.rfind("listener", 0) != 0)
                line += (line.empty() ? "" : " ") + word;
        }
        EXPECT_TRUE(hasExtra);
        EXPECT_EQ(line + " ", "ui.sink ping" + c.expected + " ");
        EXPECT_EQ(fileDialog.getQueuedCount(), 0);
    }
}

TEST_F(FileDialogTest, CancelSendsNothingAndKeepsTheRememberedFolder)
{
    CFileDialogRequest r = request(0, "defpath-test-cancel");
    // The folder is remembered with its closing slash, and the backslash in it is kept like any
    // other character.
    backend.answers = {{"/fi\\rst/a.cpf"}};
    ASSERT_EQ(run(r).size(), 1u);
    EXPECT_EQ(storedFolder("defpath-test-cancel"), "/fi\\rst/");
    backend.answers = {{}};
    EXPECT_TRUE(run(r).empty());
    // An answer holding one empty text is treated like one without texts: no event, and the
    // remembered folder stays.
    backend.answers = {{""}};
    EXPECT_TRUE(run(r).empty());
    EXPECT_EQ(storedFolder("defpath-test-cancel"), "/fi\\rst/");
    EXPECT_EQ(fileDialog.getQueuedCount(), 0);
    // The remembered folder is the next request's initial folder.
    ASSERT_EQ(backend.seen.size(), 3u);
    // Nothing is stored under the key at first, so the request starts at \".\"; the second already
    // starts in the folder of the first choice.
    EXPECT_EQ(backend.seen[0].folder.toUtf8(), ".");
    EXPECT_EQ(backend.seen[1].folder.toUtf8(), "/fi\\rst/");
}

TEST_F(FileDialogTest, RequestsAreCompletedBeforeTheDialogRuns)
{
    CFileDialogRequest r = request(1);
    // In save mode each character a file name should not hold becomes one blank, and the colon is
    // kept. The five characters after the x therefore give five blanks at the end.
    r.fileName = CString("Bank/1?:<x>|\"*\\");
    // Inserted as txt and then csv, but the default extension is taken from the first key in
    // order, which is csv.
    r.filters.findOrInsert(CString("txt"))->value = CString("Text files");
    r.filters.findOrInsert(CString("csv"))->value = CString("CSV files");
    backend.answers = {{}};
    run(r);
    ASSERT_EQ(backend.seen.size(), 1u);
    EXPECT_EQ(backend.seen[0].fileName.toUtf8(), "Bank 1 : x     ");
    // No default extension: the first filter in key order.
    EXPECT_EQ(backend.seen[0].defaultExtension.toUtf8(), "csv");
    // Open mode keeps the name as it is.
    r.mode = 0;
    r.fileName = CString("a?b");
    backend.answers = {{}};
    run(r);
    EXPECT_EQ(backend.seen[1].fileName.toUtf8(), "a?b");
}

TEST_F(FileDialogTest, QueuedRequestsGetConsecutiveIdsAndTheirOwnResults)
{
    // The window itself is the second requester. Its listener runs a different command, so the
    // received lines show which requester each result went to.
    CView* second = view("ui.main");
    object("ui.sink")->listenObject(second->getFullName(), CString("on-pick"), CString("ping0"));
    backend.answers = {{"/a/one.x"}, {"/b/two.y"}};
    received.clear();
    ASSERT_EQ(take(CFileDialog::createDialog(picker, request(0))).size(), 0u);
    ASSERT_EQ(take(CFileDialog::createDialog(second, request(0))).size(), 0u);
    // Both requests wait in the queue until the messages are pumped, which is why two are counted
    // here.
    EXPECT_EQ(fileDialog.getQueuedCount(), 2);
    for (int i = 0; i < 4; ++i)
        pumpPlatformMessages();
    ASSERT_EQ(backend.ids.size(), 2u);
    EXPECT_EQ(backend.ids[1], backend.ids[0] + 1);
    ASSERT_EQ(received.size(), 2u);
    EXPECT_NE(received[0].find("filename=one.x"), std::string::npos);
    // The second result arrives second and only at the window's listener; this command records no
    // parameters.
    EXPECT_EQ(received[1], "ui.sink ping0");
    EXPECT_EQ(fileDialog.getQueuedCount(), 0);
}

TEST_F(FileDialogTest, BadRequestsAndGoneRequestersDeliverNothing)
{
    // An unknown mode is logged by the window procedure; no dialog, no event.
    backend.answers = {{"/a/b.c"}};
    EXPECT_TRUE(run(request(3)).empty());
    // The request with the unknown mode is dropped before any backend is started, so its scripted
    // answer is still there for the next dialog.
    EXPECT_TRUE(backend.seen.empty());
    EXPECT_EQ(fileDialog.getQueuedCount(), 0);

    // A remembered folder that does not read is logged and passed over: the
    // dialog opens where it would without one (a damaged item never keeps
    // the user from choosing a file).
    CByteBlock junk;
    // Two bytes that do not form a complete stored string, so reading the folder fails.
    junk.assign("\x01\x00", 2);
    localData.setData(CString("defpath-test-junk"), junk, this, kAppDataBytes);
    Lines err = take(CFileDialog::createDialog(picker, request(0, "defpath-test-junk")));
    EXPECT_TRUE(err.empty());
    for (int i = 0; i < 4; ++i)
        pumpPlatformMessages();
    ASSERT_EQ(backend.seen.size(), 1u);
    EXPECT_EQ(backend.seen[0].folder.toUtf8(), ".");

    // The requester's tree is destroyed before the dialog runs.
    backend.answers = {{"/a/b.c"}};
    // The event of the previous dialog is still recorded and would hide whether this one delivered
    // something.
    received.clear();
    ASSERT_TRUE(take(CFileDialog::createDialog(picker, request(0))).empty());
    // Destroys the picker while its request is still queued. The queue must then drop the request
    // instead of using the requester, and picker must not be used from here on.
    CObject::release(object("ui"));
    for (int i = 0; i < 4; ++i)
        pumpPlatformMessages();
    EXPECT_TRUE(received.empty());
    EXPECT_EQ(fileDialog.getQueuedCount(), 0);
}

// The command is built as a list of separate arguments, so blanks and leading dashes in names need
// no quoting. An unknown program gives an empty list.
TEST(FileDialogPrograms, ArgumentVectorsOfTheDesktopDialogs)
{
    CFileDialogRequest save;
    save.mode = 1;
    save.folder = CString("/home/u/Presets");
    save.fileName = CString("-My Preset");
    save.defaultExtension = CString("cpf");
    save.filters.findOrInsert(CString("bak"))->value = CString("Backups");
    // The backup filter comes first in key order, yet the filter of the default extension is put
    // in front, since dialogs offer the first one preselected.
    save.filters.findOrInsert(CString("cpf"))->value = CString("Compressed preset files");
    using Args = std::vector<std::string>;
    EXPECT_EQ(CProcessFileDialogBackend::buildArguments("zenity", save),
              (Args{"zenity", "--file-selection", "--save", "--filename=/home/u/Presets/-My Preset",
                    "--file-filter=Compressed preset files (*.cpf) | *.cpf", "--file-filter=Backups (*.bak) | *.bak"}));
    EXPECT_EQ(CProcessFileDialogBackend::buildArguments("kdialog", save),
              (Args{"kdialog", "--getsavefilename", "/home/u/Presets/-My Preset",
                    "*.cpf|Compressed preset files\n*.bak|Backups"}));

    // The initial folder is passed as the system holds it.
    save.folder = CString("/home/u/AC\\DC");
    EXPECT_EQ(CProcessFileDialogBackend::buildArguments("kdialog", save),
              (Args{"kdialog", "--getsavefilename", "/home/u/AC\\DC/-My Preset",
                    "*.cpf|Compressed preset files\n*.bak|Backups"}));

    CFileDialogRequest open;
    open.isMultiSelect = true;
    // A name beginning with a dash is harmless for zenity, where it follows \"--filename=\". For
    // kdialog it is a plain argument, so \"./\" is put before it.
    open.fileName = CString("-x");
    EXPECT_EQ(CProcessFileDialogBackend::buildArguments("zenity", open),
              (Args{"zenity", "--file-selection", "--multiple", "--separator=\n", "--filename=-x"}));
    // A positional path never reads as an option.
    EXPECT_EQ(CProcessFileDialogBackend::buildArguments("kdialog", open),
              (Args{"kdialog", "--multiple", "--separate-output", "--getopenfilename", "./-x"}));

    CFileDialogRequest folder;
    folder.mode = 2;
    // The folder \".\" means no particular place: zenity gets no filename for it, while kdialog
    // still needs its positional argument.
    folder.folder = CString(".");
    EXPECT_EQ(CProcessFileDialogBackend::buildArguments("zenity", folder),
              (Args{"zenity", "--file-selection", "--directory"}));
    EXPECT_EQ(CProcessFileDialogBackend::buildArguments("kdialog", folder),
              (Args{"kdialog", "--getexistingdirectory", "."}));
    EXPECT_TRUE(CProcessFileDialogBackend::buildArguments("other", folder).empty());

    // With a parent window the dialog is its transient.
    EXPECT_EQ(CProcessFileDialogBackend::buildArguments("zenity", folder, 0x4c0000a),
              (Args{"zenity", "--attach=79691786", "--file-selection", "--directory"}));
    // The window id is written in decimal: 0x4c0000a is 79691786. zenity takes it in one argument,
    // kdialog as a separate one.
    EXPECT_EQ(CProcessFileDialogBackend::buildArguments("kdialog", folder, 0x4c0000a),
              (Args{"kdialog", "--attach", "79691786", "--getexistingdirectory", "."}));
}

// Turns a dialog program's output into the texts the result event is built from. Several full
// paths become their folder followed by the bare names, so \"/d/one.csv\" and \"/d/two.csv\" give
// \"/d\", \"one.csv\", \"two.csv\". Line ends, including a carriage return, are removed, and an
// output without a path means cancelled.
TEST(FileDialogPrograms, AnswersBecomeResultTexts)
{
    struct Case {
        std::string answer;
        std::vector<std::string> texts;
    };
    const Case cases[] = {
        {"", {}},
        {"\n", {}},
        {"/home/u/a b.cpf\n", {"/home/u/a b.cpf"}},
        {"/d/one.csv\n/d/two.csv\r\n", {"/d", "one.csv", "two.csv"}},
    };
    for (const Case& c : cases) {
        CStringArray texts;
        CProcessFileDialogBackend::parseAnswer(c.answer, texts);
        std::vector<std::string> got;
        for (int32_t i = 0; i < texts.getCount(); ++i)
            got.push_back(texts.get(i).toUtf8());
        EXPECT_EQ(got, c.texts) << c.answer;
    }
}

} // namespace

namespace {

// A stand-in "zenity" on the PATH: a shell script that records its
// arguments one per line and answers with a path holding a blank and a
// semicolon, which would split a command line run through a shell.
TEST(FileDialogPrograms, TheChildIsReadWithoutBlocking)
{
    // mkdtemp replaces the X characters in place, so this has to be a writable array.
    char pattern[] = "/tmp/tmb-fakedialog-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    std::string folder = pattern;
    std::string script = folder + "/zenity";
    {
        // The inner block closes the stream before the script is run, so its text is fully written
        // and the file is no longer open for writing.
        std::ofstream out(script);
        out << "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" << folder << "/args'\necho '/tmp/a dir/x;y'\n";
    }
    ::chmod(script.c_str(), 0755);
    const char* oldPath = std::getenv("PATH");
    // Copied because the pointer from getenv may no longer be valid once setenv has changed the
    // variable.
    std::string saved = oldPath ? oldPath : "";
    ::setenv("PATH", (folder + ":" + saved).c_str(), 1);
    // No session bus: the desktop portal is not asked.
    const char* oldBus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    std::string savedBus = oldBus ? oldBus : "";
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");

    CProcessFileDialogBackend backend;
    CFileDialogEntry entry;
    entry.request.mode = 1;
    // If a shell saw this name, it would run the touch command and create a file called pwned.
    entry.request.fileName = CString("$(touch pwned) 'q'");
    CStringArray results;
    // False means the dialog is still running, in contrast to the scripted backend. The results
    // stay empty until a poll with the same id returns true.
    EXPECT_FALSE(backend.start(7, entry, results));
    // The answer comes through the pipe; each poll returns at once.
    while (!backend.poll(7, results))
        std::this_thread::yield();
    ::setenv("PATH", saved.c_str(), 1);
    if (oldBus)
        ::setenv("DBUS_SESSION_BUS_ADDRESS", savedBus.c_str(), 1);
    ASSERT_EQ(results.getCount(), 1);
    EXPECT_EQ(results.get(0).toUtf8(), "/tmp/a dir/x;y");
    std::ifstream in(folder + "/args");
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The whole name arrives as part of one argument, with its dollar sign, blanks and quotes
    // unchanged.
    EXPECT_EQ(all, "--file-selection\n--save\n--filename=$(touch pwned) 'q'\n");
    // Looked for in both the script's folder and the current one, where a relative touch would
    // have put it.
    EXPECT_FALSE(std::filesystem::exists(folder + "/pwned"));
    EXPECT_FALSE(std::filesystem::exists("pwned"));
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
}

} // namespace

namespace {

// Converts the portal's addresses to paths and gives an empty text for what is not a local file.
TEST(FileDialogPortal, AnswersAreLocalFileAddresses)
{
    struct Case {
        const char* uri;
        const char* path;
    };
    // An empty host and localhost are both accepted. \"%E2%82%AC\" is decoded byte by byte into
    // three bytes of UTF-8, and a percent sign without two digits stays as it is. \"%00\" is
    // refused, since a zero byte would end the path early.
    const Case cases[] = {
        {"file:///home/u/My%20Preset.cpf", "/home/u/My Preset.cpf"},
        {"file://localhost/tmp/a%3Bb", "/tmp/a;b"},
        {"file:///tmp/%E2%82%AC.cbf", "/tmp/\xE2\x82\xAC.cbf"},
        {"file:///tmp/100%", "/tmp/100%"},
        {"file:///tmp/a%00b", ""},
        {"file://otherhost/tmp/x", ""},
        {"https://example.com/x", ""},
        {"file://", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CPortalFileDialogBackend::pathOfFileUri(c.uri), c.path) << c.uri;
}

} // namespace

namespace {

// A private session bus (dbus-daemon) with a stand-in portal on a thread of
// the test: it answers OpenFile / SaveFile with the request object the
// caller's "handle_token" names, records the call's option names, and then
// sends that object's Response with one chosen file.
class FakePortal {
public:
    // Filled on the portal's thread. The test reads it only after stop has joined that thread, so
    // it needs no lock.
    std::vector<std::string> calls;

    // Starts the bus daemon and waits for the address it prints. Returns false if the daemon does
    // not start or ends without printing anything.
    bool startBus()
    {
        int fd = -1;
        daemon = startChildProcess({"dbus-daemon", "--session", "--nofork", "--print-address"}, &fd);
        if (daemon < 0)
            return false;
        std::string line;
        char c;
        // Reads one byte at a time so as to stop right at the line's end; waiting for more would
        // hang, as the daemon keeps running. A negative result is retried, and zero means the
        // output was closed.
        while (line.empty() || line.back() != '\n') {
            ssize_t n = ::read(fd, &c, 1);
            if (n == 1)
                line += c;
            else if (n == 0)
                break;
            else
                std::this_thread::yield();
        }
        ::close(fd);
        if (line.empty())
            return false;
        line.pop_back();
        address = line;
        return true;
    }
    // Connects to the private bus and takes the portal's well-known name before the thread starts,
    // so a caller that comes after this method finds the name on the bus. If connecting or
    // registering fails, ready stays false.
    void serve()
    {
        DBusError error;
        dbus_error_init(&error);
        connection = dbus_connection_open_private(address.c_str(), &error);
        // A privately opened connection has to register with the bus before it can send or receive
        // anything else there.
        if (!connection || !dbus_bus_register(connection, &error))
            return;
        dbus_bus_request_name(connection, "org.freedesktop.portal.Desktop", DBUS_NAME_FLAG_DO_NOT_QUEUE, &error);
        ready = true;
        thread = std::thread([this] {
            while (!stopping) {
                // Waits at most 20 milliseconds, so the loop soon notices that it should stop even
                // when no message comes.
                dbus_connection_read_write(connection, 20);
                while (DBusMessage* m = dbus_connection_pop_message(connection)) {
                    if (dbus_message_is_method_call(m, "org.freedesktop.portal.FileChooser", "OpenFile") ||
                        dbus_message_is_method_call(m, "org.freedesktop.portal.FileChooser", "SaveFile"))
                        answer(m);
                    dbus_message_unref(m);
                }
            }
        });
    }
    // The thread is joined before the connection is closed, because the thread uses it until then.
    // The daemon goes last and is waited for, so no zombie process remains.
    void stop()
    {
        stopping = true;
        if (thread.joinable())
            thread.join();
        if (connection) {
            dbus_connection_close(connection);
            dbus_connection_unref(connection);
        }
        if (daemon > 0) {
            ::kill(daemon, SIGTERM);
            ::waitpid(daemon, nullptr, 0);
        }
    }

    std::string address;
    // Written before the thread is started and read by the test alone, so a plain bool is enough.
    bool ready = false;

private:
    // Plays the portal's part in one call: first the reply naming the request object, then the
    // Response signal from that object. The caller matches the signal by its object path.
    void answer(DBusMessage* call)
    {
        std::string record = dbus_message_get_member(call);
        std::string token;
        DBusMessageIter args, dict;
        dbus_message_iter_init(call, &args);
        dbus_message_iter_next(&args); // parent window
        dbus_message_iter_next(&args); // title
        // The third argument is the dictionary of options. Only the key names are recorded, in the
        // order sent; the one value read is the token.
        dbus_message_iter_recurse(&args, &dict);
        while (dbus_message_iter_get_arg_type(&dict) == DBUS_TYPE_DICT_ENTRY) {
            DBusMessageIter entry, variant;
            dbus_message_iter_recurse(&dict, &entry);
            const char* key = nullptr;
            dbus_message_iter_get_basic(&entry, &key);
            record += std::string(" ") + key;
            dbus_message_iter_next(&entry);
            dbus_message_iter_recurse(&entry, &variant);
            if (std::string(key) == "handle_token") {
                const char* t = nullptr;
                dbus_message_iter_get_basic(&variant, &t);
                token = t;
            }
            dbus_message_iter_next(&dict);
        }
        calls.push_back(record);
        // Skips the colon that begins a unique bus name. With the dots replaced, a sender \":1.5\"
        // becomes \"1_5\", which is a valid part of an object path.
        std::string sender = dbus_message_get_sender(call) + 1;
        for (char& c : sender)
            if (c == '.')
                c = '_';
        std::string handle = "/org/freedesktop/portal/desktop/request/" + sender + "/" + token;
        DBusMessage* reply = dbus_message_new_method_return(call);
        const char* h = handle.c_str();
        dbus_message_append_args(reply, DBUS_TYPE_OBJECT_PATH, &h, DBUS_TYPE_INVALID);
        // The reply is queued ahead of the signal, so the caller has its handle before the answer
        // arrives.
        dbus_connection_send(connection, reply, nullptr);
        dbus_message_unref(reply);

        DBusMessage* signal = dbus_message_new_signal(h, "org.freedesktop.portal.Request", "Response");
        DBusMessageIter out, results, entry, variant, uris;
        dbus_message_iter_init_append(signal, &out);
        // Zero is the portal's code for a completed choice; other codes mean the user cancelled or
        // the dialog ended otherwise.
        dbus_uint32_t ok = 0;
        dbus_message_iter_append_basic(&out, DBUS_TYPE_UINT32, &ok);
        dbus_message_iter_open_container(&out, DBUS_TYPE_ARRAY, "{sv}", &results);
        dbus_message_iter_open_container(&results, DBUS_TYPE_DICT_ENTRY, nullptr, &entry);
        const char* key = "uris";
        dbus_message_iter_append_basic(&entry, DBUS_TYPE_STRING, &key);
        dbus_message_iter_open_container(&entry, DBUS_TYPE_VARIANT, "as", &variant);
        dbus_message_iter_open_container(&variant, DBUS_TYPE_ARRAY, "s", &uris);
        const char* uri = "file:///home/u/Chosen%20One.cpf";
        dbus_message_iter_append_basic(&uris, DBUS_TYPE_STRING, &uri);
        // Containers are closed from the innermost outwards; libdbus requires each to be closed
        // before its parent.
        dbus_message_iter_close_container(&variant, &uris);
        dbus_message_iter_close_container(&entry, &variant);
        dbus_message_iter_close_container(&results, &entry);
        dbus_message_iter_close_container(&out, &results);
        dbus_connection_send(connection, signal, nullptr);
        dbus_connection_flush(connection);
        dbus_message_unref(signal);
    }

    // Stays negative until a daemon was started, so stop has no process to end in that case.
    int daemon = -1;
    DBusConnection* connection = nullptr;
    std::thread thread;
    // Set by the test's thread while the portal's thread reads it, so it has to be atomic.
    std::atomic<bool> stopping{false};
};

// With a session bus that owns the portal's name, the backend sends its request there, and the
// answer comes back through the same start and poll calls as with a dialog program.
TEST(FileDialogPortal, TheDesktopPortalIsAskedWhereASessionBusOffersIt)
{
    FakePortal portal;
    ASSERT_TRUE(portal.startBus()) << "dbus-daemon did not start";
    portal.serve();
    ASSERT_TRUE(portal.ready);
    const char* oldBus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    std::string savedBus = oldBus ? oldBus : "";
    ::setenv("DBUS_SESSION_BUS_ADDRESS", portal.address.c_str(), 1);

    CStringArray results;
    {
        // The inner block ends the backend before the bus is stopped and the environment is put
        // back, so it does not outlive the daemon it talked to.
        CProcessFileDialogBackend backend;
        CFileDialogEntry entry;
        entry.request.mode = 1;
        entry.request.folder = CString("/home/u");
        entry.request.fileName = CString("Pelmora_Default");
        entry.request.defaultExtension = CString("cpf");
        entry.request.filters.findOrInsert(CString("cpf"))->value = CString("Compressed preset files");
        EXPECT_FALSE(backend.start(3, entry, results));
        // The answer is read from the bus; each poll returns at once.
        while (!backend.poll(3, results))
            std::this_thread::yield();
    }
    if (oldBus)
        ::setenv("DBUS_SESSION_BUS_ADDRESS", savedBus.c_str(), 1);
    else
        ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    // Has to come before the recorded calls are read: it joins the thread that writes them.
    portal.stop();
    ASSERT_EQ(portal.calls.size(), 1u);
    // Save mode leads to SaveFile, and the folder, name and filters of the request each appear as
    // an option.
    EXPECT_EQ(portal.calls[0], "SaveFile handle_token modal filters current_filter current_folder current_name");
    ASSERT_EQ(results.getCount(), 1);
    // The address sent by the portal held \"%20\"; the result is the decoded path with a blank.
    EXPECT_EQ(results.get(0).toUtf8(), "/home/u/Chosen One.cpf");
}

} // namespace
