// monwickd's signal handlers.
#include "Signals.h"

#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstring>
#include <ctime>

namespace orvan::monwick {
namespace {

constexpr int kCrashSignals[] = {SIGSEGV, SIGBUS, SIGABRT};

// Set once the lock is held; read by CancelJob.
std::atomic<const char*> heldLockPath{nullptr};
static_assert(std::atomic<const char*>::is_always_lock_free);

// Offset of local time from UTC in seconds, kept current outside the handler
// so that hCrash can tell the local time without the time-zone machinery.
std::atomic<long> localOffsetSeconds{0};
static_assert(std::atomic<long>::is_always_lock_free);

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

void WriteText(int fd, const char* text) {
    std::size_t left = std::strlen(text);
    while (left > 0) {
        const ssize_t written = write(fd, text, left);
        if (written <= 0) return;
        text += written;
        left -= static_cast<std::size_t>(written);
    }
}

void Install(int number, void (*handler)(int)) {
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    sigaction(number, &action, nullptr);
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
    const int weekday = static_cast<int>(((days % 7) + 11) % 7);  // 1970-01-01: Thursday
    // Civil date from a day count (proleptic Gregorian, eras of 400 years).
    const long long shifted = days + 719468;
    const long long era = (shifted >= 0 ? shifted : shifted - 146096) / 146097;
    const long long dayOfEra = shifted - era * 146097;
    const long long yearOfEra =
        (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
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

void RefreshLocalTimeOffset() {
    const std::time_t now = std::time(nullptr);
    struct tm local {};
    if (localtime_r(&now, &local) != nullptr) localOffsetSeconds.store(local.tm_gmtoff);
}

void InstallSignalHandlers() {
    RefreshLocalTimeOffset();
    Install(SIGTERM, CancelJob);
    for (int number : kCrashSignals) Install(number, hCrash);
}

void MarkLockHeld(const char* lockPath) { heldLockPath.store(lockPath); }

void CancelJob(int) {
    WriteText(STDOUT_FILENO, "CancelJob () ");
    const char* lockPath = heldLockPath.load();
    if (lockPath != nullptr) unlink(lockPath);
    _exit(0);
}

void hCrash(int) {
    for (int number : kCrashSignals) std::signal(number, SIG_DFL);
    char when[64];
    detail::FormatAsctime(static_cast<long long>(std::time(nullptr)) + localOffsetSeconds.load(),
                          when);
    WriteText(STDERR_FILENO, "\n[monwickd] ");
    WriteText(STDERR_FILENO, when);
    WriteText(STDERR_FILENO, " crashed!!\n");
    _exit(0);
}

}  // namespace orvan::monwick
