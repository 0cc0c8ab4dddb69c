// The device listing: USB from sysfs, SNMP and Bonjour in helper processes
// that run as cupsd's user, each printer printed once as soon as it is known.
#include "backend/DeviceDiscovery.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "backend/BonjourBrowse.h"
#include "backend/SnmpConf.h"
#include "backend/SnmpDiscovery.h"
#include "common/CupsdAccount.h"
#include "common/WrappedUri.h"
#include "common/WriteAll.h"
#include "usb/UsbDeviceId.h"

namespace orvan::backend {
namespace {

using Clock = std::chrono::steady_clock;

// Bounds on what the helpers may make the listing do.
constexpr std::size_t kMaxRecordBytes = 4096;
// Oversized records count too; the record after the 512th ends the helper.
constexpr std::size_t kMaxRecordsPerHelper = 512;
// Total over the whole listing, while the next bound limits how many run at once.
constexpr std::size_t kMaxIdentifications = 32;
constexpr std::size_t kMaxRunningIdentifications = 16;
// The Bonjour helper ends its browse this long before the listing does.
constexpr std::chrono::milliseconds kBonjourMargin{1500};

// Helper records: fields separated by tabs, one record a line. Every text in
// them went through ListedText, which leaves neither tabs nor line ends.
constexpr char kResponderRecord[] = "R";
// Followed by seven fields: class, URI, make and model, info, Device ID, location and identity.
// DeviceRecord and ParseDeviceRecord must keep the same order.
constexpr char kDeviceRecord[] = "D";

// Written by the signal handler and read by Collect, hence volatile sig_atomic_t.
volatile std::sig_atomic_t g_stopRequested = 0;

void OnStopSignal(int) {
    g_stopRequested = 1;
}

// Keeps empty fields, so positions stay fixed: "D", tab, tab, "x" gives three fields. The views
// point into `record`, which must outlive them.
std::vector<std::string_view> SplitFields(std::string_view record) {
    std::vector<std::string_view> fields;
    for (;;) {
        const std::size_t tab = record.find('\t');
        fields.push_back(record.substr(0, tab));
        if (tab == std::string_view::npos) return fields;
        record.remove_prefix(tab + 1);
    }
}

std::string DeviceRecord(const ListedDevice& device, std::string_view identity) {
    std::string record = kDeviceRecord;
    for (const std::string& field : {device.deviceClass, device.uri, device.makeAndModel,
                                     device.info, device.deviceId, device.location}) {
        record.push_back('\t');
        record += ListedText(field, kMaxFieldBytes * 4);
    }
    // The identity is last and may be empty, in which case the listing compares devices by URI
    // alone.
    record.push_back('\t');
    record += ListedText(identity, kMaxRecordBytes / 2);
    record.push_back('\n');
    return record;
}

// Checks what a helper sent before the listing prints it: the number of fields, the class, and a
// wrapped URI of bounded length without blanks. On false, neither output is changed.
bool ParseDeviceRecord(const std::vector<std::string_view>& fields, ListedDevice* device,
                       std::string* identity) {
    if (fields.size() != 8 || fields[0] != kDeviceRecord) return false;
    if (fields[1] != "network" && fields[1] != "direct") return false;
    if (!IsWrappedUri(fields[2]) || fields[2].size() > kMaxListedUriBytes ||
        fields[2].find(' ') != std::string_view::npos)
        return false;
    *device = {std::string(fields[1]), std::string(fields[2]), std::string(fields[3]),
               std::string(fields[4]), std::string(fields[5]), std::string(fields[6])};
    *identity = std::string(fields[7]);
    return true;
}

// An oversized record is dropped whole, since a cut one would lose fields and its line end.
void WriteRecord(int fd, const std::string& record) {
    if (record.size() <= kMaxRecordBytes) WriteAll(fd, record);
}

// What a helper process is for.
enum class HelperKind { kSearch, kIdentify, kBonjour };

const char* KindName(HelperKind kind) {
    switch (kind) {
        case HelperKind::kSearch:
            return "SNMP search";
        case HelperKind::kIdentify:
            return "SNMP identification";
        case HelperKind::kBonjour:
            return "Bonjour";
    }
    return "";
}

// The parent's view of one running child: `fd` is the read end of its pipe, and both it and the
// pid are released by Finish or StopHelpers.
struct Helper {
    pid_t pid = -1;
    int fd = -1;
    HelperKind kind = HelperKind::kSearch;
    bool ipv6 = false;
    std::string community;  // the community of a SNMPv1 search
    std::string pending;    // bytes of an unfinished record
    std::size_t records = 0;
};

// Makes a forked helper cupsd's unprivileged user (when started as root),
// bound to the listing's life, with the library's progress lines out of the
// device list. False (reason on standard error) when it must not go on.
bool PrepareHelper(pid_t parent, int debugLevel) {
    // A write to a pipe whose reader has gone then fails with an error instead of killing the
    // helper. SIGTERM and SIGINT get their default action back, because the inherited handler only
    // sets a flag that helpers do not look at.
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGTERM, SIG_DFL);
    std::signal(SIGINT, SIG_DFL);
    if (::geteuid() == 0) {
        RunAccount account;
        std::string reason;
        if (!CupsdAccount(std::getenv("CUPS_SERVERROOT"), &account, &reason) ||
            !BecomeAccount(account, &reason)) {
            WriteAll(STDERR_FILENO, "ERROR: orvan: no network discovery: " + reason + "\n");
            return false;
        }
    }
    // Set after the change of account, which clears it.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // Catches a parent that ended before the death signal was set; that signal would never come.
    if (::getppid() != parent) return false;
    const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    if (null < 0) return false;
    ::dup2(debugLevel > 0 ? STDERR_FILENO : null, STDOUT_FILENO);
    // At debug level 0 the helper's messages are discarded; the reason for a failed account change
    // is written before this point.
    if (debugLevel == 0) ::dup2(null, STDERR_FILENO);
    ::close(null);
    return true;
}

// Runs one listing from start to end. Run starts the helpers, prints USB printers and then reads
// the helpers' pipes in Collect; responders found by a search lead to identification helpers that
// join the same loop. Device records end in Print, which drops repeats, either at once or by way
// of held_. Only this process writes the device list, so the printed sets see every device.
class Listing {
public:
    // The time budget starts here, before any helper does, and bounds the collecting.
    explicit Listing(const SnmpSettings& settings)
        : settings_(settings), deadline_(Clock::now() + kListingBudget) {}
    // Ends helpers still running at the deadline or after a stop signal, so none is left behind.
    ~Listing() { StopHelpers(); }
    Listing(const Listing&) = delete;
    Listing& operator=(const Listing&) = delete;

