/*
 * Moves the relay's orders and login table to and from plain-text files. On the way out, ordersOf
 * and loginsOf copy the tables into records, formatOrders and formatLogins turn them into sorted
 * text under a comment header, and writeFileAtomically puts that text on disk. On the way in,
 * readStateFile reads a file whole, parseOrders and parseLogins turn its lines into records, and
 * restoreOrders and restoreLogins put those records back into the tables. A line that cannot be
 * read is recorded in ParseErrors and the other lines are kept. Login times are converted between
 * the loop's monotonic milliseconds and wall-clock seconds, using both clocks read at the same
 * moment.
 */
#include "state_file.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace tamovox::voice {

namespace {

// The parsers skip these lines because each one's first word starts with '#'.
constexpr const char* kOrdersHeader =
    "# tamovox-voice-server: the operator's orders in force, one a line: order ACCOUNT update|ban|close.\n"
    "# Written by the server at each order; give orders with `tamovox-voice-server ctl order`.\n";
constexpr const char* kLoginsHeader =
    "# tamovox-voice-server: the logins the web server reported: login ADDRESS ACCOUNT TIME (UTC).\n"
    "# Written at most once a second and at shutdown; read back at start, past the login ttl dropped.\n";

// The line's words, split on blanks.
std::vector<std::string_view> words(std::string_view line)
{
    // Any run of spaces or tabs separates words, and blanks at either end give no empty word: "
    // order 5\tban " gives three words.
    std::vector<std::string_view> out;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t'))
            ++i;
        const std::size_t start = i;
        while (i < line.size() && line[i] != ' ' && line[i] != '\t')
            ++i;
        if (i > start)
            out.push_back(line.substr(start, i - start));
    }
    return out;
}

// The whole text must be the number. "12a" fails, and so does an empty text. A leading '+' fails
// because from_chars takes none. A leading '-' parses, and then the range check decides.
bool parseNumber(std::string_view text, long low, long high, long& out)
{
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), out);
    return error == std::errc() && end == text.data() + text.size() && out >= low && out <= high;
}

bool parseAccount(std::string_view text, std::uint16_t& account)
{
    long value = 0;
    if (!parseNumber(text, 0, 65535, value))
        return false;
    account = static_cast<std::uint16_t>(value);
    return true;
}

// Calls take(lineNumber, words) for each line that is neither blank nor a comment; a false
// return records the line as an error with the reason take left.
template <typename Take>
void forEachLine(std::string_view text, ParseErrors& errors, Take take)
{
    // Every line is counted, blank and comment lines included, so the numbers in error messages
    // match the file's own line numbers.
    std::size_t number = 0;
    while (!text.empty()) {
        // When the last line has no '\n', find returns npos and min cuts the line at the end of
        // the text.
        const std::size_t end = std::min(text.find('\n'), text.size());
        std::string_view line = text.substr(0, end);
        // Past the newline. A final '\n' leaves the text empty, so no extra empty line is counted
        // after it.
        text.remove_prefix(std::min(end + 1, text.size()));
        ++number;
        // A file saved with CRLF line ends still reads.
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        const std::vector<std::string_view> w = words(line);
        // Only a '#' that starts the first word makes a comment line. "order 5 ban # x" has five
        // words and is reported as an error. words never returns an empty word, so front() is
        // valid here.
        if (w.empty() || w[0].front() == '#')
            continue;
        std::string why;
        if (!take(w, why))
            errors.lines.push_back("line " + std::to_string(number) + ": " + why);
    }
}

// Sets error from errno; false, for the return that follows.
bool fail(const std::string& what, std::string& error)
{
    // Reads errno at the moment of the call, so it must come straight after the failing system
    // call and before any close.
    error = what + ": " + std::strerror(errno);
    return false;
}

}  // namespace

std::vector<SavedOrder> ordersOf(const RelayState& state)
{
    std::vector<SavedOrder> orders;
    orders.reserve(state.orders.size());
    for (const auto& [account, code] : state.orders)
        orders.push_back({account, code});
    return orders;
}

// The key packs the address into the bits above 16 and the account into the low 16 bits. The
// wall-clock time is unixNowMs minus the entry's age. For example, with monoNowMs 50,000, atMs
// 20,000 and unixNowMs 1,700,000,000,000, the age is 30,000 and the login is saved at
// 1,699,999,970 s. Entries whose age has reached the ttl are left out.
std::vector<SavedLogin> loginsOf(const LoginTable& table, std::int64_t monoNowMs, std::int64_t unixNowMs)
{
    std::vector<SavedLogin> logins;
    logins.reserve(table.loggedInMs.size());
    for (const auto& [pair, atMs] : table.loggedInMs) {
        if (monoNowMs - atMs >= table.ttlMs)
            continue;
        const std::int64_t unixMs = unixNowMs - (monoNowMs - atMs);
        logins.push_back({static_cast<std::uint32_t>(pair >> 16), static_cast<std::uint16_t>(pair & 0xFFFF), unixMs / 1000});
    }
    return logins;
}

