// The orvan backend's rules: which program serves a wrapped URI and what it
// sees, the messages to cupsd, the real backend as a child; orvan-setup's
// URI changes.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cstdio>
#include <fstream>

#include <cstdio>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "backend/CommandFile.h"
#include "backend/CupsQuery.h"
#include "backend/MarkerReport.h"
#include "backend/Privilege.h"
#include "backend/RealBackend.h"
#include "common/BackendUri.h"
#include "common/PpdCommands.h"
#include "common/QueueSetup.h"

namespace {

using namespace orvan::backend;
using orvan::IsPlainScheme;
using orvan::RealBackendPath;
using orvan::UriForRealBackend;

// RealBackendPath takes the text before the first colon as the program's name and joins it to the
// folder, case kept: "x-y+z.1:rest" gives /b/x-y+z.1. The name must begin with a letter, and a
// slash in it is refused, since "../../bin/sh:x" would otherwise name a program outside /b.
TEST(BackendUri, RealBackendPathTakesOnlyPlainSchemes) {
    struct Case {
        const char* uri;
        const char* path;  // null: refused
    };
    // The scheme orvan is refused although its form is plain: a URI that is still wrapped would
    // make the backend start itself again.
    const Case cases[] = {
        {"socket://192.0.2.7:9100", "/b/socket"},
        {"usb://ORVAN/LX%20210SU?serial=A1", "/b/usb"},
        {"dnssd://My%20Printer._pdl-datastream._tcp.local./", "/b/dnssd"},
        {"x-y+z.1:rest", "/b/x-y+z.1"},
        {"USB://ORVAN/LX", "/b/USB"},
        {"../../bin/sh:x", nullptr},
        {"..:x", nullptr},
        {"a/b:x", nullptr},
        {"/bin/sh", nullptr},
        {":socket", nullptr},
        {"1socket://x", nullptr},
        {"so cket://x", nullptr},
        {"orvan:/socket://x", nullptr},
        {"", nullptr},
    };
    for (const Case& c : cases) {
        // A fresh string for each case, so a reason left by an earlier refusal cannot satisfy the
        // check for this one.
        std::string reason;
        const auto path = RealBackendPath("/b", c.uri, &reason);
        if (c.path == nullptr) {
            EXPECT_FALSE(path) << c.uri;
            EXPECT_FALSE(reason.empty()) << c.uri;
        } else {
            // If a good URI is refused, value_or puts the reason into the compared text, so the
            // failure shows why and an empty optional is not dereferenced.
            EXPECT_EQ(path.value_or("(refused: " + reason + ")"), c.path) << c.uri;
        }
    }
    // The longest scheme taken is 64 characters. Both strings hold only the letter a, so length
    // alone decides.
    EXPECT_FALSE(IsPlainScheme(std::string(65, 'a')));
    EXPECT_TRUE(IsPlainScheme(std::string(64, 'a')));
}

TEST(BackendUri, OnlySocketUrisLoseSupplyPolling) {
    // The option is joined by whatever the URI still lacks: "/?" after a bare address, "?" after a
    // final slash, "&" after other options, nothing after an empty "?". A URI that already sets
    // snmp keeps its own value, also behind "+", which separates options as "&" does. The name
    // must match whole, so snmpx=1 does not count.
    const std::pair<const char*, const char*> cases[] = {
        {"socket://192.0.2.7:9100", "socket://192.0.2.7:9100/?snmp=false"},
        {"socket://192.0.2.7", "socket://192.0.2.7/?snmp=false"},
        {"socket://192.0.2.7:9100/", "socket://192.0.2.7:9100/?snmp=false"},
        {"socket://192.0.2.7:9100/?waitof=false",
         "socket://192.0.2.7:9100/?waitof=false&snmp=false"},
        {"socket://192.0.2.7:9100/?", "socket://192.0.2.7:9100/?snmp=false"},
        {"socket://192.0.2.7:9100?contimeout=5", "socket://192.0.2.7:9100?contimeout=5&snmp=false"},
        {"socket://192.0.2.7:9100/?snmp=true", "socket://192.0.2.7:9100/?snmp=true"},
        {"socket://192.0.2.7:9100/?a=1+snmp=no", "socket://192.0.2.7:9100/?a=1+snmp=no"},
        {"socket://[fe80::1%25eth0]:9100", "socket://[fe80::1%25eth0]:9100/?snmp=false"},
        {"socket://192.0.2.7:9100/?snmpx=1", "socket://192.0.2.7:9100/?snmpx=1&snmp=false"},
        {"usb://ORVAN/LX%20210SU?serial=A1", "usb://ORVAN/LX%20210SU?serial=A1"},
        {"ipp://192.0.2.7/ipp/print", "ipp://192.0.2.7/ipp/print"},
        {"lpd://192.0.2.7/queue", "lpd://192.0.2.7/queue"},
    };
    for (const auto& [uri, expected] : cases) EXPECT_EQ(UriForRealBackend(uri), expected) << uri;
}

// The result is -1 for text that is not such a number. The whole text has to be digits, so a
// leading space or a trailing letter is refused, and a number too long for an int must not wrap
// round into the range.
TEST(MarkerReport, LowLevelIsAWholeNumberFrom0To100) {
    const std::pair<const char*, int> cases[] = {
        {"", -1},     {"20", 20},  {"0", 0},
        {"100", 100}, {"101", -1}, {"-1", -1},
        {"20x", -1},  {" 20", -1}, {"99999999999999999999", -1},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(LowLevelFromText(text), expected) << text;
}

// Without a queue to ask cupsd about, the queue's PPD names the threshold.
TEST(MarkerReport, LowLevelComesFromTheQueuesPpd) {
    // The keyword counts only at the start of a line and only whole, so a "*%" comment and the
    // shorter *orvan-low-level are passed over. Quotes, a carriage return and a missing last line
    // end do no harm. A value that is empty or above 100 falls back to the default.
    const std::pair<const char*, int> cases[] = {
        {"*PPD-Adobe: \"4.3\"\n*orvan-low-level-default: 20\n", 20},
        {"*orvan-low-level-default: \"35\"\r\n", 35},
        {"*orvan-low-level-default:7", 7},
        {"*orvan-low-level-default: 101\n", kDefaultLowLevel},
        {"*orvan-low-level-default: \n", kDefaultLowLevel},
        {"*% *orvan-low-level-default: 20\n", kDefaultLowLevel},
        {"*orvan-low-level: 20\n", kDefaultLowLevel},
        {"", kDefaultLowLevel},
    };
    const std::string path = testing::TempDir() + "low-level.ppd";
    for (const auto& [text, expected] : cases) {
        // The stream is a temporary that ends with this statement, so the text is flushed and the
        // file closed before QueueLowLevel opens it. Truncating removes the text of the case
        // before.
        std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
        EXPECT_EQ(QueueLowLevel(nullptr, path.c_str()), expected) << text;
    }
    std::remove(path.c_str());
    // No PPD path and a PPD that cannot be opened both give the default instead of an error.
    EXPECT_EQ(QueueLowLevel(nullptr, nullptr), kDefaultLowLevel);
    EXPECT_EQ(QueueLowLevel(nullptr, "/nonexistent.ppd"), kDefaultLowLevel);
}

TEST(MarkerReport, AttributesLine) {
    // The last argument decides whether marker-names is sent; its value is quoted because it holds
    // a space. Level 0 is a real reading and still gives a full line.
    EXPECT_EQ(MarkerAttributes(8, 10, true),
              "ATTR: marker-colors=#000000 marker-names=\"Black Toner\" marker-types=toner "
              "marker-levels=8 marker-low-levels=10 marker-high-levels=100\n");
    EXPECT_EQ(MarkerAttributes(0, 25, false),
              "ATTR: marker-colors=#000000 marker-types=toner marker-levels=0 "
              "marker-low-levels=25 marker-high-levels=100\n");
    // An unread level is not sent at all: cupsd keeps the last one.
    EXPECT_EQ(MarkerAttributes(kUnknownLevel, 25, true), "");
}

TEST(MarkerReport, ReasonsFollowTheLevel) {
    struct Case {
        int level, lowLevel;
        std::vector<std::string> messages;
    };
    // Low holds from 1 up to and including the threshold, empty only at 0, and never both. With
    // threshold 10, level 11 clears both, 10 sets low, and 0 clears low and sets empty. Each known
    // level sends both messages, because a reason stays with cupsd until it is taken away. Level
    // -2 sends nothing, so the earlier reasons stand.
    const Case cases[] = {
        {60, 10, {"STATE: -toner-low-warning\n", "STATE: -toner-empty-warning\n"}},
        {11, 10, {"STATE: -toner-low-warning\n", "STATE: -toner-empty-warning\n"}},
        {10, 10, {"STATE: +toner-low-warning\n", "STATE: -toner-empty-warning\n"}},
        {1, 10, {"STATE: +toner-low-warning\n", "STATE: -toner-empty-warning\n"}},
        {0, 10, {"STATE: -toner-low-warning\n", "STATE: +toner-empty-warning\n"}},
        {0, 0, {"STATE: -toner-low-warning\n", "STATE: +toner-empty-warning\n"}},
        {1, 0, {"STATE: -toner-low-warning\n", "STATE: -toner-empty-warning\n"}},
        {100, 100, {"STATE: +toner-low-warning\n", "STATE: -toner-empty-warning\n"}},
        {-2, 10, {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ReasonMessages(c.level, c.lowLevel), c.messages) << c.level;
}

TEST(MarkerReport, EachMessageIsOneWrite) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const std::string message = MarkerAttributes(8, 10, true);
    ASSERT_TRUE(WriteMessage(fds[1], message));
    // With the write end closed, the read below returns 0 if nothing was written, where an open
    // end would make the test hang.
    close(fds[1]);
    char buffer[512];
    EXPECT_EQ(read(fds[0], buffer, sizeof buffer), static_cast<ssize_t>(message.size()));
    close(fds[0]);
    // Descriptor -1 makes the write fail, and the caller must learn of it from the result.
    EXPECT_FALSE(WriteMessage(-1, message));
}

TEST(RealBackend, EndsAsTheChildEnded) {
    struct Case {
        const char* script;
        int exitStatus, termSignal;
    };
    // After "-c" and the script, the shell takes the next argument as $0, so the third script
    // exits 0 only if both the argument list and DEVICE_URI arrived unchanged. In the last one the
    // shell kills itself: a death by signal is reported as exit status 1 together with the
    // signal's number.
    const Case cases[] = {
        {"exit 0", 0, 0},
        {"exit 4", 4, 0},
        {"test \"$DEVICE_URI\" = 'socket://h/?snmp=false' && test \"$0\" = arg0", 0, 0},
        {"kill -9 $$", 1, 9},
    };
    for (const Case& c : cases) {
        const BackendEnd end =
            RunRealBackend("/bin/sh", {"sh", "-c", c.script, "arg0"}, "socket://h/?snmp=false");
        EXPECT_EQ(end.exitStatus, c.exitStatus) << c.script;
        EXPECT_EQ(end.termSignal, c.termSignal) << c.script;
    }
    // The capture redirects descriptor 2 itself, so the message is caught whether this process or
    // a forked child writes it.
    testing::internal::CaptureStderr();
    const BackendEnd missing = RunRealBackend("/nonexistent/backend", {"x"}, "x:");
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(missing.exitStatus, 1);
    // rfind from position 0 tests for a prefix. The system's own error text follows it and is not
    // compared.
    EXPECT_EQ(err.rfind("ERROR: orvan: cannot run /nonexistent/backend: ", 0), 0u) << err;
}

// A cancel (SIGTERM) before the real backend starts means it never starts;
// one after it started leaves the wrapper waiting for it to end. Each case
// runs in a child process of its own, whose exit status tells the outcome.
TEST(RealBackend, CancelBeforeTheStartStartsNothingAndAfterItWaits) {
    // mkdtemp writes the final name over the X's, so this must be a writable array and not a
    // pointer to a literal.
    char folder[] = "/tmp/orvan-cancel-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    const std::string mark = std::string(folder) + "/ran";
    struct Case {
        bool cancelBefore, cancelAfter;
        bool ran;
    };
    for (const Case c :
         {Case{false, false, true}, Case{true, false, false}, Case{false, true, true}}) {
        // The mark is the proof that the backend ran, so one left by the case before must go
        // first.
        unlink(mark.c_str());
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            CatchCancel();
            // The process signals itself, so the cancel has already come in when StartRealBackend
            // is called.
            if (c.cancelBefore) raise(SIGTERM);
            // The backend ignores SIGTERM, as a network backend does while it writes.
            const pid_t backend = StartRealBackend(
                "/bin/sh",
                {"sh", "-c", "trap '' TERM; : > \"$0.trapped\"; sleep 0.3; touch \"$0\"", mark},
                "x:", {});
            // Exit status 10 means not started because of the cancel, 11 not started for another
            // reason, 20 waited to a good end, 21 anything else. _exit is used because the child
            // is a copy of the test program, and a normal exit would flush its copied output
            // buffers and run its exit handlers.
            if (backend < 0) _exit(CancelRequested() ? 10 : 11);
            if (c.cancelAfter) {
                // Once the backend ignores SIGTERM (it says so with a file).
                const std::string trapped = mark + ".trapped";
                // Waits at most 6000 times 10 ms, about a minute. A SIGTERM that reached the shell
                // before its trap was set would end it without a mark. Ignored signals stay
                // ignored in the programs it starts, so sleep and touch survive as well.
                for (int i = 0; i < 6000 && access(trapped.c_str(), F_OK) != 0; ++i) usleep(10000);
                // The signal goes to the wrapper, not to the shell, which is in its 0.3 second
                // sleep about now.
                kill(getpid(), SIGTERM);
            }
            // The wait has to go on after the signal interrupts it. If it returned early, the test
            // could look for the mark before the shell has made it.
            const BackendEnd end = WaitForRealBackend(backend);
            _exit(end.exitStatus == 0 && CancelRequested() == c.cancelAfter ? 20 : 21);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        // A wrapper that did not catch SIGTERM would die of it here. The exit status below has a
        // meaning only after a normal exit.
        ASSERT_TRUE(WIFEXITED(status)) << "the wrapper died of signal " << WTERMSIG(status);
        EXPECT_EQ(WEXITSTATUS(status), c.ran ? 20 : 10) << c.cancelBefore << c.cancelAfter;
        // The file confirms the exit status independently: after a cancel before the start, the
        // shell must have left no mark at all.
        EXPECT_EQ(access(mark.c_str(), F_OK) == 0, c.ran) << c.cancelBefore << c.cancelAfter;
        unlink((mark + ".trapped").c_str());
    }
    unlink(mark.c_str());
    // rmdir removes only an empty folder, so both files have to be gone by now.
    rmdir(folder);
}

// cupsd's rules, as a private cupsd 2.4 applies them to a backend file and
// its folder (tried with every mode below).
TEST(Privilege, BackendFilesAreJudgedAsCupsdJudgesThem) {
    struct Case {
        unsigned mode;
        uid_t owner;
        unsigned folderMode;
        uid_t folderOwner;
        BackendVerdict verdict;
        const char* refusal;
    };
    constexpr auto kRoot = BackendVerdict::kRoot;
    constexpr auto kLp = BackendVerdict::kUnprivileged;
    constexpr auto kNo = BackendVerdict::kRefused;
    // A file or folder is refused if its owner is not root or if group or others may write to it;
    // a set-user-ID file is refused too. Of the files that remain, one that others may execute
    // runs unprivileged, and one they may not runs as root. So 0750 gives root although the group
    // may execute, while 0711 gives lp. The leading 0100000 and 040000 are the type bits of a
    // regular file and a directory.
    const Case cases[] = {
        {0100744, 0, 040755, 0, kRoot, ""},  // usb
        {0100700, 0, 040755, 0, kRoot, ""},
        {0100750, 0, 040755, 0, kRoot, ""},
        {0100454, 0, 040755, 0, kRoot, ""},
        {0100755, 0, 040755, 0, kLp, ""},  // socket, ipp, lpd
        {0100751, 0, 040755, 0, kLp, ""},
        {0100711, 0, 040755, 0, kLp, ""},
        {0102755, 0, 040755, 0, kLp, ""},
        {0100765, 0, 040755, 0, kNo,
         "File \"/b/x\" has insecure permissions (0100765/uid=0/gid=7)."},
        {0100757, 0, 040755, 0, kNo, "File"},
        {0100756, 0, 040755, 0, kNo, "File"},
        {0104755, 0, 040755, 0, kNo, "File"},
        {0100755, 7, 040755, 0, kNo,
         "File \"/b/x\" has insecure permissions (0100755/uid=7/gid=7)."},
        {0100744, 0, 040775, 0, kNo,
         "Directory \"/b\" has insecure permissions (040775/uid=0/gid=7)."},
        {0100744, 0, 041777, 0, kNo, "Directory"},
        {0100744, 0, 040755, 7, kNo, "Directory"},
    };
    for (const Case& c : cases) {
        // The two structs are filled by hand, so the test needs neither root nor real files with
        // these owners. The group is 7 throughout and shows up only in the refusal text.
        struct stat file {};
        struct stat folder {};
        file.st_mode = c.mode;
        file.st_uid = c.owner;
        file.st_gid = 7;
        folder.st_mode = c.folderMode;
        folder.st_uid = c.folderOwner;
        folder.st_gid = 7;
        const BackendCheck check = JudgeBackendFile("/b/x", file, "/b", folder);
        EXPECT_EQ(check.verdict, c.verdict) << std::oct << c.mode << " " << c.folderMode;
        // Only the beginning is compared, so "File" or "Directory" tells which of the two was
        // blamed. The full texts in the table fix the form: the octal mode with its type bits,
        // then owner and group.
        EXPECT_EQ(check.refusal.rfind(c.refusal, 0), 0u) << check.refusal;
        // An empty prefix matches any text, so the accepted cases need this check that no refusal
        // was written.
        if (c.verdict != kNo) {
            EXPECT_EQ(check.refusal, "");
        }
    }
}

TEST(Privilege, AccountNamesComeFromCupsFilesConf) {
    struct Case {
        const char* text;
        const char* user;
        const char* group;
    };
    // A line this long is ignored whole: the name stays lp and is not set to a shortened one. The
    // string has to outlive the table, which keeps only a pointer into it.
    const std::string longLine = "User " + std::string(1100, 'x') + "\n";
    // Keywords match whole and in any case, the last line for a keyword wins, and one without a
    // value changes nothing. A lone carriage return ends a line too. Only the first "#" is looked
    // at: if a backslash stands before it, the backslash goes and the rest of the line is kept as
    // it is, so "a\#b\#c" becomes "a#b\#c".
    const Case cases[] = {
        {"", "lp", "lp"},
        {"SystemGroup lpadmin\n#User root\nLogFileGroup adm\n", "lp", "lp"},
        {"User cupsys\nGroup 120\n", "cupsys", "120"},
        {"  user\tdaemon \r\ngroup sys", "daemon", "sys"},
        {"User a\nUser b\n", "b", "lp"},
        {"Users x\nUser\n", "lp", "lp"},
        {longLine.c_str(), "lp", "lp"},
        // cupsd's comment rule: the first "#" of a line, wherever it stands.
        {"User cupsys # the print user\nGroup lpgrp\t#x\n", "cupsys", "lpgrp"},
        {"User cupsys#trailing\n", "cupsys", "lp"},
        {"User # nothing left\nGroup\t#\n", "lp", "lp"},
        {"   # User root\n", "lp", "lp"},
        {"User a\\#b # c\n", "a#b # c", "lp"},
        {"User a\\#b\\#c\n", "a#b\\#c", "lp"},
        {"User a\rGroup b\r\nUser c", "c", "b"},
        {"User\vdaemon\f\n", "daemon", "lp"},
    };
    for (const Case& c : cases) {
        // AccountNamesFromSettings writes only the names it finds, so the caller has to put the
        // defaults in first.
        std::string user = "lp", group = "lp";
        AccountNamesFromSettings(c.text, &user, &group);
        EXPECT_EQ(user, c.user) << c.text;
        EXPECT_EQ(group, c.group) << c.text;
    }
}

TEST(CommandFile, CommandsFollowTheMarkLine) {
    using Commands = std::vector<std::string>;
    // The result holds the first word of each command line, so "Clean all" gives Clean; blank
    // lines and comments are skipped. An empty list means a command file without commands, while
    // nullopt means no command file. The mark must be the very first text: one space before it is
    // enough to fail.
    const std::pair<const char*, std::optional<Commands>> cases[] = {
        {"#CUPS-COMMAND\nReportLevels\n", Commands{"ReportLevels"}},
        {"#CUPS-COMMAND\r\n# a comment\n\n  Clean all\nReportLevels",
         Commands{"Clean", "ReportLevels"}},
        {"#CUPS-COMMAND", Commands{}},
        {"%!PS-Adobe-3.0\nReportLevels\n", std::nullopt},
        {" #CUPS-COMMAND\nReportLevels\n", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(CommandsOf(text), expected) << text;
    // Every prefix of a command file: the mark line whole, or no command file.
    const std::string file = "#CUPS-COMMAND\r\nClean all\nReportLevels\n";
    for (std::size_t size = 0; size < file.size(); ++size) {
        const auto commands = CommandsOf(file.substr(0, size));
        // "#CUPS-COMMAND" is 13 characters long, so sizes 0 to 12 give nullopt. Size 14 ends in a
        // lone carriage return and still counts.
        EXPECT_EQ(commands.has_value(), size >= 13) << size;
        if (commands) {
            // A cut may leave part of a name, such as "Cle", which is taken as a command, so only
            // the number of commands is checked.
            EXPECT_LE(commands->size(), 2u);
        }
    }
    // Only a command file passed on unchanged is one.
    EXPECT_FALSE(JobCommands("application/vnd.cups-raw", nullptr, "/dev/null"));
    EXPECT_FALSE(JobCommands(nullptr, nullptr, "/dev/null"));
    EXPECT_FALSE(JobCommands(kCommandFileType, "application/postscript", nullptr));
    // The file is empty and has no mark line, yet the result is an empty list: here the job's type
    // has already settled that it is a command file. CommandsOf alone gives nullopt for empty
    // text.
    EXPECT_EQ(JobCommands(kCommandFileType, nullptr, "/dev/null"), Commands{});
}

TEST(PpdCommands, LinesFollowThePpdsFilterStyleAndComeOutExactly) {
    using orvan::WithCommandLines;
    using orvan::WithoutCommandLines;
    const std::string head = "*PPD-Adobe: \"4.3\"\n*Product: \"(ORVAN LX 210SU)\"\n";
    const std::string filter2 =
        "*cupsFilter2: \"application/vnd.cups-command application/vnd.cups-command 0 -\"";
    const std::string filter = "*cupsFilter: \"application/vnd.cups-command 0 -\"";
    const std::string postscript = "*cupsFilter: \"application/vnd.cups-postscript 0 -\"";
    struct Case {
        std::string ppd;
        std::vector<std::string> added;     // lines the changed PPD must have
        std::vector<std::string> notAdded;  // lines it must not have
    };
    // One cupsFilter2 line is enough to choose that style; otherwise a cupsFilter line is added. A
    // PPD with no filter line also gets the PostScript one, because CUPS assumes PostScript only
    // while the PPD names no filter. An existing cupsCommands line is extended and its old text
    // kept in a "*%orvan-setup-was:" comment, from which it can be restored.
    const Case cases[] = {
        {head + "*cupsFilter2: \"text/plain text/plain 0 -\"\n",
         {filter2, "*cupsCommands: \"ReportLevels\""},
         {filter, postscript}},
        {head + "*cupsFilter: \"text/plain 0 -\"\n*cupsFilter2: \"a/b c/d 0 x\"\n",
         {filter2},
         {filter}},
        {head + "*cupsFilter: \"text/plain 0 -\"\n",
         {filter, "*cupsCommands: \"ReportLevels\""},
         {filter2, postscript}},
        {head, {filter, postscript}, {filter2}},
        {head + "*cupsCommands: \"Clean PrintSelfTestPage\"\n*cupsFilter: \"text/plain 0 -\"\n",
         {"*cupsCommands: \"Clean PrintSelfTestPage ReportLevels\"",
          "*%orvan-setup-was:*cupsCommands: \"Clean PrintSelfTestPage\""},
         {"*cupsCommands: \"Clean PrintSelfTestPage\""}},
        {head + "*cupsCommands: \"ReportLevels Clean\"\n",
         {"*cupsCommands: \"ReportLevels Clean\""},
         {}},
        {"*PPD-Adobe: \"4.3\"\r\n*cupsFilter: \"text/plain 0 -\"\r\n", {filter}, {}},
        {head + "*cupsFilter: \"text/plain 0 -\"", {filter}, {}},  // no line end at the end
        {head + "*cupsFilter: \"text/plain 0 -\"\r", {filter}, {}},
    };
    for (const Case& c : cases) {
        std::string reason;
        const auto changed = WithCommandLines(c.ppd, &reason);
        ASSERT_TRUE(changed) << c.ppd << reason;
        // With a line end put in front, the first line can be found like the others. Searching for
        // whole lines also keeps the "*%orvan-setup-was:" comment from passing for the line it
        // quotes.
        const std::string text = "\n" + *changed;
        for (const std::string& line : c.added) {
            EXPECT_TRUE(text.find("\n" + line + "\n") != std::string::npos ||
                        text.find("\n" + line + "\r") != std::string::npos)
                << line << " in\n"
                << *changed;
        }
        for (const std::string& line : c.notAdded)
            EXPECT_EQ(text.find("\n" + line + "\n"), std::string::npos) << line << " in\n"
                                                                        << *changed;
        // Added lines take over the PPD's own kind of line end, so a file without "\r\n" must not
        // gain one, not even where it ends in a lone "\r".
        EXPECT_EQ(changed->find("\r\n") != std::string::npos,
                  c.ppd.find("\r\n") != std::string::npos);
        // Undoing the change must give back the same bytes, including a missing last line end.
        EXPECT_EQ(WithoutCommandLines(*changed), c.ppd) << *changed;
        // Changing a PPD that already has the lines must add nothing, so setup can be repeated.
        EXPECT_EQ(WithCommandLines(*changed, &reason), *changed) << "a second change";
    }
    EXPECT_EQ(WithoutCommandLines(head), head);
    // Every prefix of a PPD with mixed line ends comes back exactly.
    const std::string mixed =
        head + "*cupsCommands: \"Clean\"\r\n*cupsFilter: \"x 0 -\"\r\r\n*%c\n";
    // The cuts fall inside keywords, inside quoted values and between "\r" and "\n". A prefix that
    // WithCommandLines refuses is passed over, since only what was changed has to be undone.
    for (std::size_t size = 0; size <= mixed.size(); ++size) {
        std::string why;
        const std::string prefix = mixed.substr(0, size);
        const auto changed = WithCommandLines(prefix, &why);
        if (changed) {
            EXPECT_EQ(WithoutCommandLines(*changed), prefix) << size;
        }
    }
    std::string reason;
    // A cupsCommands value that runs over two lines is refused with a reason and not rewritten.
    EXPECT_FALSE(WithCommandLines(head + "*cupsCommands: \"Clean\n ReportLevels\"\n", &reason));
    EXPECT_FALSE(reason.empty());
}

TEST(SetupUri, WrapsOnceAndUnwrapsExactly) {
    using orvan::UriChange;
    struct Case {
        const char* uri;
        UriChange change;
        const char* result;  // null: nothing to do
        bool refused;
    };
    // No result can mean two things, and the flag tells them apart: nothing to do, as when
    // wrapping a wrapped URI, or refused. "orvan:socket" is refused because it has the scheme but
    // not the "orvan:/" form, so it is neither wrapped nor a real backend's URI. Unwrapping
    // "orvan:/" finds nothing inside and leaves it alone.
    const Case cases[] = {
        {"socket://192.0.2.7:9100", UriChange::kWrap, "orvan:/socket://192.0.2.7:9100", false},
        {"usb://ORVAN/LX%20210SU?serial=A1", UriChange::kWrap,
         "orvan:/usb://ORVAN/LX%20210SU?serial=A1", false},
        {"orvan:/socket://192.0.2.7:9100", UriChange::kWrap, nullptr, false},
        {"orvan:/socket://192.0.2.7:9100", UriChange::kUnwrap, "socket://192.0.2.7:9100", false},
        {"socket://192.0.2.7:9100", UriChange::kUnwrap, nullptr, false},
        {"orvan:/", UriChange::kUnwrap, nullptr, false},
        {"orvan:socket", UriChange::kWrap, nullptr, true},
        {"no-scheme", UriChange::kWrap, nullptr, true},
        {"a/b://x", UriChange::kWrap, nullptr, true},
    };
    for (const Case& c : cases) {
        // Starts as true, so ChangedUri has to clear it itself wherever the table expects no
        // refusal.
        bool refused = true;
        const auto changed = orvan::ChangedUri(c.uri, c.change, &refused);
        // "(none)" stands for a missing result on both sides, so one comparison covers the cases
        // with and without a new URI.
        EXPECT_EQ(changed.value_or("(none)"), c.result ? c.result : "(none)") << c.uri;
        EXPECT_EQ(refused, c.refused) << c.uri;
    }
}

}  // namespace
