// libcups, loaded on first use.
#include "common/CupsLibrary.h"

#include <dlfcn.h>

#include <cstdio>
#include <utility>

namespace orvan {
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

// Every call of the table, by its name in the library.
template <typename... Members>
bool ResolveAll(void* library, std::pair<const char*, Members>... calls) {
    return (Resolve(library, calls.first, calls.second) && ...);
}

bool Load(CupsLibrary* c) {
    void* library = dlopen(ORVAN_LIBCUPS_SONAME, RTLD_NOW | RTLD_LOCAL);
    const bool complete =
        library != nullptr &&
        ResolveAll(
            library, std::pair{"cupsFreeDests", &c->freeDests},
            std::pair{"cupsGetNamedDest", &c->getNamedDest},
            std::pair{"cupsGetOption", &c->getOption}, std::pair{"cupsGetPPD3", &c->getPPD3},
            std::pair{"ppdOpenFile", &c->ppdOpenFile}, std::pair{"ppdFindAttr", &c->ppdFindAttr},
            std::pair{"ppdClose", &c->ppdClose}, std::pair{"ippNewRequest", &c->ippNewRequest},
            std::pair{"ippAddStrings", &c->ippAddStrings},
            std::pair{"cupsDoRequest", &c->cupsDoRequest},
            std::pair{"ippFirstAttribute", &c->ippFirstAttribute},
            std::pair{"ippNextAttribute", &c->ippNextAttribute},
            std::pair{"ippGetName", &c->ippGetName},
            std::pair{"ippGetValueTag", &c->ippGetValueTag},
            std::pair{"ippGetCount", &c->ippGetCount}, std::pair{"ippGetString", &c->ippGetString},
            std::pair{"ippGetInteger", &c->ippGetInteger}, std::pair{"ippDelete", &c->ippDelete},
            std::pair{"cupsServer", &c->server}, std::pair{"ippPort", &c->port},
            std::pair{"cupsLastError", &c->lastError},
            std::pair{"cupsLastErrorString", &c->lastErrorString},
            std::pair{"httpConnect2", &c->httpConnect2}, std::pair{"httpClose", &c->httpClose},
            std::pair{"httpSetTimeout", &c->httpSetTimeout},
            std::pair{"httpAssembleURIf", &c->httpAssembleURIf},
            std::pair{"ippAddString", &c->ippAddString},
            std::pair{"ippAddInteger", &c->ippAddInteger},
            std::pair{"ippAddBoolean", &c->ippAddBoolean},
            std::pair{"ippFindAttribute", &c->ippFindAttribute},
            std::pair{"ippGetGroupTag", &c->ippGetGroupTag},
            std::pair{"ippGetStatusCode", &c->ippGetStatusCode}, std::pair{"cupsUser", &c->user},
            std::pair{"cupsEncryption", &c->encryption});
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

}  // namespace orvan
