// The status-service crash report.
#include "common/CrashHandler.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstring>
#include <ctime>

#include "common/WriteAll.h"

namespace orvan {
namespace {

// Prints one report to standard error when the process crashes, then ends it with status 0. The
// work is split by what a signal handler may do: KeepCrashWords and RefreshLocalTimeOffset put the
// words and the local time offset into static storage beforehand, and hCrash only formats and
// writes them. Before KeepCrashWords has run, the report is an empty line.
constexpr int kCrashSignals[] = {SIGSEGV, SIGBUS, SIGABRT};

// The kept words, each followed by one blank, then the line end: written by
// KeepCrashWords, read only by hCrash.
char preparedWords[kMaxCrashWords * kCrashWordSize + 2] = "\n";
std::size_t preparedLength = 1;
CrashLine crashLine{"", false, ""};

// Offset of local time from UTC in seconds, kept current outside the handler.
std::atomic<long> localOffsetSeconds{0};
// hCrash reads the offset, and an atomic built on a lock could hang there if the crash interrupted
// its holder.
static_assert(std::atomic<long>::is_always_lock_free);

// Digits come out lowest first and are then copied in reverse; value must not be negative. For 5
// with width 3 and a blank as pad, two blanks precede the digit.
void AppendNumber(char*& out, long value, int width, char pad) {
    char digits[24];
    int count = 0;
    do {
        digits[count++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value > 0 && count < 20);
    while (count < width--) *out++ = pad;
    while (count > 0) *out++ = digits[--count];
}

void WriteText(const char* text) {
    if (text != nullptr) WriteAll(STDERR_FILENO, text, std::strlen(text));
}

}  // namespace

namespace detail {

void FormatAsctime(long long seconds, char* out) {
    static const char kDays[] = "SunMonTueWedThuFriSat";
    static const char kMonths[] = "JanFebMarAprMayJunJulAugSepOctNovDec";
    long long days = seconds / 86400;
    long long rest = seconds % 86400;
    if (rest < 0) {
        rest += 86400;
        --days;
    }
    // The 11 is 4 for Thursday plus 7 to keep the sum positive: day 0 gives 4, Thu, and day -1
    // gives 3, Wed.
    const int weekday = static_cast<int>(((days % 7) + 11) % 7);  // 1970-01-01: Thursday
    // Civil date from a day count (proleptic Gregorian, eras of 400 years).
    const long long shifted = days + 719468;
    const long long era = (shifted >= 0 ? shifted : shifted - 146096) / 146097;
    const long long dayOfEra = shifted - era * 146097;
    const long long yearOfEra =
        (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    // Years start in March here, so the leap day falls last. 1970-01-01 is day 306 of such a year:
    // monthIndex is 10, dayOfMonth 1, month 0, and the year goes up by one to 1970.
    const long long dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const long long monthIndex = (5 * dayOfYear + 2) / 153;  // 0 = March
    const long dayOfMonth = static_cast<long>(dayOfYear - (153 * monthIndex + 2) / 5 + 1);
    const int month = static_cast<int>(monthIndex < 10 ? monthIndex + 2 : monthIndex - 10);
    const long year = static_cast<long>(yearOfEra + era * 400 + (month <= 1 ? 1 : 0));

    char* p = out;
    for (int i = 0; i < 3; ++i) *p++ = kDays[weekday * 3 + i];
    *p++ = ' ';
    for (int i = 0; i < 3; ++i) *p++ = kMonths[month * 3 + i];
    AppendNumber(p, dayOfMonth, 3, ' ');
    *p++ = ' ';
    AppendNumber(p, static_cast<long>(rest / 3600), 2, '0');
    *p++ = ':';
    AppendNumber(p, static_cast<long>(rest / 60 % 60), 2, '0');
    *p++ = ':';
    AppendNumber(p, static_cast<long>(rest % 60), 2, '0');
    *p++ = ' ';
    AppendNumber(p, year > 0 ? year : 0, 1, '0');
    *p++ = '\n';
    *p = '\0';
}

}  // namespace detail

void KeepCrashWords(int argc, const char* const* argv, int wordCount, const CrashLine& line) {
    if (wordCount > kMaxCrashWords) wordCount = kMaxCrashWords;
    int kept = argc < wordCount ? argc : wordCount;
    if (kept < 0) kept = 0;
    std::size_t length = 0;
    for (int i = 0; i < kept; ++i) {
        const char* word = argv[i] != nullptr ? argv[i] : "";
        // One byte of each word's share is left for its blank, so even the longest words fit
        // together with the line end.
        const std::size_t size = strnlen(word, kCrashWordSize - 1);
        std::memcpy(preparedWords + length, word, size);
        length += size;
        preparedWords[length++] = ' ';
    }
    preparedWords[length++] = '\n';
    preparedLength = length;
    // Only the pointers are copied, so the texts that line refers to must outlive this call.
    crashLine = line;
    RefreshLocalTimeOffset();
}

void RefreshLocalTimeOffset() {
    const std::time_t now = std::time(nullptr);
    struct tm local {};
    // On failure the previous offset stays in use.
    if (localtime_r(&now, &local) != nullptr) localOffsetSeconds.store(local.tm_gmtoff);
}

void InstallCrashHandler() {
    struct sigaction action {};
    action.sa_handler = hCrash;
    sigemptyset(&action.sa_mask);
    for (int signal : kCrashSignals) sigaction(signal, &action, nullptr);
}

void hCrash(int) {
    // Default actions come back first, so a second crash while reporting ends the process instead
    // of starting another report.
    for (int signal : kCrashSignals) std::signal(signal, SIG_DFL);
    WriteText(crashLine.lead);
    if (crashLine.withTime) {
        char when[64];
        detail::FormatAsctime(
            static_cast<long long>(std::time(nullptr)) + localOffsetSeconds.load(), when);
        WriteText(when);
        WriteText(crashLine.afterTime);
    }
    WriteAll(STDERR_FILENO, preparedWords, preparedLength);
    // What _exit(0) does, without the exit hooks of a sanitizer runtime,
    // which take locks that the crash may have interrupted.
    syscall(SYS_exit_group, 0);
}

}  // namespace orvan
