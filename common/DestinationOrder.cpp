// libcups's destination order and default, without libcups.
#include "common/DestinationOrder.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace orvan {
namespace {

char FoldCase(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// libcups's comparison of names: ASCII case folded, (signed) chars.
int CompareNames(const std::string& a, const std::string& b) {
    const std::size_t common = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < common; ++i) {
        const auto x = static_cast<signed char>(FoldCase(a[i]));
        const auto y = static_cast<signed char>(FoldCase(b[i]));
        if (x != y) return x < y ? -1 : 1;
    }
    return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

bool SameName(const std::string& a, const std::string& b) {
    return CompareNames(a, b) == 0;
}

// A destination as written in settings: "queue" or "queue/instance".
struct NamedDestination {
    std::string name;
    std::string instance;
};

NamedDestination Split(const std::string& text) {
    const std::size_t slash = text.find('/');
    if (slash == std::string::npos) return {text, ""};
    return {text.substr(0, slash), text.substr(slash + 1)};
}

// What one lpoptions text says: the destinations its "Dest" and "Default"
// lines name, and the last "Default" ("" when none).
struct Lpoptions {
    std::vector<NamedDestination> named;
    std::string lastDefault;
};

Lpoptions ParseLpoptions(const std::string& text) {
    Lpoptions options;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream words(line);
        std::string keyword, dest;
        if (!(words >> keyword >> dest)) continue;
        const bool isDefault = SameName(keyword, "default");
        if (!isDefault && !SameName(keyword, "dest")) continue;
        options.named.push_back(Split(dest));
        if (isDefault) options.lastDefault = dest;
    }
    return options;
}

// The listed queues, first of each name (case folded), sorted.
std::vector<CupsDestination> SortedQueues(const std::vector<ListedQueue>& listed) {
    std::vector<CupsDestination> queues;
    for (std::size_t i = 0; i < listed.size(); ++i) {
        const bool seen = std::any_of(queues.begin(), queues.end(), [&](const CupsDestination& d) {
            return SameName(d.name, listed[i].name);
        });
        if (!seen && !listed[i].name.empty()) queues.push_back({i, listed[i].name, "", false});
    }
    std::stable_sort(queues.begin(), queues.end(),
                     [](const CupsDestination& a, const CupsDestination& b) {
                         return CompareNames(a.name, b.name) < 0;
                     });
    return queues;
}

const CupsDestination* FindQueue(const std::vector<CupsDestination>& queues,
                                 const std::string& name) {
    for (const CupsDestination& queue : queues)
        if (SameName(queue.name, name)) return &queue;
    return nullptr;
}

// Adds the instances `options` names for listed queues, once each.
void AddInstances(const std::vector<CupsDestination>& queues, const Lpoptions& options,
                  std::vector<CupsDestination>* instances) {
    for (const NamedDestination& named : options.named) {
        const CupsDestination* queue = FindQueue(queues, named.name);
        if (queue == nullptr || named.instance.empty()) continue;
        const bool known =
            std::any_of(instances->begin(), instances->end(), [&](const CupsDestination& d) {
                return d.listed == queue->listed && SameName(d.instance, named.instance);
            });
        if (!known) instances->push_back({queue->listed, queue->name, named.instance, false});
    }
}

// The destination `chosen` names among `all`, or null.
CupsDestination* Find(std::vector<CupsDestination>& all, const std::string& chosen) {
    const NamedDestination named = Split(chosen);
    for (CupsDestination& dest : all)
        if (SameName(dest.name, named.name) && SameName(dest.instance, named.instance))
            return &dest;
    return nullptr;
}

// Marks the default: see OrderDestinations.
void MarkDefault(std::vector<CupsDestination>& all, const std::vector<ListedQueue>& listed,
                 const DestinationSettings& settings, const std::string& lpoptionsDefault) {
    const auto mark = [&](const std::string& chosen) {
        if (CupsDestination* dest = Find(all, chosen)) dest->isDefault = true;
    };
    if (settings.lpdest && !settings.lpdest->empty()) return mark(*settings.lpdest);
    if (settings.printer && !settings.printer->empty() && *settings.printer != "lp")
        return mark(*settings.printer);
    if (!lpoptionsDefault.empty() && Find(all, Split(lpoptionsDefault).name) != nullptr)
        return mark(lpoptionsDefault);
    for (CupsDestination& dest : all)
        if (dest.instance.empty() && listed[dest.listed].serverDefault) {
            dest.isDefault = true;
            return;
        }
}

std::string ReadBounded(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    std::string text;
    char buffer[8192];
    while (file && text.size() < kMaxLpoptionsBytes) {
        const std::size_t want = std::min(sizeof buffer, kMaxLpoptionsBytes - text.size());
        file.read(buffer, static_cast<std::streamsize>(want));
        text.append(buffer, static_cast<std::size_t>(file.gcount()));
    }
    return text;
}

std::optional<std::string> Environment(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr) return std::nullopt;
    return std::string(value);
}

}  // namespace

std::vector<CupsDestination> OrderDestinations(const std::vector<ListedQueue>& listed,
                                               const DestinationSettings& settings) {
    std::vector<CupsDestination> all = SortedQueues(listed);
    const Lpoptions server = ParseLpoptions(settings.serverOptions);
    const Lpoptions user = ParseLpoptions(settings.userOptions);
    std::vector<CupsDestination> instances;
    AddInstances(all, server, &instances);
    AddInstances(all, user, &instances);
    all.insert(all.end(), instances.begin(), instances.end());
    // Queues before their instances; instances by name.
    std::stable_sort(all.begin(), all.end(),
                     [](const CupsDestination& a, const CupsDestination& b) {
                         if (const int byName = CompareNames(a.name, b.name); byName != 0)
                             return byName < 0;
                         return CompareNames(a.instance, b.instance) < 0;
                     });
    const std::string& lpoptionsDefault =
        user.lastDefault.empty() ? server.lastDefault : user.lastDefault;
    MarkDefault(all, listed, settings, lpoptionsDefault);
    return all;
}

DestinationSettings ReadDestinationSettings() {
    DestinationSettings settings;
    settings.lpdest = Environment("LPDEST");
    settings.printer = Environment("PRINTER");
    const char* root = std::getenv("CUPS_SERVERROOT");
    settings.serverOptions =
        ReadBounded(std::string(root != nullptr ? root : "/etc/cups") + "/lpoptions");
    if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0')
        settings.userOptions = ReadBounded(std::string(home) + "/.cups/lpoptions");
    return settings;
}

}  // namespace orvan
