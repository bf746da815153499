// Loading the window and the LibreOffice bridge when a run first needs them.
#include "shell/modules.h"

#include <dlfcn.h>

#include <atomic>
#include <mutex>

#include "platform/program_folder.h"
#ifdef TAVOLIX_HAVE_OFFICE
#include "platform/office/office_process.h"
#endif

namespace tavolix {

namespace {

std::atomic<void (*)()> gKillOffices{nullptr};

}  // namespace

void* LoadProgramModule(const char* fileName, std::string& error) {
    std::string tried;
    for (const std::string& folder : {ExecutableFolder(), std::string(TAVOLIX_MODULE_DIR)}) {
        if (folder.empty()) continue;
        const std::string path = folder + "/" + fileName;
        if (void* module = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL)) return module;
        if (const char* why = ::dlerror()) tried += std::string(tried.empty() ? "" : "; ") + why;
    }
    error = tried.empty() ? std::string(fileName) + " not found" : tried;
    return nullptr;
}

AutomationBackend* MakeOfficeBackend() {
    static std::mutex mutex;
    static MakeOfficeFn make = nullptr;
    static bool tried = false;
    std::lock_guard<std::mutex> lock(mutex);
#ifdef TAVOLIX_HAVE_OFFICE
    if (!tried) {
        tried = true;
        // The UNO libraries find their own dependencies beside themselves, so they are loaded
        // from the office's program folder by path before the bridge that needs them.
        office::OfficeInstall install;
        std::string error;
        if (!office::FindOffice("", install, error)) return nullptr;
        for (const char* library : {"libuno_sal.so.3", "libuno_salhelpergcc3.so.3",
                                    "libuno_cppu.so.3", "libuno_cppuhelpergcc3.so.3"}) {
            const std::string path = install.programDir + "/" + library;
            if (!::dlopen(path.c_str(), RTLD_NOW | RTLD_GLOBAL)) return nullptr;
        }
        void* module = LoadProgramModule(kOfficeModuleName, error);
        if (!module) return nullptr;
        make = reinterpret_cast<MakeOfficeFn>(::dlsym(module, kOfficeMakeName));
        gKillOffices = reinterpret_cast<void (*)()>(::dlsym(module, kOfficeKillName));
    }
#endif
    return make ? make() : nullptr;
}

void KillOfficesNow() {
    if (void (*kill)() = gKillOffices.load()) kill();
}

}  // namespace tavolix
