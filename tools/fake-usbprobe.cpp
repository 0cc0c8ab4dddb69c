// fake-usbprobe QUEUE SLOT DEVICE_URI: a stand-in for the USB probe in
// integration tests. Writes the Device ID text read from the file named by
// FAKE_USBPROBE_DEVICE_ID (when set and present), cut to 1023 bytes, to the
// agent's private answer pipe (ORVAN_ANSWER_FD) and into the `deviceId`
// field of status slot SLOT, and records its arguments and DEVICE_URI, one
// per line after their count, in the file named by FAKE_USBPROBE_ARGS (when
// set). With FAKE_USBPROBE_EXIT set to a number it does only the recording
// and ends with that exit status (usbprobe's for a printer in use, say).
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "common/ChildProcess.h"
#include "common/WriteAll.h"
#include "service/store/StatusStore.h"

namespace {

void RecordArguments(const char* path, int argc, char** argv) {
    std::ofstream out(path);
    out << argc - 1 << "\n";
    for (int i = 1; i < argc; ++i) out << argv[i] << "\n";
    const char* deviceUri = std::getenv("DEVICE_URI");
    out << "DEVICE_URI=" << (deviceUri != nullptr ? deviceUri : "(unset)") << "\n";
}

bool WriteDeviceId(const char* path, long slot) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return true;  // no such file: the slot keeps what it holds
    std::stringstream text;
    text << in.rdbuf();
    char field[orvan::store::kDeviceIdSize];
    orvan::store::StoreText(field, text.str());
    if (const int answer = orvan::TakeAnswerDescriptor(); answer != -1)
        orvan::WriteAll(answer, orvan::store::FieldText(field));
    return orvan::store::WriteSlotField(
               orvan::store::SystemVSegments(), slot, orvan::store::kSlotDeviceId, field,
               {"fake-usbprobe shmget", "fake-usbprobe shmat", "fake-usbprobe shmdt"}) ==
           orvan::store::AccessResult::kDone;
}

}  // namespace

int main(int argc, char** argv) {
    if (const char* argsPath = std::getenv("FAKE_USBPROBE_ARGS"))
        RecordArguments(argsPath, argc, argv);
    if (argc != 4) return 2;
    if (const char* status = std::getenv("FAKE_USBPROBE_EXIT"))
        return static_cast<int>(std::strtol(status, nullptr, 10));
    const char* deviceIdPath = std::getenv("FAKE_USBPROBE_DEVICE_ID");
    if (deviceIdPath == nullptr) return 0;
    return WriteDeviceId(deviceIdPath, std::strtol(argv[2], nullptr, 10)) ? 0 : 1;
}
