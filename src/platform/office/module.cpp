// The LibreOffice back end as a module that the program loads when it first needs the office.
#include "platform/office/libreoffice_backend.h"

#define TAVOLIX_EXPORT extern "C" __attribute__((visibility("default")))

TAVOLIX_EXPORT tavolix::AutomationBackend* tavolix_office_make_backend() {
    return new tavolix::LibreOfficeBackend();
}

TAVOLIX_EXPORT void tavolix_office_kill_now() { tavolix::KillLibreOfficeProcessesNow(); }
