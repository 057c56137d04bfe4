/*
 * Keeps the date of the last check and shows it in a label. At start, initChilds saves the title
 * template, reads the stored date and has updateTitle combine the two; the command check opens the
 * page, turns the clock's moment into a date, stores it and calls updateTitle again. Both paths
 * share dateText. The template has to be read before the first updateTitle, because that call
 * overwrites the same title attribute and the "%date%" marks would be gone.
 */
#include "UI/Controls/CLastCheckDate.h"

#include "Core/CByteBlock.h"
#include "Core/CClassInfo.h"
#include "Core/CLocalData.h"
#include "Core/CMemoryReader.h"
#include "Core/CMemoryWriteBuffer.h"
#include "Core/CObjectFactory.h"
#include "UI/AppDataReport.h"
#include "UI/CURLOpener.h"

#include <cstdio>

namespace tmb {

namespace {

const char* const kPath = "/libtmb/Sources/UI/Controls/CLastCheckDate";
constexpr CErrorLocation kLocCheck{"/libtmb/Sources/UI/Controls/CLastCheckDate.h", 28};
constexpr CErrorLocation kLocItemRead{"/libtmb/Sources/UI/Controls/CLastCheckDate", 44};
constexpr CErrorLocation kLocItemWrite{"/libtmb/Sources/UI/Controls/CLastCheckDate", 118};

std::time_t systemClock()
{
    return std::time(nullptr);
}

// One clock for the whole program: setClock changes it for every label, and null puts the system
// clock back.
CLastCheckDate::Clock currentClock = &systemClock;

const CString& itemName()
{
    static const CString name("last-check-date");
    return name;
}

// The moment as "Www Mmm dd hh:mm:ss yyyy" and a line feed, in English
// whatever the locale; empty when it cannot be had.
std::string timeText(std::time_t moment)
{
    static const char* const days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    std::tm t{};
    // The weekday and month index the two tables below, so a value outside them ends here with an
    // empty text, which formatDate turns into an empty date.
    if (!localtime_r(&moment, &t) || t.tm_wday < 0 || t.tm_wday > 6 || t.tm_mon < 0 || t.tm_mon > 11)
        return {};
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%s %s %2d %02d:%02d:%02d %d\n", days[t.tm_wday], months[t.tm_mon],
                  t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec, t.tm_year + 1900);
    return buffer;
}

} // namespace

CObject* CLastCheckDate::create(CClassInfo* info)
{
    return createObjectOf<CLastCheckDate>(info);
}

void CLastCheckDate::registerAttrs(CClassInfo& info)
{
    CTextView::registerAttrs(info);
    TMB_COMMAND(info, CLastCheckDate, "check", check, kLocCheck);
}

void CLastCheckDate::setClock(Clock clock)
{
    currentClock = clock ? clock : &systemClock;
}

CString CLastCheckDate::formatDate(std::time_t moment)
{
    std::string text = timeText(moment);
    CStringArray pieces;
    CString::fromUtf8(text).split(pieces, ' ', true);
    // Weekday, month, day, time and year make five pieces; the day is padded to two places, so
    // "Mar  3" must still count as two. An empty text from timeText fails this test.
    if (pieces.getCount() != 5)
        return CString();
    CString date = pieces.get(1);
    date.append(CString(" "));
    bool ok = false;
    int32_t day = parseIntA(pieces.get(2).toUtf8().c_str(), &ok);
    date.append(CString::fromInt(ok ? day : 0));
    date.append(CString(", "));
    // The year is the last piece and still carries the line feed of the text, as in "2014\n"; trim
    // takes it off.
    date.append(pieces.get(4).trim());
    return date;
}

CError* CLastCheckDate::initChilds()
{
    if (CError* err = CTextView::initChilds())
        return makeError(err, kPath, 30, fullName, emptyString);
    urlOpener.setup(this, CString(".url-opener"), emptyString, nullptr, emptyString);
    urlOpener.isRequired = true;
    titleTemplate = getAttrString(CString("title"));
    CByteBlock bytes;
    localData.getData(itemName(), bytes, kAppDataString, false);
    dateText = CString();
    if (bytes.getSize() > 0) {
        CMemoryReader reader(bytes.getData(), bytes.getSize());
        // A stored item that cannot be read is only logged, so the label is still built.
        logAndDropError(passError(reader.readString(dateText), kLocItemRead, fullName));
    }
    if (CError* err = updateTitle())
        return makeError(err, kPath, 50, fullName, emptyString);
    return nullptr;
}

CError* CLastCheckDate::updateTitle()
{
    CString title;
    if (!dateText.isEmpty()) {
        // Searching on after each inserted date, so that a date holding
        // "%date%" is not replaced again.
        std::string text = titleTemplate.toUtf8();
        std::string date = dateText.toUtf8();
        static const std::string mark = "%date%";
        for (size_t at = text.find(mark); at != std::string::npos; at = text.find(mark, at + date.size()))
            text.replace(at, mark.size(), date);
        title = CString::fromUtf8(text);
    }
    if (CError* err = setAttr(CString("title"), title, true))
        return makeError(err, kPath, 77, fullName, emptyString);
    return nullptr;
}

CError* CLastCheckDate::check()
{
    if (CURLOpener* opener = urlOpener.get()) {
        // A page that could not be opened is no check: the user is told why,
        // and no date is stored. The opener is started here, so that the date
        // follows what it did, not what was asked of it.
        if (CError* why = opener->openUrl()) {
            logError(why);
            showErrorMessage(why, CString("Check for update"), true); // takes the error
            return nullptr;
        }
    }
    CString date = formatDate(currentClock());
    // With an empty date the earlier dateText and the stored item stay as they are, and the title
    // is written again from them.
    if (!date.isEmpty()) {
        dateText = date;
        CMemoryWriteBuffer buffer;
        logAndDropError(passError(buffer.writeString(dateText), kLocItemWrite, fullName));
        CByteBlock bytes;
        buffer.takeData(bytes, false);
        // dateText is already set at this point, so a failure to store is reported but the label
        // still shows the new date until it is built again.
        reportStoreFailure(*this, itemName(), localData.storeData(itemName(), bytes, this, kAppDataString));
    }
    if (CError* err = updateTitle())
        return makeError(err, kPath, 125, fullName, emptyString);
    return nullptr;
}

} // namespace tmb