    // Helpers are forked first, so the network search uses the time the USB part takes.
    void Run() {
        const auto bonjourUntil = deadline_ - kBonjourMargin;
        Start(HelperKind::kBonjour, false, "",
              [bonjourUntil](int fd) { RunBonjour(fd, bonjourUntil); });
        for (const SnmpSearch& search : SearchesFor(settings_)) {
            if (settings_.debugLevel > 0)
                WriteAll(STDERR_FILENO,
                         std::string("DEBUG: orvan: SNMPv") +
                             (search.version == SnmpSearch::Version::kV1 ? "1" : "3") +
                             " search to " + search.address + "\n");
            Start(HelperKind::kSearch, search.address.find(':') != std::string::npos,
                  search.community, [search](int fd) { RunSearch(fd, search); });
        }
        // USB as root, while the helpers search.
        for (const ListedDevice& device : UsbPrinters(usb::kSysfsRoot)) Print(device, "");
        // Also looks at printers through libusb; a printer already printed from sysfs under the
        // same URI is dropped by Print. The bus goes out of scope before Collect forks
        // identification helpers.
        if (const auto bus = usb::OpenLibusbBus())
            for (const ListedDevice& device : UsbBusPrinters(*bus)) Print(device, "");
        Collect();
        // Nothing more will come, so IPv6 finds still held are printed even when IPv4 helpers were
        // cut off.
        ReleaseHeld(true);
    }

private:
    // One printer is often announced under several service types or interfaces with one name.
    // Grouping by name leaves one record for each name, and nothing is written until the browse
    // has ended.
    static void RunBonjour(int fd, Clock::time_point until) {
        std::map<std::string, std::vector<Announcement>> byName;
        for (Announcement& announcement : BrowseAnnouncements(until))
            byName[announcement.name].push_back(std::move(announcement));
        for (const auto& [name, announcements] : byName) {
            const Announcement* best = PreferredAnnouncement(announcements);
            if (best == nullptr) continue;
            if (const auto device = DeviceOfAnnouncement(*best))
                WriteRecord(fd, DeviceRecord(*device, ""));
        }
    }

