#pragma once
// The program's version, set here and nowhere else: the build reads these three numbers for
// the packages (CMakeLists.txt), and "--version", the greetings of the mail proxies, the
// engine's own Server headers and the GUI's settings version take their texts from here.
#define TARVIXO_VERSION_MAJOR 8
#define TARVIXO_VERSION_MINOR 0
#define TARVIXO_VERSION_BUILD 1

#define TARVIXO_VERSION_STRINGIFY_(x) #x
#define TARVIXO_VERSION_STRINGIFY(x) TARVIXO_VERSION_STRINGIFY_(x)

// "8.0": the release. The GUI keeps it as [System] Ver; a new build of the same release is not
// a first start.
#define TARVIXO_RELEASE_TEXT                                                                       \
    TARVIXO_VERSION_STRINGIFY(TARVIXO_VERSION_MAJOR)                                               \
    "." TARVIXO_VERSION_STRINGIFY(TARVIXO_VERSION_MINOR)
// "8.0.1": the release with its build number, as the packages carry it.
#define TARVIXO_VERSION_TEXT                                                                       \
    TARVIXO_RELEASE_TEXT "." TARVIXO_VERSION_STRINGIFY(TARVIXO_VERSION_BUILD)
