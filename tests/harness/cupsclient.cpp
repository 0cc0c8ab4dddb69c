// The private scheduler as its clients see it.
#include "tests/harness/cupsclient.h"

#include <cstdlib>
#include <sstream>
#include <utility>

namespace harness {

std::string IppUriOf(const std::string& queue) {
    const char* socket = std::getenv("CUPS_SERVER");
    std::string host;
    for (const char c : std::string(socket ? socket : ""))
        host += c == '/' ? std::string("%2F") : std::string(1, c);
    return "ipp://" + host + "/printers/" + queue;
}

ProcessResult IppAttributes(const std::string& queue) {
    return RunProcess({"ipptool", "-tv", IppUriOf(queue), "get-printer-attributes.test"});
}

std::vector<std::string> IppValues(const std::string& ippOutput, const std::string& name) {
    std::vector<std::string> values;
    std::istringstream lines(ippOutput);
    for (std::string line; std::getline(lines, line);) {
        const auto start = line.find_first_not_of(' ');
        // The " (" that opens the value's type must follow the name, so "printer-state" does not
        // also match "printer-state-reasons (".
        if (start == std::string::npos || line.compare(start, name.size() + 2, name + " (") != 0)
            continue;
        const auto equals = line.find(" = ");
        if (equals != std::string::npos) values.push_back(line.substr(equals + 3));
    }
    return values;
}

std::string IppValue(const std::string& ippOutput, const std::string& name) {
    const auto values = IppValues(ippOutput, name);
    return values.empty() ? "(none)" : values.front();
}

bool HasStateReason(const std::string& ippOutput, const std::string& reason) {
    // Commas at both ends let the first and last reasons match like the others, and only as whole
    // words: "toner-low" is not found in ",toner-low-warning,".
    const std::string reasons = "," + IppValue(ippOutput, "printer-state-reasons") + ",";
    return reasons.find("," + reason + ",") != std::string::npos;
}

std::string DeviceUriOf(const std::string& queue) {
    const std::string out = RunProcess({"lpstat", "-v", queue}).out;
    const std::string prefix = "device for " + queue + ": ";
    if (out.rfind(prefix, 0) != 0) return "(none: " + out + ")";
    // Cuts at the first line end, counted from the end of the prefix.
    return out.substr(prefix.size(), out.find('\n') - prefix.size());
}

ProcessResult OrvanSetup(const std::vector<std::string>& args,
                         std::map<std::string, std::string> env) {
    std::vector<std::string> argv = {BuildPath("orvan-setup/orvan-setup")};
    argv.insert(argv.end(), args.begin(), args.end());
    RunOptions options;
    options.env = std::move(env);
    return RunProcess(argv, options);
}

}  // namespace harness
