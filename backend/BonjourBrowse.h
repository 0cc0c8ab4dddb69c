// The device listing's Bonjour part: ORVAN printers announced on the local
// links, offered by their service name ("dnssd://...") so that a changed
// address does not break the queue.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "backend/DeviceListing.h"

namespace orvan::backend {

// The service types browsed, as CUPS's dnssd backend browses them.
inline constexpr std::string_view kBrowsedTypes[] = {"_pdl-datastream._tcp", "_ipp._tcp",
                                                     "_printer._tcp"};

// One resolved announcement.
struct Announcement {
    std::string name;    // the service instance name, as announced (UTF-8)
    std::string type;    // one of kBrowsedTypes
    std::string domain;  // "local"
    // TXT record pairs, as announced (keys are matched without regard to case).
    std::vector<std::pair<std::string, std::string>> txt;
};

// The device an announcement stands for when it names a supported model
// (TXT usb_MFG/usb_MDL, else "product", else "ty"); nothing otherwise. Its
// URI is "orvan:/" + DnssdDeviceUri; its info the service name; its
// location TXT "note".
std::optional<ListedDevice> DeviceOfAnnouncement(const Announcement& announcement);

// Of several announcements of one service name, the one CUPS's dnssd backend
// lists: the lowest TXT "priority" (50 when none), then the type it ranks
// first (_pdl-datastream, then _printer, then _ipp). Null for an empty list.
const Announcement* PreferredAnnouncement(const std::vector<Announcement>& sameName);

// Browses kBrowsedTypes in "local" through the Avahi daemon on the system
// bus and resolves every service found, until every browser has listed what
// it knows and every resolution has ended, or `until`. Returns what was
// resolved (at most 256 announcements); empty when there is no daemon. Runs
// a private AvahiSimplePoll; the caller bounds it with a process deadline,
// since a hung daemon can stretch a single client call.
std::vector<Announcement> BrowseAnnouncements(std::chrono::steady_clock::time_point until);

}  // namespace orvan::backend
