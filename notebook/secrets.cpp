// Core dumps off and secret wiping, per platform.
#include "notebook/secrets.h"

#include <openssl/crypto.h>

#if defined(__linux__)
#include <sys/prctl.h>
#endif
#if !defined(_WIN32)
#include <sys/resource.h>
#else
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>
#endif

namespace tessary {

bool disable_core_dumps()
{
#if defined(_WIN32)
    // No Windows Error Reporting dialog, so no crash dump is offered for this process.
    SetErrorMode(GetErrorMode() | SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
    return true;
#else
    struct rlimit none
    {
        0, 0
    };
    bool ok = ::setrlimit(RLIMIT_CORE, &none) == 0;
#if defined(__linux__)
    ok = ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) == 0 && ok;
#elif defined(__APPLE__)
    // setrlimit above is the whole of it on macOS: there is no per-process dumpable flag.
#endif
    return ok;
#endif
}

void wipe(std::string &secret)
{
    // The capacity beyond the size may still hold an older, longer value: clean all of it.
    secret.resize(secret.capacity());
    OPENSSL_cleanse(secret.data(), secret.size());
    secret.clear();
}

} // namespace tessary
