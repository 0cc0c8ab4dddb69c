// libcups, loaded on first use.
#include "common/CupsLibrary.h"

#include <dlfcn.h>

#include <cstdio>

namespace orvan::svc {
namespace {

// Opens libcups at run time and fills a table of function pointers through which callers reach the
// library. Cups runs Load once and hands out the one shared table; Load has Resolve look up each
// entry by its exported name. The table is all or nothing: if a single name is missing, callers
// get null. It is not written again after loading, so threads can read it without a lock.
template <typename Function>
bool Resolve(void* library, const char* name, Function* function) {
    *function = reinterpret_cast<Function>(dlsym(library, name));
    return *function != nullptr;
}

bool Load(CupsLibrary* cups) {
    void* library = dlopen(ORVAN_LIBCUPS_SONAME, RTLD_NOW | RTLD_LOCAL);
    // The chain stops at the first failure, so dlerror below describes that one. The compiler
    // cannot check that a name belongs to its field, so each pair must be kept in step by hand.
    bool complete = library != nullptr && Resolve(library, "cupsGetDests", &cups->getDests) &&
                    Resolve(library, "cupsFreeDests", &cups->freeDests) &&
                    Resolve(library, "cupsGetNamedDest", &cups->getNamedDest) &&
                    Resolve(library, "cupsGetOption", &cups->getOption) &&
                    Resolve(library, "cupsGetPPD3", &cups->getPPD3) &&
                    Resolve(library, "ppdOpenFile", &cups->ppdOpenFile) &&
                    Resolve(library, "ppdFindAttr", &cups->ppdFindAttr) &&
                    Resolve(library, "ppdClose", &cups->ppdClose) &&
                    Resolve(library, "ippNewRequest", &cups->ippNewRequest) &&
                    Resolve(library, "ippAddStrings", &cups->ippAddStrings) &&
                    Resolve(library, "cupsDoRequest", &cups->cupsDoRequest) &&
                    Resolve(library, "ippFirstAttribute", &cups->ippFirstAttribute) &&
                    Resolve(library, "ippNextAttribute", &cups->ippNextAttribute) &&
                    Resolve(library, "ippGetName", &cups->ippGetName) &&
                    Resolve(library, "ippGetValueTag", &cups->ippGetValueTag) &&
                    Resolve(library, "ippGetCount", &cups->ippGetCount) &&
                    Resolve(library, "ippGetString", &cups->ippGetString) &&
                    Resolve(library, "ippGetInteger", &cups->ippGetInteger) &&
                    Resolve(library, "ippDelete", &cups->ippDelete) &&
                    Resolve(library, "cupsServer", &cups->server) &&
                    Resolve(library, "ippPort", &cups->port) &&
                    Resolve(library, "cupsLastError", &cups->lastError) &&
                    Resolve(library, "cupsLastErrorString", &cups->lastErrorString);
    if (!complete) {
        const char* reason = dlerror();
        std::fprintf(stderr, "libcups: %s\n", reason != nullptr ? reason : "incomplete");
    }
    return complete;  // a loaded library stays loaded for the process
}

}  // namespace

const CupsLibrary* Cups() {
    static CupsLibrary cups{};
    // Needs cups above it, as Load writes there. A failed load is remembered too: later calls
    // return null without another try.
    static const bool loaded = Load(&cups);
    return loaded ? &cups : nullptr;
}

}  // namespace orvan::svc