    // Writes a record for each responder as it answers, so the parent can start identifying while
    // the search goes on. The community is not sent back, since the parent keeps it in the Helper.
    static void RunSearch(int fd, const SnmpSearch& search) {
        RunSnmpSearch(search, [fd](const SnmpResponder& responder) {
            WriteRecord(fd, std::string(kResponderRecord) + "\t" + responder.address + "\t" +
                                (responder.v3 ? "3" : "1") + "\t" + responder.name + "\n");
        });
    }

    static void RunIdentify(int fd, const SnmpResponder& responder) {
        if (const auto printer = IdentifyResponder(responder))
            WriteRecord(fd, DeviceRecord(printer->device, printer->identity));
    }

    // Forks a child that runs `work` with the write end of a pipe and then exits, while the parent
    // keeps the read end. If the pipe or the fork fails, the listing goes on without this helper.
    void Start(HelperKind kind, bool ipv6, const std::string& community,
               const std::function<void(int)>& work) {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) return;
        // Empties the stdio buffers first, so the child does not inherit a copy of unwritten
        // output.
        std::fflush(nullptr);
        // Taken before the fork, so the child can tell whether its parent is still this process.
        const pid_t parent = ::getpid();
        const pid_t pid = ::fork();
        if (pid < 0) {
            ::close(fds[0]);
            ::close(fds[1]);
            return;
        }
        if (pid == 0) {
            ::close(fds[0]);
            // The child leaves through _exit, so it never runs the destructor of its copy of the
            // Listing, which would kill the other helpers.
            if (PrepareHelper(parent, settings_.debugLevel)) work(fds[1]);
            ::_exit(0);
        }
        ::close(fds[1]);
        ::fcntl(fds[0], F_SETFL, O_NONBLOCK);
        Helper helper;
        helper.pid = pid;
        helper.fd = fds[0];
        helper.kind = kind;
        helper.ipv6 = ipv6;
        helper.community = community;
        helpers_.push_back(std::move(helper));
    }

