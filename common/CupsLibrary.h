// libcups, loaded on first use instead of at program start: linking it
// directly costs every start of a program its ~30 dependent libraries, which
// shmquery's store-only commands (run once per field and printer) must not
// pay.
#pragma once

#include <cups/cups.h>
#include <cups/ppd.h>

namespace orvan {

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
// The libcups calls the status-service programs make through this module.
struct CupsLibrary {
    decltype(&::cupsFreeDests) freeDests;
    decltype(&::cupsGetNamedDest) getNamedDest;
    decltype(&::cupsGetOption) getOption;
    decltype(&::cupsGetPPD3) getPPD3;
    decltype(&::ppdOpenFile) ppdOpenFile;
    decltype(&::ppdFindAttr) ppdFindAttr;
    decltype(&::ppdClose) ppdClose;
    decltype(&::ippNewRequest) ippNewRequest;
    decltype(&::ippAddStrings) ippAddStrings;
    decltype(&::cupsDoRequest) cupsDoRequest;
    decltype(&::ippFirstAttribute) ippFirstAttribute;
    decltype(&::ippNextAttribute) ippNextAttribute;
    decltype(&::ippGetName) ippGetName;
    decltype(&::ippGetValueTag) ippGetValueTag;
    decltype(&::ippGetCount) ippGetCount;
    decltype(&::ippGetString) ippGetString;
    decltype(&::ippGetInteger) ippGetInteger;
    decltype(&::ippDelete) ippDelete;
    decltype(&::cupsServer) server;
    decltype(&::ippPort) port;
    decltype(&::cupsLastError) lastError;
    decltype(&::cupsLastErrorString) lastErrorString;
    // Requests on a connection of one's own (the status agent, the CUPS watch).
    decltype(&::httpConnect2) httpConnect2;
    decltype(&::httpClose) httpClose;
    decltype(&::httpSetTimeout) httpSetTimeout;
    decltype(&::httpAssembleURIf) httpAssembleURIf;
    decltype(&::ippAddString) ippAddString;
    decltype(&::ippAddInteger) ippAddInteger;
    decltype(&::ippAddBoolean) ippAddBoolean;
    decltype(&::ippFindAttribute) ippFindAttribute;
    decltype(&::ippGetGroupTag) ippGetGroupTag;
    decltype(&::ippGetStatusCode) ippGetStatusCode;
    decltype(&::cupsUser) user;
    decltype(&::cupsEncryption) encryption;
};
#pragma GCC diagnostic pop

// Loads libcups on the first call (thread-safe) and returns its calls; null
// when the library or one of the calls cannot be found, which is reported
// once on standard error.
const CupsLibrary* Cups();

}  // namespace orvan