// The vector is taken by value, so the sort leaves the caller's copy as it was. A code for which
// orderName gives no name writes no line.
std::string formatOrders(std::vector<SavedOrder> orders)
{
    std::sort(orders.begin(), orders.end(), [](const SavedOrder& a, const SavedOrder& b) { return a.account < b.account; });
    std::string text = kOrdersHeader;
    for (const SavedOrder& o : orders)
        if (const char* name = orderName(o.code))
            text += "order " + std::to_string(o.account) + " " + name + "\n";
    return text;
}

std::string formatLogins(std::vector<SavedLogin> logins)
{
    // Ties are broken on address and then account, so the same set of logins always gives the same
    // text.
    std::sort(logins.begin(), logins.end(), [](const SavedLogin& a, const SavedLogin& b) {
        return a.unixSeconds != b.unixSeconds ? a.unixSeconds < b.unixSeconds
                                              : (a.ip != b.ip ? a.ip < b.ip : a.account < b.account);
    });
    std::string text = kLoginsHeader;
    text.reserve(text.size() + logins.size() * 48);
    for (const SavedLogin& l : logins) {
        char line[96];
        std::snprintf(line, sizeof line, "login %u.%u.%u.%u %u %s\n", l.ip >> 24, (l.ip >> 16) & 0xFF, (l.ip >> 8) & 0xFF,
                      l.ip & 0xFF, static_cast<unsigned>(l.account), formatUtc(l.unixSeconds).c_str());
        text += line;
    }
    return text;
}

// A line must be exactly three words. Duplicate accounts are all returned, and restoreOrders keeps
// the last one.
std::vector<SavedOrder> parseOrders(std::string_view text, ParseErrors& errors)
{
    std::vector<SavedOrder> orders;
    forEachLine(text, errors, [&](const std::vector<std::string_view>& w, std::string& why) {
        SavedOrder o;
        if (w.size() != 3 || w[0] != "order") {
            why = "not \"order ACCOUNT update|ban|close\"";
            return false;
        }
        if (!parseAccount(w[1], o.account)) {
            why = "the account number must be 0 to 65535";
            return false;
        }
        // o.code starts at 0, so a word that matches none of the three names leaves it 0 and is
        // rejected below.
        for (const std::uint8_t code : {kStatusUpdate, kStatusBanned, kStatusClose})
            if (w[2] == orderName(code))
                o.code = code;
        if (o.code == 0) {
            why = "the order must be update, ban or close";
            return false;
        }
        orders.push_back(o);
        return true;
    });
    return orders;
}

// inet_pton needs a NUL-terminated string, hence the copy of the word. It yields the address in
// network order, and ntohl turns that into the host order SavedLogin keeps.
std::vector<SavedLogin> parseLogins(std::string_view text, ParseErrors& errors)
{
    std::vector<SavedLogin> logins;
    forEachLine(text, errors, [&](const std::vector<std::string_view>& w, std::string& why) {
        SavedLogin l;
        in_addr address{};
        if (w.size() != 4 || w[0] != "login") {
            why = "not \"login ADDRESS ACCOUNT TIME\"";
            return false;
        }
        if (inet_pton(AF_INET, std::string(w[1]).c_str(), &address) != 1) {
            why = "the address must be a dotted IPv4 address";
            return false;
        }
        if (!parseAccount(w[2], l.account)) {
            why = "the account number must be 0 to 65535";
            return false;
        }
        if (!parseUtc(w[3], l.unixSeconds)) {
            why = "the time must be UTC, as 2024-06-10T08:15:02Z";
            return false;
        }
        l.ip = ntohl(address.s_addr);
        logins.push_back(l);
        return true;
    });
    return logins;
}

void restoreOrders(RelayState& state, const std::vector<SavedOrder>& orders)
{
    // Assignment, so a later record for the same account overrides an earlier one. Orders for
    // accounts not in the list stay as they are.
    for (const SavedOrder& o : orders)
        state.orders[o.account] = o.code;
}

// The age comes from the wall clock, and the monotonic time is rebuilt as monoNowMs minus that
// age. For example, a login saved at 1,000 s and read back with unixNowMs 1,030,000 has an age of
// 30,000 ms and is recorded at monoNowMs − 30,000. The file keeps only whole seconds, so after a
// round trip a login can look up to 999 ms older.
std::size_t restoreLogins(LoginTable& table, const std::vector<SavedLogin>& logins, std::int64_t monoNowMs,
                          std::int64_t unixNowMs)
{
    std::size_t kept = 0;
    for (const SavedLogin& l : logins) {
        // A clock set back since the write makes a login look younger than it is, never newer than now.
        const std::int64_t ageMs = std::max<std::int64_t>(0, unixNowMs - l.unixSeconds * 1000);
        if (ageMs >= table.ttlMs)
            continue;
        recordLogin(table, l.ip, l.account, monoNowMs - ageMs);
        ++kept;
    }
    return kept;
}