    // Ends when no helper is left, at the deadline or on a stop signal. Each round waits for at
    // least one pipe, reads the ready ones, and only then removes those that ended.
    void Collect() {
        while (!helpers_.empty() && g_stopRequested == 0) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - Clock::now());
            if (left.count() <= 0) break;
            std::vector<pollfd> fds;
            for (const Helper& helper : helpers_) fds.push_back({helper.fd, POLLIN, 0});
            const int ready = ::poll(fds.data(), fds.size(), static_cast<int>(left.count()));
            if (ready < 0) continue;  // EINTR: the stop flag is checked again
            // Reading may start helpers: work on indexes of this round only.
            const std::size_t count = fds.size();
            std::vector<std::size_t> ended;
            for (std::size_t i = 0; i < count; ++i) {
                // A closed pipe also sets revents, through POLLHUP, so the end of a helper is
                // noticed here without asking for it.
                if (fds[i].revents != 0 && !ReadFrom(i)) ended.push_back(i);
            }
            // Highest index first, because erasing an entry shifts those behind it. Helpers
            // started in this round sit at the end and leave the collected indexes valid.
            for (auto it = ended.rbegin(); it != ended.rend(); ++it) Finish(*it);
            ReleaseHeld(false);
        }
    }

    // Reads what helper `index` wrote; false when it has closed its end (or
    // must be stopped for writing too much).
    bool ReadFrom(std::size_t index) {
        char buffer[4096];
        for (;;) {
            // Reads until the pipe is empty, which needs the non-blocking mode set in Start;
            // otherwise one quiet helper would hold up the others.
            const ssize_t n = ::read(helpers_[index].fd, buffer, sizeof buffer);
            if (n == 0) return false;
            if (n < 0) return errno == EAGAIN || errno == EINTR;
            helpers_[index].pending.append(buffer, static_cast<std::size_t>(n));
            if (!TakeRecords(index)) return false;
        }
    }

    // Handles every complete line in the helper's buffer and keeps the rest for the next read.
    // False means the helper exceeded a bound and must be stopped.
    bool TakeRecords(std::size_t index) {
        for (;;) {
            // Looked up anew each time round: Handle may start a helper, and growing helpers_
            // would invalidate a reference kept from before.
            std::string& pending = helpers_[index].pending;
            const std::size_t end = pending.find('\n');
            // Bounds the buffer: up to 4096 bytes may be kept, and one read adds at most 4096 more
            // before this check.
            if (end == std::string::npos) return pending.size() <= kMaxRecordBytes;
            const std::string record = pending.substr(0, end);
            pending.erase(0, end + 1);
            if (++helpers_[index].records > kMaxRecordsPerHelper) return false;
            if (record.size() <= kMaxRecordBytes) Handle(index, record);
        }
    }

    // Search helpers may only report responders and the other kinds only devices; a record that
    // does not fit its helper's kind is ignored.
    void Handle(std::size_t index, const std::string& record) {
        const std::vector<std::string_view> fields = SplitFields(record);
        const Helper& helper = helpers_[index];
        if (helper.kind == HelperKind::kSearch && fields.size() == 4 &&
            fields[0] == kResponderRecord) {
            // Copied in full before Identify, whose new helper may move the entry `helper` refers
            // to.
            SnmpResponder responder{std::string(fields[1]), helper.community, fields[2] == "3",
                                    std::string(fields[3])};
            if (settings_.debugLevel > 1)
                WriteAll(STDERR_FILENO, "DEBUG: orvan: " + responder.address + " answered\n");
            Identify(responder);
            return;
        }
        ListedDevice device;
        std::string identity;
        if (helper.kind != HelperKind::kSearch && ParseDeviceRecord(fields, &device, &identity)) {
            if (helper.ipv6)
                held_.emplace_back(std::move(device), std::move(identity));
            else
                Print(device, identity);
        }
    }

    void Identify(const SnmpResponder& responder) {
        // The address comes from a helper's output, so only the characters of numeric IPv4 and
        // IPv6 addresses pass, up to 64 of them.
        if (responder.address.empty() || responder.address.size() > 64 ||
            responder.address.find_first_not_of("0123456789abcdefABCDEF.:") != std::string::npos)
            return;
        // A responder left out while too many run is asked at its next answer.
        if (askedAddresses_.count(responder.address) != 0 ||
            askedAddresses_.size() >= kMaxIdentifications ||
            RunningIdentifications() >= kMaxRunningIdentifications)
            return;
        // Noted before the start, so an address is asked once at most, whether it answered SNMPv1,
        // SNMPv3 or both.
        askedAddresses_.insert(responder.address);
        if (settings_.debugLevel > 0)
            WriteAll(STDERR_FILENO, "DEBUG: orvan: identifying " + responder.address +
                                        (responder.v3 ? " (SNMPv3)\n" : " (SNMPv1)\n"));
        Start(HelperKind::kIdentify, responder.address.find(':') != std::string::npos,
              responder.community, [responder](int fd) { RunIdentify(fd, responder); });
    }

    // Helpers that ended in the current round still count until Finish removes them.
    std::size_t RunningIdentifications() const {
        return static_cast<std::size_t>(std::count_if(
            helpers_.begin(), helpers_.end(),
            [](const Helper& helper) { return helper.kind == HelperKind::kIdentify; }));
    }

    // Closes the pipe, then kills before waiting: a helper stopped for writing too much may still
    // be running, and waitpid would block on it. Without the wait it would stay as a zombie.
    void Finish(std::size_t index) {
        Helper& helper = helpers_[index];
        if (settings_.debugLevel > 0) {
            // The deadline less the budget is the moment the listing began.
            const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
                Clock::now() - (deadline_ - kListingBudget));
            WriteAll(STDERR_FILENO, "DEBUG: orvan: " + std::string(KindName(helper.kind)) +
                                        " helper ended at " + std::to_string(took.count()) +
                                        " ms\n");
        }
        ::close(helper.fd);
        ::kill(helper.pid, SIGKILL);
        ::waitpid(helper.pid, nullptr, 0);
        helpers_.erase(helpers_.begin() + static_cast<std::ptrdiff_t>(index));
    }

    // IPv6 finds wait until the IPv4 search and its identifications have
    // ended, so a printer found over both is offered by its IPv4 address.
    void ReleaseHeld(bool finally) {
        // Bonjour does not count, as it runs nearly to the deadline and would hold back the IPv6
        // finds for no gain.
        const bool ipv4Running = std::any_of(helpers_.begin(), helpers_.end(), [](const Helper& h) {
            return !h.ipv6 && h.kind != HelperKind::kBonjour;
        });
        if (ipv4Running && !finally) return;
        for (const auto& [device, identity] : held_) Print(device, identity);
        held_.clear();
    }

    void Print(const ListedDevice& device, const std::string& identity) {
        // Two tests for repeats: first the URI, then the identity, which catches one printer under
        // different addresses. The first one printed wins, so the order of the calls decides which
        // URI is offered.
        if (!printedUris_.insert(device.uri).second) return;
        if (!identity.empty() && !printedIdentities_.insert(identity).second) return;
        WriteAll(STDOUT_FILENO, DeviceListLine(device));
    }

    // Kills without asking, since helpers hold nothing that must be saved, and reaps each one.
    void StopHelpers() {
        for (const Helper& helper : helpers_) {
            ::kill(helper.pid, SIGKILL);
            ::close(helper.fd);
            ::waitpid(helper.pid, nullptr, 0);
        }
        helpers_.clear();
    }

    const SnmpSettings settings_;
    const Clock::time_point deadline_;
    std::vector<Helper> helpers_;
    // IPv6 finds with their identities, in order of arrival, until ReleaseHeld lets them go.
    std::vector<std::pair<ListedDevice, std::string>> held_;
    // Addresses for which an identification was started; its size is the total checked against
    // kMaxIdentifications.
    std::set<std::string> askedAddresses_;
    std::set<std::string> printedUris_;
    std::set<std::string> printedIdentities_;
};

}  // namespace

