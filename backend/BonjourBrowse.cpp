// Bonjour browsing for the device listing, through Avahi.
#include "backend/BonjourBrowse.h"

#include <avahi-client/client.h>
#include <avahi-client/lookup.h>
#include <avahi-common/malloc.h>
#include <avahi-common/simple-watch.h>
#include <avahi-common/strlst.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include "common/Text.h"
#include "common/WrappedUri.h"

namespace orvan::backend {
namespace {

// Browses the local links for printer services through Avahi and turns their announcements into
// listed devices. BrowseAnnouncements keeps a BrowseState on its stack and runs a private poll
// loop; from that loop Avahi calls OnBrowsed, which starts resolvers, and OnResolved, which copies
// their answers into the state. Counters in the state tell when nothing more is awaited. A caller
// groups the results by name, picks one with PreferredAnnouncement and hands it to
// DeviceOfAnnouncement, which judges the model from the TXT pairs.
constexpr char kDomain[] = "local";
// Bounds both the resolvers started in one browse and the announcements kept from them.
constexpr std::size_t kMaxAnnouncements = 256;
constexpr std::size_t kMaxPendingResolvers = 64;
constexpr int kDefaultPriority = 50;

// The order of `keys` decides, not the order in the record; of pairs with the same name the first
// counts. A key that is present with an empty value ends the search too. The view points into
// `announcement`, which must outlive it.
std::string_view TxtValue(const Announcement& announcement,
                          std::initializer_list<std::string_view> keys) {
    for (const std::string_view key : keys) {
        for (const auto& [name, value] : announcement.txt)
            if (EqualsIgnoringCase(name, key)) return value;
    }
    return {};
}

// Tells a key that is present without a value from one that is absent, which TxtValue cannot.
bool HasTxtKey(const Announcement& announcement, std::string_view key) {
    return std::any_of(announcement.txt.begin(), announcement.txt.end(),
                       [key](const auto& pair) { return EqualsIgnoringCase(pair.first, key); });
}

// CUPS's dnssd backend ranks the types it lists (with Avahi) in this order.
int TypeRank(std::string_view type) {
    // A higher rank is preferred; only the order of the numbers matters.
    if (type == "_pdl-datastream._tcp") return 3;
    if (type == "_printer._tcp") return 2;
    return 1;
}

int PriorityOf(const Announcement& announcement) {
    // A hostile or odd TXT value (not a whole number, out of range) counts
    // as none.
    const std::string value(TxtValue(announcement, {"priority"}));
    char* end = nullptr;
    errno = 0;
    const long priority = std::strtol(value.c_str(), &end, 10);
    // "20" gives 20, while "", "abc", "20x", "-1" and "100000" give 50. errno, cleared before the
    // call, catches numbers too large for a long.
    if (value.empty() || end == value.c_str() || *end != '\0' || errno != 0 || priority < 0 ||
        priority > 99999)
        return kDefaultPriority;
    return static_cast<int>(priority);
}

std::optional<RecognisedModel> ModelOf(const Announcement& announcement) {
    const std::string_view make =
        TxtValue(announcement, {"usb_MFG", "usb_MANU", "usb_MANUFACTURER"});
    const std::string_view model = TxtValue(announcement, {"usb_MDL", "usb_MODEL"});
    // Once both make and model are given, the answer of RecogniseModel is final: "product" and
    // "ty" are not tried even when it recognises nothing.
    if (!make.empty() && !model.empty())
        return RecogniseModel(make, model, TxtValue(announcement, {"usb_CMD"}));
    if (const std::string_view product = TxtValue(announcement, {"product"}); !product.empty())
        return RecogniseProduct(product);
    if (const std::string_view ty = TxtValue(announcement, {"ty"}); !ty.empty())
        return RecogniseProduct(ty);
    return std::nullopt;
}

// Shared by the Avahi callbacks as their userdata, so it must stay in place until the client is
// freed. No locking is needed, since the callbacks run on the thread that drives the poll.
struct BrowseState {
    AvahiSimplePoll* poll = nullptr;
    AvahiClient* client = nullptr;
    std::vector<Announcement> found;
    int browsersListing = 0;  // browsers that have not said "all for now" yet
    std::size_t pendingResolvers = 0;
    std::size_t startedResolvers = 0;
    bool failed = false;
};

void QuitWhenDone(BrowseState* state) {
    if (state->failed || (state->browsersListing == 0 && state->pendingResolvers == 0))
        avahi_simple_poll_quit(state->poll);
}

// Copies at most 64 pairs out of Avahi's list, so they stay valid after the resolver is freed.
std::vector<std::pair<std::string, std::string>> TxtPairs(AvahiStringList* list) {
    std::vector<std::pair<std::string, std::string>> pairs;
    for (AvahiStringList* item = list; item != nullptr; item = avahi_string_list_get_next(item)) {
        char* key = nullptr;
        char* value = nullptr;
        std::size_t size = 0;
        if (avahi_string_list_get_pair(item, &key, &value, &size) != 0) continue;
        // A TXT string without "=" has a null value. The explicit size keeps NUL bytes inside a
        // value.
        pairs.emplace_back(key != nullptr ? key : "",
                           value != nullptr ? std::string(value, size) : std::string());
        avahi_free(key);
        avahi_free(value);
        if (pairs.size() >= 64) break;
    }
    return pairs;
}

void OnResolved(AvahiServiceResolver* resolver, AvahiIfIndex, AvahiProtocol,
                AvahiResolverEvent event, const char* name, const char* type, const char* domain,
                const char*, const AvahiAddress*, uint16_t, AvahiStringList* txt,
                AvahiLookupResultFlags, void* userdata) {
    auto* state = static_cast<BrowseState*>(userdata);
    if (event == AVAHI_RESOLVER_FOUND && name != nullptr && type != nullptr && domain != nullptr &&
        state->found.size() < kMaxAnnouncements)
        state->found.push_back({name, type, domain, TxtPairs(txt)});
    // The resolver is freed on failure as well as on success, so that each one lowers
    // pendingResolvers exactly once and the browse can end.
    avahi_service_resolver_free(resolver);
    --state->pendingResolvers;
    QuitWhenDone(state);
}

void OnBrowsed(AvahiServiceBrowser*, AvahiIfIndex interface, AvahiProtocol protocol,
               AvahiBrowserEvent event, const char* name, const char* type, const char* domain,
               AvahiLookupResultFlags, void* userdata) {
    auto* state = static_cast<BrowseState*>(userdata);
    if (event == AVAHI_BROWSER_NEW && state->startedResolvers < kMaxAnnouncements &&
        state->pendingResolvers < kMaxPendingResolvers) {
        if (avahi_service_resolver_new(state->client, interface, protocol, name, type, domain,
                                       AVAHI_PROTO_UNSPEC, static_cast<AvahiLookupFlags>(0),
                                       OnResolved, state) != nullptr) {
            // Counted only when the resolver exists: a failed start gets no callback that would
            // lower the count again.
            ++state->pendingResolvers;
            ++state->startedResolvers;
        }
    } else if (event == AVAHI_BROWSER_ALL_FOR_NOW || event == AVAHI_BROWSER_FAILURE) {
        --state->browsersListing;
    }
    QuitWhenDone(state);
}

void OnClientState(AvahiClient*, AvahiClientState clientState, void* userdata) {
    auto* state = static_cast<BrowseState*>(userdata);
    if (clientState == AVAHI_CLIENT_FAILURE) {
        state->failed = true;
        avahi_simple_poll_quit(state->poll);
    }
}

// Never negative, because Avahi takes a negative time-out as waiting without limit. Less than one
// millisecond left is cut to 0, which ends the loop.
int RemainingMillis(std::chrono::steady_clock::time_point until) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        until - std::chrono::steady_clock::now());
    return static_cast<int>(std::max<long long>(0, left.count()));
}

}  // namespace

