// Integration-test harness: runs programs and starts real servers inside the
// private namespaces that tools/nsrun gives every integration test case.
//
// Every server object stops its server in its destructor; anything still
// running when the test program ends dies with its PID namespace.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace harness {

// Paths of this checkout and build.
std::string SourcePath(std::string_view relative);  // e.g. "tools/make-ppd"
std::string BuildPath(std::string_view relative);   // e.g. "markerlevel/markerlevel"

// True inside tools/nsrun; integration fixtures GTEST_SKIP() otherwise.
bool InNamespace();

struct ProcessResult {
    int exitCode = -1;      // 0-255 when the process exited
    int termSignal = 0;     // signal number when it was killed by one
    bool timedOut = false;  // killed by RunProcess after `timeout`
    std::string out;
    std::string err;
};

struct RunOptions {
    std::map<std::string, std::string> env;  // added to (or replacing in) the environment
    std::string stdinText;
    std::chrono::milliseconds timeout{30000};
};

// Starts argv[0] (a path; no shell, no PATH search unless it has no '/'),
// collects its output and waits for it, killing it after the timeout.
ProcessResult RunProcess(const std::vector<std::string>& argv, const RunOptions& options = {});

// Like RunProcess, but fails the current test (ADD_FAILURE) on a non-zero exit.
ProcessResult RunChecked(const std::vector<std::string>& argv, const RunOptions& options = {});

// Starts `argv` (no shell) with its standard output on a pipe and waits up
// to 5 s for it to print a line "ready". Returns its pid, or -1 when it
// could not be started or did not come up (it is then stopped).
int StartUntilReady(const std::vector<std::string>& argv);

// Stops a child started by StartUntilReady (SIGTERM, then waits); a pid of
// 0 or less is ignored.
void StopChild(int pid);

// A directory under /tmp removed (recursively) by the destructor.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    std::string Write(std::string_view name, std::string_view content) const;  // returns the path

private:
    std::string path_;
};

// Puts `target` (a symbolic link to it) at a fixed installed path such as
// orvan::paths::kUsbDeviceId inside the namespace; RemoveInstalled deletes it.
void InstallAt(const std::string& fixedPath, const std::string& target);
void RemoveInstalled(const std::string& fixedPath);

// Removes what the status programs leave in a namespace, so that a case
// starts as on a fresh machine whatever ran before it: the status store's
// two System V segments, and every POSIX semaphore in /dev/shm.
void RemoveStore();
void RemoveSemaphores();

// Returns once the clock's second (time()) is past the one it was at the
// call: what was stamped before it is then older than anything stamped
// after (file and configuration times have whole seconds).
void WaitForNextSecond();

// Removes each of `paths` (recursively; a missing one is no error).
void RemovePaths(const std::vector<std::string>& paths);

// The whole content of the file at `path` ("" when it cannot be read).
std::string ReadFile(const std::string& path);

// Calls `done` every `step` until it is true (true) or `limit` has passed
// (false): the bounded wait for a condition that every test uses instead of
// a fixed sleep.
bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit,
               std::chrono::milliseconds step = std::chrono::milliseconds(50));

// A private CUPS scheduler (tools/cupsd-up). Start() also sets CUPS_SERVER,
// CUPS_SERVERROOT, HOME and DBUS_SYSTEM_BUS_ADDRESS in this process, so that
// libcups here and every program started afterwards use it.
class PrivateCupsd {
public:
    PrivateCupsd() = default;
    ~PrivateCupsd();
    PrivateCupsd(const PrivateCupsd&) = delete;
    PrivateCupsd& operator=(const PrivateCupsd&) = delete;

    // `directives` are added to cupsd.conf (e.g. "JobKillDelay 2"); a
    // restart keeps the queues and the directives of the first start.
    bool Start(const std::vector<std::string>& directives = {});
    void Stop();

    // Adds an enabled queue. An empty `product` adds it without a PPD;
    // otherwise with a minimal PPD whose *Product is `product`, verbatim.
    bool AddQueue(const std::string& name, const std::string& deviceUri,
                  const std::string& product = "(ORVAN LX 210SU)");
    bool SetDefault(const std::string& name);
    bool AddInstance(const std::string& name, const std::string& instance);
    bool SetInfo(const std::string& name, const std::string& info);  // display name

    // Copies `program` into the scheduler's backend folder as backend
    // `scheme` (replacing what is there) with `mode`: 0744 makes cupsd run it
    // as root, as it does CUPS's own usb backend; 0755 as cupsd's user. The
    // folder "<scheme>.calls" beside it is writable by anyone, for
    // tools/recording-backend's records. After Start().
    bool InstallBackend(const std::string& scheme, const std::string& program,
                        unsigned mode = 0744);
    // The backend folder of the scheduler (its ServerBin's backend/).
    std::string BackendDir() const { return dir_.path() + "/cups/serverbin/backend"; }

    const std::string& dir() const { return dir_.path(); }

private:
    TempDir dir_;
    bool running_ = false;
    std::vector<std::string> directives_;
};

// A Device ID whose last field carries `status` (108 bytes) in base64.
std::string DeviceIdWithStatus(const unsigned char* status108,
                               std::string_view prefix = "MFG:ORVAN;CMD:PCL;MDL:LX 210SU;");

// Base64 of arbitrary bytes (no line breaks, '=' padded).
std::string Base64Encode(const unsigned char* data, std::size_t size);

}  // namespace harness
