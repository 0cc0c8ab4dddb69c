// findsupported: monwickd's walk over the CUPS queues, in a process of its
// own so that the daemon never loads libcups. Reads the PPDs the daemon
// remembers on standard input, writes the supported queues and the PPDs to
// remember on standard output (common/WalkMessages.h); when
// the print system cannot be asked, an error record saying why, and exit
// status 1.
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "common/ProgramInfo.h"
#include "common/SupportedPrinters.h"
#include "common/WalkMessages.h"
#include "common/WriteAll.h"
#include "service/findsupported/CupsWatch.h"

namespace {

using orvan::kMaxWalkMessageBytes;

constexpr char kUsage[] =
    "usage: findsupported LIMIT\n"
    "       findsupported --watch\n"
    "Lists the first LIMIT (1-1000) supported CUPS queues for monwickd. Reads the PPDs\n"
    "it remembers on standard input and answers on standard output. With --watch it\n"
    "follows the print system's changes to its queues and says \"changed\" on standard\n"
    "output after each, until its output is closed.\n";

// Standard input up to its end; false when it cannot be read or is too long.
bool ReadInput(std::string* input) {
    char buffer[8192];
    for (;;) {
        const ssize_t n = read(STDIN_FILENO, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) return true;
        if (input->size() + static_cast<std::size_t>(n) > kMaxWalkMessageBytes) return false;
        input->append(buffer, static_cast<std::size_t>(n));
    }
}

// True when whoever reads our answer is gone (monwickd ended or crashed while
// it was still writing to us): a cut-off input is then expected, nobody can
// use the walk, and a complaint would only clutter the daemon's log.
bool AnswerReaderGone() {
    pollfd out{STDOUT_FILENO, 0, 0};
    return poll(&out, 1, 0) == 1 && (out.revents & (POLLHUP | POLLERR)) != 0;
}

bool ParseLimit(const char* text, std::size_t* limit) {
    const std::string_view digits(text);
    if (digits.empty() || digits.size() > 4) return false;
    std::size_t value = 0;
    for (const char c : digits) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + static_cast<std::size_t>(c - '0');
    }
    *limit = value;
    return value >= 1 && value <= 1000;
}

}  // namespace

int main(int argc, char** argv) {
    if (const auto status = orvan::AnswerInfoOption(argc, argv, "findsupported", kUsage))
        return *status;
    if (argc == 2 && std::strcmp(argv[1], "--watch") == 0)
        return orvan::findsupported::RunCupsWatch();
    std::size_t limit = 0;
    if (argc != 2 || !ParseLimit(argv[1], &limit)) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    std::string input, why;
    errno = 0;
    const bool readToEnd = ReadInput(&input);
    const int readError = errno;
    if (AnswerReaderGone()) return 1;
    if (!readToEnd) {
        std::fprintf(stderr, "findsupported: cannot read the remembered PPDs: %s\n",
                     readError != 0 ? std::strerror(readError) : "too long");
        return 1;
    }
    const auto remembered = orvan::DecodeWalkPpds(input, &why);
    if (!remembered) {
        std::fprintf(stderr, "findsupported: the remembered PPDs are refused: %s\n", why.c_str());
        return 1;
    }
    orvan::PpdProductCache cache;
    cache.Finish(orvan::PpdEntries(*remembered), true);
    orvan::WalkAnswer answer;
    orvan::WalkError error;
    answer.queues = orvan::ListSupportedQueues(limit, &cache, &error);
    if (answer.queues.empty() && !error.reason.empty()) {
        // The daemon reports it and keeps what it has.
        answer.failure = error;
        orvan::WriteAll(STDOUT_FILENO, orvan::EncodeWalkAnswer(answer));
        return 1;
    }
    answer.ppds = cache.Entries();
    return orvan::WriteAll(STDOUT_FILENO, orvan::EncodeWalkAnswer(answer)) ? 0 : 1;
}
