// printerpoll's questions to the local CUPS server over IPP: a queue's
// device URI and its printer state. libcups is loaded only for them
// (common/CupsLibrary.h): a poll whose device URI the daemon handed over
// never loads it.
#pragma once

#include <cups/ipp.h>

#include <string>

namespace orvan::printerpoll {

// The device URI used when the server names none.
inline constexpr char kUnsupportedUri[] = "Not supported URI!";
inline constexpr std::size_t kMaxDeviceUriLength = 1023;

inline constexpr int kPrinterStateIdle = 3;
inline constexpr int kPrinterStateProcessing = 4;

// How long one request may take, from the connection to the answer.
inline constexpr int kRequestTimeoutSeconds = 10;

// Get-Printer-Attributes for the queue's "device-uri", sent to cupsServer()
// at ippPort() without encryption, resource "/", with first-printer-name,
// requested-attributes, requesting-user-name and printer-uri (in that order).
// Returns the answer (the caller frees it with ippDelete) or null when no
// answer came (no server, no libcups, or no answer within the time-out).
ipp_t* get_jobs(const char* queue);

// The device URI in an answer: every value of every "device-uri" attribute
// from the first one with the uri tag onward, the last one winning, each cut
// to kMaxDeviceUriLength bytes; kUnsupportedUri when there is none (or for a
// null answer).
std::string DeviceUriFromAnswer(ipp_t* answer);

// Frees an answer of get_jobs (null is fine).
void FreeAnswer(ipp_t* answer);

// The queue's IPP printer-state (3 idle, 4 processing, 5 stopped), asked with
// the configured encryption (cupsEncryption()); 3 when no answer or no
// printer-state came.
int get_printer_state(const char* queue);

}  // namespace orvan::printerpoll
