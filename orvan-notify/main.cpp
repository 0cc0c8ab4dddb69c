// orvan-notify: tells the desktop user, through the session's notification
// service, when an ORVAN printer's black toner runs low or empty, when a
// printer stops answering, and when it is ready again.
//
// Usage: see NotifyUsage(). Watches until SIGTERM or SIGINT (exit status 0);
// with --once, exits with the status of the reading (see NotifyUsage()).
#include <fcntl.h>
#include <glib-unix.h>
#include <glib.h>
#include <libintl.h>
#include <sys/file.h>
#include <unistd.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/ProgramInfo.h"
#include "orvan-notify/DesktopNotifier.h"
#include "orvan-notify/Messages.h"
#include "orvan-notify/NotifyOptions.h"
#include "orvan-notify/Watcher.h"
#include "service/view/ExitStatus.h"
#include "service/view/QueueStatus.h"

namespace {

using namespace orvan::notify;

constexpr char kProgram[] = "orvan-notify";

// One watcher per session: a lock on a file in the user's runtime folder.
// True when this process may watch (also when there is no runtime folder to
// coordinate through); the descriptor stays open for the process's life.
bool OnlyWatcherInSession() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime == nullptr || *runtime != '/') return true;
    const std::string path = std::string(runtime) + "/orvan-notify.lock";
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return true;
    return flock(fd, LOCK_EX | LOCK_NB) == 0;
}

gboolean Quit(gpointer loop) {
    g_main_loop_quit(static_cast<GMainLoop*>(loop));
    return G_SOURCE_REMOVE;
}

gboolean ReadAgain(gpointer watcher) {
    static_cast<Watcher*>(watcher)->ReadOnce();
    return G_SOURCE_CONTINUE;
}

int Watch(Watcher& watcher, int intervalSeconds) {
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    g_unix_signal_add(SIGTERM, Quit, loop);
    g_unix_signal_add(SIGINT, Quit, loop);
    watcher.ReadOnce();
    g_timeout_add_seconds(static_cast<guint>(intervalSeconds), ReadAgain, &watcher);
    g_main_loop_run(loop);
    g_main_loop_unref(loop);
    return EXIT_SUCCESS;
}

}  // namespace

int main(int argc, char* argv[]) {
    std::setlocale(LC_ALL, "");
    BindMessageCatalog();

    NotifyOptions options;
    std::string error;
    if (!ParseNotifyOptions(std::vector<std::string>(argv + 1, argv + argc), &options, &error)) {
        std::fprintf(stderr, "%s: %s\n%s\n", kProgram, error.c_str(),
                     dgettext(kTextDomain, "Try \"orvan-notify --help\"."));
        return orvan::view::kExitUnreadable;
    }
    if (options.help) {
        std::fputs(NotifyUsage().c_str(), stdout);
        return EXIT_SUCCESS;
    }
    if (options.version) {
        std::fputs(orvan::VersionLine(kProgram).c_str(), stdout);
        return std::fflush(stdout) == 0 ? EXIT_SUCCESS : EXIT_FAILURE;
    }

    TrackerSettings settings;
    settings.lowPercent = options.lowPercent;
    settings.silentReadings = options.once ? 1 : 2;
    settings.startupReport = options.startupReport;
    DesktopNotifier notifier(kProgram);
    Watcher watcher(settings, notifier, [] { return orvan::view::ReadStatus(); });

    if (options.once) return orvan::view::ExitStatusFor(watcher.ReadOnce(), options.lowPercent);
    if (!OnlyWatcherInSession()) {
        std::fprintf(stderr, "%s: %s\n", kProgram,
                     dgettext(kTextDomain, "already running in this session"));
        return EXIT_SUCCESS;
    }
    return Watch(watcher, options.intervalSeconds);
}