namespace {

// The device a USB printer stands for when its Device ID names a supported
// model.
std::optional<ListedDevice> UsbDevice(const std::string& deviceId, const std::string& serial,
                                      int interfaceNumber) {
    const auto model = RecogniseDeviceId(deviceId);
    if (!model || interfaceNumber < 0) return std::nullopt;
    // Only the first 255 bytes of the serial number go into the URI.
    const std::string uri = UsbDeviceUri(deviceId, serial.substr(0, 255), interfaceNumber);
    // cupsd reads the URI up to the first blank.
    if (uri.empty() || uri.size() + kWrapperUriPrefix.size() > kMaxListedUriBytes ||
        uri.find_first_of(" \t\r\n") != std::string::npos)
        return std::nullopt;
    // USB has no name or place of its own to show, so make and model serve as the info and the
    // location stays empty.
    return ListedDevice{"direct",
                        std::string(kWrapperUriPrefix) + uri,
                        model->makeAndModel,
                        model->makeAndModel,
                        model->deviceId,
                        ""};
}

}  // namespace

// Takes the root as a parameter, so it can read any tree laid out like sysfs. Printers without a
// supported model are left out.
std::vector<ListedDevice> UsbPrinters(const std::string& sysfsRoot) {
    std::vector<ListedDevice> devices;
    for (const usb::UsblpPrinter& printer : usb::ListUsblpPrinters(sysfsRoot)) {
        if (auto device = UsbDevice(printer.deviceId, printer.serial, printer.interfaceNumber))
            devices.push_back(std::move(*device));
    }
    return devices;
}

// Unlike UsbPrinters it asks each printer for its Device ID over the bus, waiting up to
// kUsbAnswerTimeoutMs for each, so silent printers delay the listing.
std::vector<ListedDevice> UsbBusPrinters(usb::UsbPrinterBus& bus) {
    std::vector<ListedDevice> devices;
    for (const usb::UsbPrinterInterface& printer : bus.ListPrinterInterfaces()) {
        unsigned char answer[usb::kMaxAnswerSize];
        const long received =
            bus.RequestDeviceId(printer, answer, sizeof answer, kUsbAnswerTimeoutMs);
        std::string deviceId;
        // A negative count means the request failed. The test must come before the cast, which
        // would turn it into a huge size.
        if (received < 0 ||
            !usb::DeviceIdFromAnswer(answer, static_cast<std::size_t>(received), &deviceId))
            continue;
        if (auto device = UsbDevice(deviceId, printer.serial, printer.interfaceNumber))
            devices.push_back(std::move(*device));
    }
    return devices;
}

// Always returns 0: finding no printer, or being stopped early, is not an error of the listing.
int ListDevices() {
    // Zeroed flags leave out SA_RESTART, so a signal interrupts a blocking call, and Collect then
    // sees the stop flag.
    struct sigaction stop {};
    stop.sa_handler = OnStopSignal;
    sigemptyset(&stop.sa_mask);
    ::sigaction(SIGTERM, &stop, nullptr);
    ::sigaction(SIGINT, &stop, nullptr);
    // The settings are read before the Listing is built, so reading them does not use up its time
    // budget.
    Listing listing(LoadSnmpConf());
    listing.Run();
    return 0;
}

}  // namespace orvan::backend
