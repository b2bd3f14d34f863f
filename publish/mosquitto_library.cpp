/*
 * Opens the MQTT library at run time and fills a table of function pointers for callers to use.
 * The first load does the work under a once flag; its outcome is kept in globals and reported to
 * later callers.
 */
#include "publish/mosquitto_library.h"

#include <dlfcn.h>

#include <mutex>

namespace publish {

namespace {

constexpr const char* kLibraryFile = "libmosquitto.so.1";

void* g_handle = nullptr; // kept for the process: the library is never closed
MosquittoLibrary g_library;
std::string g_error; // why the library could not be opened; empty once it is
std::once_flag g_load;

std::string openLibrary()
{
    void* handle = ::dlopen(kLibraryFile, RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* reason = ::dlerror();
        return std::string("библиотека ") + kLibraryFile + " не загружена: " + (reason ? reason : "");
    }
    // Filled locally and copied to g_library only once every function is found, so a failed load
    // leaves the shared pointers null.
    MosquittoLibrary library;
#define STATION_MOSQUITTO_RESOLVE(member, function)                                                                    \
    library.member = reinterpret_cast<decltype(library.member)>(::dlsym(handle, #function));                           \
    if (!library.member) {                                                                                             \
        ::dlclose(handle);                                                                                             \
        return std::string("в библиотеке ") + kLibraryFile + " нет функции " #function;                                \
    }
    STATION_MOSQUITTO_FUNCTIONS(STATION_MOSQUITTO_RESOLVE)
#undef STATION_MOSQUITTO_RESOLVE
    library.lib_init();
    g_handle = handle;
    g_library = library;
    return {};
}

} // namespace

bool loadMosquittoLibrary(std::string& error)
{
    // A failure is remembered too: later calls report the same error without trying again.
    // Concurrent callers wait here until the first one finishes.
    std::call_once(g_load, [] { g_error = openLibrary(); });
    error = g_error;
    return g_error.empty();
}

const MosquittoLibrary& mosquittoLibrary() { return g_library; }

} // namespace publish
