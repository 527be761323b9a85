#pragma once

#include <string>
#include <vector>

namespace mirel_rdp::test_support {

// A shared library loaded at run time, as a host that does not link against
// the import library loads it; unloaded with the object.
class LoadedLibrary {
public:
    explicit LoadedLibrary(const std::string& path);
    LoadedLibrary(const LoadedLibrary&) = delete;
    LoadedLibrary& operator=(const LoadedLibrary&) = delete;
    ~LoadedLibrary();

    bool IsLoaded() const { return module != nullptr; }
    // Why loading failed, in the platform's words.
    const std::string& Error() const { return error; }
    // The address exported under `name`, or null.
    void* Symbol(const char* name) const;

private:
    void* module = nullptr;
    std::string error;
};

// The library built with the tests (the DLL, or the .so).
std::string SharedLibraryPath();

// Every name under which the library must export createNew on this
// platform: the compiler's own decoration, and on Windows also the one that
// MSVC-built hosts look for.
std::vector<std::string> ExportedFactoryNames();

}  // namespace mirel_rdp::test_support