std::string formatUtc(std::int64_t unixSeconds)
{
    // gmtime_r works in UTC, so the local time zone never enters the file.
    const std::time_t t = static_cast<std::time_t>(unixSeconds);
    std::tm utc{};
    gmtime_r(&t, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return text;
}

bool parseUtc(std::string_view text, std::int64_t& unixSeconds)
{
    // Exactly YYYY-MM-DDTHH:MM:SSZ, the form formatUtc writes.
    if (text.size() != 20 || text[4] != '-' || text[7] != '-' || text[10] != 'T' || text[13] != ':' ||
        text[16] != ':' || text[19] != 'Z')
        return false;
    long year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    // Each field sits at a fixed position. The year takes four digits from 1970 to 9999, and a
    // second of 60 passes the check here.
    if (!parseNumber(text.substr(0, 4), 1970, 9999, year) || !parseNumber(text.substr(5, 2), 1, 12, month) ||
        !parseNumber(text.substr(8, 2), 1, 31, day) || !parseNumber(text.substr(11, 2), 0, 23, hour) ||
        !parseNumber(text.substr(14, 2), 0, 59, minute) || !parseNumber(text.substr(17, 2), 0, 60, second))
        return false;
    std::tm utc{};
    utc.tm_year = static_cast<int>(year - 1900);
    utc.tm_mon = static_cast<int>(month - 1);
    utc.tm_mday = static_cast<int>(day);
    utc.tm_hour = static_cast<int>(hour);
    utc.tm_min = static_cast<int>(minute);
    utc.tm_sec = static_cast<int>(second);
    // timegm normalizes fields that are out of range. For example, 2023-02-31 becomes 3 March, so
    // tm_mday changes from 31 and the check below rejects it.
    const std::time_t t = timegm(&utc);
    if (t == static_cast<std::time_t>(-1) || utc.tm_mday != day)  // 31 February is no day
        return false;
    unixSeconds = t;
    return true;
}

bool writeFileAtomically(const std::string& path, std::string_view contents, std::string& error)
{
    const std::string temporary = path + ".tmp";
    // The temporary file sits next to the target, so the rename stays on one filesystem. O_TRUNC
    // drops whatever an interrupted earlier write left behind, and O_NOFOLLOW refuses a symbolic
    // link at that name.
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return fail(temporary, error);
    std::size_t written = 0;
    // Loops over partial writes and retries a write interrupted by a signal.
    while (written < contents.size()) {
        const ssize_t n = ::write(fd, contents.data() + written, contents.size() - written);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            // Called before close, so the message gives the write's errno.
            fail(temporary, error);
            ::close(fd);
            return false;
        }
        written += static_cast<std::size_t>(n);
    }
    // The data on the disk before the name points at it: a crash never leaves an empty file.
    if (::fsync(fd) != 0) {
        fail(temporary, error);
        ::close(fd);
        return false;
    }
    if (::close(fd) != 0 || ::rename(temporary.c_str(), path.c_str()) != 0)
        return fail(path, error);
    const std::size_t slash = path.rfind('/');
    // For example, "state/orders" gives the folder "state", "/orders" gives "/", and "orders"
    // gives ".". Flushing the folder makes the rename itself last through a crash.
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    const int folderFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folderFd < 0)
        return fail(folder, error);
    const bool synced = ::fsync(folderFd) == 0;
    if (!synced)
        fail(folder, error);
    ::close(folderFd);
    // A failure here returns false even though the new file is already in place.
    return synced;
}

FileRead readStateFile(const std::string& path, std::size_t maxBytes, std::string& text, std::string& error)
{
    // O_NONBLOCK keeps a FIFO at that path from blocking open. Only ENOENT counts as Missing; a
    // symbolic link fails with ELOOP and is reported as Failed.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) {
        if (errno == ENOENT)
            return FileRead::Missing;
        fail(path, error);
        return FileRead::Failed;
    }
    struct stat st{};
    FileRead result = FileRead::Read;
    if (::fstat(fd, &st) != 0) {
        fail(path, error);
        result = FileRead::Failed;
    } else if (!S_ISREG(st.st_mode) || static_cast<std::size_t>(st.st_size) > maxBytes) {
        error = path + " is not a regular file of at most " + std::to_string(maxBytes >> 20) + " MB";
        result = FileRead::Failed;
    } else {
        // An empty regular file gives Read with empty text.
        text.assign(static_cast<std::size_t>(st.st_size), '\0');
        std::size_t got = 0;
        while (got < text.size()) {
            const ssize_t n = ::read(fd, text.data() + got, text.size() - got);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            got += static_cast<std::size_t>(n);
        }
        // A file that shrank after the fstat stops the loop early and is reported as changed.
        if (got != text.size()) {
            error = path + ": changed while it was read";
            result = FileRead::Failed;
        }
    }
    ::close(fd);
    return result;
}

}  // namespace tamovox::voice