std::optional<ListedDevice> DeviceOfAnnouncement(const Announcement& announcement) {
    const auto model = ModelOf(announcement);
    if (!model) return std::nullopt;
    // An _ipp._tcp service with a "printer-type" key is marked as a shared queue for the URI; the
    // key's value does not matter.
    const bool shared = announcement.type == "_ipp._tcp" && HasTxtKey(announcement, "printer-type");
    const std::string uri =
        DnssdDeviceUri(announcement.name, announcement.type, announcement.domain,
                       TxtValue(announcement, {"UUID"}), shared);
    // cupsd reads the URI up to the first blank.
    if (uri.empty() || uri.size() + kWrapperUriPrefix.size() > kMaxListedUriBytes ||
        uri.find_first_of(" \t\r\n") != std::string::npos)
        return std::nullopt;
    return ListedDevice{"network",           std::string(kWrapperUriPrefix) + uri,
                        model->makeAndModel, announcement.name,
                        model->deviceId,     std::string(TxtValue(announcement, {"note"}))};
}

// With _ipp at priority 20 and _pdl-datastream at 50, _ipp wins; at equal priority _pdl-datastream
// does. On a full tie the earlier entry stays. The result points into `sameName`.
const Announcement* PreferredAnnouncement(const std::vector<Announcement>& sameName) {
    const Announcement* best = nullptr;
    for (const Announcement& candidate : sameName) {
        if (best == nullptr || PriorityOf(candidate) < PriorityOf(*best) ||
            (PriorityOf(candidate) == PriorityOf(*best) &&
             TypeRank(candidate.type) > TypeRank(best->type)))
            best = &candidate;
    }
    return best;
}

std::vector<Announcement> BrowseAnnouncements(std::chrono::steady_clock::time_point until) {
    BrowseState state;
    state.poll = avahi_simple_poll_new();
    if (state.poll == nullptr) return {};
    int error = 0;
    state.client =
        avahi_client_new(avahi_simple_poll_get(state.poll), static_cast<AvahiClientFlags>(0),
                         OnClientState, &state, &error);
    // Without a client, as when no daemon runs, the browse is skipped and the result stays empty.
    if (state.client != nullptr) {
        for (const std::string_view type : kBrowsedTypes) {
            const std::string typeText(type);
            if (avahi_service_browser_new(
                    state.client, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, typeText.c_str(), kDomain,
                    static_cast<AvahiLookupFlags>(0), OnBrowsed, &state) != nullptr)
                ++state.browsersListing;
        }
        while (state.browsersListing > 0 || state.pendingResolvers > 0) {
            const int left = RemainingMillis(until);
            if (left == 0 || state.failed) break;
            // Not zero after avahi_simple_poll_quit, which the callbacks call when all is done or
            // the client failed, and also on a poll error.
            if (avahi_simple_poll_iterate(state.poll, left) != 0) break;
        }
        // Frees the browsers and unfinished resolvers with it, so no callback can reach `state`
        // afterwards. Must come before the poll it is attached to is freed.
        avahi_client_free(state.client);
    }
    avahi_simple_poll_free(state.poll);
    // A member of a local is not moved by a plain return, so the move avoids a copy.
    return std::move(state.found);
}

}  // namespace orvan::backend
